/*
 * Turns recognised text from class indices into characters, inside the buffers of the output
 * records. BizTEXTENCODE replaces each 4-byte index with a code point from the chosen dictionary,
 * and BizUNICODE2STRING rewrites such code points as zero-terminated UTF-8. The second step
 * therefore has to follow the first, and neither may run twice on a record, since its output would
 * be read as input again. Both count text_len in bytes and bound their work by the container's
 * capacity when that is known. For the "table" scene, BizTEXTENCODE also reshapes the input boxes
 * beforehand.
 */
#include "business_steps/biz_text_encode.h"

#include <utf8proc.h>

#include <cmath>
#include <cstring>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_text_dicts.h"
#include "business_steps/biz_text_outputs.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizTEXTENCODE);
REGISTER_BIZ_STEP(BizUNICODE2STRING);

namespace {

// Models whose class 0 is the recogniser's blank: their indices are one
// above the dictionary's.
constexpr const char* kBlankFirstTextModel = "paddle";
constexpr int32_t kTextCodeBytes = 4;

}  // namespace

int32_t BizTEXTENCODE::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "dict_type", &dict_type);
  ReadParamString(params, "scene", &scene);
  ReadParamString(params, "model_type", &model_type);
  return 0;
}

int32_t BizTEXTENCODE::PreProcess(std::vector<item_in_t>& items) {
  if (scene != "table") return 0;
  for (item_in_t& item : items) {
    const int32_t top = item.rect.ul.y;
    const int32_t bottom = item.rect.lr.y;
    // Through int32: a box upside down may leave the int16 range.
    const auto new_top = static_cast<int32_t>(std::trunc(bottom - 0.21 * (bottom - top)));
    item.rect.ul.y = static_cast<int16_t>(new_top);
    item.rect.lr.y = static_cast<int16_t>(bottom + 10);
  }
  return 0;
}

int32_t BizTEXTENCODE::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // With the shift, index 5 becomes 4 and reads entries[4]. Dictionaries 6 and 7 are used without
  // it.
  const bool blank_first = model_type == kBlankFirstTextModel && dict_type != 6 && dict_type != 7;
  const BizTextDict* dict = nullptr;
  // Any other dict_type leaves dict null; the indices then stay in the text untranslated, though
  // still shifted when blank_first holds.
  if (dict_type >= 1 && dict_type <= static_cast<int32_t>(kBizTextDictCount)) {
    dict = &kBizTextDicts[dict_type - 1];
  }
  for (size_t o = 0; o < outputs.size(); ++o) {
    BizTextOutput output;
    if (!BizTextOutputOf(outputs[o], o, "[BizTEXTENCODE]", &output)) continue;
    for (int32_t i = 0; i < output.objects; ++i) {
      qvivs_result_text_tag* text = TextRecordOf(output.record->meta_attr[i]);
      if (text == nullptr) continue;
      // The length is in bytes, four per class index.
      int32_t n = text->text_len > 0 ? text->text_len / kTextCodeBytes : 0;
      if (output.known && n > output.capacity.text_length) n = output.capacity.text_length;
      auto* values = static_cast<int32_t*>(const_cast<void*>(text->text));
      // A record without a buffer is treated as empty and leaves with text_len 0.
      if (values == nullptr) n = 0;
      if (blank_first) {
        // Checked before any change, so a failed text keeps its indices.
        for (int32_t k = 0; k < n; ++k) {
          if (values[k] == 0) {
            OX_LOGE("blank_index error! Check the recognition conf configuration \n");
            // Ends the whole call: texts handled before this one stay converted, later ones keep
            // their indices.
            return 1;
          }
        }
        for (int32_t k = 0; k < n; ++k) --values[k];
      }
      text->char_size = kTextCodeBytes;
      if (dict != nullptr) {
        bool reported = false;
        for (int32_t k = 0; k < n; ++k) {
          const int32_t index = values[k];
          if (index < 0 || static_cast<size_t>(index) >= dict->size) {
            if (!reported) {
              OX_LOGW("class index %d outside the dictionary of %d entries\n", index,
                      static_cast<int32_t>(dict->size));
              reported = true;
            }
            // An index outside the dictionary stays in the text as it is; the warning is given
            // once per text.
            continue;
          }
          values[k] = static_cast<int32_t>(dict->entries[index]);
        }
      }
      // Written back because n may have been cut to the capacity or rounded down to whole indices.
      text->text_len = n * kTextCodeBytes;
    }
  }
  return 0;
}

int32_t BizUNICODE2STRING::ReadParams(const rapidjson::Value& params) {
  (void)params;
  return 0;
}

int32_t BizUNICODE2STRING::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (size_t o = 0; o < outputs.size(); ++o) {
    BizTextOutput output;
    if (!BizTextOutputOf(outputs[o], o, "[BizUNICODE2STRING]", &output)) continue;
    for (int32_t i = 0; i < output.objects; ++i) {
      qvivs_result_text_tag* text = TextRecordOf(output.record->meta_attr[i]);
      // A negative length marks a record without text of its own.
      if (text == nullptr || text->text == nullptr || text->text_len < 0) continue;
      const int32_t length = text->text_len;
      // What the buffer holds: the container's room, else the stated length.
      const size_t room = output.known
                              ? static_cast<size_t>(output.capacity.text_length) * kTextCodeBytes
                              : static_cast<size_t>(length);
      // Not even the closing zero byte would fit.
      if (room == 0) continue;
      size_t count = static_cast<size_t>(length) / kTextCodeBytes;
      if (count > room / kTextCodeBytes) count = room / kTextCodeBytes;
      auto* data = static_cast<uint8_t*>(const_cast<void*>(text->text));
      // The code points are copied out first because the UTF-8 text is written back over the same
      // buffer.
      codes_.resize(count);
      if (count > 0) std::memcpy(codes_.data(), data, count * kTextCodeBytes);
      // A character is encoded before its size is checked. Since used is at most room - 1, four
      // spare bytes hold the longest encoding.
      bytes_.resize(room + 4);
      size_t used = 0;
      for (uint32_t code : codes_) {
        const auto cp = static_cast<utf8proc_int32_t>(code);
        // Surrogates and values above 0x10FFFF end the text here; the characters before them are
        // kept.
        if (!utf8proc_codepoint_valid(cp)) {
          OX_LOGW("TR result convert to UTF-8 failed.\n");
          break;
        }
        const auto size = static_cast<size_t>(utf8proc_encode_char(cp, &bytes_[used]));
        // The text and its zero byte stay within the buffer.
        if (used + size + 1 > room) {
          OX_LOGW("TR result convert to UTF-8 failed.\n");
          break;
        }
        used += size;
      }
      // Also reached after a break or with no characters at all, so the buffer ends up holding a
      // terminated string, possibly an empty one.
      bytes_[used++] = 0;
      std::memcpy(data, bytes_.data(), used);
      text->char_size = 3;
      // Bytes, as every other text record counts them; the zero not counted.
      text->text_len = static_cast<int32_t>(used - 1);
    }
  }
  return 0;
}

/*
 * Helpers shared by the image-enhancement algorithms, covering both ends of a model run and its
 * configuration. On the input side a region is clipped to what picture and model plane both hold,
 * and a staging buffer receives the floats. On the output side the forward output is checked and
 * opened, a labelled result with its own sample memory is made, and the floats are converted into
 * it. The reload reads a configuration file and ends in the algorithm's own ReadParams.
 */
#include "algorithms/alg_ig_frame.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "algorithms/control_decipher.h"
#include "engine/ox_log.h"
#include "qv_json_reader.h"
#include "qvop_matrix.h"
#include "records/qvivs_control_payloads.h"

// A call with a size of 0 or less allocates nothing and leaves the buffer empty, so a later call
// with valid sizes can still set it up.
void IgStagingBuffer::Ensure(int32_t n, int32_t p, int32_t h, int32_t w) {
  if (data_ != nullptr || n <= 0 || p <= 0 || h <= 0 || w <= 0) return;
  data_.reset(new float[static_cast<size_t>(n) * p * h * w]());
  n_ = n;
  p_ = p;
  h_ = h;
  w_ = w;
}

IgRegionCopy IgClipRegion(const item_in_t& item, int32_t h, int32_t w) {
  IgRegionCopy copy;
  const qvivs_image_rect_t& rect = item.rect;
  const qvivs_pic_img_info_t& info = item.image.image_info;
  if (rect.ul.x < 0 || rect.ul.y < 0 || rect.lr.x < rect.ul.x || rect.lr.y < rect.ul.y) return copy;
  if (item.image.buffer_addr1.addr1 == nullptr) return copy;
  // Never past the model plane nor past the picture.
  copy.cols = std::min({rect.lr.x - rect.ul.x + 1, w, info.width - rect.ul.x});
  // Corners are inclusive. For instance rows 600 to 699 of a picture 640 high, with a plane of
  // 512, give min(100, 512, 40) = 40.
  copy.rows = std::min({rect.lr.y - rect.ul.y + 1, h, info.height - rect.ul.y});
  // A region starting beyond the picture makes one count zero or negative; both are reset so that
  // callers never see half a region.
  if (copy.cols <= 0 || copy.rows <= 0) copy = IgRegionCopy();
  return copy;
}

void IgConvertToU8(const float* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float f = in[i];
    // The negated test also catches NaN, whose conversion to an integer would be undefined. 0.5
    // gives 127.5, stored as 127.
    out[i] = !(f > 0.0f) ? 0 : f > 1.0f ? 255 : static_cast<uint8_t>(f * 255.0f);
  }
}

void IgConvertToU16(const float* in, size_t count, uint16_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float f = in[i];
    // Same order of tests as for 8 bits; 0.5 gives 32767.5, stored as 32767.
    out[i] = !(f > 0.0f) ? 0 : f > 1.0f ? 65535 : static_cast<uint16_t>(f * 65535.0f);
  }
}

int32_t IgReadForwardOutput(ModelBASE* model, int32_t blob_type, size_t items, size_t results,
                            IgForwardOutput* out) {
  *out = IgForwardOutput();
  ModelOutput output;
  if (FindSingleOutput(model, blob_type, "NetResultForward", &output) != 0) return -1;
  FloatOutput read;
  const int32_t opened = ReadFloatOutput(output.matrix, 1, 0, &read);
  if (opened != 0) return opened;
  int32_t start = 0;
  int32_t length = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
    OX_LOGE("QVOP_Matrix_GetActiveRange Failed!\n");
    return -2;
  }
  const int32_t planes = QVOP_Matrix_Size(output.matrix, 1);
  const int32_t h = QVOP_Matrix_Size(output.matrix, 2);
  const int32_t w = QVOP_Matrix_Size(output.matrix, 3);
  out->values = read.values;
  out->planes = planes;
  out->h = h;
  out->w = w;
  // An output without samples is no error: the sizes are reported and count stays 0.
  if (planes <= 0 || h <= 0 || w <= 0) return 0;
  const int64_t rows = static_cast<int64_t>(length) - start;
  // A negative row number is turned into 0 before the unsigned conversion, which would make it
  // huge. With 4 rows, 3 items and 8 results, count is 3.
  const size_t count = std::min({rows > 0 ? static_cast<size_t>(rows) : size_t{0}, items, results});
  // Rows are read densely from the first: all of them must be there.
  if (!FloatOutputHolds(read, static_cast<int64_t>(count) * planes * h * w)) {
    *out = IgForwardOutput();
    return -1;
  }
  out->count = count;
  return 0;
}

uint8_t* IgMakeResult(const item_in_t& item, int32_t h, int32_t w, int32_t pixel_bytes,
                      item_ig_out_t* result) {
  const size_t bytes = static_cast<size_t>(h) * w * pixel_bytes;
  // Every sample is written by the conversion that follows.
  std::shared_ptr<uint8_t> samples(new uint8_t[bytes], std::default_delete<uint8_t[]>());
  result->reserved0 = w;
  result->rows = h;
  result->cols = w;
  result->elem_bytes = pixel_bytes;
  result->data = samples.get();
  // The result shares ownership, so the returned raw pointer stays valid after this function ends,
  // for as long as an owner remains.
  result->data_owner = samples;
  result->width = item.image.image_info.width;
  result->height = item.image.image_info.height;
  result->stride = item.image.image_info.width;
  result->color_space = item.image.image_info.color_space;
  result->reserved2[0] = static_cast<int32_t>(PackOdPoint(item.rect.ul.x, item.rect.ul.y));
  result->reserved2[1] = static_cast<int32_t>(PackOdPoint(item.rect.lr.x, item.rect.lr.y));
  return samples.get();
}

namespace {

// Binary mode keeps enciphered bytes unchanged. An empty file gives true with empty text; a file
// that cannot be opened leaves the text as it was.
bool ReadWholeFile(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

}  // namespace

int32_t IgControlReload(AlgBASE* alg, int32_t kind, const void* payload, const IgControlRule& rule,
                        const char* (*select)(AlgBASE* alg)) {
  const char* prefix = rule.prefix;
  OX_LOGI("%s[%s] Control Start\n", prefix, "Control");
  OX_LOGI("%scmd: %d\n", prefix, kind);
  int32_t result = 0;
  if (kind == kIgControlReloadKind) {
    const auto* record = static_cast<const qvivs_xray_text_t*>(payload);
    const char* path = record != nullptr && record->text != nullptr ? record->text : "";
    OX_LOGI("%scfg_path: %s\n", prefix, path);
    // A fresh document is null, not an object, so a file that could not be opened ends in the same
    // missing-section branch as a bad one.
    rapidjson::Document document;
    std::string text;
    if (!ReadWholeFile(path, &text)) {
      OX_LOGE("%scan not open config file %s!\n", prefix, path);
    } else {
      const std::string name(path);
      const size_t dot = name.rfind('.');
      // Only the part after the last dot counts: "cfg.v2.json" gives "json".
      const std::string suffix = dot == std::string::npos ? std::string() : name.substr(dot + 1);
      if (suffix == "en") {
        DecipherControlString(text);
      } else if (suffix != "json") {
        OX_LOGE("%sconfig file suffix should be json or en!\n", prefix);
      }
      qv_json::ParseText(&document, text.c_str(), text.size());
    }
    // The order matters: HasMember may only be asked of an object, and the loop stops asking once
    // found is false.
    bool found = !document.HasParseError() && document.IsObject();
    for (const char* section : rule.sections) {
      if (found && !document.HasMember(section)) found = false;
    }
    if (!found) {
      OX_LOG_AT_LEVEL(rule.missing_level, "%sno param field in json!\n", prefix);
      // The flag decides only whether the closing log line appears; both ways return
      // missing_result.
      if (!rule.end_line_when_missing) return rule.missing_result;
      result = rule.missing_result;
    } else {
      const char* chosen = select(alg);
      // The section must exist in the document, so select should return one of the names in
      // rule.sections, which were checked above.
      if (chosen != nullptr) result = alg->ReadParams(document[chosen]);
    }
  }
  OX_LOGI("%s[%s] Control End\n", prefix, "Control");
  return result;
}

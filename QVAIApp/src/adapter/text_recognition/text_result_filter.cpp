// Result conversion to relative coordinates and the alert filtering of
// functions with enable_sp.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "text_adapter.h"
#include "vds_log.h"

namespace text_adapter {

namespace {

// Rescales coordinates in place to 1/1024 units of the picture size, and rebuilds a slot's alert
// list so that texts stay only under the camera's configured rule. Scaling walks an object's
// attributes and the records nested in them. Filtering copies alerts into the slot's own array and
// drops those left without attributes; a text under a kCustomTextFunc alert must first be tied to
// a picture, if possible through a matching text under a kTextRuleFunc alert. That step moves
// counts in released_images, so the caller must hold image_mutex while filtering.
constexpr uint32_t kTextRuleFunc = 0x1009D;
constexpr uint32_t kCustomTextFunc = 0x1009A;
// Typed records nest; deeper chains than this are not followed.
constexpr int kMaxNesting = 4;

// Half the size is added so that positive values round to the nearest: 961 of 1920 gives (984064 +
// 960) / 1920 = 513, where plain division gives 512. The product needs 32 bits, as it leaves the
// int16 range from a value of 32 on.
int16_t Scale(int16_t value, int32_t size) {
  if (size == 0) return 0;
  return static_cast<int16_t>((static_cast<int32_t>(value) * 1024 + (size >> 1)) / size);
}

// Four x, y pairs of int16 at `at`.
void ScalePoints(uint8_t* at, int32_t width, int32_t height) {
  int16_t values[8];
  std::memcpy(values, at, sizeof(values));
  for (int i = 0; i < 8; i += 2) {
    values[i] = Scale(values[i], width);
    values[i + 1] = Scale(values[i + 1], height);
  }
  std::memcpy(at, values, sizeof(values));
}

// Copying the bytes avoids a misaligned or wrongly typed access into the raw record.
int32_t ReadInt(const uint8_t* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

uint8_t* ReadPointer(const uint8_t* at) {
  uint8_t* pointer;
  std::memcpy(&pointer, at, sizeof(pointer));
  return pointer;
}

// Each case relies on the fixed byte offsets of one record layout, so a layout change must be
// carried over here. Types without a case stay untouched. The first call passes depth 0, so
// records at depths 0 to 4 are scaled.
void ScaleTyped(uint8_t* record, uint32_t type, int32_t width, int32_t height, int depth) {
  if (record == nullptr || depth > kMaxNesting) return;
  switch (type) {
    case 3:
    case 173:
      ScalePoints(record + 16, width, height);
      break;
    case 4:
      ScalePoints(record + 144, width, height);
      break;
    case QVIVS_RESULT_TEXT_STRUCT_TYPE:
      ScalePoints(record + offsetof(qvivs_result_text_tag, related_box), width, height);
      break;
    // Two levels of arrays, with 64-byte entries and 128-byte subs. Entry 2 starts at byte 128 and
    // has its points at 136.
    case 180: {
      ScalePoints(record + 8, width, height);
      uint8_t* entries = ReadPointer(record + 24);
      const int32_t count = ReadInt(record + 32);
      for (int32_t e = 0; entries != nullptr && e < count; ++e) {
        uint8_t* entry = entries + static_cast<size_t>(e) * 64;
        ScalePoints(entry + 8, width, height);
        uint8_t* subs = ReadPointer(entry + 32);
        const int32_t sub_count = ReadInt(entry + 40);
        for (int32_t s = 0; subs != nullptr && s < sub_count; ++s) {
          uint8_t* sub = subs + static_cast<size_t>(s) * 128;
          ScalePoints(sub + 8, width, height);
          // The nested record's type is read from the sub that points to it, not from the record's
          // own header.
          ScaleTyped(ReadPointer(sub + 32), static_cast<uint32_t>(ReadInt(sub + 40)), width, height,
                     depth + 1);
        }
      }
      break;
    }
    case 188: {
      uint8_t* entries = ReadPointer(record + 8);
      const int32_t count = ReadInt(record + 16);
      for (int32_t e = 0; entries != nullptr && e < count; ++e) {
        ScalePoints(entries + static_cast<size_t>(e) * 256 + 144, width, height);
      }
      break;
    }
    default:
      break;
  }
}

// The first link's struct type tells which rule raised the alert; 0 means no link, and
// UpdateDetectResult then keeps no text.
uint32_t RuleFuncType(const qvivs_result_alert_tag& alert) {
  if (alert.link_num <= 0 || alert.links[0] == nullptr) return 0;
  return QVIVS_STRUCT_TYPE(alert.links[0]);
}

int32_t AttrCount(const qvivs_result_obj_tag& obj) {
  return std::max(0, std::min<int32_t>(obj.attr_num, QVIVS_RESULT_OBJ_ATTR_MAX));
}

// Looks only: no rule reads 0.
uint32_t ConfiguredRuleFunc(const TextAdapter& adapter, int32_t camera_id) {
  auto rule = adapter.rule_funcs.find(camera_id);
  return rule != adapter.rule_funcs.end() ? static_cast<uint32_t>(rule->second) : 0;
}

}  // namespace

// Overwrites the coordinates where they lie, attributes included. Scaling is not repeatable: at
// width 1920, 960 becomes 512, and a second pass would make it 273.
void NormalizeResult(TextAdapter*, int32_t width, int32_t height, qvivs_result_obj_tag* obj) {
  if (obj == nullptr) return;
  obj->rect[0] = Scale(obj->rect[0], width);
  obj->rect[1] = Scale(obj->rect[1], height);
  obj->rect[2] = Scale(obj->rect[2], width);
  obj->rect[3] = Scale(obj->rect[3], height);
  for (int32_t i = 0; i < AttrCount(*obj); ++i) {
    auto* attr = static_cast<uint8_t*>(const_cast<void*>(obj->attr_array[i]));
    if (attr != nullptr) ScaleTyped(attr, QVIVS_STRUCT_TYPE(attr), width, height, 0);
  }
}

// Returns 0 if the text may stay and -1 if it is to be dropped. The whole result is searched for a
// text with the same text_obj_id, whose box, frame and picture are then taken over.
int AddCustomDetectResult(TextAdapter* adapter, qvivs_result_text_tag* text, uint32_t obj_type,
                          const qvivs_detect_result_tag* result) {
  for (int32_t a = 0; result->alert_ptr != nullptr && a < result->alert_num; ++a) {
    const qvivs_result_alert_tag& alert = result->alert_ptr[a];
    if (RuleFuncType(alert) != kTextRuleFunc || alert.obj == nullptr ||
        alert.obj->struct_type != obj_type) {
      continue;
    }
    for (int32_t i = 0; i < AttrCount(*alert.obj); ++i) {
      const void* attr = alert.obj->attr_array[i];
      if (attr == nullptr || QVIVS_STRUCT_TYPE(attr) != QVIVS_RESULT_TEXT_STRUCT_TYPE) continue;
      const auto* match = static_cast<const qvivs_result_text_tag*>(attr);
      if (match->text_obj_id != text->text_obj_id) continue;
      const uint32_t old_frame = text->related_frame_id;
      text->text_obj_id = 0;
      std::memcpy(text->related_box, match->related_box, sizeof(text->related_box));
      text->related_frame_id = match->related_frame_id;
      text->related_picture = match->related_picture;
      if (old_frame == text->related_frame_id) return 0;
      auto camera_map = adapter->released_images.find(result->camera_id);
      auto entry = camera_map != adapter->released_images.end()
                       ? camera_map->second.find(static_cast<int32_t>(text->related_frame_id))
                       : std::map<int32_t, ReleaseImgInfo>::iterator();
      // The camera test must come first: without a camera map, entry is a default iterator that
      // must not be compared. Returning here leaves both counts as they were.
      if (camera_map == adapter->released_images.end() || entry == camera_map->second.end()) {
        VDS_LOG(WARN) << "result cameraid:" << result->camera_id
                      << ", frameid:" << result->frame_index
                      << ", related frame id:" << text->related_frame_id;
        return -1;
      }
      // Moves one reference: a text going from frame 40 to frame 38 raises the count of 38 and
      // lowers that of 40, though not below 0.
      ++entry->second.cnt;
      auto old_entry = camera_map->second.find(static_cast<int32_t>(old_frame));
      if (old_entry != camera_map->second.end() && old_entry->second.cnt > 0) {
        --old_entry->second.cnt;
      }
      return 0;
    }
  }
  // Without a match, a text that already has a picture can stand on its own.
  if (text->related_picture != nullptr) return 0;
  VDS_LOG(WARN) << "result filtered, cameraid:" << result->camera_id
                << ", frameid:" << result->frame_index;
  return -1;
}

// The kept attributes still point into the framework's result, so that must not be given back
// while the slot is in use.
void UpdateDetectResult(TextAdapter* adapter, qvivs_vds_text_result_tag* slot,
                        const qvivs_detect_result_tag* result) {
  qvivs_detect_result_tag& out = slot->result;
  out.alert_num = 0;
  if (slot->own_alerts == nullptr || adapter->alert_num <= 0 || result->alert_ptr == nullptr) {
    return;
  }
  const uint32_t configured = ConfiguredRuleFunc(*adapter, result->camera_id);
  for (int32_t a = 0; a < result->alert_num; ++a) {
    const qvivs_result_alert_tag& alert = result->alert_ptr[a];
    // The index advances only for a kept alert, so a dropped one is overwritten by the next: if
    // the second of three is dropped, the third lands in own_alerts[1].
    qvivs_result_alert_tag& kept = slot->own_alerts[out.alert_num];
    // Must already point to the slot's own object. Filtering this copy leaves the framework's
    // attr_array as it was.
    qvivs_result_obj_tag* obj = kept.obj;
    kept.obj_num = 0;
    if (alert.obj != nullptr) {
      std::memcpy(obj, alert.obj, sizeof(*obj));
    } else {
      std::memset(obj, 0, sizeof(*obj));
    }
    const uint32_t rule = RuleFuncType(alert);
    int32_t attr_kept = 0;
    for (int32_t i = 0; alert.obj != nullptr && i < AttrCount(*alert.obj); ++i) {
      const void* attr = alert.obj->attr_array[i];
      if (attr == nullptr) continue;
      if (QVIVS_STRUCT_TYPE(attr) == QVIVS_RESULT_TEXT_STRUCT_TYPE) {
        auto* text = static_cast<qvivs_result_text_tag*>(const_cast<void*>(attr));
        // An alert without a rule (or a camera without one) keeps no text.
        if (text->text_len <= 0 || rule == 0 || rule != configured) continue;
        // Comes after the cheaper tests because it changes the text and the picture counts, which
        // a text dropped by them must not do.
        if (rule == kCustomTextFunc &&
            AddCustomDetectResult(adapter, text, alert.obj->struct_type, result) != 0) {
          continue;
        }
      }
      // Closes gaps: if attribute 0 is dropped, attribute 1 moves to index 0. Attributes other
      // than texts pass unfiltered.
      obj->attr_array[attr_kept++] = attr;
    }
    obj->attr_num = attr_kept;
    if (attr_kept > 0) kept.obj_num = 1;
    if (kept.obj_num == 1) {
      kept.reserved0[0] = static_cast<uint32_t>(sizeof(qvivs_result_alert_tag));  // 228
      kept.reserved0[1] = alert.reserved0[1];
      // These links are copied whatever link_num says; the loop below copies only the counted
      // ones.
      for (int w : {8, 9, 10, 11, 14}) kept.links[w] = alert.links[w];
      kept.event_word = alert.event_word;
      const int32_t links =
          std::max(0, std::min<int32_t>(alert.link_num, QVIVS_RESULT_ALERT_LINK_MAX));
      kept.link_num = links;
      for (int32_t l = 0; l < links; ++l) kept.links[l] = alert.links[l];
      ++out.alert_num;
    }
    // Checked after each alert, so own_alerts is never indexed at adapter->alert_num or beyond.
    if (out.alert_num >= adapter->alert_num) {
      VDS_LOG(ERROR) << "result max alert num:" << adapter->alert_num
                     << ", now is:" << result->alert_num;
      break;
    }
  }
}

}  // namespace text_adapter

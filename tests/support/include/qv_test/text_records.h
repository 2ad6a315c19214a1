// Builders of the text application's host records and result trees for
// tests: a picture with its extension, per-frame text configuration and
// extra-data entries, and a text result whose alerts carry type-91 texts.
// Everything lives as long as the builder.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/qvivs_text_records.h"
#include "records/qvvis_pic_v2.h"

namespace qv_test {

class TextPicture {
 public:
  TextPicture(int32_t camera_id, int32_t index) {
    std::memset(&picture_, 0, sizeof(picture_));
    picture_.width = 64;
    picture_.height = 32;
    picture_.stride = 64;
    picture_.camera_id = camera_id;
    picture_.index = index;
  }
  TextPicture(const TextPicture&) = delete;
  TextPicture& operator=(const TextPicture&) = delete;

  qvvis_pic_v2_tag* get() { return &picture_; }

  // An extension of the given version, attached to the picture.
  qvivs_pic_ext_tag& Extension(int32_t version = QVIVS_PIC_EXT_VERSION) {
    ext_.version = version;
    picture_.extension = &ext_;
    return ext_;
  }
  // A per-frame text configuration with a function type and rectangles.
  qvivs_text_frame_cfg_tag& FrameCfg(int32_t func_type, std::vector<qvivs_text_rect_tag> rects = {},
                                     std::vector<int32_t> ids = {},
                                     int32_t version = QVIVS_PIC_EXT_VERSION) {
    rects_ = std::move(rects);
    ids_ = std::move(ids);
    cfg_.version = version;
    cfg_.func_type = func_type;
    cfg_.rect_num = static_cast<int32_t>(rects_.size());
    cfg_.rects = rects_.empty() ? nullptr : rects_.data();
    cfg_.rect_ids = ids_.empty() ? nullptr : ids_.data();
    if (picture_.extension == nullptr) Extension();
    ext_.frame_cfg = &cfg_;
    return cfg_;
  }
  // An extra-data entry of `kind` with a text (null text: no text record).
  void AddExtraData(int32_t kind, const char* text, int32_t length) {
    auto entry = std::make_unique<qvivs_extra_data_tag>();
    std::memset(entry.get(), 0, sizeof(*entry));
    entry->kind = kind;
    if (text != nullptr) {
      auto record = std::make_unique<qvivs_extra_text_tag>();
      std::memset(record.get(), 0, sizeof(*record));
      record->text = text;
      record->length = length;
      entry->text = record.get();
      texts_.push_back(std::move(record));
    }
    entry_pointers_.push_back(entry.get());
    entries_.push_back(std::move(entry));
    if (picture_.extension == nullptr) Extension();
    ext_.extra_data = entry_pointers_.data();
    ext_.extra_num = static_cast<int32_t>(entry_pointers_.size());
  }
  // A null entry in the list.
  void AddNullExtraData() {
    entry_pointers_.push_back(nullptr);
    if (picture_.extension == nullptr) Extension();
    ext_.extra_data = entry_pointers_.data();
    ext_.extra_num = static_cast<int32_t>(entry_pointers_.size());
  }

 private:
  qvvis_pic_v2_tag picture_;
  qvivs_pic_ext_tag ext_{};
  qvivs_text_frame_cfg_tag cfg_{};
  std::vector<qvivs_text_rect_tag> rects_;
  std::vector<int32_t> ids_;
  std::vector<std::unique_ptr<qvivs_extra_data_tag>> entries_;
  std::vector<std::unique_ptr<qvivs_extra_text_tag>> texts_;
  std::vector<const qvivs_extra_data_tag*> entry_pointers_;
};

// A text result of one picture: alerts whose objects carry type-91 texts.
class TextResultTree {
 public:
  struct Text {
    int32_t related_frame_id;
    int32_t text_len;
  };

  TextResultTree() { std::memset(&result_, 0, sizeof(result_)); }
  TextResultTree(const TextResultTree&) = delete;
  TextResultTree& operator=(const TextResultTree&) = delete;

  // One alert whose first link is a record of structure type `rule_type`.
  void AddAlert(uint32_t rule_type, const std::vector<Text>& texts) {
    auto link = std::make_unique<uint32_t[]>(2);
    link[0] = 8;
    link[1] = rule_type;
    auto obj = std::make_unique<qvivs_result_obj_tag>();
    std::memset(obj.get(), 0, sizeof(*obj));
    obj->size = sizeof(qvivs_result_obj_tag);
    for (const Text& t : texts) {
      auto text = std::make_unique<qvivs_result_text_tag>();
      std::memset(text.get(), 0, sizeof(*text));
      text->size = sizeof(qvivs_result_text_tag);
      text->struct_type = QVIVS_RESULT_TEXT_STRUCT_TYPE;
      text->related_frame_id = static_cast<uint32_t>(t.related_frame_id);
      text->text_len = t.text_len;
      obj->attr_array[obj->attr_num++] = text.get();
      texts_.push_back(std::move(text));
    }
    qvivs_result_alert_tag alert;
    std::memset(&alert, 0, sizeof(alert));
    alert.obj = obj.get();
    alert.obj_num = 1;
    alert.link_num = 1;
    alert.links[0] = link.get();
    alerts_.push_back(alert);
    objs_.push_back(std::move(obj));
    links_.push_back(std::move(link));
    result_.alert_num = static_cast<int32_t>(alerts_.size());
    result_.alert_ptr = alerts_.data();
  }

  qvivs_detect_result_tag* get() { return &result_; }
  qvivs_result_text_tag* text(size_t i) { return texts_[i].get(); }

 private:
  qvivs_detect_result_tag result_;
  std::vector<qvivs_result_alert_tag> alerts_;
  std::vector<std::unique_ptr<qvivs_result_obj_tag>> objs_;
  std::vector<std::unique_ptr<qvivs_result_text_tag>> texts_;
  std::vector<std::unique_ptr<uint32_t[]>> links_;
};

}  // namespace qv_test

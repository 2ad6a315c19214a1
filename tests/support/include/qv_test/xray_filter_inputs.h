// Builders of what the combining X-ray filters read: classification records
// whose objects carry a top-N list and a source object, the host's history
// block behind a picture's extension, and NV12 pictures with their own
// planes. Each record owns everything it points to.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "qv_test/xray_inputs.h"
#include "records/qvvis_pic_v2.h"
#include "xray_filter_records.h"

namespace qv_test {

inline qvpipe_topn_entry_t TopNEntry(int32_t coarse_value, int32_t class_id, float score,
                                     int32_t kind) {
  qvpipe_topn_entry_t entry{};
  entry.coarse_value = coarse_value;
  entry.class_id = class_id;
  entry.score = score;
  entry.kind = kind;
  return entry;
}

// One classified object: its source detection and its top-N entries.
struct TopNObjectSpec {
  qvpipe_od_object_t source;
  std::vector<qvpipe_topn_entry_t> entries;
};

struct TopNArrays {
  std::vector<std::unique_ptr<qvpipe_od_object_t>> sources;
  std::vector<std::unique_ptr<std::vector<qvpipe_topn_entry_t>>> entries;
  std::vector<std::unique_ptr<qvpipe_topn_list_t>> lists;
  std::vector<std::unique_ptr<AttrList>> attributes;
  std::vector<qvpipe_oc_object_t> objects;
};

// "oc_out" with one top-N attribute (label 133) per object; the object's
// source is a copy of its TopNObjectSpec's source object.
inline std::shared_ptr<qvpipe_output_oc_t> TopNRecord(const std::vector<TopNObjectSpec>& specs) {
  auto owner = std::make_shared<OwningRecord<qvpipe_output_oc_t, TopNArrays>>();
  TopNArrays& arrays = owner->arrays;
  arrays.objects.resize(specs.size());
  for (size_t o = 0; o < specs.size(); ++o) {
    arrays.sources.emplace_back(new qvpipe_od_object_t(specs[o].source));
    arrays.entries.emplace_back(new std::vector<qvpipe_topn_entry_t>(specs[o].entries));
    arrays.lists.emplace_back(new qvpipe_topn_list_t{});
    qvpipe_topn_list_t& list = *arrays.lists.back();
    list.entries = arrays.entries.back()->empty() ? nullptr : arrays.entries.back()->data();
    list.entry_num = static_cast<int32_t>(arrays.entries.back()->size());
    arrays.attributes.emplace_back(new AttrList({CustomAttr(QVPIPE_ATTR_QBIC_TOPN_OBJ, &list)}));
    qvpipe_oc_object_t& object = arrays.objects[o];
    object.size = QVPIPE_OC_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
    object.rect = specs[o].source.rect;
    object.attr_array = arrays.attributes.back()->data();
    object.attr_num = arrays.attributes.back()->size();
    object.source_info = arrays.sources.back().get();
  }
  owner->record.size = QVPIPE_OUTPUT_OC_SIZE;
  owner->record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  owner->record.meta_attr = arrays.objects.empty() ? nullptr : arrays.objects.data();
  owner->record.obj_num = static_cast<int32_t>(arrays.objects.size());
  return ShareRecord(owner);
}

// A history record of `type` at `rect`.
inline XrayHistoryRecord HistoryRecord(int32_t type, qvpipe_rect_s16_t rect) {
  XrayHistoryRecord record{};
  record.type = type;
  record.rect = rect;
  return record;
}

// The host's history block: entries of lists of records. Counts are those
// of the vectors until a test overwrites them.
class HistoryBlock {
 public:
  using Lists = std::vector<std::vector<XrayHistoryRecord>>;

  explicit HistoryBlock(const std::vector<Lists>& entries,
                        int32_t type = XRAY_HISTORY_EXTENSION_TYPE) {
    entries_.resize(entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      XrayHistoryEntry& entry = entries_[e];
      entry.list_num = static_cast<int32_t>(entries[e].size());
      for (size_t l = 0; l < entries[e].size() && l < XRAY_HISTORY_MAX_LISTS; ++l) {
        records_.emplace_back(new std::vector<XrayHistoryRecord>(entries[e][l]));
        lists_.emplace_back(new XrayHistoryList{});
        XrayHistoryList& list = *lists_.back();
        list.records = records_.back()->empty() ? nullptr : records_.back()->data();
        list.record_num = static_cast<int32_t>(records_.back()->size());
        entry.lists[l] = &list;
      }
    }
    extension_.type = type;
    extension_.entries = entries_.empty() ? nullptr : entries_.data();
    extension_.entry_num = static_cast<int32_t>(entries_.size());
  }
  HistoryBlock(const HistoryBlock&) = delete;
  HistoryBlock& operator=(const HistoryBlock&) = delete;

  XrayHistoryExtension& extension() { return extension_; }
  XrayHistoryEntry& entry(size_t e) { return entries_[e]; }
  XrayHistoryList& list(size_t i) { return *lists_[i]; }

 private:
  XrayHistoryExtension extension_{};
  std::vector<XrayHistoryEntry> entries_;
  std::vector<std::unique_ptr<XrayHistoryList>> lists_;
  std::vector<std::unique_ptr<std::vector<XrayHistoryRecord>>> records_;
};

// An NV12 picture (luma plane, then interleaved chroma at half height) with
// its own planes; `pad` extra bytes per row.
class Nv12Picture {
 public:
  Nv12Picture(int32_t width, int32_t height, uint8_t luma, uint8_t c1, uint8_t c2, int32_t pad = 0)
      : stride_(width + pad),
        luma_(static_cast<size_t>(stride_) * static_cast<size_t>(height), luma),
        chroma_(static_cast<size_t>(stride_) * static_cast<size_t>((height + 1) / 2)),
        picture_(LoaderPicture(width, height, 0)) {
    for (size_t i = 0; i + 1 < chroma_.size(); i += 2) {
      chroma_[i] = c1;
      chroma_[i + 1] = c2;
    }
    picture_->stride = stride_;
    picture_->uv_stride = stride_;
    picture_->buffer_addr1.addr1 = luma_.data();
    picture_->buffer_addr1.addr2 = chroma_.data();
    picture_->buffer_addr1.addr3 = nullptr;
  }
  Nv12Picture(const Nv12Picture&) = delete;
  Nv12Picture& operator=(const Nv12Picture&) = delete;

  void SetLuma(int32_t x, int32_t y, uint8_t value) {
    luma_[static_cast<size_t>(y) * static_cast<size_t>(stride_) + static_cast<size_t>(x)] = value;
  }
  // Luma `value` over the rectangle [x0, x1) x [y0, y1).
  void FillLuma(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t value) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) SetLuma(x, y, value);
  }
  // The chroma pair that pixel (x, y) reads.
  void SetChroma(int32_t x, int32_t y, uint8_t c1, uint8_t c2) {
    const size_t at =
        static_cast<size_t>(y / 2) * static_cast<size_t>(stride_) + static_cast<size_t>(x & ~1);
    chroma_[at] = c1;
    chroma_[at + 1] = c2;
  }
  // A picture record over the planes; the picture must outlive it.
  std::shared_ptr<qvvis_pic_v2_t> record() const { return picture_; }

 private:
  int32_t stride_;
  std::vector<uint8_t> luma_;
  std::vector<uint8_t> chroma_;
  std::shared_ptr<qvvis_pic_v2_t> picture_;
};

}  // namespace qv_test

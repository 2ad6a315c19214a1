/*
 * Drops detected objects that earlier detections, carried in the frame's extension, already cover.
 * The extension is a tree of entries, lists and records, which is flattened into one vector of
 * record pointers. Each object is then compared with the records whose type equals its sub_type,
 * and the objects left uncovered go to the output in input order. The pointer vector is a member
 * refilled on each call, and it points into the extension, so the frame must outlive its use.
 */
#include "subfunc_xray/xray_history_filter.h"

#include <algorithm>

#include "ocr_func_log.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_xray/xray_params.h"

namespace subfunc_xray {

namespace {

// Counts come from the host: a negative one counts nothing.
int32_t Clamped(int32_t count, int32_t limit) { return std::min(std::max(count, 0), limit); }

// Appends addresses of the list's own elements, not copies. A null array or a negative count adds
// nothing.
void CollectList(const XrayHistoryList& list, std::vector<const XrayHistoryRecord*>* records) {
  if (list.records == nullptr) return;
  const int32_t count = std::max(list.record_num, 0);
  for (int32_t r = 0; r < count; ++r) records->push_back(&list.records[r]);
}

}  // namespace

// Clears the vector first, so a null extension, a foreign type or missing entries leave it empty
// and the filter then keeps objects as uncovered.
void CollectXrayHistory(const void* extension, std::vector<const XrayHistoryRecord*>* records) {
  records->clear();
  const auto* history = static_cast<const XrayHistoryExtension*>(extension);
  if (history == nullptr || history->type != XRAY_HISTORY_EXTENSION_TYPE) return;
  if (history->entries == nullptr) return;
  const int32_t entries = std::max(history->entry_num, 0);
  for (int32_t e = 0; e < entries; ++e) {
    const XrayHistoryEntry& entry = history->entries[e];
    // The entry holds 16 list pointers; a larger count would read past it.
    const int32_t lists = Clamped(entry.list_num, XRAY_HISTORY_MAX_LISTS);
    for (int32_t l = 0; l < lists; ++l) {
      if (entry.lists[l] != nullptr) CollectList(*entry.lists[l], records);
    }
  }
}

int SubfuncXrayHistoryObjFilter::ReadConfig(std::string config) {
  SubfuncXrayBase::ReadConfig(config);
  rapidjson::Document document;
  // A parse error returns before the parameter is read, so cover_thresh_ keeps its earlier value.
  const int ret = ParseConfig(config, &document);
  if (ret != 0) return ret;
  ReadXrayParam(XrayAlgParams(document), "cover_thresh", &cover_thresh_);
  return 0;
}

int SubfuncXrayHistoryObjFilter::Process(const qvpipe::OperatorDataMap& input,
                                         qvpipe::OperatorDataMap& output) {
  std::vector<Input> inputs;
  int ret = CollectInputs(input, {"frame", "od_out"}, &inputs);
  if (ret != 0) return ret;
  void* frame_record = nullptr;
  void* detection_record = nullptr;
  ret = OneInput(inputs, "frame", &frame_record);
  if (ret == 0) ret = OneInput(inputs, "od_out", &detection_record);
  if (ret != 0) return ret;
  const auto* frame = static_cast<const qvvis_pic_v2_t*>(frame_record);
  const auto* detections = static_cast<const qvpipe_output_od_t*>(detection_record);
  if (frame == nullptr || detections == nullptr) {
    OCR_FUNC_LOGE("image (%p) or od input (%p) is NULL!\n", static_cast<const void*>(frame),
                  static_cast<const void*>(detections));
    return kXrayStreamError;
  }
  qvpipe_output_od_t* out = nullptr;
  ret = TakeOdOutput(output, &out);
  if (ret != 0) return ret;
  // The count is reset before the loop, so a frame whose objects are all covered yields an empty
  // result.
  out->num = 0;
  out->service_type = detections->service_type;

  CollectXrayHistory(frame->extension, &history_);
  XrayObjectWriter writer(out, max_obj_num_);
  for (int32_t i = 0; i < InputCount(*detections); ++i) {
    const qvpipe_od_object_t& object = detections->objects[i];
    const XrayBox box = XrayBoxFromRect(object.rect);
    bool covered = false;
    for (const XrayHistoryRecord* record : history_) {
      if (record->type != object.sub_type) continue;
      // The comparison is strict: with a threshold of 0.5, a cover value of exactly 0.5 keeps the
      // object. One matching record is enough, hence the break.
      if (XrayBoxCover(box, XrayBoxFromRect(record->rect)) > cover_thresh_) {
        covered = true;
        break;
      }
    }
    // A false return from Append ends the loop, and the remaining objects are not examined.
    if (!covered && !writer.Append(object)) break;
  }
  return 0;
}

}  // namespace subfunc_xray

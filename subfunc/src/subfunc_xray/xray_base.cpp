/*
 * Provides what the x-ray operators share: box arithmetic, a writer that respects the record's
 * capacity, and a base class for configuration, output records, control commands and stream
 * selection. ReadConfig settles max_obj_num_ before AllocOutputMem sizes records with it. Control
 * either copies the caller's frame info into members or replaces the held JSON document. For a
 * frame, StartOdFrame takes the one od_out input and the one od_out output and empties the output,
 * after which objects can be appended from index 0.
 */
#include "subfunc_xray/xray_base.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alg_params.h"
#include "file_text.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "records/qvivs_control_payloads.h"
#include "stream_name.h"

namespace subfunc_xray {

namespace {

constexpr size_t kXrayJsonChunkBytes = 64 * 1024;
constexpr size_t kXrayJsonStackBytes = 1024;
constexpr const char kJsonSuffix[] = ".json";

bool EndsWithJson(const char* path) {
  const size_t length = std::strlen(path);
  const size_t suffix = sizeof(kJsonSuffix) - 1;
  // The length test has to come first: for a shorter path the pointer would land before the start
  // of the string. The comparison is case-sensitive, so "a.JSON" does not match.
  return length >= suffix && std::strcmp(path + length - suffix, kJsonSuffix) == 0;
}

// Fills edges, size and centre together so that they agree. The right and bottom edges are
// exclusive in the size: edges 10 and 20 give width 10 and centre 15.
XrayBox BoxFromEdges(float left, float top, float right, float bottom) {
  XrayBox box;
  box.left = left;
  box.right = right;
  box.top = top;
  box.bottom = bottom;
  box.width = right - left;
  box.height = bottom - top;
  box.cx = (left + right) / 2;
  box.cy = (top + bottom) / 2;
  return box;
}

float Intersection(const XrayBox& a, const XrayBox& b) {
  const float width = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
  const float height = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
  // Without this test two negative extents would multiply to a positive area for boxes that are
  // apart on both axes. Boxes 0..10 and 5..15 on both axes overlap by 5 * 5 = 25.
  if (width < 0 || height < 0) return 0;
  return width * height;
}

}  // namespace

XrayBox XrayBoxFromRect(const qvpipe_rect_s16_t& rect) {
  return BoxFromEdges(rect.left, rect.top, rect.right, rect.bottom);
}

// Grows every side by the longer side times ratio. For the rect 10,20,110,60 and ratio 0.25 the
// growth is 100 * 0.25 = 25, giving 0,0,135,85: left and top stop at 0, while right and bottom are
// not limited because the picture size is not known here. Size and centre are then computed from
// the limited edges.
XrayBox XrayBoxExpanded(const qvpipe_rect_s16_t& rect, float ratio) {
  const XrayBox plain = XrayBoxFromRect(rect);
  const float larger = plain.width > plain.height ? plain.width : plain.height;
  const float grow = larger * ratio;
  float left = plain.left - grow;
  float top = plain.top - grow;
  // The negated comparison also turns a NaN into 0, which "left <= 0" would let through.
  if (!(left > 0)) left = 0;
  if (!(top > 0)) top = 0;
  return BoxFromEdges(left, top, plain.right + grow, plain.bottom + grow);
}

float XrayBoxArea(const XrayBox& box) { return box.width * box.height; }

// Intersection over union; two boxes of 100 that share 25 give 25 / 175, about 0.14. Two boxes
// without area give 0 instead of a division by zero.
float XrayBoxIoU(const XrayBox& a, const XrayBox& b) {
  const float inter = Intersection(a, b);
  const float denominator = a.width * a.height + b.width * b.height - inter;
  return denominator == 0 ? 0 : inter / denominator;
}

// Overlap relative to the smaller box, so containment gives 1 whatever the size difference: a
// 10x10 box inside a 20x20 box has cover 1 but an IoU of only 0.25.
float XrayBoxCover(const XrayBox& a, const XrayBox& b) {
  const float area_a = XrayBoxArea(a);
  const float area_b = XrayBoxArea(b);
  const float smaller = area_a < area_b ? area_a : area_b;
  return smaller == 0 ? 0 : Intersection(a, b) / smaller;
}

// The slot is counted as soon as it is handed out, so the caller must fill it. When the record is
// full the result is null, and the warning is logged once per writer rather than for each dropped
// object.
qvpipe_od_object_t* XrayObjectWriter::Next() {
  if (output_->num >= capacity_) {
    if (!warned_) {
      OCR_FUNC_LOGW("output holds %d objects, further objects dropped\n", capacity_);
      warned_ = true;
    }
    return nullptr;
  }
  return &output_->objects[output_->num++];
}

bool XrayObjectWriter::Append(const qvpipe_od_object_t& object) {
  qvpipe_od_object_t* slot = Next();
  if (slot == nullptr) return false;
  std::memcpy(slot, &object, sizeof(object));
  return true;
}

// The document allocates from allocator_, which therefore has to be constructed before it and
// outlive it. The trailing () zeroes the type records.
SubfuncXrayBase::SubfuncXrayBase()
    : type_records_(new XrayTypeRecord[kXrayMaxTypeRecords]()),
      allocator_(kXrayJsonChunkBytes),
      document_(new rapidjson::Document(&allocator_, kXrayJsonStackBytes)) {
  // The pointer stays on the owned array from here on; SetFrameInfo copies records into it and
  // leaves the pointer alone.
  frame_info_.type_records = type_records_.get();
}

SubfuncXrayBase::~SubfuncXrayBase() = default;

int SubfuncXrayBase::ParseConfig(const std::string& config, rapidjson::Document* document) {
  if (!qv_json::ParseText(document, config.data(), config.size())) {
    OCR_FUNC_LOGE(" parse json %s error\n", config.c_str());
    return kXrayConfigParseError;
  }
  return 0;
}

// Only text that does not parse is an error. A document that is no object, or has no alg_params
// object, returns 0 and keeps the default count.
int SubfuncXrayBase::ReadConfig(std::string config) {
  rapidjson::Document document;
  const int ret = ParseConfig(config, &document);
  if (ret != 0) return ret;
  if (!document.IsObject()) return 0;
  const auto params = document.FindMember("alg_params");
  if (params == document.MemberEnd() || !params->value.IsObject()) return 0;
  // Each record holds max_obj_num objects: a refused count keeps the default
  // rather than fail the pool later.
  TakeAlgParamInt(params->value, "max_obj_num", 1, kXrayObjNumLimit - 1, &max_obj_num_);
  return 0;
}

void* SubfuncXrayBase::AllocOutputMem() {
  // Checked again at the point of use, because a negative count would become a huge size_t in the
  // calloc below.
  if (max_obj_num_ < 1 || max_obj_num_ >= kXrayObjNumLimit) {
    OCR_FUNC_LOGE("max_obj_num %d out of range\n", max_obj_num_);
    return nullptr;
  }
  auto* record = static_cast<qvpipe_output_od_t*>(std::calloc(1, sizeof(qvpipe_output_od_t)));
  if (record == nullptr) return nullptr;
  record->objects = static_cast<qvpipe_od_object_t*>(
      std::calloc(static_cast<size_t>(max_obj_num_), sizeof(qvpipe_od_object_t)));
  if (record->objects == nullptr) {
    std::free(record);
    return nullptr;
  }
  return record;
}

int SubfuncXrayBase::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_od_t*>(record);
  std::free(output->objects);
  std::free(output);
  return 0;
}

int SubfuncXrayBase::SetFrameInfo(const XrayFrameInfo* info) {
  if (info == nullptr) {
    OCR_FUNC_LOGE("frame info is NULL!\n");
    return -1;
  }
  // Copied field by field, since assigning the whole struct would replace the pointer to the owned
  // array with the caller's pointer.
  frame_info_.word8 = info->word8;
  frame_info_.roi_x0 = info->roi_x0;
  frame_info_.roi_y0 = info->roi_y0;
  frame_info_.roi_x1 = info->roi_x1;
  frame_info_.roi_y1 = info->roi_y1;
  frame_info_.brand_setting = info->brand_setting;
  frame_info_.update_value = info->update_value;
  frame_info_.camera_id = info->camera_id;
  frame_info_.word32 = info->word32;
  frame_info_.reset_word = info->reset_word;
  frame_info_.use_region = info->use_region;
  frame_info_.region_x0 = info->region_x0;
  frame_info_.region_y0 = info->region_y0;
  frame_info_.region_x1 = info->region_x1;
  frame_info_.region_y1 = info->region_y1;
  // A null array or a negative count is treated as no records, so the memcpy below is not given a
  // null source or a wrapped size.
  int32_t count = info->type_records == nullptr ? 0 : std::max(info->type_record_num, 0);
  if (count > kXrayMaxTypeRecords) {
    OCR_FUNC_LOGW("%d type records, only the first %d kept\n", count, kXrayMaxTypeRecords);
    count = kXrayMaxTypeRecords;
  }
  if (count > 0) {
    std::memcpy(type_records_.get(), info->type_records,
                static_cast<size_t>(count) * sizeof(XrayTypeRecord));
  }
  // Records past this count keep values from earlier calls, so readers must stop at
  // type_record_num.
  frame_info_.type_record_num = count;
  return 0;
}

// Replaces the held JSON document with the content of the named file. A failed open returns before
// the old document is touched; a failed read or parse returns after it has been discarded.
int SubfuncXrayBase::LoadUpdateFile(const void* param) {
  if (param == nullptr) {
    OCR_FUNC_LOGE("update param is NULL!\n");
    return -1;
  }
  const char* path = static_cast<const qvivs_xray_text_t*>(param)->text;
  if (path == nullptr) {
    OCR_FUNC_LOGE("cfg path is NULL!\n");
    return -1;
  }
  std::string text;
  const FileTextResult read = ReadFileText(path, &text);
  if (read == FileTextResult::kNotOpened) {
    OCR_FUNC_LOGE("can not find cfg file %s", path);
    return -1;
  }
  // Files with another suffix only need to be openable: they are accepted unparsed and the held
  // document stays.
  if (!EndsWithJson(path)) return 0;
  // The value is reset first because it may point into the pool that Clear releases. Clearing also
  // keeps repeated updates from adding to the pool.
  document_->SetNull();
  allocator_.Clear();
  if (read != FileTextResult::kRead ||
      !qv_json::ParseText(document_.get(), text.data(), text.size())) {
    OCR_FUNC_LOGE("parse update json %s error\n", path);
    return -1;
  }
  return 0;
}

// Commands other than these two are accepted and ignored with 0.
int SubfuncXrayBase::Control(int cmd, void* param) {
  if (cmd == kXrayFrameInfoCommand) return SetFrameInfo(static_cast<const XrayFrameInfo*>(param));
  if (cmd == kXrayUpdateCommand) return LoadUpdateFile(param);
  return 0;
}

// Gathers the inputs whose name has a stream suffix, then sorts, merges and checks them. The found
// entries point to the names and records of the input map without owning them, so they are valid
// only while that map is unchanged.
int SubfuncXrayBase::CollectInputs(const qvpipe::OperatorDataMap& input,
                                   const std::vector<std::string>& accepted,
                                   std::vector<Input>* found) {
  for (const auto& entry : input) {
    bool has_dot = false;
    std::string stream = StreamKind(entry.first, &has_dot);
    if (has_dot) found->push_back({&entry.first, std::move(stream), entry.second.get()});
  }
  // In name order, so that neither the inputs nor the line of a refusal
  // depend on the order the map visits.
  std::sort(found->begin(), found->end(),
            [](const Input& a, const Input& b) { return *a.name < *b.name; });
  // Names of one stream kind that carry one record are one input, under
  // the first name.
  auto kept = found->begin();
  // Compacts in place: kept never runs ahead of in, so no unread entry is overwritten. If
  // "a.od_out" and "b.od_out" carry the same record, only "a.od_out" remains.
  for (auto in = found->begin(); in != found->end(); ++in) {
    if (std::none_of(found->begin(), kept, [&](const Input& k) {
          return k.record == in->record && k.stream == in->stream;
        })) {
      *kept++ = *in;
    }
  }
  found->erase(kept, found->end());
  for (const Input& in : *found) {
    if (std::find(accepted.begin(), accepted.end(), in.stream) == accepted.end()) {
      OCR_FUNC_LOGE("input_type_name not supported\n");
      return kXrayStreamError;
    }
    if (in.record == nullptr) {
      OCR_FUNC_LOGE("input %s has no record\n", in.name->c_str());
      return kXrayStreamError;
    }
  }
  return 0;
}

int SubfuncXrayBase::TakeOdInput(const qvpipe::OperatorDataMap& input,
                                 const qvpipe_output_od_t** record) {
  std::vector<Input> found;
  int ret = CollectInputs(input, {"od_out"}, &found);
  void* taken = nullptr;
  if (ret == 0) ret = OneInput(found, "od_out", &taken);
  if (ret != 0) return ret;
  // CollectInputs has already refused null records, so a null here stands for a frame without an
  // od_out input.
  if (taken == nullptr) {
    OCR_FUNC_LOGE("no od_out input in the frame\n");
    return kXrayStreamError;
  }
  *record = static_cast<const qvpipe_output_od_t*>(taken);
  return 0;
}

// Works in two passes: one foreign stream refuses the whole map before any record is chosen, then
// the od_out records that are not null are reduced to a single one. *record is null on every
// failure.
int SubfuncXrayBase::TakeOdOutput(qvpipe::OperatorDataMap& output, qvpipe_output_od_t** record) {
  *record = nullptr;
  std::vector<NamedStream> records;
  for (const auto& entry : output) {
    bool has_dot = false;
    const std::string stream = StreamKind(entry.first, &has_dot);
    if (!has_dot) continue;
    if (stream != "od_out") {
      OCR_FUNC_LOGE("input_type_name not supported\n");
      return kXrayStreamError;
    }
  }
  // A null output is a name without a record to fill.
  for (const NamedStream& stream : StreamsOfKind(output, "od_out")) {
    if (stream.record != nullptr) records.push_back(stream);
  }
  void* taken = nullptr;
  if (!TakeSingleStream(records, "od_out", &taken)) return kXrayStreamError;
  *record = static_cast<qvpipe_output_od_t*>(taken);
  if (*record == nullptr) {
    OCR_FUNC_LOGE("no od_out output record in the frame\n");
    return kXrayStreamError;
  }
  return 0;
}

int SubfuncXrayBase::StartOdFrame(const qvpipe::OperatorDataMap& input,
                                  qvpipe::OperatorDataMap& output, const qvpipe_output_od_t** in,
                                  qvpipe_output_od_t** out) {
  int ret = TakeOdInput(input, in);
  if (ret == 0) ret = TakeOdOutput(output, out);
  // The output's fields are written only when both records were found. Its count must be zeroed
  // because XrayObjectWriter continues from the num it finds.
  if (ret != 0) return ret;
  (*out)->num = 0;
  (*out)->service_type = (*in)->service_type;
  return 0;
}

}  // namespace subfunc_xray

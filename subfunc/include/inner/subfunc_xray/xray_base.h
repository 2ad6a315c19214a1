// The X-ray result filters: their common base (output capacity, detection
// record pool, frame information of command 4008, update document of
// command 4009), the box geometry they share and the filter classes.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "stream_lookup.h"
#include "xray_records.h"

namespace subfunc_xray {

constexpr int kXrayFrameInfoCommand = 4008;
constexpr int kXrayUpdateCommand = 4009;
constexpr int kXrayMaxTypeRecords = 200;
constexpr int32_t kXrayDefaultMaxObjNum = 32;
// From here on the object array no longer fits a 32-bit size.
constexpr int32_t kXrayObjNumLimit = 8388608;
constexpr int kXrayConfigParseError = -12003;
constexpr int kXrayStreamError = -2;

// left, right, top, bottom, width, height, centre x, centre y.
struct XrayBox {
  float left;
  float right;
  float top;
  float bottom;
  float width;
  float height;
  float cx;
  float cy;
};

XrayBox XrayBoxFromRect(const qvpipe_rect_s16_t& rect);
// Grown on every side by ratio × the larger side; left and top not below 0.
XrayBox XrayBoxExpanded(const qvpipe_rect_s16_t& rect, float ratio);
float XrayBoxArea(const XrayBox& box);
// Intersection over union; 0 when the union is empty.
float XrayBoxIoU(const XrayBox& a, const XrayBox& b);
// Intersection over the smaller area (b's on a tie); 0 when that is empty.
float XrayBoxCover(const XrayBox& a, const XrayBox& b);

// Detector class to alarm type code.
const std::unordered_map<int32_t, int32_t>& XrayTypeCodeMap();

// Writes objects into an output record up to its capacity; what does not
// fit is dropped with one warning per frame.
class XrayObjectWriter {
 public:
  XrayObjectWriter(qvpipe_output_od_t* output, int32_t capacity)
      : output_(output), capacity_(capacity) {}
  // The next free object (num grows by one), or null when full.
  qvpipe_od_object_t* Next();
  bool Append(const qvpipe_od_object_t& object);

 private:
  qvpipe_output_od_t* output_;
  int32_t capacity_;
  bool warned_ = false;
};

class SubfuncXrayBase : public FuncBase {
 public:
  SubfuncXrayBase();
  ~SubfuncXrayBase() override;

  int ReadConfig(std::string config) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Control(int cmd, void* param) override;

  int32_t max_obj_num() const { return max_obj_num_; }
  const XrayFrameInfo& frame_info() const { return frame_info_; }
  const rapidjson::Document& update_document() const { return *document_; }

 protected:
  struct Input {
    const std::string* name;
    std::string stream;
    void* record;
  };
  // The inputs whose stream is one of `accepted`, in name order, a record
  // carried under several names of one kind once; -2 (after the error line,
  // the first in name order) for another stream name or a null record.
  static int CollectInputs(const qvpipe::OperatorDataMap& input,
                           const std::vector<std::string>& accepted, std::vector<Input>* found);
  // Sets `*record` to the one input of `stream` that `holds` accepts (left
  // alone when there is none); -2, after the error line naming them, when
  // there are several: the map's order must not choose between them.
  template <typename Holds>
  static int OneInput(const std::vector<Input>& inputs, const std::string& stream, Holds holds,
                      void** record) {
    std::vector<NamedStream> streams;
    for (const Input& found : inputs) {
      if (found.stream == stream && holds(found.record)) {
        streams.push_back({found.name, found.record});
      }
    }
    return TakeSingleStream(streams, stream, record) ? 0 : kXrayStreamError;
  }
  static int OneInput(const std::vector<Input>& inputs, const std::string& stream, void** record) {
    return OneInput(
        inputs, stream, [](const void*) { return true; }, record);
  }
  // For OneInput: the detection records of `service`.
  static auto OfService(int32_t service) {
    return [service](const void* record) {
      return static_cast<const qvpipe_output_od_t*>(record)->service_type == service;
    };
  }
  // The one "od_out" input; -2 (after the error line) when there is none
  // or there are several.
  static int TakeOdInput(const qvpipe::OperatorDataMap& input, const qvpipe_output_od_t** record);
  // The frame's output record; -2 (after the error line) for an output
  // stream other than "od_out", a frame without one or with several.
  static int TakeOdOutput(qvpipe::OperatorDataMap& output, qvpipe_output_od_t** record);
  // Both of the above; the output then has no objects and the input's
  // service type.
  static int StartOdFrame(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output,
                          const qvpipe_output_od_t** in, qvpipe_output_od_t** out);
  // The objects an input record holds (0 without an object array).
  static int32_t InputCount(const qvpipe_output_od_t& record) {
    return record.objects == nullptr ? 0 : record.num;
  }
  // Parses the configuration text; -12003 after the error line.
  static int ParseConfig(const std::string& config, rapidjson::Document* document);

  int32_t max_obj_num_ = kXrayDefaultMaxObjNum;

 private:
  int SetFrameInfo(const XrayFrameInfo* info);
  int LoadUpdateFile(const void* param);

  XrayFrameInfo frame_info_{};
  std::unique_ptr<XrayTypeRecord[]> type_records_;
  rapidjson::MemoryPoolAllocator<> allocator_;
  std::unique_ptr<rapidjson::Document> document_;
};

// Keeps the objects whose type the application enabled with command 4008
// and whose confidence reaches that type's threshold.
class SubfuncXrayObjFilter : public SubfuncXrayBase {
 public:
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

 private:
  std::unordered_map<int32_t, int32_t> thresholds_;
};

// Replaces each object's detector class by its alarm type code.
class SubfuncXrayObjTypemap : public SubfuncXrayBase {
 public:
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
};

// Merges the detection records of a frame and applies the classification
// records that name the same rectangles.
class SubfuncXrayObjMerge : public SubfuncXrayBase {
 public:
  static constexpr int32_t kAttrsPerObject = 4;

  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
};

struct XrayTypeGroupThreshold {
  std::set<int32_t> types;
  float threshold;
};

struct XrayJointItem {
  std::vector<std::set<int32_t>> groups;
  int32_t type;
};

// Cover merging, suppression, compaction and joining of one detection
// record, each driven by groups of object types.
class SubfuncXrayObjNMS : public SubfuncXrayBase {
 public:
  int ReadConfig(std::string config) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

 private:
  void MergeCovered(qvpipe_od_object_t* objects, int32_t n) const;
  void Suppress(qvpipe_od_object_t* objects, int32_t n) const;
  int32_t Join(qvpipe_od_object_t* objects, int32_t n) const;

  std::vector<XrayTypeGroupThreshold> nms_thr_;
  std::vector<XrayTypeGroupThreshold> cover_thr_;
  std::vector<XrayJointItem> joint_item_;
};

}  // namespace subfunc_xray

// The X-ray filter that turns the detected items of a frame into label-173
// attributes of the bags they belong to.
#pragma once

#include <cstdint>
#include <string>

#include "subfunc_xray/xray_base.h"
#include "xray_filter_records.h"

namespace subfunc_xray {

constexpr int32_t kXrayBagTypeComplete = 4368;
constexpr uint32_t kXrayObjIdBase = 100000000u;

struct XrayObjIdStep {
  int32_t id;
  uint32_t next;
};
// The identifier counter `n` hands out and its next value: 100000000 + n,
// then (n mod 100000000) + 1.
XrayObjIdStep XrayObjIdFrom(uint32_t n);
// Takes the next identifier of the process-wide counter (starts at
// 100000001); safe from any thread.
int32_t TakeXrayObjId();

// Output: `max_bag_num` bags (service 53) of `max_obj_num` payloads each.
// Bags come from a service-53 input, else one default bag; items (services
// 52, then 54) with a source join the bag of equal rectangle, others bag 0.
// What exceeds the record is dropped with a warning. A "max_bag_num" below
// 1 makes no output record.
class SubfuncXrayObj2Attr : public SubfuncXrayBase {
 public:
  int ReadConfig(std::string config) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

 private:
  int32_t max_bag_num_ = 0;
};

}  // namespace subfunc_xray

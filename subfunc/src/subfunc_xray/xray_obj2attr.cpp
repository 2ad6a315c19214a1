/*
 * Attaches detected items to the bags they belong to, as custom attributes on each bag.
 * AllocOutputMem builds every bag with a full set of empty payloads, and Process only fills them,
 * with attr_num marking the next free one. Bags come from the input or, when there is no bag list,
 * from a single default bag. Identifiers come from one counter shared by all instances. The bag
 * and object limits size the record and steer its release, so they must not change while a record
 * exists.
 */
#include "subfunc_xray/xray_obj2attr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ocr_func_log.h"
#include "subfunc_xray/xray_params.h"
#include "subfunc_xray/xray_result_filters.h"

namespace subfunc_xray {

namespace {

constexpr int32_t kItemValueLabel = QVPIPE_ATTR_LABEL_LIQUID_CLASS;

// Holds the number the next identifier is made from, not the last one used.
std::atomic<uint32_t> g_xray_obj_id_counter{1};

// Copies field by field because assigning the whole struct would overwrite the output bag's own
// attr_array and lose its payloads. Setting attr_num to 0 starts the bag empty, so attributes of
// the input bag are not carried over.
void CopyBag(const qvpipe_od_object_t& from, qvpipe_od_object_t* to) {
  to->rect = from.rect;
  to->confidence = from.confidence;
  to->coarse_type = from.coarse_type;
  to->sub_type = from.sub_type;
  to->force_cut = from.force_cut;
  to->detect_id = from.detect_id;
  to->camera_id = from.camera_id;
  to->frame_id = from.frame_id;
  std::memcpy(to->ext_values, from.ext_values, sizeof(to->ext_values));
  to->source_info_slot = from.source_info_slot;
  to->carried_word = from.carried_word;
  to->attr_num = 0;
}

// The item's last integer attribute of label 174, or 0.
int32_t ItemValue(const qvpipe_od_object_t& item) {
  int32_t value = 0;
  if (item.attr_array == nullptr) return value;
  for (int32_t a = 0; a < item.attr_num; ++a) {
    const auto* attr = static_cast<const qvpipe_attr_sint32_t*>(item.attr_array[a]);
    // The array holds untyped pointers, so struct_type is checked before the value is read. A
    // later match replaces an earlier one.
    if (attr != nullptr && attr->struct_type == QVPIPE_ATTR_TYPE_SINT32 &&
        attr->label == kItemValueLabel) {
      value = attr->value;
    }
  }
  return value;
}

void FillPayload(const qvpipe_od_object_t& item, XrayObjAttrPayload* payload) {
  payload->item_type = item.sub_type;
  payload->id = TakeXrayObjId();
  payload->rect = item.rect;
  // Whole percent with the fraction dropped: 0.876 becomes 87.
  payload->confidence = static_cast<int32_t>(item.confidence * 100);
  payload->value = ItemValue(item);
}

// Adds the item to the bag's next payload; false when the bag is full.
bool AddToBag(const qvpipe_od_object_t& item, qvpipe_od_object_t* bag, int32_t capacity) {
  if (bag->attr_num >= capacity) return false;
  void* slot = bag->attr_array == nullptr ? nullptr : bag->attr_array[bag->attr_num];
  auto* attr = static_cast<qvpipe_attr_custom_t*>(slot);
  auto* payload = attr == nullptr ? nullptr : static_cast<XrayObjAttrPayload*>(attr->payload);
  if (payload == nullptr) {
    OCR_FUNC_LOGE("obj in(%p) and out(%p) can not be NULL!\n", static_cast<const void*>(&item),
                  static_cast<void*>(payload));
  } else {
    FillPayload(item, payload);
  }
  // The position advances even when the payload was missing, so the next item gets the next slot.
  ++bag->attr_num;
  return true;
}

// Also copes with a half-built bag: the pointers start as null, so entries that were never made
// are skipped.
void FreeBag(qvpipe_od_object_t* bag, int32_t payloads) {
  if (bag->attr_array == nullptr) return;
  for (int32_t a = 0; a < payloads; ++a) {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(bag->attr_array[a]);
    if (attr == nullptr) continue;
    std::free(attr->payload);
    std::free(attr);
  }
  std::free(bag->attr_array);
  bag->attr_array = nullptr;
}

// On failure the bag is left partly built for the caller to release through FreeBag.
bool MakeBag(qvpipe_od_object_t* bag, int32_t payloads) {
  bag->attr_array = static_cast<void**>(std::calloc(static_cast<size_t>(payloads), sizeof(void*)));
  if (bag->attr_array == nullptr) return false;
  for (int32_t a = 0; a < payloads; ++a) {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(std::calloc(1, sizeof(qvpipe_attr_custom_t)));
    if (attr == nullptr) return false;
    // Stored before the payload is allocated, so that FreeBag finds the attribute if that
    // allocation fails.
    bag->attr_array[a] = attr;
    attr->size = QVPIPE_ATTR_CUSTOM_SIZE;
    attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr->label = QVPIPE_ATTR_LABEL_OBJECT_PAYLOAD;
    attr->payload = std::calloc(1, sizeof(XrayObjAttrPayload));
    if (attr->payload == nullptr) return false;
  }
  return true;
}

}  // namespace

// Keeps the counter between 1 and kXrayObjIdBase, so identifiers run from base + 1 to twice the
// base and then repeat. If the base were 1000, n = 1 would give 1001 and n = 1000 would give 2000
// with 1 as the next number.
XrayObjIdStep XrayObjIdFrom(uint32_t n) {
  return {static_cast<int32_t>(kXrayObjIdBase + n), n % kXrayObjIdBase + 1};
}

int32_t TakeXrayObjId() {
  // Instances on different workers share the sequence: each identifier is
  // handed out once.
  uint32_t n = g_xray_obj_id_counter.load(std::memory_order_relaxed);
  XrayObjIdStep step = XrayObjIdFrom(n);
  // A failed exchange loads the current counter into n, so the step is worked out again before the
  // retry. Relaxed order is enough because no other data is published through the counter.
  while (!g_xray_obj_id_counter.compare_exchange_weak(n, step.next, std::memory_order_relaxed)) {
    step = XrayObjIdFrom(n);
  }
  return step.id;
}

int SubfuncXrayObj2Attr::ReadConfig(std::string config) {
  SubfuncXrayBase::ReadConfig(config);
  rapidjson::Document document;
  const int ret = ParseConfig(config, &document);
  if (ret != 0) return ret;
  ReadXrayParam(XrayAlgParams(document), "max_bag_num", &max_bag_num_);
  return 0;
}

void* SubfuncXrayObj2Attr::AllocOutputMem() {
  // The product is taken in 64 bits, so two large limits can not overflow past the check.
  if (max_bag_num_ < 1 || max_obj_num_ < 1 ||
      static_cast<int64_t>(max_bag_num_) * max_obj_num_ >= kXrayObjNumLimit) {
    OCR_FUNC_LOGE("max_bag_num %d with max_obj_num %d can not be allocated\n", max_bag_num_,
                  max_obj_num_);
    return nullptr;
  }
  auto* record = static_cast<qvpipe_output_od_t*>(std::calloc(1, sizeof(qvpipe_output_od_t)));
  if (record == nullptr) return nullptr;
  record->service_type = kXrayServiceBag;
  record->objects = static_cast<qvpipe_od_object_t*>(
      std::calloc(static_cast<size_t>(max_bag_num_), sizeof(qvpipe_od_object_t)));
  // The first failure stops the loop. Bags not reached still have a null attr_array from calloc,
  // which lets ReleaseOutputMem clean up a partial record.
  bool made = record->objects != nullptr;
  for (int32_t b = 0; made && b < max_bag_num_; ++b)
    made = MakeBag(&record->objects[b], max_obj_num_);
  if (!made) {
    ReleaseOutputMem(record);
    return nullptr;
  }
  return record;
}

int SubfuncXrayObj2Attr::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_od_t*>(record);
  if (output->objects != nullptr) {
    // Walks the configured limits rather than num and attr_num, because unused bags and payloads
    // own memory too.
    for (int32_t b = 0; b < max_bag_num_; ++b) FreeBag(&output->objects[b], max_obj_num_);
  }
  std::free(output->objects);
  std::free(output);
  return 0;
}

int SubfuncXrayObj2Attr::Process(const qvpipe::OperatorDataMap& input,
                                 qvpipe::OperatorDataMap& output) {
  std::vector<Input> inputs;
  int ret = CollectInputs(input, {"od_out", "oc_out"}, &inputs);
  if (ret != 0) return ret;
  for (const Input& found : inputs) {
    // Only od_out records have the layout read below; the other stream is left out of the check.
    if (found.stream != "od_out") continue;
    const int32_t service = static_cast<const qvpipe_output_od_t*>(found.record)->service_type;
    if (service != kXrayServiceBag && service != kXrayServiceReference &&
        service != kXrayServiceResult) {
      OCR_FUNC_LOGE("unknown input service type! %d", service);
      return kXrayStreamError;
    }
  }
  void* taken[3] = {nullptr, nullptr, nullptr};
  ret = OneInput(inputs, "od_out", OfService(kXrayServiceBag), &taken[0]);
  if (ret == 0) ret = OneInput(inputs, "od_out", OfService(kXrayServiceReference), &taken[1]);
  if (ret == 0) ret = OneInput(inputs, "od_out", OfService(kXrayServiceResult), &taken[2]);
  if (ret != 0) return ret;
  const auto* bags = static_cast<const qvpipe_output_od_t*>(taken[0]);
  const qvpipe_output_od_t* items[2] = {static_cast<const qvpipe_output_od_t*>(taken[1]),
                                        static_cast<const qvpipe_output_od_t*>(taken[2])};
  qvpipe_output_od_t* out = nullptr;
  ret = TakeOdOutput(output, &out);
  if (ret != 0) return ret;
  out->service_type = kXrayServiceBag;

  if (bags != nullptr) {
    int32_t count = InputCount(*bags);
    // The output has room for max_bag_num_ bags, so copying more would write past the array.
    if (count > max_bag_num_) {
      OCR_FUNC_LOGW("%d input bags, only the first %d kept\n", count, max_bag_num_);
      count = max_bag_num_;
    }
    for (int32_t b = 0; b < count; ++b) CopyBag(bags->objects[b], &out->objects[b]);
    out->num = count > 0 ? count : 0;
  } else {
    // Without a bag list, one bag of the default type receives the items.
    qvpipe_od_object_t& bag = out->objects[0];
    bag.coarse_type = kXrayCoarseTypeDefault;
    bag.sub_type = kXrayBagTypeComplete;
    bag.attr_num = 0;
    out->num = 1;
  }

  bool warned = false;
  // Reference items go in before result items, so when a bag fills up, result items are the first
  // to lose their place.
  for (const qvpipe_output_od_t* list : items) {
    if (list == nullptr) continue;
    for (int32_t i = 0; i < InputCount(*list); ++i) {
      const qvpipe_od_object_t& item = list->objects[i];
      qvpipe_od_object_t* bag = nullptr;
      // An item without source_info goes to the first bag. Otherwise it goes to the first bag
      // whose rectangle matches its own, and is dropped without a message when none does.
      if (item.source_info == nullptr) {
        bag = out->num > 0 ? &out->objects[0] : nullptr;
      } else {
        for (int32_t b = 0; b < out->num && bag == nullptr; ++b) {
          if (XraySameRect(out->objects[b].rect, item.rect)) bag = &out->objects[b];
        }
      }
      // The order of the tests matters: AddToBag runs for every item that has a bag, and warned is
      // looked at only after a refusal. Testing warned first would stop filling the other bags
      // once one was full.
      if (bag == nullptr || AddToBag(item, bag, max_obj_num_) || warned) continue;
      OCR_FUNC_LOGW("bag holds %d objects, further objects dropped\n", max_obj_num_);
      warned = true;
    }
  }
  return 0;
}

}  // namespace subfunc_xray

/*
 * Transfers values from a creation document into the parameter blocks and can first overwrite the
 * chip id in that document. FillBaseFromJson sets the base part and passes the nested objects on
 * to FillSceneFromJson and from_json, provided their target pieces exist. from_json does not write
 * the platform configuration field by field: it sets up a temporary runtime context, applies the
 * document's values to it and copies out the configuration the runtime built. The runtime is
 * reached through a replaceable table of function pointers, the one piece of shared state here.
 */
#include "tarn_alg_param_func.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "config_integer.h"
#include "distribute.h"
#include "qvivs_sdk_utils_log.h"

namespace qvai {
namespace {

using nlohmann::json;

// Type 0 is the error bit of the utility SDK's log mask; colour 1 is red.
constexpr int kErrorLogType = 0;
constexpr int kErrorLogColour = 1;

// Only writes a log line; execution goes on after it. The function name in the text is fixed, so
// it suits calls from from_json alone.
void LogAssert(int line) {
  QVIVS_SDK_Utils_LogPrint(kErrorLogType, kErrorLogColour,
                           "[business_integration] ASSERT (%s|%d)\r\n", "from_json", line);
}

// Filled by position, so the order must match the members of NnxContextCalls.
const NnxContextCalls kRuntimeCalls = {
    &QVOP_NNX_Ctx_CreateDefault,     &QVOP_NNX_Ctx_SetBatchSize,
    &QVOP_NNX_Ctx_SetChipId,         &QVOP_NNX_Ctx_SetNpuType,
    &QVOP_NNX_Ctx_SetNpuSchedPolicy, &QVOP_NNX_Ctx_SetNpuMask,
    &QVOP_NNX_Ctx_SetDevice,         &QVOP_NNX_Ctx_GetCfg,
    &QVOP_NNX_Ctx_Destroy,
};
// Atomic because it can be exchanged while other threads read it. from_json loads it once, so one
// call uses the same table from create to destroy.
std::atomic<const NnxContextCalls*> g_calls{&kRuntimeCalls};

// The device switches a "device" object may hold, in the order they are set.
struct DeviceSwitch {
  const char* name;
  int code;
};
// from_json loops over this table, so a new switch needs just a new row. The NPU is absent because
// it has an object of its own with type, policy and core.
constexpr DeviceSwitch kDeviceSwitches[] = {
    {"QVOP_NNX_GPP_CPU", QVOP_NNX_GPP_CPU},   {"QVOP_NNX_GPP_GPU", QVOP_NNX_GPP_GPU},
    {"QVOP_NNX_GPP_DSP", QVOP_NNX_GPP_DSP},   {"QVOP_NNX_GPP_FPGA", QVOP_NNX_GPP_FPGA},
    {"QVOP_NNX_SPP_HAU", QVOP_NNX_SPP_HAU},   {"QVOP_NNX_SPP_HAU1", QVOP_NNX_SPP_HAU1},
    {"QVOP_NNX_SPP_HAU2", QVOP_NNX_SPP_HAU2}, {"QVOP_NNX_SPP_HAU3", QVOP_NNX_SPP_HAU3},
    {"QVOP_NNX_SPP_PNPU", QVOP_NNX_SPP_PNPU}, {"QVOP_NNX_SPP_PNPU1", QVOP_NNX_SPP_PNPU1},
};

// A list key of the scene: with a count of 1 its first value goes into the
// slot; a count above 1 has no storage in the block.
int64_t ReadSceneList(const json& value, const char* count_key, const char* list_key,
                      int32_t count) {
  // A count of 0 or less returns 0 without looking at the list, which may then be missing from the
  // document.
  if (count <= 0) return 0;
  if (count > 1) {
    DIST_LOG(WARN) << "scene" << count_key << count << "has no room for" << list_key
                   << "values: none stored";
    return 0;
  }
  // With a count of 1 and a list of [5, 6] the result is 5. A missing key or an empty list makes
  // at() throw, which ends the whole fill.
  const std::vector<json> values = value.at(list_key).get<std::vector<json>>();
  return vds_config::ConfigInteger<int32_t>(values.at(0));
}

}  // namespace

// Looks for the first level that holds platform_config_ptr and sets the chip id there. For
// {"base":{"platform_config_ptr":{}}} and device 2, the search steps into base and leaves
// {"device":{"chip_id":2}} in the inner object.
void ResetDeviceIdIn(json& value, int device_id) {
  if (value.is_object()) {
    auto found = value.find("platform_config_ptr");
    if (found != value.end()) {
      json& platform = *found;
      DIST_LOG(DEBUG) << " find platform_config_ptr, now reset device id:" << device_id;
      if (platform.is_object()) {
        auto device = platform.find("device");
        if (device != platform.end() && device->is_object() && device->contains("chip_id")) {
          DIST_LOG(DEBUG) << "default device id:"
                          << device->at("chip_id").dump();  // replaced, not read
        }
      }
      // operator[] creates device and chip_id when they are absent, so the id is set even where
      // the document had none. On a value that is neither an object nor null it throws.
      platform["device"]["chip_id"] = device_id;
      // Once the key is found, the other members of this object are not searched.
      return;
    }
    for (auto& member : value.items()) {
      // Only members that are objects are entered. An array is walked only when it is itself the
      // value passed in.
      if (member.value().is_object()) ResetDeviceIdIn(member.value(), device_id);
    }
    return;
  }
  if (value.is_array()) {
    for (json& element : value) {
      if (element.is_object()) ResetDeviceIdIn(element, device_id);
    }
  }
}

// Absent keys leave the defaults from fillbase in place, and a nested part is skipped when its
// piece was not allocated.
void FillBaseFromJson(const json& value, qvpipe_create_base_tag* base) {
  base->size = QVPIPE_CREATE_BASE_SIZE;
  if (!value.is_object()) return;
  if (value.contains("max_obj_num"))
    base->max_obj_num = vds_config::ConfigInteger<int32_t>(value.at("max_obj_num"));
  if (value.contains("scene") && base->scene != nullptr) {
    FillSceneFromJson(value.at("scene"), base->scene);
  }
  if (value.contains("platform_config_ptr") && base->platform_config_ptr != nullptr) {
    from_json(value.at("platform_config_ptr"), base->platform_config_ptr);
  }
}

void FillSceneFromJson(const json& value, qvpipe_scene_block_t* scene) {
  // Clears everything behind the leading four bytes, which the next line sets. Unlike in the base
  // part, a key absent from the scene therefore means 0, not the earlier value.
  std::memset(reinterpret_cast<unsigned char*>(scene) + 4, 0, sizeof(*scene) - 4);
  scene->size = QVPIPE_SCENE_BLOCK_SIZE;
  if (!value.is_object()) return;
  auto read = [&value](const char* key, int32_t* field) {
    if (value.contains(key)) *field = vds_config::ConfigInteger<int32_t>(value.at(key));
  };
  read("scene", &scene->scene);
  read("func", &scene->func);
  read("position", &scene->position);
  read("lens", &scene->lens);
  read("sensor_num", &scene->sensor_num);
  read("imagelight", &scene->imagelight);
  read("daynight", &scene->daynight);
  read("stitch", &scene->stitch);
  read("angle", &scene->angle);
  // The count decides whether the list is read at all: without obj_type_num, an obj_type list in
  // the document is ignored and both fields stay 0.
  if (value.contains("obj_type_num")) {
    read("obj_type_num", &scene->obj_type_num);
    scene->obj_type = ReadSceneList(value, "obj_type_num", "obj_type", scene->obj_type_num);
  }
  if (value.contains("obj_action_num")) {
    read("obj_action_num", &scene->obj_action_num);
    scene->obj_action = ReadSceneList(value, "obj_action_num", "obj_action", scene->obj_action_num);
  }
  read("sub_func", &scene->sub_func);
  read("channels", &scene->channels);
  read("sub_scene", &scene->sub_scene);
}

void from_json(const json& value, qvop_nnx_platform_config_t* config) {
  const NnxContextCalls& calls = *g_calls.load();
  QVOP::NNX::Context* ctx = nullptr;
  if (calls.create_default(&ctx) != 0) LogAssert(__LINE__);
  // The context goes also when a value of the wrong type ends the reading.
  struct ContextGuard {
    // Declared before the first value is read, so its destructor runs on every way out, exceptions
    // included. On the normal path it runs after the configuration has been copied.
    const NnxContextCalls& calls;
    QVOP::NNX::Context* ctx;
    ~ContextGuard() {
      if (ctx != nullptr) calls.destroy(ctx);
    }
  } guard{calls, ctx};
  // A value that is not an object applies no settings; the configuration of the default context is
  // still copied out below.
  if (value.is_object()) {
    if (value.contains("batch_size")) {
      if (calls.set_batch_size(ctx, vds_config::ConfigInteger<int32_t>(value.at("batch_size"))) !=
          0)
        LogAssert(__LINE__);
    }
    auto device = value.find("device");
    if (device != value.end()) {
      if (device->is_object() && device->contains("chip_id")) {
        calls.set_chip_id(ctx, vds_config::ConfigInteger<uint32_t>(device->at("chip_id")));
      }
      if (device->is_object() && device->contains("NPU")) {
        const json npu = device->at("NPU");
        if (npu.is_object() && npu.contains("type")) {
          // Compared as text with the two known names; any other value leaves the context's type
          // as it was.
          const json& type = npu.at("type");
          if (type == "QVOP_NNX_SPP_NPU") calls.set_npu_type(ctx, QVOP_NNX_SPP_NPU);
          if (type == "QVOP_NNX_SPP_NPU1") calls.set_npu_type(ctx, QVOP_NNX_SPP_NPU1);
        }
        if (npu.is_object() && npu.contains("sched_plocy")) {
          const json& policy = npu.at("sched_plocy");
          if (policy == "QVOP_NNX_SCHED_AUTO") calls.set_npu_sched_policy(ctx, QVOP_NNX_SCHED_AUTO);
          if (policy == "QVOP_NNX_SCHED_BIND") calls.set_npu_sched_policy(ctx, QVOP_NNX_SCHED_BIND);
        }
        if (npu.is_object() && npu.contains("core")) {
          calls.set_npu_mask(ctx, vds_config::ConfigInteger<uint32_t>(npu.at("core")));
        }
      }
      if (device->is_object()) {
        for (const DeviceSwitch& entry : kDeviceSwitches) {
          if (!device->contains(entry.name)) continue;
          // Any non-zero number switches the device on, so 2 is passed on as 1. Zero switches it
          // off explicitly, while an absent key makes no call and keeps the context's default.
          if (vds_config::ConfigInteger<uint32_t>(device->at(entry.name)) != 0) {
            if (calls.set_device(ctx, entry.code, 1) != 0) LogAssert(__LINE__);
          } else {
            if (calls.set_device(ctx, entry.code, 0) != 0) LogAssert(__LINE__);
          }
        }
      }
    }
  }
  // Fetched last, so that it reflects all the settings above. If it is null, config keeps its
  // previous contents and only a log line is written.
  const qvop_nnx_platform_config_t* built = calls.get_cfg(ctx);
  if (built != nullptr) {
    std::memcpy(config, built, sizeof(*config));
  } else {
    LogAssert(__LINE__);
  }
}

// The table is not copied, so it must stay alive until another one is set. Passing null brings the
// runtime's own functions back.
void SetNnxContextCallsForTest(const NnxContextCalls* calls) {
  g_calls.store(calls != nullptr ? calls : &kRuntimeCalls);
}

}  // namespace qvai

// The barcode operator module: one decoder per operator, chosen by the
// configuration's "alg_name", and a pool of output records on a utility-SDK
// queue that each frame takes one record from.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "decode_base.h"
#include "qv_json_reader.h"
#include "qvivs_sdk_osa_que.h"
#include "records/qvpipe_depend_version.h"
#include "xcode_decode_ops.h"

namespace barcode {
namespace {

constexpr char kLogTag[] = "XcodeDecode";
constexpr int32_t kDefaultPoolDepth = 25;
// The path buffer: 254 characters and the terminator.
constexpr size_t kConfigPathSize = 255;
constexpr int32_t kParseConfigError = -12003;
// The operator input/output definitions this module was built against:
// entry 3, version 8.3.
constexpr uint32_t kDependHeaderId = 3;
constexpr uint32_t kDependVersion = 0x08030000u;

#define XCODE_LOG(level, ...) ALG_LOG_AT(kLogTag, level, "File", "function", __VA_ARGS__)

// What the module handle and the deleters of the records in flight share:
// the last of them to let go frees the records, the decoder and the queue,
// so a record still held downstream when the operator is destroyed comes
// back to a live queue and everything goes once it is dropped.
struct BarcodePool {
  std::unique_ptr<DecodeBase> decoder;
  qvivs_sdk_osa_que_hdl queue = nullptr;
  std::vector<void*> records;  // in making order

  BarcodePool() = default;
  BarcodePool(const BarcodePool&) = delete;
  BarcodePool& operator=(const BarcodePool&) = delete;
  ~BarcodePool() {
    if (decoder != nullptr) {
      for (void* record : records) decoder->FreeOutputMem(record);
    }
    records.clear();
    decoder.reset();
    if (queue != nullptr) QVIVS_SDK_Osa_QueDelete(queue);
  }
};

struct BarcodeModuleHandle {
  std::shared_ptr<BarcodePool> pool;
};

// The deleter of a pooled record: puts it back on the pool's queue. The
// queue has room for every record, so the put never waits for long.
void xcode_decode_release_output(const std::shared_ptr<BarcodePool>& pool, void* record) {
  if (record != nullptr) QVIVS_SDK_Osa_QuePut(pool->queue, record, -1);
}

std::string ReadConfigText(const qvpipe_create_base_tag& base) {
  char path[kConfigPathSize];
  std::snprintf(path, sizeof(path), "%s/%s", base.model_path, base.cfg_file_name);
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    XCODE_LOG(ALG_LOG_ERROR, "can not find conf file %s", path);
    return std::string();
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the pool's decoder from the configuration text: 0, or the code
// create returns.
int32_t MakeDecoder(const std::string& text, const qvpipe_create_oc_tag* param, BarcodePool* pool) {
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, text.c_str(), text.size())) {
    XCODE_LOG(ALG_LOG_ERROR, " parse cfg_json %s error\n", text.c_str());
    return kParseConfigError;
  }
  // A root without a string "alg_name" names no class.
  std::string name;
  qv_json::ReadString(document, "alg_name", &name);
  auto found = DecodeClassMap().find(name);
  if (!name.empty() && found != DecodeClassMap().end() && found->second != nullptr)
    pool->decoder.reset(found->second());
  if (pool->decoder == nullptr) {
    XCODE_LOG(ALG_LOG_ERROR, "create alg [%s] handle failed!\n", name.c_str());
    return -1;
  }
  // A refused configuration does not fail the creation, but the host is
  // told why the operator may decode nothing: a refused meta_num leaves the
  // default of 0 regions a frame. One that asks for no region fails it.
  const int32_t parsed = pool->decoder->ParseConfig(text);
  if (parsed != 0 && parsed != DecodeBase::kConfigCannotDecode) {
    XCODE_LOG(ALG_LOG_WARNING,
              "alg [%s] config refused (%d): the operator goes on with what the decoder took\n",
              name.c_str(), parsed);
  }
  pool->decoder->Init(param);
  if (parsed == DecodeBase::kConfigCannotDecode) {
    XCODE_LOG(ALG_LOG_ERROR, "alg [%s] config refused (%d): no frame could be decoded\n",
              name.c_str(), parsed);
    return -1;
  }
  return 0;
}

// Fills the queue with one record per slot, kept in making order.
int32_t FillPool(BarcodePool* pool) {
  const int32_t capacity = QVIVS_SDK_Osa_QueGetMaxCount(pool->queue);
  pool->records.reserve(static_cast<size_t>(capacity));
  for (int32_t i = 0; i < capacity; ++i) {
    void* record = pool->decoder->AllocOutputMem();
    // A null record would reach the decoder as the frame's output.
    if (record == nullptr) {
      XCODE_LOG(ALG_LOG_ERROR, "alloc output mem failed!\n");
      return -1;
    }
    pool->records.push_back(record);
    QVIVS_SDK_Osa_QuePut(pool->queue, record, -1);
  }
  return 0;
}

int32_t CreateHandle(void** handle_out, const qvpipe_create_oc_tag* param) {
  const qvpipe_create_base_tag* base = param != nullptr ? param->base : nullptr;
  if (handle_out == nullptr || base == nullptr || base->model_path == nullptr ||
      base->cfg_file_name == nullptr) {
    XCODE_LOG(ALG_LOG_ERROR, "invalid create param!\n");
    return -1;
  }
  auto pool = std::make_shared<BarcodePool>();
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = base->max_frame_depth < 1 ? kDefaultPoolDepth : base->max_frame_depth;
  std::snprintf(prm.name, sizeof(prm.name), "%s", kLogTag);
  prm.debug = 1;
  const int que_result = QVIVS_SDK_Osa_QueCreate(&pool->queue, &prm);
  if (que_result != 0) {
    pool->queue = nullptr;
    XCODE_LOG(ALG_LOG_ERROR, "create que oc failed!\n");
    return que_result;
  }
  XCODE_LOG(ALG_LOG_INFO, "que len: %d\n", QVIVS_SDK_Osa_QueGetMaxCount(pool->queue));

  const std::string text = ReadConfigText(*base);
  if (text.empty()) {
    XCODE_LOG(ALG_LOG_ERROR, "config string is empty!\n");
    return -1;
  }
  int32_t result = MakeDecoder(text, param, pool.get());
  if (result == 0) result = FillPool(pool.get());
  // A failed creation frees what it made as the pool goes.
  if (result != 0) return result;
  *handle_out = new BarcodeModuleHandle{std::move(pool)};
  return 0;
}

int32_t xcode_decode_init() { return 0; }

int32_t xcode_decode_deinit() { return 0; }

int32_t xcode_decode_create(void** handle_out, void* param) {
  try {
    return CreateHandle(handle_out, static_cast<const qvpipe_create_oc_tag*>(param));
  } catch (const std::exception& error) {
    XCODE_LOG(ALG_LOG_ERROR, "create failed: %s\n", error.what());
    return -1;
  }
}

int32_t xcode_decode_control(void* handle, int32_t cmd, void* param) {
  if (cmd == QVPIPE_CMD_COMM_GET_DEPEND_VERSION) {
    if (param == nullptr) {
      XCODE_LOG(ALG_LOG_ERROR, "depend version param is null!\n");
      return -1;
    }
    // One 64-bit store: the identifier in the low word, the version above.
    const uint64_t entry = static_cast<uint64_t>(kDependVersion) << 32 | kDependHeaderId;
    std::memcpy(static_cast<char*>(param) + offsetof(qvpipe_depend_version_tag, header_id), &entry,
                sizeof(entry));
    return 0;
  }
  if (handle == nullptr) {
    XCODE_LOG(ALG_LOG_WARNING, "xcode_decode control not implemented.\n");
    return 0;
  }
  try {
    return static_cast<BarcodeModuleHandle*>(handle)->pool->decoder->Control(cmd, param);
  } catch (const std::exception& error) {
    XCODE_LOG(ALG_LOG_ERROR, "control %d failed: %s\n", cmd, error.what());
    return -1;
  }
}

// Equips frame `index` with a pooled record under each of its output names
// and lets the decoder run on it; the decoder's result does not stop the call.
void ProcessFrame(const std::shared_ptr<BarcodePool>& pool, qvpipe::OperatorDataMap& inputs,
                  qvpipe::OperatorDataMap& outputs) {
  void* taken = nullptr;
  if (QVIVS_SDK_Osa_QueGet(pool->queue, &taken, -1) != 0 || taken == nullptr) {
    XCODE_LOG(ALG_LOG_ERROR, "get output mem failed!\n");
    return;
  }
  std::shared_ptr<void> record(
      taken, [pool](void* returned) { xcode_decode_release_output(pool, returned); });
  for (auto& output : outputs) output.second = record;
  try {
    pool->decoder->Process(inputs, outputs);
  } catch (const std::exception& error) {
    XCODE_LOG(ALG_LOG_ERROR, "process failed: %s\n", error.what());
  }
  // The module's own reference goes last: the record stays out of the pool
  // while the decoder writes it, whatever the decoder does to the map.
}

int32_t xcode_decode_process(void* handle, void* input, void* output) {
  if (handle == nullptr || input == nullptr || output == nullptr) {
    XCODE_LOG(ALG_LOG_ERROR, "invalid process param!\n");
    return -1;
  }
  const std::shared_ptr<BarcodePool>& pool = static_cast<BarcodeModuleHandle*>(handle)->pool;
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  // Frames pair up to the shorter of the two vectors.
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
    ProcessFrame(pool, inputs[i], outputs[i]);
  return 0;
}

int32_t xcode_decode_destroy(void* handle) {
  // Records still held downstream keep the pool until they come back.
  delete static_cast<BarcodeModuleHandle*>(handle);
  return 0;
}

#undef XCODE_LOG

}  // namespace
}  // namespace barcode

qvpipe::OperatorFunc* xcode_decode_get_ops(qvpipe::OperatorFunc* ops) {
  if (ops == nullptr) return nullptr;
  std::memset(ops, 0, sizeof(*ops));
  ops->init = &barcode::xcode_decode_init;
  ops->create = &barcode::xcode_decode_create;
  ops->control = &barcode::xcode_decode_control;
  ops->process = &barcode::xcode_decode_process;
  ops->destroy = &barcode::xcode_decode_destroy;
  ops->deinit = &barcode::xcode_decode_deinit;
  return ops;
}

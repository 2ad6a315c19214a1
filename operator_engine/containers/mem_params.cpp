#include "containers/mem_params.h"

#include "algorithms/alg_params.h"
#include "engine/ox_log.h"
#include "qv_json_reader.h"

int32_t ReadMemParamPlain(const rapidjson::Value& params, const char* key) {
  // A missing member is an optional key left out: 0, without a word.
  const rapidjson::Value* member = qv_json::FindMember(params, key);
  if (member == nullptr) return 0;
  int32_t value = 0;
  if (!qv_json::ReadInt32(*member, &value)) {
    if (member->IsNumber()) {
      OX_LOGE("mem_que %s: number out of range, 0 used\n", key);
    } else {
      OX_LOGE("mem_que %s is not a int, 0 used\n", key);
    }
    return 0;
  }
  // Kept as read; as a count it gives room for nothing.
  if (value < 0) OX_LOGW("mem_que %s : %d is below 0, room for none\n", key, value);
  return value;
}

void ReadMemParamReported(const rapidjson::Value& params, const char* key, int32_t* value) {
  ReadParamInt(params, key, value, ParamLog::kLogged);
}

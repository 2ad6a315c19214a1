#include "containers/mem_params.h"

#include "algorithms/alg_params.h"

int32_t ReadMemParamPlain(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return 0;
  const auto found = params.FindMember(key);
  if (found == params.MemberEnd() || !found->value.IsInt()) return 0;
  return found->value.GetInt();
}

void ReadMemParamReported(const rapidjson::Value& params, const char* key, int32_t* value) {
  ReadParamInt(params, key, value, ParamLog::kLogged);
}

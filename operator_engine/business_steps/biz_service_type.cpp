/*
 * Writes one configured integer into the service_type field of the output records that have one.
 * ReadParams has to run first for a configured value to be used; PostProcessWithQvpipe then asks
 * ServiceWordOf where the field lies in each record.
 */
#include "business_steps/biz_service_type.h"

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

REGISTER_BIZ_STEP(BizSERVICETYPE);

namespace {

// The service word of `output`, or null for a type that has none.
int32_t* ServiceWordOf(void* output, uint32_t type) {
  // The field belongs to a different struct for each type, so the cast must match the type exactly
  // or the write would land on other data.
  switch (type) {
    case QVPIPE_STRUCT_TYPE_OC:
      return &static_cast<qvpipe_output_oc_t*>(output)->service_type;
    case QVPIPE_STRUCT_TYPE_KEYPOINT:
      return &static_cast<qvpipe_output_keypoint_t*>(output)->service_type;
    case QVPIPE_STRUCT_TYPE_OD:
      return &static_cast<qvpipe_output_od_t*>(output)->service_type;
    case QVPIPE_STRUCT_TYPE_SEG:
      return &static_cast<qvpipe_output_os_t*>(output)->service_type;
    case QVPIPE_STRUCT_TYPE_IMAGE:
      return &static_cast<qvpipe_output_ig_t*>(output)->service_type;
    default:
      return nullptr;
  }
}

}  // namespace

int32_t BizSERVICETYPE::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "service_type", &service_type);
  return 0;
}

int32_t BizSERVICETYPE::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  for (void* output : outputs) {
    if (output == nullptr) continue;
    // The type is read from the record itself, which is why null entries are skipped first.
    const uint32_t type = QVIVS_STRUCT_TYPE(output);
    int32_t* word = ServiceWordOf(output, type);
    if (word == nullptr) {
      OX_LOGW("unsupported output type %d! skip!\n", static_cast<int32_t>(type));
      continue;
    }
    *word = service_type;
  }
  return 0;
}

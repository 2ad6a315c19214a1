// The walk of ForEachFeatureAttr (aisc_common.h).
#pragma once

#include "ocr_func_log.h"

namespace subfunc_aisc {

// Walks the record in a nested loop and follows pointers from attribute to payload to feature to
// block, testing each before the next is read, so `visit` can rely on a non-null `pfeat`.
template <typename Visit>
void ForEachFeatureAttr(const qvpipe_output_oc_t& record, const char* null_attr_message,
                        Visit visit) {
  // A null `meta_attr` ends the walk without a log line, before the inner loop indexes it.
  for (int32_t o = 0; o < record.obj_num && record.meta_attr != nullptr; ++o) {
    for (int32_t a = 0; a < record.meta_attr[o].attr_num; ++a) {
      // The casts here and below check no type, so callers must pass records whose attributes
      // carry feature payloads.
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(AiscOcAttribute(record, o, a));
      if (attr == nullptr) {
        OCR_FUNC_LOGE("%s", null_attr_message);
        continue;
      }
      const auto* output = static_cast<const qvivs_alg_cbir_p_feat_output_t*>(attr->payload);
      if (output == nullptr) {
        OCR_FUNC_LOGE("the qvivs_alg_cbir_p_feat_output_t value is NULL!\n");
        continue;
      }
      const qvivs_alg_cbir_p_feat_t* feature = output->value;
      if (feature == nullptr) {
        OCR_FUNC_LOGE("the qvivs_alg_cbir_p_feat_t pfeat is NULL!\n");
        continue;
      }
      // Reading values through a missing block would crash the worker.
      if (feature->pfeat == nullptr) {
        OCR_FUNC_LOGE("the qvivs_alg_cbir_p_feat_t feat_data is NULL!\n");
        continue;
      }
      // There is no `continue` here, so `visit` must check the length itself: kFeatHeadSize - 4
      // would leave -4 bytes of values.
      if (feature->length < kFeatHeadSize) {
        OCR_FUNC_LOGE("the oc featsize %d should not be smaller than FEAT_HEAD_SIZE:%d!\n",
                      feature->length, kFeatHeadSize);
      }
      visit(*feature);
    }
  }
}

}  // namespace subfunc_aisc

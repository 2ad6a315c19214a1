/*
 * Runs one operator call. The outputs receive pooled records, the loader turns the inputs into
 * work items, and these pass batch by batch through the algorithm, the steps and the container,
 * which writes each result into the record chosen by its input_index. Afterwards the steps run
 * once more over the complete records. Failures end the call, except that a batch the algorithm
 * fails on is skipped and the later ones still run.
 */
#include <utility>

#include "containers/output_pool.h"
#include "engine/ox_engine.h"
#include "engine/ox_log.h"

int32_t OxProcess(OxHandle* handle, const std::vector<qvpipe::OperatorDataMap>& inputs,
                  std::vector<qvpipe::OperatorDataMap>& outputs) {
  OX_LOGV("get input size:%zu\n", inputs.size());
  OX_LOGV("get output size:%zu\n", outputs.size());
  if (handle == nullptr) {
    OX_LOGE("handle is NULL!\n");
    return -2;
  }
  // Objects of input k go to output k: refuse before any record is taken.
  if (outputs.size() < inputs.size()) {
    OX_LOGE("output size %zu < input size %zu!\n", outputs.size(), inputs.size());
    return -2;
  }
  // The record list below dereferences begin() of each map, which is undefined for an empty one.
  for (size_t k = 0; k < outputs.size(); ++k) {
    if (outputs[k].empty()) {
      OX_LOGE("output %zu has no entry!\n", k);
      return -2;
    }
  }

  if (handle->queue->FillOutputs(outputs) != 0) {
    OX_LOGE("fill outputs failed!\n");
    return -2;
  }
  // These pointers are borrowed: records[k] is the record owned by output k, so the maps must keep
  // their entries until the call ends.
  std::vector<void*> records;
  records.reserve(outputs.size());
  for (qvpipe::OperatorDataMap& output : outputs) records.push_back(output.begin()->second.get());

  DataloaderBASE& loader = *handle->dataloader;
  if (loader.CollectItems(inputs) != 0) {
    OX_LOGE("dataloader collect failed!\n");
    return -2;
  }

  // The count is read again before each batch.
  for (int32_t b = 0; b < loader.GetBatchCount(); ++b) {
    std::vector<item_in_t> batch = loader.GetBatch(static_cast<uint32_t>(b));
    std::vector<item_alg_t> entries(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      entries[i].input_index = batch[i].input_index;
      entries[i].src_object = batch[i].src_object;
      // The entry points into batch, so batch must not grow or be replaced while entries is in
      // use.
      entries[i].item = &batch[i];
    }
    if (handle->alg->Forward(batch, entries) != 0) {
      OX_LOGW("alg forward failed!\n");
      continue;
    }
    for (size_t j = 0; j < handle->biz_list.size(); ++j) {
      const int32_t ret = handle->biz_list[j]->PostProcess(entries);
      if (ret != 0) {
        OX_LOGE("%dth biz PostProcess failed!\n", static_cast<int>(j));
        return ret;
      }
    }
    for (const item_alg_t& entry : entries) {
      // A step may have rewritten the index: never address past the outputs.
      if (entry.input_index < 0 || static_cast<size_t>(entry.input_index) >= records.size()) {
        // With two records, indexes 0 and 1 pass, while -1 or 2 ends the call here.
        OX_LOGE("invalid input index %d!\n", entry.input_index);
        return -2;
      }
      const int32_t ret =
          handle->mem->GetResultFromItem(entry, records[static_cast<size_t>(entry.input_index)]);
      if (ret != 0) {
        OX_LOGE("GetResultFromItem failed!\n");
        return ret;
      }
    }
  }

  for (size_t j = 0; j < handle->biz_list.size(); ++j) {
    // Each step gets its own pointer list, so reordering or clearing it does not affect the next
    // step. The records behind the pointers are shared.
    std::vector<void*> own_copy = records;
    const int32_t ret = handle->biz_list[j]->PostProcessWithQvpipe(own_copy);
    if (ret != 0) {
      OX_LOGE("%dth biz PostProcessWithQvpipe failed!\n", static_cast<int>(j));
      return ret;
    }
  }
  return 0;
}

// The data-loader base: a derived loader turns one input of a call into work
// records; the base collects them over all inputs, lets the business steps
// pre-process each input's records and hands them out in model-sized
// batches. One loader serves one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "engine/module_base.h"
#include "engine/work_records.h"
#include "models/model_base.h"

class BizBASE;
class ControlActionManager;

// The stream a key names: the part after its last "." (the whole key
// without one), e.g. "integration_io_distribute.frame_rect" -> "frame_rect".
std::string StreamNameOfKey(const std::string& key);

class DataloaderBASE : public ModuleBase {
 public:
  DataloaderBASE() = default;
  // Releases the step list, the model and the records, then the ModuleBase
  // part.
  virtual ~DataloaderBASE();
  DataloaderBASE(const DataloaderBASE&) = delete;
  DataloaderBASE& operator=(const DataloaderBASE&) = delete;

  // The records of one input, possibly none; input_index and control_panel
  // are left 0. Must not touch items or batch_count.
  virtual std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) = 0;

  // Rebuilds items from every input in order (each input's records
  // pre-processed by every step in list order) and batch_count from the
  // model's batch size. 0; the code of the first failing step (items then
  // hold the earlier inputs' records, batch_count stays); -2 with no
  // records and no batches for a model batch size below 1.
  int32_t CollectItems(const std::vector<qvpipe::OperatorDataMap>& inputs);
  // Copies of the records of batch `index` at the model's current batch
  // size; empty past the end or for a batch size below 1.
  std::vector<item_in_t> GetBatch(uint32_t index) const;
  int32_t GetBatchCount() const { return batch_count; }

  // Each keeps its argument (replacing the previous one); 0.
  int32_t SetModel(const std::shared_ptr<ModelBASE>& model);
  int32_t SetControlPanel(ControlActionManager* control_panel);
  int32_t SetBizList(const std::vector<std::shared_ptr<BizBASE>>& biz_list);

  const std::vector<item_in_t>& GetItems() const { return items; }

 protected:
  std::vector<item_in_t> items;
  int32_t batch_count = 0;
  std::shared_ptr<ModelBASE> model;
  ControlActionManager* control_panel = nullptr;
  std::vector<std::shared_ptr<BizBASE>> biz_list;

 private:
  int32_t ModelBatchSize() const;
};

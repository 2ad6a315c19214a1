/*
 * Collects the work records of one call and cuts them into batches of the model's size.
 * CollectItems must run first: it loads each input, runs the business steps over that input's
 * records and appends them to items, which GetBatch then slices by index. SetModel has to come
 * before both, since without a model the batch size is 0 and no batch results.
 */
#include "dataloaders/dataloader_base.h"

#include <algorithm>
#include <iterator>

#include "business_steps/biz_base.h"
#include "engine/ox_log.h"

std::string StreamNameOfKey(const std::string& key) {
  const size_t dot = key.rfind('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

DataloaderBASE::~DataloaderBASE() {
  biz_list.clear();
  model.reset();
  items.clear();
}

int32_t DataloaderBASE::ModelBatchSize() const {
  return model != nullptr ? model->GetBatchSize() : 0;
}

int32_t DataloaderBASE::CollectItems(const std::vector<qvpipe::OperatorDataMap>& inputs) {
  items.clear();
  // Every step is told of the new call before any check, so this happens even when the batch size
  // is refused.
  for (const std::shared_ptr<BizBASE>& step : biz_list) step->StartCall();
  // Read once per call: a size below 1 would divide by zero below.
  const int32_t batch_size = ModelBatchSize();
  if (batch_size < 1) {
    OX_LOGE("invalid batch size %d!\n", batch_size);
    batch_count = 0;
    return -2;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<item_in_t> loaded = Load(inputs[i]);
    for (item_in_t& item : loaded) {
      item.input_index = static_cast<int32_t>(i);
      item.control_panel = control_panel;
    }
    // Steps see one input's records at a time and may change the vector itself; the records join
    // items only after the last step succeeds.
    for (size_t step = 0; step < biz_list.size(); ++step) {
      const int32_t ret = biz_list[step]->PreProcess(loaded);
      if (ret != 0) {
        OX_LOGE("%dth biz PreProcess failed!\n", static_cast<int>(step));
        return ret;
      }
    }
    items.insert(items.end(), std::make_move_iterator(loaded.begin()),
                 std::make_move_iterator(loaded.end()));
  }
  const int32_t count = static_cast<int32_t>(items.size());
  // Rounds up: 10 records at batch size 4 give 2 + 1 = 3 batches, and no records give 0.
  batch_count = count / batch_size + (count % batch_size != 0 ? 1 : 0);
  return 0;
}

std::vector<item_in_t> DataloaderBASE::GetBatch(uint32_t index) const {
  const int32_t batch_size = ModelBatchSize();
  if (batch_size < 1) return {};
  const size_t size = static_cast<size_t>(batch_size);
  // With 10 records and size 4, index 2 covers 8 to 10, a short last batch of two; index 3 starts
  // at 12 and is empty.
  const size_t begin = static_cast<size_t>(index) * size;
  if (begin >= items.size()) return {};
  const size_t end = std::min(items.size(), begin + size);
  return std::vector<item_in_t>(items.begin() + static_cast<std::ptrdiff_t>(begin),
                                items.begin() + static_cast<std::ptrdiff_t>(end));
}

int32_t DataloaderBASE::SetModel(const std::shared_ptr<ModelBASE>& model) {
  this->model = model;
  return 0;
}

int32_t DataloaderBASE::SetControlPanel(ControlActionManager* control_panel) {
  this->control_panel = control_panel;
  return 0;
}

int32_t DataloaderBASE::SetBizList(const std::vector<std::shared_ptr<BizBASE>>& biz_list) {
  this->biz_list = biz_list;
  return 0;
}

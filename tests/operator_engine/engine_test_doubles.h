// Family objects for engine tests: a model runner with a settable batch
// size and run result, a data loader that makes a given number of records
// per input, and business steps that record what they see.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"
#include "dataloaders/dataloader_base.h"
#include "models/model_base.h"

namespace engine_test {

class TestModel : public ModelBASE {
 public:
  void SetBatchSize(int32_t size) { batch_size = size; }
  void SetRunResult(int32_t result) { run_result_ = result; }
  int runs() const { return runs_; }

  int32_t Run() override {
    ++runs_;
    return run_result_;
  }
  std::vector<std::string> GetOutputNames() override { return {}; }
  std::vector<std::string> GetInputNames() override { return {}; }
  ModelOutput GetOutput(const std::string&) override { return {}; }
  qvop_matrix_t GetInput(const std::string&) override { return nullptr; }
  int32_t SetInputImage(const std::string&, const std::string&,
                        const std::vector<ModelImageRoi>&) override {
    return 0;
  }
  using ModelBASE::SetInputRawdata;
  int32_t SetInputRawdata(const std::string&, const std::vector<std::vector<float>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(const std::string&,
                          const std::vector<std::pair<const int32_t*, int32_t>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(void*, const std::string&, qvop_matrix_t) override { return 0; }
  std::string GetParamText() override { return ""; }

 private:
  int32_t run_result_ = 0;
  int runs_ = 0;
};

// Makes, for each input, as many records as its "count" stream's key says
// ("count.<n>"), each with `rect_id` numbering the records of the call.
class TestLoader : public DataloaderBASE {
 public:
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override {
    std::vector<item_in_t> records;
    for (const auto& entry : input) {
      const int count = std::stoi(StreamNameOfKey(entry.first));
      for (int i = 0; i < count; ++i) {
        item_in_t record;
        record.rect_id = next_id_++;
        record.src_object = entry.second.get();
        record.note = "record " + std::to_string(record.rect_id);
        records.push_back(record);
      }
    }
    return records;
  }
  std::vector<item_in_t>& items_of_call() { return items; }

 private:
  int32_t next_id_ = 0;
};

// A step that runs `pre` on each input's records it sees.
class TestStep : public BizBASE {
 public:
  explicit TestStep(std::function<int32_t(std::vector<item_in_t>&)> pre = nullptr)
      : pre_(std::move(pre)) {}
  int32_t PreProcess(std::vector<item_in_t>& records) override {
    seen.push_back(records.size());
    return pre_ ? pre_(records) : 0;
  }
  std::vector<size_t> seen;

 private:
  std::function<int32_t(std::vector<item_in_t>&)> pre_;
};

// A step beside the one under test that fails the first call it sees in
// PreProcess (-5), cutting that call short before any later hook.
class FailsFirstCall : public BizBASE {
 public:
  int32_t PreProcess(std::vector<item_in_t>& items) override {
    (void)items;
    return calls_++ == 0 ? -5 : 0;
  }

 private:
  int calls_ = 0;
};

// An input whose loader makes `count` records.
inline qvpipe::OperatorDataMap Input(int count) {
  qvpipe::OperatorDataMap input;
  input["producer.node." + std::to_string(count)] = std::make_shared<int>(count);
  return input;
}

}  // namespace engine_test

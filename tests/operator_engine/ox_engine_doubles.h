// Family classes for engine tests, registered by name so that the engine
// builds them from a configuration file: "ModelTESTOX", "AlgTESTOX",
// "BizTESTOX", "DataloaderTESTOX" and "MemTESTOX". What they answer is set in
// the process-wide script (reset by each test), or per instance through
// their "param" values; what they see is recorded there.
//
// Parameters read by the steps: "name" (its event prefix), "fail_read",
// "fail_pre", "fail_post", "fail_qvpipe" (the hook's result) and "grow" (its
// PostProcessWithQvpipe appends to the list it gets). The algorithm reads
// "fail_read" and "tag" (recorded). The container reads "fail_read" and
// "fail_get".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "business_steps/biz_base.h"
#include "dataloaders/dataloader_base.h"
#include "models/model_base.h"

namespace ox_engine_test {

struct OxScript {
  // The next models made.
  int32_t load_result = 0;
  std::string param_text;
  int32_t batch_size = 4;
  // The algorithms: Forward's result by call (0 past the end), Control's
  // result, and a hook run inside each Forward (after it was recorded).
  std::vector<int32_t> forward_results;
  int32_t control_result = 0;
  std::function<void()> on_forward;
  // Forward and Control throw std::runtime_error("thrown") instead.
  bool algorithm_throws = false;

  // What was seen. Events read "<object> <what> <count>" and "~<object>".
  std::vector<std::string> events;
  std::vector<size_t> forward_sizes;
  struct ControlCall {
    std::string alg;
    int32_t kind;
    const void* payload;
  };
  std::vector<ControlCall> controls;
  std::vector<std::string> alg_tags;
  // The list each PostProcessWithQvpipe got, as it got it.
  std::vector<std::vector<void*>> qvpipe_lists;
  int32_t forward_calls = 0;
  int models_made = 0;
  int algs_made = 0;
};

// Guards the script: a test may run the engine on another thread.
std::mutex& ScriptMutex();
OxScript& Script();
// Starts a test: a fresh script.
void ResetScript();
void AddEvent(const std::string& event);
std::vector<std::string> Events();
// The events that start with `prefix`.
std::vector<std::string> EventsStartingWith(const std::string& prefix);

class ModelTESTOX : public ModelBASE {
 public:
  ModelTESTOX();
  ~ModelTESTOX() override;
  int32_t Load(const std::vector<std::string>& model_files,
               const qvop_nnx_platform_config_t* platform_config) override;
  int32_t Run() override { return 0; }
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
  std::string GetParamText() override;

  const std::string name;
};

class AlgTESTOX : public AlgBASE {
 public:
  AlgTESTOX();
  ~AlgTESTOX() override;
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Records the batch; on success each entry gets one detection whose
  // label is its record's rect_id.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
  int32_t Control(int32_t kind, const void* payload) override;

  // "a<n>(<model name>)".
  std::string Label() const;
  const std::string name;
};

class BizTESTOX : public BizBASE {
 public:
  ~BizTESTOX() override;
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  std::string name_ = "step";
  int32_t fail_pre_ = 0;
  int32_t fail_post_ = 0;
  int32_t fail_qvpipe_ = 0;
  bool grow_ = false;
};

// Each input entry holding an int n gives n records; rect_id numbers the
// records of the call, src_object is the entry's value.
class DataloaderTESTOX : public DataloaderBASE {
 public:
  ~DataloaderTESTOX() override;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
  void SetBatchCount(int32_t count) { batch_count = count; }

 private:
  int32_t next_id_ = 0;
};

}  // namespace ox_engine_test

// The business sub-functions' tests: a sub-function made through the
// registry and configured like the module does, with one pooled output
// record per frame under a declared output name.
#pragma once

#include <memory>
#include <string>

#include "qv_test/loader_inputs.h"
#include "subfunc_fixture.h"

namespace subfunc_test {

inline std::string BusinessConfig(const std::string& key, const std::string& params) {
  return R"({"alg_name": ")" + key + R"(", "alg_params": )" + params + "}";
}

class BusinessSubfuncTest : public SubfuncTest {
 protected:
  void TearDown() override {
    output_.clear();
    func_.reset();
    SubfuncTest::TearDown();
  }
  // The sub-function registered under `key`, given `config` as its whole
  // configuration text.
  template <typename T>
  T* MakeWithText(const std::string& key, const std::string& config) {
    output_.clear();
    const SubfuncFactory factory = FindSubfuncFactory(key);
    EXPECT_NE(factory, nullptr) << key;
    if (factory == nullptr) return nullptr;
    func_.reset(factory());
    config_result_ = func_->ReadConfig(config);
    T* made = dynamic_cast<T*>(func_.get());
    EXPECT_NE(made, nullptr) << key;
    return made;
  }
  template <typename T>
  T* Make(const std::string& key, const std::string& params = "{}") {
    return MakeWithText<T>(key, BusinessConfig(key, params));
  }
  // A new pooled record under `name` (the only output of the frame).
  template <typename Record>
  Record* NewOutput(const std::string& name) {
    output_.clear();
    void* record = func_->AllocOutputMem();
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return nullptr;
    FuncBase* func = func_.get();
    output_[name] =
        std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
    return static_cast<Record*>(record);
  }
  int Process(const qv_test::LoaderInput& input) { return func_->Process(input.map(), output_); }

  std::unique_ptr<FuncBase> func_;
  qvpipe::OperatorDataMap output_;
  int config_result_ = 0;
};

}  // namespace subfunc_test

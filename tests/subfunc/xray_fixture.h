// The X-ray result filters' tests: a filter made through the registry and
// configured like the module does, with one pooled output record per frame
// under a declared "od_out" output.
#pragma once

#include <memory>
#include <string>

#include "qv_test/xray_inputs.h"
#include "subfunc_fixture.h"
#include "subfunc_xray/xray_base.h"

namespace subfunc_test {

inline std::string XrayConfig(const std::string& key, const std::string& params) {
  return R"({"alg_name": ")" + key + R"(", "alg_params": )" + params + "}";
}

class XrayFilterTest : public SubfuncTest {
 protected:
  void TearDown() override {
    output_.clear();
    func_.reset();
    SubfuncTest::TearDown();
  }

  // The filter registered under `key`, configured with `params`.
  subfunc_xray::SubfuncXrayBase* Make(const std::string& key, const std::string& params = "{}") {
    output_.clear();
    const SubfuncFactory factory = FindSubfuncFactory(key);
    EXPECT_NE(factory, nullptr) << key;
    if (factory == nullptr) return nullptr;
    func_.reset(factory());
    config_result_ = func_->ReadConfig(XrayConfig(key, params));
    return dynamic_cast<subfunc_xray::SubfuncXrayBase*>(func_.get());
  }

  // A new pooled record under "filter.od_out", its objects filled with
  // `fill` bytes to show what the filter leaves alone.
  qvpipe_output_od_t* NewOutput(int fill = 0) {
    output_.clear();
    void* record = func_->AllocOutputMem();
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return nullptr;
    FuncBase* func = func_.get();
    output_["filter.od_out"] =
        std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
    auto* out = static_cast<qvpipe_output_od_t*>(record);
    if (fill != 0) {
      for (int32_t i = 0; i < max_obj_num(); ++i) {
        auto* bytes = reinterpret_cast<uint8_t*>(&out->objects[i]);
        // Keep the attribute list a filter owns.
        void** attrs = out->objects[i].attr_array;
        std::memset(bytes, fill, sizeof(qvpipe_od_object_t));
        out->objects[i].attr_array = attrs;
      }
    }
    return out;
  }

  int Process(const qv_test::LoaderInput& input) { return func_->Process(input.map(), output_); }

  int32_t max_obj_num() const {
    return static_cast<subfunc_xray::SubfuncXrayBase*>(func_.get())->max_obj_num();
  }

  std::unique_ptr<FuncBase> func_;
  qvpipe::OperatorDataMap output_;
  int config_result_ = 0;
};

inline qvpipe_rect_s16_t XrayRect(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  return {x0, y0, x1, y1};
}

}  // namespace subfunc_test

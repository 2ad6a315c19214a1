// The dual-energy X-ray sub-functions' tests: update files for command
// 4009 and a fixture that makes a sub-function through the registry with
// one pooled output record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv_test/loader_inputs.h"
#include "qv_test/xray_energy_inputs.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_control_payloads.h"
#include "subfunc_fixture.h"

namespace subfunc_test {

using qv_test::EnergyPicture;
using qv_test::FullMask;
using qv_test::MultidataRecord;
using qv_test::OsRecord;
using qv_test::ResizeListJson;
using qv_test::SegInstance;

class XrayEnergyTest : public SubfuncTest {
 protected:
  void TearDown() override {
    output_.clear();
    func_.reset();
    SubfuncTest::TearDown();
  }

  // The sub-function of `key` with a pooled output record under
  // "node.<stream>"; SetCreateParams gets a platform.
  FuncBase* Make(const std::string& key, const std::string& stream) {
    output_.clear();
    func_.reset();
    const SubfuncFactory factory = FindSubfuncFactory(key);
    EXPECT_NE(factory, nullptr) << key;
    if (factory == nullptr) return nullptr;
    func_.reset(factory());
    EXPECT_EQ(func_->ReadConfig(R"({"alg_name": ")" + key + R"(", "alg_params": {}})"), 0);
    platform_.size = sizeof(platform_);
    platform_.platform_type = 39;
    base_.platform_config_ptr = &platform_;
    block_.base = &base_;
    EXPECT_EQ(func_->SetCreateParams(&block_), 0);
    void* record = func_->AllocOutputMem();
    EXPECT_NE(record, nullptr);
    if (record == nullptr) return nullptr;
    FuncBase* func = func_.get();
    output_["node." + stream] =
        std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
    record_ = record;
    return func_.get();
  }

  // Command 4009 with a file named `name` holding `text` (no file is
  // written when `text` is null).
  int Update(const std::string& name, const char* text) {
    const std::string path = text != nullptr ? dir_.Write(name, text) : dir_.path() + "/" + name;
    return UpdatePath(path);
  }
  int UpdatePath(const std::string& path) {
    qvivs_xray_text_t param{};
    std::vector<char> chars(path.begin(), path.end());
    chars.push_back('\0');
    param.text = chars.data();
    return func_->Control(4009, &param);
  }
  int UpdateList(const std::vector<int32_t>& lengths) {
    return Update("resize.json", ResizeListJson(lengths).c_str());
  }

  int Process(const qv_test::LoaderInput& input) { return func_->Process(input.map(), output_); }

  // The module's own lines (level and message).
  std::vector<LogLine> FuncLines() const {
    std::vector<LogLine> lines;
    for (const LogLine& line : Lines()) {
      if (line.level != "?") lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<FuncBase> func_;
  qvpipe::OperatorDataMap output_;
  void* record_ = nullptr;
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
};

}  // namespace subfunc_test

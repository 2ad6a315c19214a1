// Handles over a started utility SDK, with the module log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"

namespace algutils_test {

// Device switches of a platform configuration (words 1, 4, 10, 11, 12).
struct ConfigWords {
  int32_t platform_type;
  int32_t word4;
  int32_t word10;
  int32_t word11;
  int32_t word12;
};

inline qvop_nnx_platform_config_t MakeConfig(const ConfigWords& words) {
  qvop_nnx_platform_config_t config{};
  config.size = sizeof(config);
  config.platform_type = words.platform_type;
  config.divp_id = words.word4;
  config.device_switch_set = words.word10;
  config.device_switch_kind1 = words.word11;
  config.device_switch_kind3 = words.word12;
  return config;
}

inline AlgUtilsPlatform* PlatformOf(void* handle) {
  return static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(handle));
}

inline std::vector<std::string> UnitNames(const AlgUtilsPlatform& platform) {
  std::vector<std::string> names;
  for (const auto& unit : platform.units()) names.push_back(unit->name());
  return names;
}

// A started SDK (memory handles need it), the base level at its load value
// and the module log captured; handles made through Create() are destroyed
// at the end unless a test destroyed them.
class AlgUtilsHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
    capture_ = std::make_unique<qv_test::ModuleLogCapture>();
  }
  void TearDown() override {
    for (void* handle : handles_) QVIVS_ALG_Utils_Destroy(handle);
    handles_.clear();
    capture_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  qvivs_alg_utils_create_param_tag Param(const qvop_nnx_platform_config_t* config,
                                         const char* name = "test_handle") {
    qvivs_alg_utils_create_param_tag param{};
    param.platform_config = config;
    param.name = name;
    return param;
  }

  // Creates a handle that the fixture destroys.
  AlgUtilsPlatform* Create(const qvivs_alg_utils_create_param_tag& param) {
    void* handle = nullptr;
    EXPECT_EQ(QVIVS_ALG_Utils_Create(&handle, &param), 0);
    if (handle != nullptr) handles_.push_back(handle);
    return handle != nullptr ? PlatformOf(handle) : nullptr;
  }

  // Destroys a handle made by Create() now.
  int Destroy(AlgUtilsPlatform* platform) {
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (PlatformOf(*it) == platform) {
        void* handle = *it;
        handles_.erase(it);
        return QVIVS_ALG_Utils_Destroy(handle);
      }
    }
    ADD_FAILURE() << "not a handle of this test";
    return -1;
  }

  std::vector<qv_test::ModuleLogLine> Lines() const {
    return qv_test::ParseModuleLogLines(capture_->Lines());
  }
  std::vector<std::string> Messages() const {
    return qv_test::ModuleLogMessages(capture_->Lines());
  }
  void ClearLog() { capture_->Clear(); }

  qv_test::ModuleLogLevelGuard level_guard_{ALG_LOG_BASE_MODULE};
  std::unique_ptr<qv_test::ModuleLogCapture> capture_;
  std::vector<void*> handles_;
};

}  // namespace algutils_test

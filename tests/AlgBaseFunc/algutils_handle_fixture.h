// Handles over a started utility SDK, with the module log captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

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

// The message of a failed parameter check of `condition`.
inline std::string CheckText(const std::string& condition) {
  return "check parameter \"" + condition + "\" failed!\n";
}

// A pool memory handle over the caller's buffer, for tests that give a
// kernel too little working memory; null when it cannot be made.
inline qvivs_sdk_utils_mem_hdl PoolHandle(const char* name, void* pool, size_t size) {
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", name);
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = size;
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  return QVIVS_SDK_Utils_Mem_Create(&mem, &create) == 0 ? mem : nullptr;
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

  // Runs `call` on a handle of `config` whose memory is a pool of
  // `pool_bytes` (at most 16 KiB), too small for a large request's working
  // memory; the handle and the pool's memory handle are gone afterwards.
  void OnStarvedPlatform(const qvop_nnx_platform_config_t* config, const char* name,
                         size_t pool_bytes, const std::function<void(AlgUtilsPlatform&)>& call) {
    alignas(64) static uint8_t pool[16384];
    ASSERT_LE(pool_bytes, sizeof(pool));
    qvivs_sdk_utils_mem_hdl mem = PoolHandle(name, pool, pool_bytes);
    ASSERT_NE(mem, nullptr);
    {
      const std::string handle_name = std::string(name) + "_handle";
      qvivs_alg_utils_create_param_tag param = Param(config, handle_name.c_str());
      param.mem_handle = mem;
      AlgUtilsPlatform* platform = Create(param);
      ASSERT_NE(platform, nullptr);
      call(*platform);
      EXPECT_EQ(Destroy(platform), 0);
    }
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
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

// Adds matrices, images and buffers that the fixture destroys before the
// handles. The builders are public so that the rows of a case table can
// use them.
class AlgUtilsObjectsTest : public AlgUtilsHandleTest {
 public:
  void TearDown() override {
    DestroyObjects();
    AlgUtilsHandleTest::TearDown();
  }

  // An n-dimensional matrix with storage on first use; steps empty: dense.
  void* Matrix(const std::vector<int>& sizes, int type = QVOP_MATRIX_8U,
               const std::vector<int>& steps = {}) {
    void* matrix = nullptr;
    EXPECT_EQ(
        QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(),
                            steps.empty() ? nullptr : steps.data(), type, nullptr, nullptr, 0),
        0);
    if (matrix != nullptr) matrices_.push_back(matrix);
    return matrix;
  }
  // A matrix active over [start, start + length) of dimension `dim`.
  void* PartialMatrix(const std::vector<int>& sizes, int type, int dim, int start, int length) {
    void* matrix = Matrix(sizes, type);
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(matrix, dim, start, length), 0);
    return matrix;
  }
  void* Image(int width, int height, int color_space = QVOP_IVS_COLORSPACE_Y,
              int type = QVOP_MATRIX_8U) {
    void* image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, width, height, color_space, type, nullptr, 0, 0), 0);
    if (image != nullptr) images_.push_back(image);
    return image;
  }
  void* Buffer(unsigned int size) {
    void* buffer = nullptr;
    EXPECT_EQ(QVOP_Buffer_Create(&buffer, size, nullptr, nullptr, 0), 0);
    if (buffer != nullptr) buffers_.push_back(buffer);
    return buffer;
  }

  // The captured lines as written.
  std::vector<std::string> RawLines() const { return capture_->Lines(); }

 protected:
  void DestroyObjects() {
    for (void* image : images_) QVOP_Image_Destroy(image);
    for (void* matrix : matrices_) QVOP_Matrix_Destroy(matrix);
    for (void* buffer : buffers_) QVOP_Buffer_Destroy(buffer);
    images_.clear();
    matrices_.clear();
    buffers_.clear();
  }

  // Destroys the matrices made after the first `keep`: a loop that makes
  // thousands frees each round's, as every new matrix costs more while many
  // are alive.
  void DestroyMatricesAfter(size_t keep) {
    for (size_t i = keep; i < matrices_.size(); ++i) QVOP_Matrix_Destroy(matrices_[i]);
    matrices_.resize(std::min(keep, matrices_.size()));
  }

  std::vector<void*> matrices_;
  std::vector<void*> images_;
  std::vector<void*> buffers_;
};

}  // namespace algutils_test

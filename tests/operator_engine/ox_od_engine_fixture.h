// An engine operator made through the od operator table: the SDK up, the
// test doubles' script reset, and a create block whose configuration is
// the op.json a test writes into `dir_` before calling `ops_.create`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/ox_tables.h"
#include "ox_engine_doubles.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"

namespace ox_test {

class OxOdEngineTest : public OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ox_engine_test::ResetScript();
    ocr_od_get_ops(&ops_);
    model_path_ = dir_.path();
    base_.max_frame_depth = 2;
    base_.model_path = &model_path_[0];
    base_.cfg_file_name = &file_[0];
    base_.platform_config_ptr = &platform_;
    base_.scene = &scene_;
    tag_.size = sizeof(tag_);
    tag_.base = &base_;
  }
  void TearDown() override {
    if (handle_ != nullptr) ops_.destroy(handle_);
    handle_ = nullptr;
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  qv_test::TempDir dir_;
  std::string model_path_;
  std::string file_ = "op.json";
  qvpipe_scene_block_t scene_{};
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_od_tag tag_{};
  qvpipe::OperatorFunc ops_{};
  void* handle_ = nullptr;
};

}  // namespace ox_test

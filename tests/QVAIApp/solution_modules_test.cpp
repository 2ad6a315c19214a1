/*
 * Checks the module map that the text solution hands out and runs one of its operators end to end.
 * The first test calls GetSolutionModules twice and compares names, printed banner and function
 * tables, with each other and with tables filled by the modules' own getters. The other tests take
 * the od_filter table from the same map and work through its function pointers: control without a
 * handle, then create, process and destroy between SDK init and deinit.
 */
#include "solution_modules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "ocr_func_ops.h"
#include "ocr_operator_ops.h"
#include "qv_test/loader_inputs.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_depend_version.h"
#include "result/text_recognition/text_recognition_result.h"
#include "xcode_decode_ops.h"

namespace vds_test {
namespace {

// Bytewise equality covers the reserved entries along with the function pointers. Callers
// value-initialise their own table before a getter fills it, so an entry the getter leaves alone
// compares as zero.
bool SameTable(const qvpipe::OperatorFunc& a, const qvpipe::OperatorFunc& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(SolutionModulesTest, OneSolutionOfFiveModulesEachCallAnew) {
  testing::internal::CaptureStdout();
  const qvai::SolutionModules first = text_adapter::GetSolutionModules();
  const qvai::SolutionModules second = text_adapter::GetSolutionModules();
  const std::string banner = testing::internal::GetCapturedStdout();
  // The year and the hour stand together because the two literals join without a separator, as in
  // "Jan  5 202412:34:56". The day may be padded with a space, hence [ 0-9].
  const std::regex one(
      "solution compiled at [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}"
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\nsolution [^\n]+\n");
  // Two calls must print two equal banners, so half of the capture is one call's output. A banner
  // printed only on the first call would fail here.
  EXPECT_TRUE(std::regex_match(banner.substr(0, banner.size() / 2), one)) << banner;
  EXPECT_EQ(banner.substr(0, banner.size() / 2), banner.substr(banner.size() / 2));

  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first.count("text_result"), 1u);
  EXPECT_EQ(first.count("text"), 0u);
  const auto& modules = first.at("text_result");
  std::vector<std::string> names;
  for (const auto& module : modules) names.push_back(module.first);
  EXPECT_EQ(names, (std::vector<std::string>{"oc_barcode", "oc_xcode", "od_barcode", "od_filter",
                                             "text_result"}));
  for (const auto& module : modules) {
    for (void* entry : module.second.reserved) EXPECT_EQ(entry, nullptr) << module.first;
    ASSERT_NE(module.second.deinit, nullptr) << module.first;
    // No operator has been created in this test, so deinit must return 0 without a create before
    // it.
    EXPECT_EQ(module.second.deinit(), 0) << module.first;
    EXPECT_TRUE(SameTable(module.second, second.at("text_result").at(module.first)))
        << module.first;
  }
  qvpipe::OperatorFunc result_ops{};
  text_recognition_result::text_recognition_result_get_ops(&result_ops);
  EXPECT_TRUE(SameTable(modules.at("text_result"), result_ops));
  // The detection and recognition operators run on the engine's tables.
  qvpipe::OperatorFunc od_ops{};
  qvpipe::OperatorFunc oc_ops{};
  EXPECT_TRUE(SameTable(modules.at("od_barcode"), *ocr_od_get_ops(&od_ops)));
  EXPECT_TRUE(SameTable(modules.at("oc_xcode"), *ocr_oc_get_ops(&oc_ops)));
  qvpipe::OperatorFunc barcode_ops{};
  EXPECT_TRUE(SameTable(modules.at("oc_barcode"), *xcode_decode_get_ops(&barcode_ops)));
}

// The sub-function module answers the framework's version command itself,
// without an operator.
TEST(SolutionModulesTest, SubfunctionModuleAnswersTheVersionCommand) {
  testing::internal::CaptureStdout();
  const qvai::SolutionModules solution = text_adapter::GetSolutionModules();
  testing::internal::GetCapturedStdout();
  const qvpipe::OperatorFunc& ops = solution.at("text_result").at("od_filter");
  qvpipe::OperatorFunc own{};
  EXPECT_TRUE(SameTable(ops, *ocr_func_get_ops(&own)));
  qvpipe_depend_version_tag answer{};
  EXPECT_EQ(ops.control(nullptr, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, &answer), 0);
  EXPECT_EQ(answer.header_id, 10u);
  EXPECT_EQ(answer.version, 0x07020000u);
}

// The sub-function table reaches the X-ray classes: an operator configured
// with one of them is made, runs a frame and is destroyed.
TEST(SolutionModulesTest, SubfunctionModuleMakesAnXrayFilter) {
  testing::internal::CaptureStdout();
  const qvai::SolutionModules solution = text_adapter::GetSolutionModules();
  testing::internal::GetCapturedStdout();
  const qvpipe::OperatorFunc& ops = solution.at("text_result").at("od_filter");
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qv_test::TempDir dir;
  dir.Write("nms.json", R"({"alg_name": "SUBFUNC_XRAY_OBJ_NMS", "alg_params": {}})");
  // The base tag is given mutable char pointers, so the path and the file name live in local
  // strings that outlast the create call.
  std::string model_dir = dir.path();
  std::string config_name = "nms.json";
  qvpipe_create_base_tag base{};
  base.size = QVPIPE_CREATE_BASE_SIZE;
  base.max_frame_depth = 2;
  base.model_path = &model_dir[0];
  base.cfg_file_name = &config_name[0];
  qvpipe_create_func_ocr_tag block{};
  block.size = QVPIPE_CREATE_BLOCK_SIZE;
  block.base = &base;
  void* handle = nullptr;
  ASSERT_EQ(ops.create(&handle, &block), 0);
  ASSERT_NE(handle, nullptr);
  {
    // The inner scope drops the input and output records before the operator is destroyed and the
    // SDK is shut down.
    qvpipe_od_object_t object = qv_test::OdObject({0, 0, 8, 8}, 3, 0.5f);
    object.detect_id = 7;
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    inputs[0]["det.od_out"] = qv_test::OdRecord({object});
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    // The wanted output is named by inserting its key with a null value; process puts the record
    // in its place.
    outputs[0]["nms.od_out"] = nullptr;
    ASSERT_EQ(ops.process(handle, &inputs, &outputs), 0);
    const auto* out = static_cast<const qvpipe_output_od_t*>(outputs[0]["nms.od_out"].get());
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->num, 1);
    // The object passes the filter, but its detect_id goes in as 7 and comes out as 0.
    EXPECT_EQ(out->objects[0].detect_id, 0);
  }
  EXPECT_EQ(ops.destroy(handle), 0);
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
}  // namespace vds_test

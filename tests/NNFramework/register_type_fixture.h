// Register-style nodes of the built-in types over a started utility SDK:
// definitions parsed from one node object, nodes over a shared workspace,
// and matrices the fixture destroys after the nodes.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/NodeDef.h"
#include "core/Workspace.h"
#include "nnx_fixture.h"
#include "node/RegisterNode.h"
#include "qvop_matrix.h"

namespace nnx_test {

class RegisterTypeTest : public NnxSdkTest {
 protected:
  void SetUp() override {
    NnxSdkTest::SetUp();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    workspace_ = std::make_unique<QVOP::NNX::CWorkspace>("g", ctx_);
  }
  void TearDown() override {
    nodes_.clear();
    defs_.clear();
    workspace_.reset();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    QVOP_NNX_Ctx_Destroy(ctx_);
    NnxSdkTest::TearDown();
  }

  // A definition of `type` with the bottoms, tops and "param" members
  // given as JSON text ("\"a\",\"b\"" and "\"k\":1,...").
  QVOP::NNX::CRegisterNodeDef* Def(const std::string& type, const std::string& bottoms,
                                   const std::string& tops, const std::string& param) {
    const std::string json = R"({"name":"n","type":")" + type + R"(","bottom":[)" + bottoms +
                             R"(],"top":[)" + tops + R"(],"param":{)" + param + "}}";
    documents_.emplace_back();
    documents_.back().Parse(json.c_str());
    EXPECT_FALSE(documents_.back().HasParseError()) << json;
    defs_.push_back(std::make_unique<QVOP::NNX::CRegisterNodeDef>(documents_.back(), empty_map_));
    return defs_.back().get();
  }
  // The node of `def` over the fixture's workspace (which fills the shared
  // record's handles and blob arrays).
  QVOP::NNX::CRegisterNode* Node(QVOP::NNX::CRegisterNodeDef* def) {
    QVOP::NNX::INode* node = QVOP::NNX::ConstructNode(def, nullptr, ctx_, workspace_.get());
    EXPECT_NE(node, nullptr);
    nodes_.emplace_back(node);
    return static_cast<QVOP::NNX::CRegisterNode*>(node);
  }
  // A matrix the fixture destroys; steps empty: dense.
  qvop_matrix_t Matrix(const std::vector<int>& sizes, int type = QVOP_MATRIX_32F,
                       const std::vector<int>& steps = {}) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(
        QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(),
                            steps.empty() ? nullptr : steps.data(), type, nullptr, nullptr, 0),
        0);
    matrices_.push_back(m);
    return m;
  }
  // Binds `m` into the workspace blob `blob` as produced by another node.
  void Publish(const std::string& blob, qvop_matrix_t m) {
    if (!workspace_->has_buffer(blob)) {
      ASSERT_EQ(workspace_->init_buffer(blob), 0);
    }
    ASSERT_EQ(workspace_->set_buffer_matrix(blob, "producer", m), 0);
  }
  static float* Floats(qvop_matrix_t m) {
    QVOP_Matrix_ReadWrite(m);
    return static_cast<float*>(QVOP_Matrix_Ptr2(m, nullptr));
  }
  static std::vector<int> SizesOf(qvop_matrix_t m) {
    const int* sizes = QVOP_Matrix_Sizes(m);
    return std::vector<int>(sizes, sizes + QVOP_Matrix_Ndims(m));
  }
  static std::vector<int> StepsOf(qvop_matrix_t m) {
    const int* steps = QVOP_Matrix_Steps(m);
    return std::vector<int>(steps, steps + QVOP_Matrix_Ndims(m));
  }
  static std::pair<int, int> RangeOf(qvop_matrix_t m, int dim = 0) {
    int start = -1;
    int length = -1;
    QVOP_Matrix_GetActiveRange(m, dim, &start, &length);
    return {start, length};
  }
  // "<level> <function>: <message>" of every line, in order.
  static std::vector<std::string> Described(const std::vector<qv_test::ModuleLogLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
      out.push_back(line.level + " " + line.function + ": " + line.message);
    return out;
  }
  std::vector<std::string> TakeDescribed() { return Described(TakeLines()); }
  void InfoLevel() { AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_INFO); }

  QVOP::NNX::Context* ctx_ = nullptr;
  std::unique_ptr<QVOP::NNX::CWorkspace> workspace_;
  QVOP::NNX::RegisterNodeMap empty_map_;
  std::deque<rapidjson::Document> documents_;
  std::vector<std::unique_ptr<QVOP::NNX::CRegisterNodeDef>> defs_;
  std::vector<std::unique_ptr<QVOP::NNX::INode>> nodes_;
  std::vector<qvop_matrix_t> matrices_;
};

}  // namespace nnx_test

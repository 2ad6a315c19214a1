// Nodes built straight from a node description on a workspace of their own
// over a default context, and matrices the test puts into its blobs:
// created with the test's sizes, steps and type, kept by the test and
// destroyed after the nodes.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/Graph.h"
#include "core/NodeDef.h"
#include "core/Workspace.h"
#include "nnx_fixture.h"
#include "node/INode.h"
#include "qv_test/nnx_model_container.h"
#include "qvop_matrix.h"
#include "qvop_nnx.h"

namespace nnx_test {

// The description of a node; `param` adds members to its "param" object.
inline std::string NodeJson(const std::string& name, const std::string& type,
                            const std::vector<std::string>& bottoms,
                            const std::vector<std::string>& tops, const std::string& param = "") {
  return R"({"name":")" + name + R"(","type":")" + type + R"(","bottom":)" +
         qv_test::NnxJsonList(bottoms) + R"(,"top":)" + qv_test::NnxJsonList(tops) +
         R"(,"param":{)" + param + "}}";
}

class NodeWorkspaceTest : public NnxSdkTest {
 protected:
  void SetUp() override {
    NnxSdkTest::SetUp();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    workspace_ = std::make_unique<QVOP::NNX::CWorkspace>("net", ctx_);
    TakeMessages();
  }
  void TearDown() override {
    nodes_.clear();
    defs_.clear();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    matrices_.clear();
    workspace_.reset();
    QVOP_NNX_Ctx_Destroy(ctx_);
    NnxSdkTest::TearDown();
  }

  // The node of class Node over a definition of class Def read from `json`;
  // the blobs it names are made. What construction logs stays in the log.
  template <class Def, class Node>
  Node* Make(const std::string& json) {
    documents_.emplace_back();
    documents_.back().Parse(json.c_str());
    EXPECT_FALSE(documents_.back().HasParseError()) << json;
    auto def = std::make_unique<Def>(documents_.back());
    for (const auto* names : {&def->m_bottom_names, &def->m_top_names}) {
      for (const std::string& blob : *names) {
        if (!workspace_->has_buffer(blob)) workspace_->init_buffer(blob);
      }
    }
    auto node = std::make_unique<Node>(def.get(), &graph_, ctx_, workspace_.get());
    Node* made = node.get();
    defs_.push_back(std::move(def));
    nodes_.push_back(std::move(node));
    return made;
  }

  // A matrix of `sizes` (steps in bytes, empty: dense), stored in `blob`
  // under the node name `owner` unless the blob is empty.
  qvop_matrix_t Matrix(const std::string& blob, std::vector<int> sizes, int type,
                       std::vector<int> steps = {}, const std::string& owner = "producer") {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(
        QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(),
                            steps.empty() ? nullptr : steps.data(), type, nullptr, nullptr, 0),
        0);
    if (m == nullptr) return nullptr;
    matrices_.push_back(m);
    if (!blob.empty()) {
      EXPECT_EQ(workspace_->set_buffer_matrix(blob, owner, m), 0);
    }
    return m;
  }
  void SetRange(qvop_matrix_t m, int length) {
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 0, length), 0);
  }
  static std::pair<int, int> Range(qvop_matrix_t m) {
    int start = -1;
    int length = -1;
    EXPECT_EQ(QVOP_Matrix_GetActiveRange(m, 0, &start, &length), 0);
    return {start, length};
  }
  // The element at `index`, addressed through the matrix's steps.
  template <typename T>
  static T* Element(qvop_matrix_t m, std::vector<int> index) {
    auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    for (size_t d = 0; d < index.size(); ++d) {
      base += static_cast<int64_t>(index[d]) * QVOP_Matrix_Stepi(m, static_cast<int>(d));
    }
    return reinterpret_cast<T*>(base);
  }
  // Calls value(index) for every element of a matrix of up to five
  // dimensions, in row-major order of its sizes.
  template <typename F>
  static void ForEach(qvop_matrix_t m, F value) {
    const int ndims = QVOP_Matrix_Ndims(m);
    std::vector<int> index(static_cast<size_t>(ndims), 0);
    for (;;) {
      value(index);
      int d = ndims - 1;
      while (d >= 0 && ++index[static_cast<size_t>(d)] == QVOP_Matrix_Size(m, d)) {
        index[static_cast<size_t>(d)] = 0;
        --d;
      }
      if (d < 0) return;
    }
  }
  // Writes value(index) of type T into every element, declaring the write.
  template <typename T, typename F>
  static void Fill(qvop_matrix_t m, F value) {
    ASSERT_EQ(QVOP_Matrix_Write(m), 0);
    ForEach(m, [&](const std::vector<int>& index) { *Element<T>(m, index) = value(index); });
  }

  QVOP::NNX::Context* ctx_ = nullptr;
  QVOP::NNX::IGraph graph_;
  std::unique_ptr<QVOP::NNX::CWorkspace> workspace_;
  std::deque<rapidjson::Document> documents_;
  std::vector<std::unique_ptr<QVOP::NNX::INodeDef>> defs_;
  std::vector<std::unique_ptr<QVOP::NNX::INode>> nodes_;
  std::vector<qvop_matrix_t> matrices_;
};

}  // namespace nnx_test

/*
 * Checks the store through which nodes hand each other matrices and images by blob name. A blob
 * has to be made with init_buffer before anything can be set in it or read from it; entries are
 * then kept per node name, and a reader whose name is unknown gets the first entry. Each test
 * starts with a fresh context and workspace and compares return codes together with the logged
 * messages, which are drained as they are read. The store holds handles without owning them, so
 * the fixture destroys them itself. The last test builds small nodes on the same store to check
 * how they count their batch.
 */
#include "core/Workspace.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Context.h"
#include "nnx_fixture.h"
#include "node/INode.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace workspace_test {

using namespace QVOP::NNX;

// Looks through the SDK's memory statistics for a handle of this name. The first call, without a
// buffer, only fetches the number of rows; the second fills them, and the loop goes up to the
// count that call leaves. Rows without a name are skipped.
bool HasMemHandleRow(const std::string& name) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    if (rows[i].name != nullptr && name == rows[i].name) return true;
  }
  return false;
}

// A node with nothing of its own, for the operations every node inherits.
class BareNode : public INode {
 public:
  using INode::INode;
  int create() override { return 0; }
  int destroy() override { return 0; }
  int run() override { return 0; }
  int control(uint32_t, void*) override { return -1; }
};

class WorkspaceTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    workspace_ = std::make_unique<CWorkspace>("det", ctx_);
  }
  // The order matters: the workspace goes before the images and matrices it refers to, then the
  // context it was made with, and the SDK under all of them last.
  void TearDown() override {
    workspace_.reset();
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxSdkTest::TearDown();
  }

  // The active range may be shorter than the batch: Matrix(4, 2) has four rows of which two count.
  // The fixture keeps the handle and destroys it.
  qvop_matrix_t Matrix(int batch, int active) {
    const int sizes[] = {batch, 2};
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, 2, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0), 0);
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 0, active), 0);
    matrices_.push_back(m);
    return m;
  }
  qvop_image_t Image() {
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
    images_.push_back(image);
    return image;
  }
  // The definition is built from document_ and the node gets a bare pointer to it, so both are
  // kept as members. Each call replaces them; use a node only until the next call.
  std::unique_ptr<BareNode> Node(const std::string& json) {
    document_.Parse(json.c_str());
    def_ = std::make_unique<CTransposeNodeDef>(document_);
    return std::make_unique<BareNode>(def_.get(), nullptr, ctx_, workspace_.get());
  }

  Context* ctx_ = nullptr;
  std::unique_ptr<CWorkspace> workspace_;
  std::vector<qvop_matrix_t> matrices_;
  std::vector<qvop_image_t> images_;
  // Declared before def_, so that the definition made from it is destroyed first.
  rapidjson::Document document_;
  std::unique_ptr<CTransposeNodeDef> def_;
};

TEST_F(WorkspaceTest, OwnsAMemoryHandleAndAnAlgorithmUtilityHandle) {
  EXPECT_EQ(workspace_->m_status, 0);
  EXPECT_NE(workspace_->m_mem_handle, nullptr);
  EXPECT_NE(workspace_->m_alg_utils, nullptr);
  // The handle is registered under the workspace's name with ## in front, and the row must vanish
  // with the workspace.
  EXPECT_TRUE(HasMemHandleRow("##det"));
  workspace_.reset();
  EXPECT_FALSE(HasMemHandleRow("##det"));
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(WorkspaceTest, FailedHandlesLeaveAUsableStore) {
  // No configuration: the algorithm-utility handle is refused.
  CWorkspace no_config("x", nullptr);
  EXPECT_EQ(no_config.m_status, -1);
  EXPECT_EQ(no_config.m_alg_utils, nullptr);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CWorkspace");
  EXPECT_EQ(lines[0].message, "ALG_Utils_Create failed.\n");
  // The failed handle is reported through m_status only; blobs do not need it and go on working.
  EXPECT_EQ(no_config.init_buffer("a"), 0);
  EXPECT_TRUE(no_config.has_buffer("a"));
}

TEST_F(WorkspaceTest, MemoryHandleFailureWithoutTheSdk) {
  // The fixture's workspace holds a memory handle of the running SDK, so it has to go before the
  // SDK is stopped.
  workspace_.reset();
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  {
    CWorkspace stopped("x", ctx_);
    EXPECT_EQ(stopped.m_status, -1);
    EXPECT_EQ(stopped.m_mem_handle, nullptr);
    auto lines = TakeLines();
    // Only the first line is compared, as further ones may follow it.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].function, "CWorkspace");
    EXPECT_EQ(lines[0].message, "SDK_Utils_Mem_Create failed\n");
    EXPECT_EQ(stopped.init_buffer("a"), 0);
  }
  // The SDK is started again after the inner workspace is gone, since TearDown still has to
  // destroy the context and the base fixture.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
}

TEST_F(WorkspaceTest, BuffersKeepOneEntryPerNode) {
  ASSERT_EQ(workspace_->init_buffer("blob"), 0);
  qvop_matrix_t a = Matrix(1, 1);
  qvop_matrix_t b = Matrix(1, 1);
  EXPECT_EQ(workspace_->set_buffer_matrix("blob", "producer", a), 0);
  // Making a blob twice is a success with a warning, and the matrix already in it stays.
  EXPECT_EQ(workspace_->init_buffer("blob"), 0);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message, "Buffer for blob is already exist.\n");
  EXPECT_EQ(workspace_->get_buffer_matrix("blob", "producer"), a);
  // A name without an entry of its own falls back to the stored matrix. Once consumer sets one
  // below, the two names get different matrices.
  EXPECT_EQ(workspace_->get_buffer_matrix("blob", "anyone"), a);
  EXPECT_EQ(workspace_->set_buffer_matrix("blob", "consumer", b), 0);
  EXPECT_EQ(workspace_->get_buffer_matrix("blob", "consumer"), b);
  EXPECT_EQ(workspace_->get_buffer_matrix("blob", "producer"), a);
  // A null matrix is refused without a message, which the empty list on the next line confirms.
  EXPECT_EQ(workspace_->set_buffer_matrix("blob", "x", nullptr), -1);
  EXPECT_TRUE(TakeMessages().empty());

  ASSERT_EQ(workspace_->init_buffer("empty"), 0);
  // A blob that exists but was never filled logs something other than a blob that was never made;
  // both give null.
  EXPECT_EQ(workspace_->get_buffer_matrix("empty", "n"), nullptr);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                "m_mats is empty, please call set_matrix first (node_name:n)\n"});
  EXPECT_EQ(workspace_->get_buffer_matrix("none", "n"), nullptr);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Buffer for none does not exist.\n", "(NULL != (buf))\n"}));
  EXPECT_EQ(workspace_->set_buffer_matrix("none", "n", a), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Buffer for none does not exist.\n", "(NULL != (buf))\n"}));
}

TEST_F(WorkspaceTest, ImagesAndMatricesDoNotShareABlob) {
  ASSERT_EQ(workspace_->init_buffer("blob"), 0);
  ASSERT_EQ(workspace_->set_buffer_matrix("blob", "pre", Matrix(1, 1)), 0);
  // The node pre already has a matrix entry in this blob, so images under the same name are
  // refused.
  EXPECT_EQ(workspace_->set_buffer_image("blob", "pre", ImageList{Image()}), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{
                "error: set_image fail; m_images size is 0!\n maybe nnx_json preproc node has same "
                "bottom and top name, user except skip image preprocess, now can't call api "
                "QVOP_NNX_Engine_SetInputImg! please use QVOP_NNX_Engine_SetInput instead!\n"});
  // Another node's image entry sits past the matrices; neither list is read
  // past its end.
  const ImageList pictures{Image(), Image()};
  ASSERT_EQ(workspace_->set_buffer_image("blob", "cam", pictures), 0);
  ImageList got;
  // The name cam is second in the blob, but there is only one matrix and one image list. Position
  // 1 is outside both, so both getters fail.
  EXPECT_EQ(workspace_->get_buffer_image("blob", "cam", got), -1);
  EXPECT_EQ(workspace_->get_buffer_matrix("blob", "cam"), nullptr);
  TakeMessages();
  ASSERT_EQ(workspace_->init_buffer("pics"), 0);
  ASSERT_EQ(workspace_->set_buffer_image("pics", "cam", pictures), 0);
  // In a blob with images alone the fallback works as for matrices: an unknown name gets the first
  // list.
  EXPECT_EQ(workspace_->get_buffer_image("pics", "other", got), 0);
  EXPECT_EQ(got, pictures);
  ASSERT_EQ(workspace_->init_buffer("nopics"), 0);
  EXPECT_EQ(workspace_->get_buffer_image("nopics", "x", got), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"m_images is empty, please call set_image first\n"});
}

TEST_F(WorkspaceTest, SecondaryMatricesFollowTheProducersPosition) {
  ASSERT_EQ(workspace_->init_buffer("blob"), 0);
  qvop_matrix_t a = Matrix(1, 1);
  qvop_matrix_t b = Matrix(1, 1);
  qvop_matrix_t s = Matrix(1, 1);
  ASSERT_EQ(workspace_->set_buffer_matrix("blob", "p0", a), 0);
  ASSERT_EQ(workspace_->set_buffer_matrix("blob", "p1", b), 0);
  EXPECT_EQ(workspace_->get_buffer_secondary_matrix("blob", ""), nullptr);
  // An empty producer name means position 0, which is where p0 then finds the matrix.
  EXPECT_EQ(workspace_->set_buffer_secondary_matrix("blob", "", s), 0);
  EXPECT_EQ(workspace_->get_buffer_secondary_matrix("blob", "p0"), s);
  EXPECT_EQ(workspace_->get_buffer_secondary_matrix("blob", "unknown"), s);
  // p1's position 1 is past the secondary list: no entry rather than a read
  // past it.
  EXPECT_EQ(workspace_->get_buffer_secondary_matrix("blob", "p1"), nullptr);
  // Setting is stricter than reading: an unknown producer is refused here, while the getter above
  // fell back to position 0.
  EXPECT_EQ(workspace_->set_buffer_secondary_matrix("blob", "ghost", s), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"can't find producer ghost\n"});
  ASSERT_EQ(workspace_->init_buffer("bare"), 0);
  // With no producer in the blob there is no position 0 either, so even the empty name fails.
  EXPECT_EQ(workspace_->set_buffer_secondary_matrix("bare", "", s), -1);
  TakeMessages();
}

TEST_F(WorkspaceTest, BufferInfoCopiesNamesAndMatricesOnly) {
  ASSERT_EQ(workspace_->init_buffer("blob"), 0);
  qvop_matrix_t a = Matrix(1, 1);
  ASSERT_EQ(workspace_->set_buffer_matrix("blob", "p0", a), 0);
  Buffer info("old");
  const ImageList mine{Image()};
  // Filled in beforehand to show that the call replaces the name, producers and matrices but
  // leaves the caller's images alone.
  info.m_images.push_back(mine);
  EXPECT_EQ(workspace_->get_buffer_info("blob", &info), 0);
  EXPECT_EQ(info.name, "blob");
  EXPECT_EQ(info.m_names, std::vector<std::string>{"p0"});
  EXPECT_EQ(info.m_mats, std::vector<qvop_matrix_t>{a});
  ASSERT_EQ(info.m_images.size(), 1u);
  EXPECT_EQ(info.m_images[0], mine);
  EXPECT_EQ(workspace_->get_buffer_info("none", &info), -1);
  EXPECT_EQ(workspace_->get_buffer_info("blob", nullptr), -1);
  // The first two lines come from the missing blob, the third from the null target.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Buffer for none does not exist.\n",
                                      "get_buffer_info none 's buff is null\n",
                                      "get_buffer_info param error pInfois null\n"}));
}

TEST_F(WorkspaceTest, AttributeMatrices) {
  qvop_matrix_t a = Matrix(1, 1);
  EXPECT_EQ(workspace_->set_attr_matrix("anchors", a), 0);
  EXPECT_EQ(workspace_->get_attr_matrix("anchors"), a);
  // The null matrix is refused silently; the one message below comes from the failed lookup after
  // it.
  EXPECT_EQ(workspace_->set_attr_matrix("bad", nullptr), -1);
  EXPECT_EQ(workspace_->get_attr_matrix("bad"), nullptr);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"get_attr_matrix bad failed\n"});
}

TEST_F(WorkspaceTest, DestroyingTheWorkspaceLeavesTheHandlesAlive) {
  ASSERT_EQ(workspace_->init_buffer("blob"), 0);
  qvop_matrix_t a = Matrix(1, 1);
  qvop_image_t image = Image();
  ASSERT_EQ(workspace_->set_buffer_matrix("blob", "p", a), 0);
  ASSERT_EQ(workspace_->init_buffer("pics"), 0);
  ASSERT_EQ(workspace_->set_buffer_image("pics", "p", ImageList{image}), 0);
  ASSERT_EQ(workspace_->set_attr_matrix("attr", a), 0);
  workspace_.reset();
  // If the workspace destroyed its handles, TearDown would destroy them a second time.
  EXPECT_TRUE(QVOP_Matrix_Is_Valid(a));
  EXPECT_TRUE(QVOP_Image_Is_Valid(image));
}

TEST_F(WorkspaceTest, BottomBatchIsTheCommonCount) {
  ASSERT_EQ(workspace_->init_buffer("a"), 0);
  ASSERT_EQ(workspace_->init_buffer("b"), 0);
  ASSERT_EQ(workspace_->init_buffer("pics"), 0);
  // Both matrices have four rows but differ in their active range, 2 against 3. The expected
  // numbers show that the active range is counted, not the size.
  ASSERT_EQ(workspace_->set_buffer_matrix("a", "p", Matrix(4, 2)), 0);
  ASSERT_EQ(workspace_->set_buffer_matrix("b", "p", Matrix(4, 3)), 0);
  ASSERT_EQ(
      workspace_->set_buffer_image("pics", "cam", ImageList{Image(), Image(), Image(), Image()}),
      0);

  auto two = Node(R"({"name":"n","type":"Transpose","bottom":["a","b"]})");
  EXPECT_EQ(two->get_bottom_batch(), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "get_bottom_batch");
  EXPECT_EQ(lines[0].message,
            "verify the ndim failed(preN:2, current bottom(b):3!!! please make sure bottom 's "
            "ndim is equal\n");
  // A bottom marked "1" is left out of the comparison, so b's 3 no longer conflicts and a's 2 is
  // returned; marking a instead gives 3. With both marked the result is 2, and "0" excuses
  // nothing.
  EXPECT_EQ(two->get_bottom_batch({{"b", "1"}}), 2);
  EXPECT_EQ(two->get_bottom_batch({{"a", "1"}}), 3);
  EXPECT_EQ(two->get_bottom_batch({{"a", "1"}, {"b", "1"}}), 2);
  EXPECT_EQ(two->get_bottom_batch({{"b", "0"}}), -1);
  TakeMessages();

  auto images = Node(R"({"name":"n","type":"Transpose","bottom":["pics"]})");
  // For a blob of images the count is the length of the list, four here.
  EXPECT_EQ(images->get_bottom_batch(), 4);
  auto none = Node(R"({"name":"n","type":"Transpose"})");
  // A node without bottoms has no batch to report and gives -1 without logging.
  EXPECT_EQ(none->get_bottom_batch(), -1);
  EXPECT_TRUE(TakeMessages().empty());
  auto missing = Node(R"({"name":"n","type":"Transpose","bottom":["ghost"]})");
  EXPECT_EQ(missing->get_bottom_batch(), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Buffer for ghost does not exist.\n",
                                                      "(NULL != (buf))\n", "((s32Ret) == (0))\n"}));
}

}  // namespace workspace_test

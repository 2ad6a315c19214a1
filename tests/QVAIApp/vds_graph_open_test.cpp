// A handle whose graph names an operator type nobody registered: such a
// graph refuses every picture and every flush, so its handle is refused at
// creation, with everything made for it released.
#include "qv_test/text_graph.h"
#include "vds_text_recognition_fixture.h"

namespace vds_rec {
namespace {

class VdsGraphOpenTest : public VdsTextRecognitionTest {
 protected:
  // The recognition graph with `func_type` as its sub-function, not
  // registered by this test.
  std::string WriteGraphWithout(const std::string& func_type) {
    WriteRecognitionFiles(root_);
    const qv_test::TextGraphFiles files = qv_test::RecognitionGraphFiles(root_.path(), func_type);
    root_.Write("cfg/graph.json", files.pipelines.dump(2));
    root_.Write("model/integration_io/alg_conf.json", files.alg_conf.dump(2));
    root_.Write("model/text_app/app.json", files.app.dump(2));
    return root_.path() + "/cfg/graph.json";
  }
};

// Creation is refused with the graph's error and takes back all it made:
// no handle, no memory handle, and the library stops cleanly.
TEST_F(VdsGraphOpenTest, AGraphWhoseNodeCannotOpenIsRefusedWithNothingLeft) {
  const std::string path = WriteGraphWithout("no_such_func");
  ASSERT_EQ(QVIVS_VDS_Init(), 0);
  started_ = true;
  ASSERT_EQ(QVIVS_VDS_SetCfgFile(path.c_str()), 0);
  std::memset(&cap_, 0, sizeof(cap_));
  ASSERT_EQ(QVIVS_VDS_GetCap(&cap_), 0);
  EXPECT_EQ(QVIVS_VDS_CreateHandle(&block_, &cap_), -13);
  EXPECT_EQ(block_, nullptr);
  for (const char* name : {"vds_text_adapter", "QVAI_mem", "Business_Integration"}) {
    EXPECT_FALSE(vds_e2e::FindMem(name).found) << name;
  }
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
  started_ = false;
  // The library starts again and opens a graph whose nodes all open.
  ASSERT_NO_FATAL_FAILURE(OpenRecognition());
  Close();
}

}  // namespace
}  // namespace vds_rec

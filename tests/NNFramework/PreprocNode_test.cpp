#include "node/PreprocNode.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "core/SerialNet.h"
#include "model_graph_fixture.h"
#include "nnx_fixture.h"
#include "node/InferenceNode.h"
#include "qvivs_alg_utils.h"
#include "qvop_nnx.h"
#include "register_graph_fixture.h"

namespace preproc_node_test {

using namespace QVOP::NNX;

// Image colour spaces of the test pictures.
constexpr int kRgb = QVOP_IVS_COLORSPACE_RGB;
constexpr int kNv12 = QVOP_IVS_COLORSPACE_YUV420SP;
constexpr int kGrey = QVOP_IVS_COLORSPACE_Y;

// The members of a pre-processing node description; `param` entries
// replace the defaults (a network input of 8 x 6 planar RGB).
struct PreDesc {
  std::map<std::string, std::string> param = {
      {"resize_mode", R"("billier")"}, {"fixed_scale", "0"},         {"fill_color", "[0,0,0]"},
      {"csc_mode", R"("default")"},    {"color_space", R"("rgbp")"}, {"resize_width", "8"},
      {"resize_height", "6"}};
  std::string bottoms = R"(["img"])";
  std::string tops = R"(["data"])";
  std::string common;

  PreDesc& Set(const std::string& key, const std::string& value) {
    param[key] = value;
    return *this;
  }
  std::string Json() const {
    std::string json = R"({"name":"pre","type":"Preproc","bottom":)" + bottoms + R"(,"top":)" +
                       tops + common + R"(,"param":{)";
    bool first = true;
    for (const auto& entry : param) {
      json += (first ? "\"" : ",\"") + entry.first + "\":" + entry.second;
      first = false;
    }
    return json + "}}";
  }
};

// A node that keeps the records other nodes send it.
class RecordingNode : public INode {
 public:
  using INode::INode;
  int create() override { return 0; }
  int destroy() override { return 0; }
  int run() override { return 0; }
  int control(uint32_t cmd, void* param) override {
    commands.push_back(cmd);
    RectifyParams record;
    std::memcpy(&record, param, sizeof(record));
    records.push_back(record);
    return result;
  }
  int result = 0;
  std::vector<uint32_t> commands;
  std::vector<RectifyParams> records;
};

// One pre-processing node on a workspace of its own; the test binds the
// pictures and the output matrix.
class PreprocNodeTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    Platform(39);
  }
  void TearDown() override {
    Release();
    nnx_test::NnxSdkTest::TearDown();
  }
  void Release() {
    nodes_.clear();
    workspace_.reset();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    matrices_.clear();
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    images_.clear();
    memory_.clear();
    if (ctx_ != nullptr) QVOP_NNX_Ctx_Destroy(ctx_);
    ctx_ = nullptr;
  }
  // A context of `platform_type` and a workspace over it.
  void Platform(int platform_type) {
    Release();
    Context* defaults = nullptr;
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&defaults), 0);
    qvop_nnx_platform_config_t config = *QVOP_NNX_Ctx_GetCfg(defaults);
    QVOP_NNX_Ctx_Destroy(defaults);
    config.platform_type = platform_type;
    ASSERT_EQ(QVOP_NNX_Ctx_Create(&ctx_, config), 0);
    workspace_ = std::make_unique<CWorkspace>("pre", ctx_);
    TakeMessages();
  }
  // The constructed node (not created) with a network batch of `batch`.
  CPreprocNode* Node(const PreDesc& desc, int batch = 1) {
    documents_.emplace_back();
    documents_.back().Parse(desc.Json().c_str());
    EXPECT_FALSE(documents_.back().HasParseError()) << desc.Json();
    defs_.push_back(std::make_unique<CPreprocNodeDef>(documents_.back()));
    EXPECT_EQ(defs_.back()->m_error_code, 0);
    for (const auto* names : {&defs_.back()->m_bottom_names, &defs_.back()->m_top_names}) {
      for (const std::string& blob : *names) {
        if (!workspace_->has_buffer(blob)) workspace_->init_buffer(blob);
      }
    }
    nodes_.push_back(
        std::make_unique<CPreprocNode>(defs_.back().get(), &graph_, ctx_, workspace_.get()));
    nodes_.back()->m_batch = batch;
    return nodes_.back().get();
  }
  CPreprocNode* Created(const PreDesc& desc = PreDesc(), int batch = 1) {
    CPreprocNode* node = Node(desc, batch);
    EXPECT_EQ(node->create(), 0);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>());
    return node;
  }
  // A matrix bound to "data" as the engine's input; steps null: dense.
  qvop_matrix_t Output(std::vector<int> sizes, int type, const std::string& blob = "data") {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), nullptr, type,
                                  nullptr, nullptr, 0),
              0);
    matrices_.push_back(m);
    if (!blob.empty()) {
      EXPECT_EQ(workspace_->set_buffer_matrix(blob, "engine", m), 0);
    }
    return m;
  }
  // A picture whose plane p, row r, byte b holds value(p, r, b).
  qvop_image_t Picture(int w, int h, int cs, const std::function<uint8_t(int, int, int)>& value) {
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, w, h, cs, QVOP_MATRIX_8U, nullptr, 0, 0), 0);
    if (image == nullptr) return nullptr;
    images_.push_back(image);
    for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) {
      qvop_matrix_t m = QVOP_Image_GetMatrix(image, p);
      EXPECT_EQ(QVOP_Matrix_Write(m), 0);
      const int row_bytes = QVOP_Matrix_Cols(m) * QVOP_Matrix_ElementSize(m);
      for (int r = 0; r < QVOP_Matrix_Rows(m); ++r) {
        auto* row = static_cast<uint8_t*>(QVOP_Matrix_Ptr(m, r, 0));
        for (int b = 0; b < row_bytes; ++b) row[b] = value(p, r, b);
      }
    }
    return image;
  }
  // A picture over memory of the test, of any size: a 4:2:0 image of odd
  // size cannot allocate planes of its own. `picture_cs` is a picture code.
  qvop_image_t Wrapped(int w, int h, int picture_cs) {
    const int stride = picture_cs == QVIVS_COLORSPACE_RGB24 ? 3 * w : (w + 1) & ~1;
    memory_.emplace_back(static_cast<size_t>(stride) * (h + 1) * 2, 0);
    qvivs_pic_img_t record;
    std::memset(&record, 0, sizeof(record));
    record.image_info.width = w;
    record.image_info.height = h;
    record.image_info.stride = stride;
    record.image_info.color_space = picture_cs;
    record.image_info.uv_stride = picture_cs == QVIVS_COLORSPACE_I420 ? stride / 2 : stride;
    uint8_t* base = memory_.back().data();
    const size_t luma = static_cast<size_t>(stride) * ((h + 1) & ~1);
    record.buffer_addr1.addr1 = base;
    record.buffer_addr1.addr2 = base + luma;
    record.buffer_addr1.addr3 = base + luma + luma / 4;
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create_FromQVivsPicImg(&image, &record, QVOP_SYNC_FLAG_AUTO), 0);
    if (image != nullptr) images_.push_back(image);
    return image;
  }
  // An RGB picture of one colour.
  qvop_image_t Rgb(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    return Picture(w, h, kRgb, [=](int, int, int byte) {
      const uint8_t rgb[3] = {r, g, b};
      return rgb[byte % 3];
    });
  }
  void Bind(const std::vector<qvop_image_t>& images) {
    ASSERT_EQ(workspace_->set_buffer_image("img", "host", images), 0);
  }
  static std::vector<float> Floats(qvop_matrix_t m, size_t count) {
    EXPECT_EQ(QVOP_Matrix_Read(m), 0);
    const auto* p = static_cast<const float*>(QVOP_Matrix_Ptr2(m, nullptr));
    return std::vector<float>(p, p + count);
  }
  static std::vector<uint8_t> Bytes(qvop_matrix_t m, size_t count) {
    EXPECT_EQ(QVOP_Matrix_Read(m), 0);
    const auto* p = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    return std::vector<uint8_t>(p, p + count);
  }
  static std::pair<int, int> Range(qvop_matrix_t m) {
    int start = -1;
    int length = -1;
    EXPECT_EQ(QVOP_Matrix_GetActiveRange(m, 0, &start, &length), 0);
    return {start, length};
  }
  // The node's parameters through 261 into `mean`, `norm` and the first
  // eight words of `csc`, which start at -1 or 0x5A5A5A5A.
  struct ParamCopy {
    float mean[3] = {-1.0f, -1.0f, -1.0f};
    float norm[3] = {-1.0f, -1.0f, -1.0f};
    int32_t csc[32];
    CNNPreProcessParam param;
    std::vector<int32_t> CscWords() const { return std::vector<int32_t>(csc, csc + 8); }
  };
  static void CopyParam(CPreprocNode* node, ParamCopy* copy) {
    std::memset(copy->csc, 0x5A, sizeof(copy->csc));
    std::memset(&copy->param, 0, sizeof(copy->param));
    copy->param.mean = copy->mean;
    copy->param.normalize_value = copy->norm;
    copy->param.csc_param = copy->csc;
    EXPECT_EQ(node->control(NNX_NODE_PREPROC_GET_PARAM, &copy->param), 0);
  }

  Context* ctx_ = nullptr;
  IGraph graph_;
  std::unique_ptr<CWorkspace> workspace_;
  std::deque<rapidjson::Document> documents_;
  std::vector<std::unique_ptr<CPreprocNodeDef>> defs_;
  std::vector<std::unique_ptr<CPreprocNode>> nodes_;
  std::vector<qvop_matrix_t> matrices_;
  std::vector<qvop_image_t> images_;
  std::deque<std::vector<uint8_t>> memory_;
};

// ---- Parameters read at creation -----------------------------------------

struct InitCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> param;
  std::string common;
  std::function<int32_t(const CPreprocNode&)> field;
  int32_t expected;
  std::vector<std::string> messages;  // non-empty: create fails with them
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.label; }

int32_t CscMode(const CPreprocNode& n) { return n.m_csc_param.csc_mode; }
int32_t ResizeMode(const CPreprocNode& n) {
  return static_cast<int32_t>(n.m_csc_param.reserved[0]);
}
int32_t Fill(const CPreprocNode& n) { return static_cast<int32_t>(n.m_csc_param.fill_color); }
int32_t MeanMode(const CPreprocNode& n) { return n.m_param.mean_mode; }
int32_t NormMode(const CPreprocNode& n) { return n.m_param.norm_mode; }
int32_t DestType(const CPreprocNode& n) { return n.m_param.dest_data_type; }
int32_t ColorSpace(const CPreprocNode& n) { return n.m_colorSpace; }

const InitCase kInitCases[] = {
    {"bt601", {{"csc_mode", R"("bt601")"}}, "", CscMode, 1, {}},
    {"jpeg", {{"csc_mode", R"("jpeg")"}}, "", CscMode, 2, {}},
    {"default", {{"csc_mode", R"("default")"}}, "", CscMode, 0, {}},
    {"bt709", {{"csc_mode", R"("bt709")"}}, "", CscMode, 3, {}},
    {"BT601",
     {{"csc_mode", R"("BT601")"}},
     "",
     CscMode,
     0,
     {"unSupport CscParm BT601 \n", "ret == QVOP_NNX_SOK\n"}},
    {"billier", {{"resize_mode", R"("billier")"}}, "", ResizeMode, 0, {}},
    {"area", {{"resize_mode", R"("area")"}}, "", ResizeMode, 1, {}},
    {"nearest",
     {{"resize_mode", R"("nearest")"}},
     "",
     ResizeMode,
     0,
     {"unSupport ResizeMode nearest \n", "ret == QVOP_NNX_SOK\n"}},
    {"fill", {{"fill_color", "[255,128,0]"}}, "", Fill, 0x0080FF, {}},
    {"fill_masked", {{"fill_color", "[1,2,258]"}}, "", Fill, 0x020201, {}},
    {"mean_zeros", {{"mean", "[0,0,0]"}}, "", MeanMode, 0, {}},
    {"mean_equal", {{"mean", "[104,104,104]"}}, "", MeanMode, 1, {}},
    {"mean_per_channel", {{"mean", "[104,117,123]"}}, "", MeanMode, 2, {}},
    {"mean_one", {{"mean", "[0.5]"}}, "", MeanMode, 1, {}},
    {"mean_absent", {}, "", MeanMode, 0, {}},
    {"norm_255", {{"norm", "[0.00392157]"}}, "", NormMode, 1, {}},
    {"norm_128", {{"norm", "[0.0078125]"}}, "", NormMode, 2, {}},
    {"norm_ones", {{"norm", "[1,1,1]"}}, "", NormMode, 0, {}},
    {"norm_halves", {{"norm", "[0.5,0.5,0.5]"}}, "", NormMode, 3, {}},
    {"norm_per_channel", {{"norm", "[1,2,3]"}}, "", NormMode, 4, {}},
    {"norm_255_three", {{"norm", "[0.00392157,0.00392157,0.00392157]"}}, "", NormMode, 1, {}},
    {"fp16_top", {}, R"(,"top_data_type":["fp16"])", DestType, 4, {}},
    {"int8_top", {}, R"(,"top_data_type":["int8"])", DestType, 2, {}},
    {"no_top_type", {}, "", DestType, 2, {}},
    {"empty_space", {{"color_space", R"("")"}}, "", ColorSpace, 188, {}},
    {"nv12", {{"color_space", R"("nv12")"}}, "", ColorSpace, 12, {}},
    {"grey", {{"color_space", R"("gray")"}}, "", ColorSpace, 3, {}},
};

class PreprocInitTest : public PreprocNodeTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(PreprocInitTest, DefinitionValuesBecomeKernelParameters) {
  const InitCase& c = GetParam();
  PreDesc desc;
  for (const auto& entry : c.param) desc.Set(entry.first, entry.second);
  desc.common = c.common;
  CPreprocNode* node = Node(desc);
  const int ret = node->create();
  EXPECT_EQ(TakeMessages(), c.messages);
  if (!c.messages.empty()) {
    EXPECT_EQ(ret, -1);
    return;
  }
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(c.field(*node), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Preproc, PreprocInitTest, ::testing::ValuesIn(kInitCases),
                         [](const ::testing::TestParamInfo<InitCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(PreprocNodeTest, OneInputAndOneOutputOnly) {
  PreDesc desc;
  desc.bottoms = R"(["img","img2"])";
  CPreprocNode* node = Node(desc);
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{
                "preproc node(input:2 & output:1) only support one input & one output\n"});
  desc.bottoms = R"(["img"])";
  desc.tops = R"([])";
  node = Node(desc);
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{
                "preproc node(input:1 & output:0) only support one input & one output\n"});
  // Run does not reach for blobs the node does not have.
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{
                "preproc node(input:1 & output:0) only support one input & one output\n"});
}

// The parameter record points at the node's own values and its colour
// record; 261 hands out copies into the caller's buffers.
TEST_F(PreprocNodeTest, ParameterRecordAndItsCopy) {
  PreDesc desc;
  desc.Set("fixed_scale", "2")
      .Set("is_cvt_first", "1")
      .Set("fill_color", "[255,128,0]")
      .Set("csc_mode", R"("jpeg")")
      .Set("resize_mode", R"("area")")
      .Set("mean", "[104,117,123]")
      .Set("norm", "[0.5]");
  CPreprocNode* node = Created(desc);
  const CNNPreProcessParam& own = node->m_param;
  EXPECT_EQ(own.size, 128);
  EXPECT_EQ(own.mean, node->m_mean);
  EXPECT_EQ(own.normalize_value, node->m_norm);
  EXPECT_EQ(own.csc_param, &node->m_csc_param);
  EXPECT_EQ(own.fixed_scale, 2);

  ParamCopy out;
  CopyParam(node, &out);
  const CNNPreProcessParam& copy = out.param;
  EXPECT_EQ(out.CscWords(), (std::vector<int32_t>{128, 2, 1, 2, 0x0080FF, 1, 0, 0}));
  EXPECT_EQ(copy.size, 128);
  EXPECT_EQ(copy.mean_mode, 2);
  EXPECT_EQ(copy.norm_mode, 3);
  EXPECT_EQ(std::vector<float>(out.mean, out.mean + 3),
            (std::vector<float>{104.0f, 117.0f, 123.0f}));
  // One norm value: only that one is copied.
  EXPECT_EQ(std::vector<float>(out.norm, out.norm + 3), (std::vector<float>{0.5f, -1.0f, -1.0f}));
  EXPECT_EQ(copy.dest_data_type, 2);
  EXPECT_EQ(copy.fixed_scale, 0);  // not part of the copy

  // Caller records whose reserved fields are not zero get them cleared.
  float mean[3];
  float norm[3];
  qvivs_image_ext_param_t csc;
  CNNPreProcessParam dirty;
  std::memset(&dirty, 0x33, sizeof(dirty));
  dirty.mean = mean;
  dirty.normalize_value = norm;
  dirty.csc_param = &csc;
  ASSERT_EQ(node->control(NNX_NODE_PREPROC_GET_PARAM, &dirty), 0);
  EXPECT_EQ(dirty.reserved_ptr_slot, 0u);
  EXPECT_EQ(dirty.reserved1[0], 0);
}

TEST_F(PreprocNodeTest, ParameterCopyNeedsThreeBuffers) {
  CPreprocNode* node = Created();
  float mean[3];
  float norm[3];
  int32_t csc[32];
  struct Missing {
    bool mean, norm, csc;
    const char* message;
  };
  for (const Missing& m :
       {Missing{true, true, true, "CNNPreProcess Param mean can't be empty!!!\n"},
        Missing{false, true, true, "CNNPreProcess Param normalize_value can't be empty!!!\n"},
        Missing{false, false, true, "CNNPreProcess Param csc_param can't be empty!!!\n"}}) {
    CNNPreProcessParam param;
    std::memset(&param, 0, sizeof(param));
    param.mean = m.mean ? nullptr : mean;
    param.normalize_value = m.norm ? nullptr : norm;
    param.csc_param = m.csc ? nullptr : csc;
    EXPECT_EQ(node->control(NNX_NODE_PREPROC_GET_PARAM, &param), -1);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{m.message});
    EXPECT_EQ(param.size, 0);  // nothing written
  }
}

TEST_F(PreprocNodeTest, ArmRunDeviceAsksForTheArmUnit) {
  PreDesc desc;
  desc.common = R"(,"run_device":"arm")";
  CPreprocNode* node = Node(desc);
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_INFO);
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_run_device, 6);
  // The chip's handle has the unit.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"pre in Arm !!\n"});
  // A handle without it only warns.
  Platform(0);
  node = Node(desc);
  TakeMessages();
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"pre in Arm !!\n",
                                      "we need user arm algutils! but set failed!!!\n"}));
  desc.common = R"(,"run_device":"default")";
  node = Node(desc);
  TakeMessages();
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_run_device, 10);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

// Call statistics are switched on for the whole process: this test runs in
// an entry of its own with QVIVS_ALG_UTILS_RUN_STAT=1. An nv12 picture into
// an nv12 input goes to the scaler unit unless the node asks for the ARM one.
TEST_F(PreprocNodeTest, ArmRunDeviceRunsOnTheArmUnit) {
  if (std::getenv("QVIVS_ALG_UTILS_RUN_STAT") == nullptr) {
    GTEST_SKIP() << "QVIVS_ALG_UTILS_RUN_STAT not set";
  }
  for (const char* device : {"default", "arm"}) {
    Platform(39);
    PreDesc desc;
    desc.Set("color_space", R"("nv12")");
    desc.common = std::string(R"(,"run_device":")") + device + "\"";
    CPreprocNode* node = Created(desc);
    Output({1, 1, 9, 8}, QVOP_MATRIX_8U);
    Bind({Picture(8, 6, kNv12, [](int, int, int) -> uint8_t { return 7; })});
    log_->Clear();
    ASSERT_EQ(node->run(), 0);
    std::vector<std::string> calls;
    for (const std::string& line : log_->Lines()) {
      const size_t at = line.find("Preprocess called 1 times: ");
      if (at != std::string::npos) calls.push_back(line.substr(at));
    }
    const std::string unit = std::string(device) == "arm" ? "ARM=1, " : "SGM_DIVP=1, ";
    EXPECT_EQ(calls, std::vector<std::string>{"Preprocess called 1 times: " + unit + "\n"})
        << device;
  }
}

// ---- A run -----------------------------------------------------------------

TEST_F(PreprocNodeTest, PicturesBecomeTheNetworkInput) {
  PreDesc desc;
  desc.Set("mean", "[104,117,123]").Set("norm", "[1,1,1]");
  CPreprocNode* node = Created(desc, 2);
  qvop_matrix_t out = Output({2, 3, 6, 8}, QVOP_MATRIX_32F);
  Bind({Rgb(8, 6, 200, 100, 50), Rgb(16, 12, 10, 20, 30)});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  EXPECT_EQ(node->m_param.dest_data_type, CNN_PREPROCESS_DEST_FLOAT32);
  EXPECT_EQ(node->m_ctrl.dst_cs, QVOP_IVS_COLORSPACE_RGBP);
  EXPECT_EQ(node->m_ctrl.dst_rect_flag, 0u);
  EXPECT_EQ(node->m_ctrl.disable_roi, 0u);
  EXPECT_EQ(node->m_ctrl.dst_matrix_num, 0u);
  EXPECT_EQ(Range(out), std::make_pair(0, 2));
  // Whole pictures as sources.
  ASSERT_EQ(node->m_rects.size(), 2u);
  EXPECT_EQ(node->m_rects[1].lr.x, 15);
  EXPECT_EQ(node->m_rects[1].lr.y, 11);
  const std::vector<float> values = Floats(out, 2 * 3 * 48);
  for (int c = 0; c < 3; ++c) {
    const float first[3] = {96.0f, -17.0f, -73.0f};
    const float second[3] = {-94.0f, -97.0f, -93.0f};
    EXPECT_EQ(values[static_cast<size_t>(c * 48 + 17)], first[c]) << c;
    EXPECT_EQ(values[static_cast<size_t>(144 + c * 48 + 47)], second[c]) << c;
  }
  // The table holds the network batch of picture handles.
  EXPECT_EQ(node->m_initialised, 1);
  ASSERT_NE(node->m_pInput, nullptr);
  EXPECT_EQ(node->m_pInput[0], images_[0]);
  EXPECT_EQ(node->m_pInput[1], images_[1]);
}

TEST_F(PreprocNodeTest, AnInPlaceNodeDoesNothing) {
  PreDesc desc;
  desc.tops = R"(["img"])";
  CPreprocNode* node = Created(desc);
  EXPECT_EQ(node->m_bypass, 1);
  EXPECT_EQ(node->run(), 0);
  EXPECT_EQ(node->m_initialised, 0);
  EXPECT_EQ(node->m_pInput, nullptr);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(PreprocNodeTest, ARegionOfInterestIsTheCrop) {
  CPreprocNode* node = Created();
  qvop_matrix_t out = Output({1, 3, 6, 8}, QVOP_MATRIX_8U);
  // Left half 10, right half 90.
  qvop_image_t picture =
      Picture(8, 6, kRgb, [](int, int, int byte) -> uint8_t { return byte < 12 ? 10 : 90; });
  const qvivs_rect_t roi = {{4, 0}, {7, 5}};
  ASSERT_EQ(QVOP_Image_SetROI(picture, &roi), 0);
  Bind({picture});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->m_ctrl.disable_roi, 1u);
  ASSERT_EQ(node->m_rects.size(), 1u);
  EXPECT_EQ(node->m_rects[0].ul.x, 4);
  EXPECT_EQ(node->m_rects[0].lr.x, 7);
  EXPECT_EQ(Bytes(out, 3 * 48), std::vector<uint8_t>(3 * 48, 90));
}

TEST_F(PreprocNodeTest, OneDestinationRectangleServesEveryPicture) {
  CPreprocNode* node = Created(PreDesc(), 2);
  qvop_matrix_t out = Output({2, 3, 6, 8}, QVOP_MATRIX_8U);
  Bind({Rgb(8, 6, 200, 100, 50), Rgb(8, 6, 7, 8, 9)});
  const QVOP_Rect_t rect = {{2, 1}, {5, 4}};
  PreprocDstRoi roi;
  std::memset(&roi, 0, sizeof(roi));
  roi.rects = &rect;
  roi.num = 1;
  roi.fill_flag = 1;
  ASSERT_EQ(node->control(NNX_NODE_PREPROC_SET_DST_ROI, &roi), 0);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  EXPECT_EQ(node->m_ctrl.dst_rect_flag, 2u);
  EXPECT_EQ(node->m_ctrl.dst_fill_flag, 1u);
  ASSERT_EQ(node->m_rects.size(), 4u);
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(node->m_rects[i].ul.x, 2) << i;
    EXPECT_EQ(node->m_rects[i].lr.y, 4) << i;
  }
  // Each picture lands in the rectangle; the fill (black) around it.
  const std::vector<uint8_t> bytes = Bytes(out, 2 * 3 * 48);
  EXPECT_EQ(bytes[static_cast<size_t>(1 * 8 + 2)], 200);
  EXPECT_EQ(bytes[static_cast<size_t>(144 + 2 * 48 + 4 * 8 + 5)], 9);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[static_cast<size_t>(144 + 5 * 8 + 7)], 0);

  // Without the record the next run fills the whole input again.
  roi.rects = nullptr;
  ASSERT_EQ(node->control(NNX_NODE_PREPROC_SET_DST_ROI, &roi), 0);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->m_ctrl.dst_rect_flag, 0u);
  EXPECT_EQ(node->m_ctrl.dst_fill_flag, 0u);
  EXPECT_EQ(Bytes(out, 1)[0], 200);
}

struct DstRoiCase {
  const char* label;
  std::vector<QVOP_Rect_t> rects;
  int num;
  std::vector<std::string> messages;
};

void PrintTo(const DstRoiCase& c, std::ostream* os) { *os << c.label; }

const std::string kCnnPreFailed = "PreprocLayer CNNPreProcess Failed!!!\n";

class PreprocDstRoiTest : public PreprocNodeTest,
                          public ::testing::WithParamInterface<DstRoiCase> {};

// Four pictures, a network batch of 4 and an 8 x 6 input.
TEST_P(PreprocDstRoiTest, RectanglesAreCheckedBeforeTheKernel) {
  const DstRoiCase& c = GetParam();
  CPreprocNode* node = Created(PreDesc(), 4);
  qvop_matrix_t out = Output({4, 3, 6, 8}, QVOP_MATRIX_8U);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(out, 0, 0, 1), 0);
  Bind({Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 1, 2, 3)});
  PreprocDstRoi roi;
  std::memset(&roi, 0, sizeof(roi));
  roi.rects = c.rects.data();
  roi.num = c.num;
  ASSERT_EQ(node->control(NNX_NODE_PREPROC_SET_DST_ROI, &roi), 0);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), c.messages);
  EXPECT_EQ(Range(out), std::make_pair(0, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Preproc, PreprocDstRoiTest,
    ::testing::Values(
        DstRoiCase{"three_for_four",
                   std::vector<QVOP_Rect_t>(3, QVOP_Rect_t{{0, 0}, {3, 3}}),
                   3,
                   {"input dst_roi_num[3] is not 0 or 1, must be greater thane or equal current "
                    "batch[4]\n",
                    kCnnPreFailed}},
        DstRoiCase{"above_the_batch",
                   std::vector<QVOP_Rect_t>(5, QVOP_Rect_t{{0, 0}, {3, 3}}),
                   5,
                   {"input dst_roi_num[5] must be equal inputNum[4], and greater than or equal "
                    "to 0\n",
                    kCnnPreFailed}},
        DstRoiCase{"negative",
                   {QVOP_Rect_t{{0, 0}, {3, 3}}},
                   -1,
                   {"input dst_roi_num[-1] must be equal inputNum[4], and greater than or equal "
                    "to 0\n",
                    kCnnPreFailed}},
        DstRoiCase{"reaching_the_width",
                   {QVOP_Rect_t{{0, 0}, {3, 3}}, QVOP_Rect_t{{0, 0}, {3, 3}},
                    QVOP_Rect_t{{1, 2}, {8, 5}}, QVOP_Rect_t{{0, 0}, {3, 3}}},
                   4,
                   {"2 dst roi[1 2 8 5] not in dst width height[8 6]\n", kCnnPreFailed}},
        DstRoiCase{"reaching_the_height",
                   {QVOP_Rect_t{{0, 0}, {3, 6}}},
                   1,
                   {"0 dst roi[0 0 3 6] not in dst width height[8 6]\n", kCnnPreFailed}},
        DstRoiCase{"upside_down",
                   {QVOP_Rect_t{{4, 0}, {3, 3}}},
                   1,
                   {"0 dst roi[4 0 3 3] not in dst width height[8 6]\n", kCnnPreFailed}}),
    [](const ::testing::TestParamInfo<DstRoiCase>& info) { return std::string(info.param.label); });

TEST_F(PreprocNodeTest, RunRefusals) {
  CPreprocNode* node = Created(PreDesc(), 2);
  qvop_matrix_t out = Output({2, 3, 6, 8}, QVOP_MATRIX_8U);
  // No pictures bound.
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"m_images is empty, please call set_image first\n",
                                      "((s32Ret) == (0))\n", "imageNum > 0\n"}));
  // The blob's matrix says 2 items, the pictures are 3.
  qvop_matrix_t counted = Output({2, 4}, QVOP_MATRIX_32F, "");
  ASSERT_EQ(workspace_->set_buffer_matrix("img", "reader", counted), 0);
  Bind({Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 1, 2, 3)});
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"imageNum == num\n"});
  EXPECT_EQ(Range(out), std::make_pair(0, 2));
}

// A kernel failure leaves the active length where it was.
TEST_F(PreprocNodeTest, AreaResizingIsRefusedByTheKernel) {
  CPreprocNode* node = Created(PreDesc().Set("resize_mode", R"("area")"));
  qvop_matrix_t out = Output({1, 3, 6, 8}, QVOP_MATRIX_8U);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(out, 0, 0, 0), 0);
  Bind({Rgb(8, 6, 1, 2, 3)});
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{kCnnPreFailed});
  EXPECT_EQ(Range(out), std::make_pair(0, 0));
}

// More pictures than the table has entries: the output would take them,
// the table would overrun.
TEST_F(PreprocNodeTest, PicturesBeyondThePictureTableFailTheRun) {
  CPreprocNode* node = Created(PreDesc(), 2);
  Output({4, 3, 6, 8}, QVOP_MATRIX_8U);
  Bind({Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 1, 2, 3)});
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"picture count 3 is above the 2 entries (batch 2 x depth 1) "
                                     "of the picture table\n"});
  // A depth set after the first run does not grow the table.
  qvop_image_t* table = node->m_pInput;
  int32_t depth = 2;
  ASSERT_EQ(node->control(NODE_CMD_PREPROC_SET_DEPTH, &depth), 0);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(node->m_pInput, table);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"picture count 3 is above the 2 entries (batch 2 x depth 2) "
                                     "of the picture table\n"});
}

TEST_F(PreprocNodeTest, ADepthOfFiveDimensionsCountsPicturesPerItem) {
  CPreprocNode* node = Node(PreDesc(), 2);
  int32_t depth = 2;
  ASSERT_EQ(node->control(NODE_CMD_PREPROC_SET_DEPTH, &depth), 0);
  ASSERT_EQ(node->create(), 0);
  qvop_matrix_t out = Output({2, 3, 2, 6, 8}, QVOP_MATRIX_8U);
  Bind({Rgb(8, 6, 1, 2, 3), Rgb(8, 6, 4, 5, 6), Rgb(8, 6, 7, 8, 9), Rgb(8, 6, 10, 11, 12)});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  EXPECT_EQ(Range(out), std::make_pair(0, 2));
  // Picture 3 is item 1, depth slice 1: its blue plane.
  const std::vector<uint8_t> bytes = Bytes(out, 2 * 3 * 2 * 48);
  EXPECT_EQ(bytes[static_cast<size_t>(288 + 2 * 96 + 48)], 12);
  EXPECT_EQ(node->m_host_mem_size, 4 * sizeof(qvop_image_t));
}

// ---- The output matrix against the network input -------------------------

struct OutputCase {
  const char* label;
  int platform;
  const char* engine;  // null: none set
  const char* space;
  std::vector<int> sizes;
  int type;
  int depth;
  int pictures;
  int picture_cs;
  std::vector<std::string> messages;  // empty: the run succeeds
  int32_t color_space;                // after the run
  int32_t dest_data_type;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::string> WrongSize(int cs, int w, int h) {
  char first[256];
  std::snprintf(first, sizeof(first),
                "m_colorSpace:%d  m_resize_width:640(json) != new_w:%d(prototxt)   or   "
                "m_resize_height(json):320 != new_h:%d(prototxt)\n",
                cs, w, h);
  return {first, " [new_w new_h] please check prototxt input layer w and h\n",
          " [m_resize_width m_resize_height] please check model json Preproc node resize_width "
          "and resize_height\n",
          "s32Ret == 0\n"};
}

class PreprocOutputTest : public PreprocNodeTest,
                          public ::testing::WithParamInterface<OutputCase> {};

// A 640 x 320 network input; pictures of that size.
TEST_P(PreprocOutputTest, TheOutputMatrixMustFitTheNetworkInput) {
  const OutputCase& c = GetParam();
  Platform(c.platform);
  PreDesc desc;
  desc.Set("color_space", std::string("\"") + c.space + "\"")
      .Set("resize_width", "640")
      .Set("resize_height", "320");
  CPreprocNode* node = Node(desc, 2);
  if (c.engine != nullptr) {
    char name[64] = {0};
    std::snprintf(name, sizeof(name), "%s", c.engine);
    ASSERT_EQ(node->control(NODE_CMD_PREPROC_SET_ENGINE_NAME, name), 0);
  }
  int32_t depth = c.depth;
  ASSERT_EQ(node->control(NODE_CMD_PREPROC_SET_DEPTH, &depth), 0);
  ASSERT_EQ(node->create(), 0);
  TakeMessages();
  Output(c.sizes, c.type);
  std::vector<qvop_image_t> pictures;
  for (int i = 0; i < c.pictures; ++i) {
    pictures.push_back(Picture(640, 320, c.picture_cs,
                               [](int p, int, int) -> uint8_t { return p == 0 ? 90 : 128; }));
  }
  Bind(pictures);
  const int ret = node->run();
  EXPECT_EQ(TakeMessages(), c.messages);
  EXPECT_EQ(ret, c.messages.empty() ? 0 : -1);
  EXPECT_EQ(node->m_colorSpace, c.color_space);
  EXPECT_EQ(node->m_param.dest_data_type, c.dest_data_type);
}

INSTANTIATE_TEST_SUITE_P(Preproc, PreprocOutputTest,
                         ::testing::Values(OutputCase{"nv12_counts_two_thirds",
                                                      39,
                                                      nullptr,
                                                      "nv12",
                                                      {1, 1, 480, 640},
                                                      QVOP_MATRIX_8U,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {},
                                                      12,
                                                      2},
                                           OutputCase{"nv12_whole_height",
                                                      39,
                                                      nullptr,
                                                      "nv12",
                                                      {1, 1, 320, 640},
                                                      QVOP_MATRIX_8U,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      WrongSize(12, 640, 213),
                                                      12,
                                                      2},
                                           OutputCase{"rgbp_wrong_width",
                                                      39,
                                                      nullptr,
                                                      "rgbp",
                                                      {1, 3, 320, 600},
                                                      QVOP_MATRIX_32F,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      WrongSize(16, 600, 320),
                                                      16,
                                                      1},
                                           OutputCase{"five_d_depth",
                                                      39,
                                                      nullptr,
                                                      "rgbp",
                                                      {1, 3, 2, 320, 640},
                                                      QVOP_MATRIX_32F,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {"((d) == (m_depth))\n", "s32Ret == 0\n"},
                                                      16,
                                                      2},
                                           OutputCase{"above_the_batch",
                                                      39,
                                                      nullptr,
                                                      "rgbp",
                                                      {1, 3, 320, 640},
                                                      QVOP_MATRIX_8U,
                                                      1,
                                                      2,
                                                      kNv12,
                                                      {"((num) <= (batch * d))\n", "s32Ret == 0\n"},
                                                      16,
                                                      2},
                                           OutputCase{"q12",
                                                      39,
                                                      nullptr,
                                                      "rgbp",
                                                      {1, 3, 320, 640},
                                                      QVOP_MATRIX_32S_Q12,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {},
                                                      16,
                                                      3},
                                           OutputCase{"int16_on_46",
                                                      46,
                                                      nullptr,
                                                      "rgbp",
                                                      {1, 3, 320, 640},
                                                      QVOP_MATRIX_16S,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {},
                                                      16,
                                                      255},
                                           OutputCase{"int16_on_39",
                                                      39,
                                                      nullptr,
                                                      "rgbp",
                                                      {1, 3, 320, 640},
                                                      QVOP_MATRIX_16S,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {kCnnPreFailed},
                                                      16,
                                                      2},
                                           OutputCase{"nnie_bgr_planar",
                                                      39,
                                                      "nnie",
                                                      "rgbp",
                                                      {1, 3, 320, 640},
                                                      QVOP_MATRIX_32F,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {},
                                                      18,
                                                      1},
                                           OutputCase{"other_engine_rgb_planar",
                                                      39,
                                                      "vedezu",
                                                      "rgbp",
                                                      {1, 3, 320, 640},
                                                      QVOP_MATRIX_32F,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {},
                                                      16,
                                                      1},
                                           OutputCase{"platform_32_nv21",
                                                      32,
                                                      nullptr,
                                                      "rgbp",
                                                      {1, 1, 480, 640},
                                                      QVOP_MATRIX_8U,
                                                      1,
                                                      1,
                                                      QVOP_IVS_COLORSPACE_YUV420SP_VU,
                                                      {},
                                                      15,
                                                      2},
                                           OutputCase{"platform_37_nv12",
                                                      37,
                                                      nullptr,
                                                      "bgr",
                                                      {1, 1, 480, 640},
                                                      QVOP_MATRIX_8U,
                                                      1,
                                                      1,
                                                      kNv12,
                                                      {},
                                                      12,
                                                      2},
                                           OutputCase{"platform_32_keeps_grey",
                                                      32,
                                                      nullptr,
                                                      "gray",
                                                      {1, 1, 320, 640},
                                                      QVOP_MATRIX_8U,
                                                      1,
                                                      1,
                                                      kGrey,
                                                      {},
                                                      3,
                                                      2}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           return std::string(info.param.label);
                         });

// The platform keeps chroma apart: the output is the luma matrix and its
// secondary matrix takes the interleaved chroma.
TEST_F(PreprocNodeTest, SeparateChromaGoesToTheSecondaryMatrix) {
  for (const int platform : {11, 58, 88}) {
    Platform(platform);
    CPreprocNode* node = Created(PreDesc().Set("color_space", R"("nv12")"));
    qvop_matrix_t luma = Output({1, 1, 6, 8}, QVOP_MATRIX_8U);
    Bind({Picture(8, 6, kNv12, [](int p, int, int b) -> uint8_t {
      return p == 0 ? 50 : (b % 2 == 0 ? 100 : 200);
    })});
    // Without the secondary matrix there is nowhere for the chroma to go.
    EXPECT_EQ(node->run(), -1);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"((s32Ret) == (0))\n"});
    qvop_matrix_t chroma = Output({1, 1, 3, 8}, QVOP_MATRIX_8U, "");
    ASSERT_EQ(workspace_->set_buffer_secondary_matrix("data", "engine", chroma), 0);
    ASSERT_EQ(node->run(), 0) << platform;
    EXPECT_EQ(node->m_ctrl.dst_matrix_num, 2u);
    EXPECT_EQ(Bytes(luma, 48), std::vector<uint8_t>(48, 50));
    const std::vector<uint8_t> uv = Bytes(chroma, 24);
    EXPECT_EQ(uv[0], 100);
    EXPECT_EQ(uv[23], 200);
  }
  // Elsewhere one matrix holds both.
  Platform(39);
  CPreprocNode* node = Created(PreDesc().Set("color_space", R"("nv12")"));
  qvop_matrix_t both = Output({1, 1, 9, 8}, QVOP_MATRIX_8U);
  Bind({Picture(8, 6, kNv12, [](int p, int, int) -> uint8_t { return p == 0 ? 50 : 100; })});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->m_ctrl.dst_matrix_num, 0u);
  const std::vector<uint8_t> bytes = Bytes(both, 72);
  EXPECT_EQ(bytes[47], 50);
  EXPECT_EQ(bytes[48], 100);
}

// A grey network input whose tensor keeps room for chroma rows is filled as
// the 4:2:0 picture it holds, by the chip's scaler path and by the plain
// kernel alike: the picture in the luma rows at full scale, neutral chroma.
TEST_F(PreprocNodeTest, GreyInputFillsTheLumaRowsOnEveryUnit) {
  for (const char* unit : {"", "C"}) {
    Platform(39);
    if (*unit != '\0') {
      ASSERT_EQ(QVIVS_ALG_Utils_SetAccUnit(workspace_->m_alg_utils, "Preprocess", unit), 0);
    }
    CPreprocNode* node = Created(PreDesc().Set("color_space", R"("gray")"));
    qvop_matrix_t out = Output({1, 1, 9, 8}, QVOP_MATRIX_8U);
    // Rows r of the picture hold 10 * r.
    Bind({Picture(8, 6, kGrey, [](int, int r, int) -> uint8_t { return 10 * r; })});
    ASSERT_EQ(node->run(), 0) << unit;
    EXPECT_EQ(TakeMessages(), std::vector<std::string>());
    EXPECT_EQ(node->m_ctrl.dst_cs, QVOP_IVS_COLORSPACE_YUV420SP);
    const std::vector<uint8_t> bytes = Bytes(out, 72);
    for (int r = 0; r < 6; ++r) EXPECT_EQ(bytes[static_cast<size_t>(r * 8 + 3)], 10 * r) << unit;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 48, bytes.end()), std::vector<uint8_t>(24, 128))
        << unit;
    EXPECT_EQ(Range(out), std::make_pair(0, 1));
  }
  // Without the chroma rows a grey input stays grey (on the plain unit: the
  // scaler path takes every luma destination for a 4:2:0 one).
  Platform(32);
  ASSERT_EQ(QVIVS_ALG_Utils_SetAccUnit(workspace_->m_alg_utils, "Preprocess", "C"), 0);
  CPreprocNode* node = Created(PreDesc().Set("color_space", R"("gray")"));
  qvop_matrix_t out = Output({1, 1, 6, 8}, QVOP_MATRIX_8U);
  Bind({Picture(8, 6, kGrey, [](int, int r, int) -> uint8_t { return 10 * r; })});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->m_ctrl.dst_cs, QVOP_IVS_COLORSPACE_Y);
  EXPECT_EQ(Bytes(out, 48)[47], 50);
}

// ---- Forward records -------------------------------------------------------

TEST_F(PreprocNodeTest, ForwardRecordsTellTheirTargetsAfterEveryRun) {
  CPreprocNode* node = Created(PreDesc().Set("fixed_scale", "1"), 2);
  Output({2, 3, 6, 8}, QVOP_MATRIX_8U);
  Bind({Rgb(8, 6, 1, 2, 3), Rgb(4, 4, 1, 2, 3)});
  RecordingNode yolo(defs_.back().get(), &graph_, ctx_, workspace_.get());
  RecordingNode other(defs_.back().get(), &graph_, ctx_, workspace_.get());
  LinkRecord link{0, &yolo};
  ASSERT_EQ(node->control(NODE_CMD_ADD_FORWARD, &link), 0);
  link = LinkRecord{NNX_NODE_RECREATE_BOTTOM, &other};
  ASSERT_EQ(node->control(NODE_CMD_ADD_FORWARD, &link), 0);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(node->run(), 0);
    ASSERT_EQ(yolo.records.size(), static_cast<size_t>(round));
    const RectifyParams& sent = yolo.records.back();
    EXPECT_EQ(yolo.commands.back(), 0u);
    EXPECT_EQ(sent.imgNum, 2);
    EXPECT_EQ(sent.fix_mode, 1);
    EXPECT_EQ(sent.pImage, node->m_pInput);
    // The kernel's alignment of an RGB source under fixed scaling.
    EXPECT_EQ(sent.correct_align_size, 1);
    EXPECT_EQ(sent.correct_align_size_slot >> 32, 0u);
    EXPECT_EQ(std::vector<uint32_t>(sent.reserved, sent.reserved + 10),
              std::vector<uint32_t>(10, 0));
  }
  // Records with another command word are never sent.
  EXPECT_TRUE(other.records.empty());
  // A failing target fails the run.
  yolo.result = -5;
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"QVOP_NNX_SOK == s32Ret\n"});
  // A record without a target is refused.
  link = LinkRecord{0, nullptr};
  EXPECT_EQ(node->control(NODE_CMD_ADD_FORWARD, &link), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"(NULL != (link.node))\n"});
  EXPECT_EQ(node->m_forwards.size(), 2u);
}

// ---- Controls ----------------------------------------------------------------

struct ControlCase {
  const char* label;
  uint32_t cmd;
  int ret;
  std::vector<uint8_t> out;  // the record's first bytes afterwards
  std::vector<std::string> messages;
  std::string stdout_text;
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.label; }

std::vector<uint8_t> Le32(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> bytes;
  for (int32_t w : words) {
    for (int k = 0; k < 4; ++k)
      bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * k)));
  }
  return bytes;
}

class PreprocControlTest : public PreprocNodeTest,
                           public ::testing::WithParamInterface<ControlCase> {};

// A created node with a 300 x 200 nv12 input, fixed scale 7.
TEST_P(PreprocControlTest, Commands) {
  const ControlCase& c = GetParam();
  CPreprocNode* node = Created(PreDesc()
                                   .Set("color_space", R"("nv12")")
                                   .Set("fixed_scale", "7")
                                   .Set("resize_width", "300")
                                   .Set("resize_height", "200"));
  uint8_t record[192];
  std::memset(record, 0xAB, sizeof(record));
  testing::internal::CaptureStdout();
  const int ret = node->control(c.cmd, record);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdout_text);
  EXPECT_EQ(ret, c.ret);
  EXPECT_EQ(std::vector<uint8_t>(record, record + c.out.size()), c.out);
  EXPECT_EQ(TakeMessages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Preproc, PreprocControlTest,
    ::testing::Values(
        ControlCase{"resize", 256, 0, {44, 1, 200, 0, 0xAB}, {}, ""},
        ControlCase{"colour_space", 257, 0, Le32({2}), {}, ""},
        ControlCase{"scale_out_of_range", 258, 0, Le32({4}), {}, "ERROR: invalid scale 7.\n"},
        ControlCase{"unknown", 0x108, -1, {0xAB}, {"unsupport cmd : 0x108\n"}, ""},
        ControlCase{"unknown_high", 0xFFFF1006u, -1, {0xAB}, {"unsupport cmd : 0xffff1006\n"}, ""},
        ControlCase{"memory", NNX_NODE_GET_MEM_INFO, 0, Le32({0, 0, 0, 0}), {}, ""}),
    [](const ::testing::TestParamInfo<ControlCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(PreprocNodeTest, ControlNeedsARecord) {
  CPreprocNode* node = Created();
  for (uint32_t cmd : {256u, 259u, 262u, 519u, 0xF0000000u, NNX_NODE_GET_MEM_INFO, 0x999u}) {
    EXPECT_EQ(node->control(cmd, nullptr), -1) << cmd;
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"(NULL != (param))\n"}) << cmd;
  }
}

TEST_F(PreprocNodeTest, ColourSpaceQueries) {
  // Unset: the code without an image colour space.
  CPreprocNode* node = Created(PreDesc().Set("color_space", R"("")"));
  int32_t cs = -1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(node->control(NNX_NODE_PREPROC_GET_CS, &cs), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: invalid color space 188.\n");
  EXPECT_EQ(cs, 8);
  // 260: the first top name, at most 127 characters, then the colour space.
  PreDesc desc;
  const std::string long_name(140, 'n');
  desc.tops = "[\"" + long_name + "\"]";
  desc.Set("color_space", R"("bgrp")");
  node = Created(desc);
  uint8_t record[192];
  std::memset(record, 0xAB, sizeof(record));
  ASSERT_EQ(node->control(NODE_CMD_PREPROC_GET_OUTPUT_CS, record), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record)), long_name.substr(0, 127));
  int32_t answered = 0;
  std::memcpy(&answered, record + 128, sizeof(answered));
  EXPECT_EQ(answered, QVOP_IVS_COLORSPACE_BGRP);
  EXPECT_EQ(record[132], 0xAB);
  ASSERT_EQ(node->control(NNX_NODE_PREPROC_GET_CS, &cs), 0);
  EXPECT_EQ(cs, QVOP_IVS_COLORSPACE_BGRP);
  // Scale modes 0 to 3 are answered as they are.
  node = Created(PreDesc().Set("fixed_scale", "2"));
  ASSERT_EQ(node->control(NODE_CMD_PREPROC_GET_FIX_SCALE, &cs), 0);
  EXPECT_EQ(cs, 2);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

// ---- Region alignment --------------------------------------------------------

struct AlignCase {
  const char* label;
  int picture_cs;
  const char* network_cs;
  int mode;
  QVOP_Rect_t in;
  QVOP_Rect_t out;
  std::vector<std::string> messages;  // non-empty: refused
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.label; }

class PreprocAlignTest : public PreprocNodeTest, public ::testing::WithParamInterface<AlignCase> {};

// One 101 x 101 picture (picture colour codes).
TEST_P(PreprocAlignTest, CornersMoveOntoTheChromaGrid) {
  const AlignCase& c = GetParam();
  CPreprocNode* node =
      Created(PreDesc().Set("color_space", std::string("\"") + c.network_cs + "\""));
  qvop_image_t picture = Wrapped(101, 101, c.picture_cs);
  QVOP_Rect_t out = {{-9, -9}, {-9, -9}};
  PreprocAlignParam aligns;
  std::memset(&aligns, 0, sizeof(aligns));
  aligns.num = 1;
  aligns.mode = c.mode;
  aligns.image = &picture;
  aligns.pRectIn = &c.in;
  aligns.pRectOut = &out;
  const int ret = node->control(NNX_NODE_PREPROC_ALIGN_RECT, &aligns);
  EXPECT_EQ(TakeMessages(), c.messages);
  EXPECT_EQ(ret, c.messages.empty() ? 0 : -1);
  EXPECT_EQ(std::vector<int32_t>({out.ul.x, out.ul.y, out.lr.x, out.lr.y}),
            std::vector<int32_t>({c.out.ul.x, c.out.ul.y, c.out.lr.x, c.out.lr.y}));
}

constexpr QVOP_Rect_t kRect = {{3, 3}, {50, 50}};
constexpr QVOP_Rect_t kUntouched = {{-9, -9}, {-9, -9}};

INSTANTIATE_TEST_SUITE_P(
    Preproc, PreprocAlignTest,
    ::testing::Values(
        AlignCase{"mode0", QVIVS_COLORSPACE_NV12, "rgbp", 0, kRect, {{2, 2}, {49, 49}}, {}},
        AlignCase{"mode1", QVIVS_COLORSPACE_NV12, "rgbp", 1, kRect, {{4, 4}, {51, 51}}, {}},
        AlignCase{"mode2", QVIVS_COLORSPACE_NV12, "rgbp", 2, kRect, {{4, 4}, {49, 49}}, {}},
        AlignCase{"mode3", QVIVS_COLORSPACE_NV12, "rgbp", 3, kRect, {{2, 2}, {51, 51}}, {}},
        AlignCase{"edge_limited",
                  QVIVS_COLORSPACE_NV12,
                  "rgbp",
                  1,
                  {{0, 0}, {100, 99}},
                  {{0, 0}, {99, 99}},
                  {}},
        AlignCase{"i420", QVIVS_COLORSPACE_I420, "rgbp", 1, kRect, {{4, 4}, {51, 51}}, {}},
        AlignCase{"nv21", QVIVS_COLORSPACE_NV21, "rgbp", 0, kRect, {{2, 2}, {49, 49}}, {}},
        AlignCase{"mode4",
                  QVIVS_COLORSPACE_NV12,
                  "rgbp",
                  4,
                  kRect,
                  kUntouched,
                  {"Invalid align mode:4\n", "((ret) == (0x0))\n"}},
        AlignCase{"grey_picture", QVIVS_COLORSPACE_GRAY, "rgbp", 4, kRect, kRect, {}},
        AlignCase{"rgb_picture", QVIVS_COLORSPACE_RGB24, "rgbp", 1, kRect, kRect, {}},
        AlignCase{"grey_network_input", QVIVS_COLORSPACE_NV12, "gray", 1, kRect, kRect, {}},
        AlignCase{
            "outside",
            QVIVS_COLORSPACE_NV12,
            "rgbp",
            1,
            {{3, 3}, {101, 50}},
            kUntouched,
            {"Invalid rect[ul(3,3), lr(101,50)] with image wxh(101_101)\n", "((ret) == (0x0))\n"}},
        AlignCase{
            "empty",
            QVIVS_COLORSPACE_NV12,
            "rgbp",
            1,
            {{3, 3}, {3, 50}},
            kUntouched,
            {"Invalid rect[ul(3,3), lr(3,50)] with image wxh(101_101)\n", "((ret) == (0x0))\n"}},
        AlignCase{
            "negative",
            QVIVS_COLORSPACE_GRAY,
            "rgbp",
            1,
            {{-1, 3}, {30, 50}},
            kUntouched,
            {"Invalid rect[ul(-1,3), lr(30,50)] with image wxh(101_101)\n", "((ret) == (0x0))\n"}}),
    [](const ::testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.label); });

TEST_F(PreprocNodeTest, AlignmentRecordRefusals) {
  CPreprocNode* node = Created();
  qvop_image_t picture = Rgb(8, 8, 0, 0, 0);
  QVOP_Rect_t rect = {{0, 0}, {3, 3}};
  PreprocAlignParam full;
  std::memset(&full, 0, sizeof(full));
  full.num = 1;
  full.image = &picture;
  full.pRectIn = &rect;
  full.pRectOut = &rect;
  struct Refusal {
    std::function<void(PreprocAlignParam&)> spoil;
    const char* message;
  };
  for (const Refusal& r : std::vector<Refusal>{
           {[](PreprocAlignParam& a) { a.image = nullptr; }, "(NULL != (pAligns->image))\n"},
           {[](PreprocAlignParam& a) { a.pRectIn = nullptr; }, "(NULL != (pAligns->pRectIn))\n"},
           {[](PreprocAlignParam& a) { a.pRectOut = nullptr; }, "(NULL != (pAligns->pRectOut))\n"},
           {[](PreprocAlignParam& a) { a.num = 0; }, "((pAligns->num) > (0))\n"}}) {
    PreprocAlignParam aligns = full;
    r.spoil(aligns);
    EXPECT_EQ(node->control(NNX_NODE_PREPROC_ALIGN_RECT, &aligns), -1);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{r.message});
  }
  // Every rectangle is aligned; the first bad one stops the command.
  qvop_image_t pictures[3] = {Wrapped(101, 101, QVIVS_COLORSPACE_NV12), picture, picture};
  QVOP_Rect_t in[3] = {kRect, {{1, 1}, {5, 5}}, {{1, 1}, {9, 5}}};
  QVOP_Rect_t out[3] = {kUntouched, kUntouched, kUntouched};
  PreprocAlignParam three = full;
  three.num = 3;
  three.mode = 1;
  three.image = pictures;
  three.pRectIn = in;
  three.pRectOut = out;
  EXPECT_EQ(node->control(NNX_NODE_PREPROC_ALIGN_RECT, &three), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Invalid rect[ul(1,1), lr(9,5)] with image wxh(8_8)\n",
                                      "((ret) == (0x0))\n"}));
  EXPECT_EQ(out[0].lr.x, 51);
  EXPECT_EQ(out[1].lr.x, 5);
  EXPECT_EQ(out[2].lr.x, -9);
  // In place.
  three.num = 1;
  three.pRectOut = in;
  ASSERT_EQ(node->control(NNX_NODE_PREPROC_ALIGN_RECT, &three), 0);
  EXPECT_EQ(in[0].ul.x, 4);
  EXPECT_EQ(in[0].lr.x, 51);
}

// ---- Lifecycle -----------------------------------------------------------------

TEST_F(PreprocNodeTest, DestroyFreesThePictureTableAndARunBuildsItAgain) {
  CPreprocNode* node = Created(PreDesc(), 4);
  Output({4, 3, 6, 8}, QVOP_MATRIX_8U);
  Bind({Rgb(8, 6, 1, 2, 3)});
  ASSERT_EQ(node->run(), 0);
  NodeMemInfo info;
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, &info), 0);
  EXPECT_EQ(info.host_bytes(), 4 * sizeof(qvop_image_t));
  EXPECT_EQ(info.dev_bytes(), 0u);
  // Later runs reuse the table.
  qvop_image_t* table = node->m_pInput;
  const uint64_t after_first = nnx_test::MemInUse().bytes;
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(node->m_pInput, table);
  EXPECT_EQ(nnx_test::MemInUse().bytes, after_first);

  ASSERT_EQ(node->destroy(), 0);
  EXPECT_EQ(node->m_pInput, nullptr);
  EXPECT_EQ(node->m_initialised, 0);
  EXPECT_GE(after_first - nnx_test::MemInUse().bytes, 4 * sizeof(qvop_image_t));
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, &info), 0);
  EXPECT_EQ(info.host_bytes(), 0u);
  EXPECT_EQ(node->destroy(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());

  ASSERT_EQ(node->run(), 0);
  EXPECT_NE(node->m_pInput, nullptr);
  EXPECT_EQ(node->m_initialised, 1);
  EXPECT_EQ(nnx_test::MemInUse().bytes, after_first);
}

TEST_F(PreprocNodeTest, ThePictureTableNeedsABatchAndADepth) {
  CPreprocNode* node = Created(PreDesc(), 0);
  Output({1, 3, 6, 8}, QVOP_MATRIX_8U);
  Bind({Rgb(8, 6, 1, 2, 3)});
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"((m_batch_size) >= (1))\n"});
  node = Created(PreDesc(), 1);
  int32_t depth = 0;
  ASSERT_EQ(node->control(NODE_CMD_PREPROC_SET_DEPTH, &depth), 0);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"((m_depth) >= (1))\n"});
  EXPECT_EQ(node->m_initialised, 0);
}

TEST_F(PreprocNodeTest, ThePrintSwitchPrintsTheRuntimeParameters) {
  nnx_test::ScopedEnv env;
  env.Set("QVNNX_NODE_PRINT_PARAMS_SWITCH", "1");
  CPreprocNode* node =
      Created(PreDesc().Set("mean", "[1,2,3]").Set("norm", "[0.5]").Set("fill_color", "[1,0,0]"));
  Output({1, 3, 6, 8}, QVOP_MATRIX_8U);
  Bind({Rgb(8, 6, 1, 2, 3)});
  testing::internal::CaptureStdout();
  ASSERT_EQ(node->run(), 0);
  // Units that decline the request may add notes of their own after it.
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 263),
            "***************preproc(pre) runtime params**************\n"
            "m_use_algutils_flag:1\n"
            "mean_mode:2\n"
            "mean_value:1.000000,2.000000,3.000000\n"
            "norm_mode:3\n"
            "norm_value:0.500000\n"
            "is_fixed_scale:0\n"
            "is_cvt_first:0\n"
            "fill_color:0x1\n"
            "******************************************************\n");
}

// ---- In a network ------------------------------------------------------------

// "pre" turns nv12 pictures of "img" into the picture input of the stand-in
// model "cls" (channel means of Y, U and V into "prob"), which a test node
// "post" reads.
class PreprocModelTest : public nnx_test::ModelEngineTest {
 protected:
  void SetUp() override {
    nnx_test::ModelEngineTest::SetUp();
    nnx_test::TestNodeTable::Get().Clear();
    qv_test::NnxInferenceNode infer;
    infer.map_input = {"data:in0"};
    const std::string pre =
        R"({"name":"pre","type":"Preproc","bottom":["img"],"top":["data"],"param":{)"
        R"("resize_mode":"billier","fixed_scale":0,"fill_color":[0,0,0],"csc_mode":"default",)"
        R"("color_space":"nv12","resize_width":640,"resize_height":320}})";
    const std::string config =
        R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":"model","alg_version":"1"}},)" +
        pre + "," + infer.Json() + "," + nnx_test::TestNode("post", R"("prob")", R"("out")") + "]";
    const std::vector<uint8_t> model = nnx_test::PictureModel();
    qv_test::NnxContainerWriter writer;
    writer.Version(qv_test::NnxDefaultVersion())
        .Config(config)
        .Cnn("cls", std::string(model.begin(), model.end()));
    const graph_register_node_param_t set = nnx_test::TestNodeSet();
    graph_ = nnx_test::MakeModelGraph(dir_, writer, &set, 1);
    ASSERT_NE(graph_, nullptr);
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
    net_ = engine_->impl()->m_pNet;
  }
  // The pictures go after the engine that holds them.
  void TearDown() override {
    Release();
    if (picture_ != nullptr) {
      EXPECT_EQ(QVOP_Image_Destroy(picture_), 0);
    }
    nnx_test::ModelEngineTest::TearDown();
  }
  // A 640 x 320 nv12 picture whose Y, U and V planes vary; their means.
  std::vector<float> BindPicture() {
    EXPECT_EQ(QVOP_Image_Create(&picture_, 640, 320, kNv12, QVOP_MATRIX_8U, nullptr, 0, 0), 0);
    double sums[3] = {0.0, 0.0, 0.0};
    for (int p = 0; p < 2; ++p) {
      qvop_matrix_t m = QVOP_Image_GetMatrix(picture_, p);
      EXPECT_EQ(QVOP_Matrix_Write(m), 0);
      for (int r = 0; r < QVOP_Matrix_Rows(m); ++r) {
        auto* row = static_cast<uint8_t*>(QVOP_Matrix_Ptr(m, r, 0));
        for (int b = 0; b < 640; ++b) {
          const int value = p == 0       ? (b + 2 * r) % 251
                            : b % 2 == 0 ? 60 + (b / 2) % 5
                                         : 200 - r % 7;
          row[b] = static_cast<uint8_t>(value);
          sums[p == 0 ? 0 : 1 + b % 2] += value;
        }
      }
    }
    EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine_, "img", &picture_, 1), 0);
    return {static_cast<float>(sums[0] / (640 * 320)), static_cast<float>(sums[1] / (320 * 160)),
            static_cast<float>(sums[2] / (320 * 160))};
  }
  std::vector<float> Means() {
    qvop_matrix_t prob = engine_->impl()->m_pWs->get_buffer_matrix("prob", "cls");
    EXPECT_EQ(QVOP_Matrix_Read(prob), 0);
    const auto* p = static_cast<const float*>(QVOP_Matrix_Ptr2(prob, nullptr));
    return std::vector<float>(p, p + 3);
  }

  CSerialNet* net_ = nullptr;
  qvop_image_t picture_ = nullptr;
};

TEST_F(PreprocModelTest, PicturesRunThroughTheNetwork) {
  EXPECT_EQ(net_->m_node_names, (std::vector<std::string>{"pre", "cls", "post"}));
  auto* pre = static_cast<CPreprocNode*>(NodeNamed("pre"));
  auto* cls = static_cast<CInferenceNode*>(NodeNamed("cls"));
  ASSERT_NE(pre, nullptr);
  ASSERT_NE(cls, nullptr);
  // Linked: the engine name came from the inference node, which took the
  // pre-processing colour space and handed back its depth.
  EXPECT_EQ(pre->m_engine_name, "vedezu");
  EXPECT_EQ(pre->m_depth, 1);
  EXPECT_EQ(cls->m_map_input_cs.at("data"), static_cast<uint32_t>(QVIVS_COLORSPACE_NV12));
  EXPECT_EQ(pre->m_batch, 1);
  TakeMessages();

  const std::vector<float> means = BindPicture();
  INode* post = NodeNamed("post");
  LinkRecord link{0, post};
  ASSERT_EQ(QVOP_NNX_Node_Control(engine_, "pre", NODE_CMD_ADD_FORWARD, &link), 0);
  link.command = NNX_NODE_RECREATE_BOTTOM;
  ASSERT_EQ(QVOP_NNX_Node_Control(engine_, "pre", NODE_CMD_ADD_FORWARD, &link), 0);
  nnx_test::TestNodeBehavior* behavior = nnx_test::TestNodeTable::Get().Find("post");
  ASSERT_NE(behavior, nullptr);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>());
    EXPECT_EQ(Means(), means);
    // Only the record with command word 0 was sent, once per run.
    ASSERT_EQ(behavior->controls.size(), static_cast<size_t>(round));
    EXPECT_EQ(behavior->controls.back().first, 0u);
    RectifyParams sent;
    std::memcpy(&sent, behavior->controls.back().second.data(), sizeof(sent));
    EXPECT_EQ(sent.imgNum, 1);
    EXPECT_EQ(sent.fix_mode, 0);
    EXPECT_EQ(sent.pImage, pre->m_pInput);
    EXPECT_EQ(sent.pImage[0], picture_);
    EXPECT_EQ(sent.correct_align_size, 0);
  }
  EXPECT_EQ(platform_sim::coherence_violations(), 0u);

  behavior->control_result = -4;
  EXPECT_EQ(QVOP_NNX_Engine_Run(engine_), -1);
  const std::vector<std::string> messages = TakeMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "QVOP_NNX_SOK == s32Ret\n");
}

TEST_F(PreprocModelTest, TheReportDescribesTheNode) {
  qv_test::TempDir out;
  net_->m_dump_path = out.path();
  ASSERT_EQ(net_->dump_node_info(net_->m_nodes), 0);
  std::ifstream file(out.path() + "/node_info.model.json");
  std::stringstream text;
  text << file.rdbuf();
  const auto report = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << text.str();
  EXPECT_EQ(report["Preproc"]["pre"],
            nlohmann::json(
                {{"fix_scale", 0}, {"dst_cs", "nv12"}, {"reso_width", 640}, {"reso_height", 320}}));
  EXPECT_TRUE(report.contains("Inference"));
}

TEST_F(PreprocModelTest, NothingStaysBehind) {
  BindPicture();
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
  Release();
  ASSERT_EQ(QVOP_Image_Destroy(picture_), 0);
  picture_ = nullptr;
  StopPlatform();
  EXPECT_EQ(nnx_test::MemInUse(), baseline_);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

}  // namespace preproc_node_test

/*
 * Parses small JSON node objects into the node definition types and checks the fields, the status
 * in m_error_code and the exact log lines. A definition does its work in the constructor and reads
 * its keys in a fixed order; at a required key that fails it logs the failed condition, sets -1
 * and leaves later keys at their defaults. Many tests rely on that by looking at a field behind
 * the failing key. The inference tests also load a container first, because that definition takes
 * its engine data from the parser's sections. Messages collect in the log until taken, so a test
 * that builds several definitions sees their lines in construction order.
 */
#include "core/NodeDef.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ModelParser.h"
#include "nnx_fixture.h"
#include "qv_test/nnx_container_writer.h"
#include "utils/TypeConvert.h"

namespace node_def_test {

using namespace QVOP::NNX;

class NodeDefTest : public nnx_test::NnxLogTest {
 protected:
  // A definition over a node object that lives as long as the test.
  template <typename Def, typename... Extra>
  std::unique_ptr<Def> Make(const std::string& json, const Extra&... extra) {
    // A deque keeps references to its elements valid when more are added at the end, so documents
    // of earlier definitions stay where they are. A vector could move them.
    documents_.emplace_back();
    rapidjson::Document& document = documents_.back();
    document.Parse(json.c_str());
    // ASSERT cannot be used in a function that returns a value, so a parse error is reported here
    // and the test goes on.
    EXPECT_FALSE(document.HasParseError()) << json;
    return std::make_unique<Def>(document, extra...);
  }
  std::deque<rapidjson::Document> documents_;
};

// This type stands for the keys shared by the nodes: it has no "param" here and still ends with
// status 0 and an empty log.
TEST_F(NodeDefTest, CommonKeysOfANode) {
  auto def = Make<CTransposeNodeDef>(
      R"({"name":"t","type":"Transpose","bottom":["a","b"],"top":["c"],
          "bottom_data_type":["uint8","fp32"],"top_data_type":["fp32"],"run_device":"npu"})");
  EXPECT_EQ(def->m_error_code, 0);
  EXPECT_EQ(def->m_name, "t");
  EXPECT_EQ(def->m_type, NodeTypeTranspose);
  EXPECT_EQ(def->m_bottom_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(def->m_top_names, (std::vector<std::string>{"c"}));
  EXPECT_EQ(def->m_bottom_data_types, (std::vector<std::string>{"uint8", "fp32"}));
  EXPECT_EQ(def->m_top_data_types, (std::vector<std::string>{"fp32"}));
  EXPECT_EQ(def->m_run_device, "npu");
  EXPECT_TRUE(TakeMessages().empty());
}

// "bottom" is a string here instead of a list. That is not an error: the list stays empty and
// nothing is logged, so a misspelt graph of this kind is noticed only by the missing blobs.
TEST_F(NodeDefTest, NameAndTypeOnlyAndABottomStringAreValid) {
  auto def = Make<CTransposeNodeDef>(R"({"name":"t","type":"Transpose","bottom":"a"})");
  EXPECT_EQ(def->m_error_code, 0);
  EXPECT_TRUE(def->m_bottom_names.empty());
  EXPECT_TRUE(def->m_top_names.empty());
  EXPECT_EQ(def->m_run_device, "");
  EXPECT_TRUE(TakeMessages().empty());
}

// The common keys are read name first, so without a name the type stays NodeTypeInvaild although
// the JSON has one. The keys under "param" are still read afterwards, but that success must not
// clear the -1.
TEST_F(NodeDefTest, MissingNameStopsTheCommonParseButNotTheOwnKeys) {
  auto def = Make<CFlattenNodeDef>(R"({"type":"Flatten","param":{"axis":1,"end_axis":3}})");
  EXPECT_EQ(def->m_error_code, -1);
  EXPECT_EQ(def->m_type, NodeTypeInvaild);
  EXPECT_EQ(def->m_axis, 1);
  EXPECT_EQ(def->m_end_axis, 3);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "INodeDef");
  // The message is the source text of the failed condition. Renaming a variable or function in
  // that condition therefore changes the log and this expectation with it.
  EXPECT_EQ(lines[0].message,
            "m_utilsFunc.get_value(CfgValue, \"name\", m_name) == QVOP_NNX_SOK\n");
}

TEST_F(NodeDefTest, UnknownTypeNameFailsTheDefinition) {
  auto def = Make<CTransposeNodeDef>(R"({"name":"r","type":"roialign","bottom":["a"]})");
  EXPECT_EQ(def->m_error_code, -1);
  EXPECT_EQ(def->m_type, NodeTypeInvaild);
  EXPECT_TRUE(def->m_bottom_names.empty());
  // Two lines for one fault: the type lookup reports the unknown name, then the check on its
  // result fails. The blob lists are not read after that.
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"this nodetype roialign is no support now \n",
                                                      "m_type != NodeTypeInvaild\n"}));
  auto no_type = Make<CTransposeNodeDef>(R"({"name":"r"})");
  EXPECT_EQ(no_type->m_error_code, -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{
                "m_utilsFunc.get_value(CfgValue, \"type\", NodeTypeStr) == QVOP_NNX_SOK\n"});
}

// GoogleTest can capture stdout once at a time, so the callback must not start a capture of its
// own.
std::string Printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  return testing::internal::GetCapturedStdout();
}

TEST_F(NodeDefTest, PrintedParameters) {
  // The expected text has no blob lines although the node has a "bottom", so this type prints a
  // shorter dump than the permute node below.
  auto tool = Make<CCnnProfileNodeDef>(
      R"({"name":"cfg","type":"ToolConfig","bottom":["x"],"param":{"alg_name":"det","alg_version":"1"}})");
  EXPECT_EQ(Printed([&] {
              tool->dump_params();
              tool->print_params();
            }),
            "****************cfg**************\nm_type\t\t:ToolConfig\nalgName\t\t:det\n");
  // The order is printed as digits without separators, so [0,2,3,1] appears as 0231 behind its
  // count of 4.
  auto permute = Make<CPermuteNodeDef>(
      R"({"name":"p","type":"Permute","bottom":["a"],"top":["b","c"],"param":{"order":[0,2,3,1]}})");
  EXPECT_EQ(Printed([&] {
              permute->dump_params();
              permute->print_params();
            }),
            "****************p**************\nm_type\t\t:Permute\nbottom blobs\t:a,\n"
            "top blobs\t:b,c,\nbottom datatype\t:\ntop datatype\t:\nrun device\t:\n"
            "order nums\t: 4\norder\t\t:0231\n");
  auto flatten =
      Make<CFlattenNodeDef>(R"({"name":"f","type":"Flatten","param":{"axis":1,"end_axis":-1}})");
  EXPECT_EQ(Printed([&] { flatten->print_params(); }), "axis\t\t: 1\nend_axis\t: -1\n");
  // Only theta_1_1 is given; the other five print as -1, the value that marks a missing
  // coefficient.
  auto stn = Make<CSTNNodeDef>(R"({"name":"s","type":"STN","param":{"theta_1_1":0.5}})");
  EXPECT_EQ(Printed([&] { stn->print_params(); }),
            "theta_1_1\t: 0.500000\ntheta_1_2\t: -1.000000\ntheta_1_3\t: -1.000000\n"
            "theta_2_1\t: -1.000000\ntheta_2_2\t: -1.000000\ntheta_2_3\t: -1.000000\n\n");
  auto mean = Make<CMeanNodeDef>(R"({"name":"m","type":"Mean","param":{"mean":[1,2.5]}})");
  EXPECT_EQ(Printed([&] { mean->print_params(); }), "mean value\t:1.00,2.50,\n");
  // The second box row has three values and the first two: rows keep their own lengths. One
  // nms_thresh for two classes is printed as given and is not repeated.
  auto yolo = Make<CYoloPostNodeDef>(
      R"({"name":"y","type":"Yolo","param":{"yolo_type":"v3","nms":0.45,"activate_type":"logistic",
          "multi_objects":1,"batch_group_size":2,"max_object_num":100,
          "classes":{"num":2,"activation_thresh":[0.5,0.25],"nms_thresh":[0.4]},
          "anchors":{"num":2,"boxes":[[10,13],[30,61,62]]}}})");
  EXPECT_EQ(Printed([&] { yolo->print_params(); }),
            "yolo type\t:v3\nactiva type\t:logistic\nmulti objs\t:1\nnms all\t\t:0.45\n"
            "class num\t:2\nmax obj num\t:100\nbatch group size:2\nlayer num\t:2\n"
            "thresh\t\t:0.50,0.25,\nnms class\t:0.40, \n"
            "anchors\t\t:10.00, 13.00, \n\t\t 30.00, 61.00, 62.00, \n");
  EXPECT_TRUE(TakeMessages().empty());
}

// One row per key rule: the node's "param" object and what the definition
// ends with (status and the messages in order).
struct KeyRule {
  const char* name;
  const char* param;
  int status;
  std::vector<std::string> messages;
  // Runs for failing rules too, which is how a rule shows the fields that were left untouched.
  std::function<void(const CPreprocNodeDef&)> check;
};

void PrintTo(const KeyRule& rule, std::ostream* os) { *os << rule.name; }

// Combines the fixture that keeps the documents alive with the parameter, so the test body can use
// Make and GetParam together.
class PreprocKeysTest : public NodeDefTest, public ::testing::WithParamInterface<KeyRule> {};

TEST_P(PreprocKeysTest, ReadsItsKeysInOrder) {
  const KeyRule& rule = GetParam();
  // Wraps the rule's "param" value in a node; the value brings its own braces, and the closing one
  // added here ends the node.
  auto def = Make<CPreprocNodeDef>(std::string(R"({"name":"pre","type":"Preproc","param":)") +
                                   rule.param + "}");
  EXPECT_EQ(def->m_error_code, rule.status);
  EXPECT_EQ(TakeMessages(), rule.messages);
  rule.check(*def);
}

// A macro, because neighbouring string literals are joined by the compiler and a named constant
// would not be. It holds the required members without braces, so a case can append further ones
// before closing the object.
#define PREPROC_BASE                                                                    \
  R"("resize_mode":"bilinear","fixed_scale":1,"csc_mode":"bt601","color_space":"rgb",)" \
  R"("resize_width":320,"resize_height":240)"

// The keys differ in how strictly they are taken. Too many fill values fail the definition and
// stop the reading, while too many mean values only log a line and keep the defaults. Without a
// mean or norm the counts are 3, with values 0 and 1, so that these defaults change nothing when
// subtracted and multiplied.
INSTANTIATE_TEST_SUITE_P(
    Preproc, PreprocKeysTest,
    ::testing::Values(
        KeyRule{"OneFillValue",
                "{" PREPROC_BASE R"(,"fill_color":[128]})",
                0,
                {},
                [](const CPreprocNodeDef& d) {
                  // One value sets the first component only; it is not repeated for the other two,
                  // which stay 0.
                  EXPECT_EQ(d.m_aFillColorRGB[0], 128);
                  EXPECT_EQ(d.m_aFillColorRGB[1], 0);
                  EXPECT_EQ(d.m_aFillColorRGB[2], 0);
                  // No mean or norm: defaults with counts 3.
                  EXPECT_EQ(d.m_mean_size, 3);
                  EXPECT_EQ(d.m_norm_size, 3);
                  EXPECT_FLOAT_EQ(d.m_mean[2], 0.0f);
                  EXPECT_FLOAT_EQ(d.m_norm[0], 1.0f);
                  EXPECT_EQ(d.m_resize_width, 320);
                  EXPECT_EQ(d.m_color_space, "rgb");
                }},
        KeyRule{"FourFillValues",
                R"({"resize_mode":"bilinear","fixed_scale":1,"fill_color":[1,2,3,4],
                    "csc_mode":"bt601","color_space":"rgb","resize_width":320,"resize_height":240,
                    "mean":[1],"is_cvt_first":1})",
                -1,
                {"param/fill_color has too many members(4) which is more given(3)\n",
                 "m_utilsFunc.get_value(CfgValue, \"param/fill_color\", m_aFillColorRGB, size) "
                 "== QVOP_NNX_SOK\n"},
                [](const CPreprocNodeDef& d) {
                  // csc_mode is read after fill_color, so it and the keys behind it keep their
                  // defaults, even though the JSON gives valid values for them.
                  EXPECT_EQ(d.m_strCscMode, "");
                  EXPECT_EQ(d.m_resize_width, -1);
                  EXPECT_EQ(d.m_mean_size, 3);
                  EXPECT_EQ(d.m_is_cvt_first, 0);
                }},
        KeyRule{"TwoMeanValues",
                "{" PREPROC_BASE R"(,"fill_color":[0,0,0],"mean":[104,117.5],"norm":[0.5]})",
                0,
                {},
                [](const CPreprocNodeDef& d) {
                  // The counts follow the lists as given, 2 and 1, and the unused third mean stays
                  // 0.
                  EXPECT_EQ(d.m_mean_size, 2);
                  EXPECT_FLOAT_EQ(d.m_mean[0], 104.0f);
                  EXPECT_FLOAT_EQ(d.m_mean[1], 117.5f);
                  EXPECT_FLOAT_EQ(d.m_mean[2], 0.0f);
                  EXPECT_EQ(d.m_norm_size, 1);
                }},
        KeyRule{"FourMeanValuesKeepTheDefaults",
                "{" PREPROC_BASE R"(,"fill_color":[0],"mean":[1,2,3,4],"is_cvt_first":1})",
                0,
                {"param/mean has too many members(4) which is more given(3)\n"},
                [](const CPreprocNodeDef& d) {
                  // The over-long list is dropped as a whole, not cut to three values, and
                  // is_cvt_first behind it is still read.
                  EXPECT_EQ(d.m_mean_size, 3);
                  EXPECT_FLOAT_EQ(d.m_mean[0], 0.0f);
                  EXPECT_EQ(d.m_is_cvt_first, 1);
                }},
        KeyRule{"MissingResizeMode",
                R"({"fixed_scale":1,"fill_color":[0]})",
                -1,
                {"m_utilsFunc.get_value(CfgValue, \"param/resize_mode\", m_strResizeMode) == "
                 "QVOP_NNX_SOK\n"},
                [](const CPreprocNodeDef& d) { EXPECT_EQ(d.m_iIsFixedScale, 0); }}),
    [](const ::testing::TestParamInfo<KeyRule>& info) { return info.param.name; });

#undef PREPROC_BASE

TEST_F(NodeDefTest, LayoutAndConfigurationTypes) {
  // With fixed_scale 0 the missing fill_color is accepted and stays 0.
  auto resize0 = Make<CResizeNodeDef>(
      R"({"name":"r","type":"Resize","param":{"resize_mode":"a","fixed_scale":0,"resize_width":8,"resize_height":6}})");
  EXPECT_EQ(resize0->m_error_code, 0);
  EXPECT_EQ(resize0->m_iHeight, 6);
  EXPECT_EQ(resize0->m_aFillColorRGB[0], 0);
  // The same node with fixed_scale 1 needs a fill_color. The width and height are read later, so
  // they stay at -1 although they are given.
  auto resize1 = Make<CResizeNodeDef>(
      R"({"name":"r","type":"Resize","param":{"resize_mode":"a","fixed_scale":1,"resize_width":8,"resize_height":6}})");
  EXPECT_EQ(resize1->m_error_code, -1);
  EXPECT_EQ(resize1->m_iWidth, -1);
  EXPECT_EQ(resize1->m_iHeight, -1);
  // 3.5 is not an integer, and it is refused instead of being cut to 3.
  auto resize_frac = Make<CResizeNodeDef>(
      R"({"name":"r","type":"Resize","param":{"resize_mode":"a","fixed_scale":0,"resize_width":3.5,"resize_height":6}})");
  EXPECT_EQ(resize_frac->m_error_code, -1);
  // Takes the lines of the three resize nodes here, so the list at the end of the test starts
  // empty. The first node logged nothing, which leaves two lines.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "m_utilsFunc.get_value(CfgValue, \"param/fill_color\", m_aFillColorRGB, len) == "
                "QVOP_NNX_SOK\n",
                "m_utilsFunc.get_value(CfgValue, \"param/resize_width\", m_iWidth) == "
                "QVOP_NNX_SOK\n"}));

  // An empty list counts as present and gives 0 values, whereas the norm node below lacks its key
  // altogether and fails.
  auto mean = Make<CMeanNodeDef>(R"({"name":"m","type":"Mean","param":{"mean":[]}})");
  EXPECT_EQ(mean->m_error_code, 0);
  EXPECT_EQ(mean->m_iMeanSize, 0);
  auto norm = Make<CNormNodeDef>(R"({"name":"n","type":"Norm","param":{}})");
  EXPECT_EQ(norm->m_error_code, -1);
  auto permute =
      Make<CPermuteNodeDef>(R"({"name":"p","type":"Permute","param":{"order":[0,2,1]}})");
  EXPECT_EQ(permute->m_error_code, -1);
  // The missing axis comes first in the reading order, so the end_axis of 2 is not taken over.
  auto flatten = Make<CFlattenNodeDef>(R"({"name":"f","type":"Flatten","param":{"end_axis":2}})");
  EXPECT_EQ(flatten->m_error_code, -1);
  EXPECT_EQ(flatten->m_axis, -1);
  EXPECT_EQ(flatten->m_end_axis, -1);
  auto tool =
      Make<CCnnProfileNodeDef>(R"({"name":"c","type":"ToolConfig","param":{"alg_version":"2"}})");
  EXPECT_EQ(tool->m_error_code, -1);
  EXPECT_EQ(tool->m_alg_version, "");
  auto convert = Make<CConvertNodeDef>(
      R"({"name":"c","type":"Convert","param":{"csc_mode":"x","color_space":"nv12"}})");
  EXPECT_EQ(convert->m_error_code, 0);
  // The node's "param" has a top_data_type of its own, kept apart from the common top_data_type of
  // the node.
  auto split = Make<CSplitNodeDef>(
      R"({"name":"s","type":"Split","param":{"top_data_type":["uint8","fp32"]}})");
  EXPECT_EQ(split->m_split_top_data_types, (std::vector<std::string>{"uint8", "fp32"}));
  // Four lines, from the norm, permute, flatten and tool nodes in that order. The mean, convert
  // and split nodes add none.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "m_utilsFunc.get_value(CfgValue, \"param/norm\", m_pfNormalValue, m_iNormalSize) "
                "== QVOP_NNX_SOK\n",
                "m_order.size() == 4\n",
                "m_utilsFunc.get_value(CfgValue, \"param/axis\", m_axis) == QVOP_NNX_SOK\n",
                "ret == QVOP_NNX_SOK\n"}));
}

// Holds a loaded parser with two engines next to the definitions made from it. The definitions
// point into the parser's buffers, so the parser has to stay loaded while their weight data is
// used.
class InferenceDefTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    qv_test::NnxContainerWriter writer;
    // The sizes differ, 100 and 300 bytes, so a definition that picks the wrong engine is noticed
    // by m_weight_size.
    writer.Cnn("det_net", std::string(100, 'd')).Cnn("cls_net", std::string(300, 'c'));
    const std::string image = writer.Build();
    ASSERT_EQ(parser_.create(nullptr, image.data(), static_cast<int64_t>(image.size()),
                             writer.KeyText().c_str()),
              0);
    versions_ = {{"vedezu", "1.0.0"}};
  }
  // The parser's buffers go back to the global handle before the SDK stops.
  void TearDown() override {
    parser_.destroy();
    nnx_test::NnxSdkTest::TearDown();
  }

  std::unique_ptr<CInferenceNodeDef> Make(const std::string& name, const std::string& param) {
    documents_.emplace_back();
    // Parse copies the strings it keeps, so the temporary text may end with this statement.
    documents_.back().Parse(
        (R"({"name":")" + name + R"(","type":"Inference","param":)" + param + "}").c_str());
    EXPECT_FALSE(documents_.back().HasParseError()) << param;
    return std::make_unique<CInferenceNodeDef>(documents_.back(), parser_.cnn_sections(),
                                               versions_);
  }

  QVModelParser parser_;
  std::unordered_map<std::string, std::string> versions_;
  std::deque<rapidjson::Document> documents_;
};

// Members without braces, meant to be placed inside a "param" object; both maps are required.
const char kMaps[] = R"("map_input_name":["data:in0"],"map_output_name":["prob:out0"])";

TEST_F(InferenceDefTest, EngineDataOfTheNodeOfTheSameName) {
  auto def = Make("cls_net", std::string(R"({"cnn_engine":"vedezu","batchsize":1,)") + kMaps + "}");
  EXPECT_EQ(def->m_error_code, 0);
  // The same pointer, not a copy: the definition borrows the engine from the parser and does not
  // own it.
  EXPECT_EQ(def->m_weight_data, parser_.cnn_sections()[1].engine_data);
  EXPECT_EQ(def->m_weight_size, 300u);
  EXPECT_EQ(def->m_engine_version, "1.0.0");
  EXPECT_EQ(def->m_core_num, 1);
  // "cls" is the beginning of "cls_net" but does not match it, so the names must be equal. The
  // engine is looked up before the parameters are read, which is why the engine name stays empty
  // below.
  auto missing = Make("cls", std::string(R"({"cnn_engine":"vedezu","batchsize":1,)") + kMaps + "}");
  EXPECT_EQ(missing->m_error_code, -1);
  EXPECT_EQ(missing->m_cnn_engin, "");
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CInferenceNodeDef");
  EXPECT_EQ(lines[0].message, "can't find node cls in json file!\n");
}

struct InferenceRule {
  const char* name;
  // A string rather than a pointer, because the cases assemble their JSON from pieces when the
  // table is built.
  std::string param;
  int status;
  std::vector<std::string> messages;
  std::function<void(const CInferenceNodeDef&)> check;
};

void PrintTo(const InferenceRule& rule, std::ostream* os) { *os << rule.name; }

class InferenceKeysTest : public InferenceDefTest,
                          public ::testing::WithParamInterface<InferenceRule> {};

TEST_P(InferenceKeysTest, ReadsItsKeys) {
  const InferenceRule& rule = GetParam();
  // The name is fixed to an engine in the container, so a rule can fail only through its
  // parameters.
  auto def = Make("det_net", rule.param);
  EXPECT_EQ(def->m_error_code, rule.status);
  EXPECT_EQ(TakeMessages(), rule.messages);
  rule.check(*def);
}

// Supplies the braces and the engine name that has a version, so the members passed in must not
// end with a comma.
std::string Param(const std::string& members) {
  return std::string(R"({"cnn_engine":"vedezu",)") + members + "}";
}

// A dynamic shape comes before batchsize: "data:4,3,224,224" gives batch 4 and the 9 is not used.
// If dynamic_shape is present but malformed, the definition fails and does not fall back to
// batchsize. The batch is settled before the name maps, and the input map before the output map,
// so a failure leaves the later ones empty. Entries without a name or a value, such as "a:" or
// ":host", fail the two lists that need name and value. An engine without a known version is not
// an error.
INSTANTIATE_TEST_SUITE_P(
    Inference, InferenceKeysTest,
    ::testing::Values(
        InferenceRule{"DynamicShapeBatch",
                      Param(R"("dynamic_shape":[{"max":["data:4,3,224,224"]}],"batchsize":9,)" +
                            std::string(kMaps)),
                      0,
                      {},
                      [](const CInferenceNodeDef& d) { EXPECT_EQ(d.m_batch, 4); }},
        InferenceRule{"DynamicShapeAsANumber",
                      Param(R"("dynamic_shape":3,"batchsize":2,)" + std::string(kMaps)),
                      -1,
                      {"m_utilsFunc.get_value(CfgValue, \"param/dynamic_shape\", dynamic_shape) == "
                       "QVOP_NNX_SOK\n"},
                      [](const CInferenceNodeDef& d) {
                        // batchsize was 2 in this case, so the 0 shows that it was not used as a
                        // substitute.
                        EXPECT_EQ(d.m_batch, 0);
                        EXPECT_TRUE(d.m_map_input_name.empty());
                      }},
        InferenceRule{"EmptyDynamicShape",
                      Param(R"("dynamic_shape":[],)" + std::string(kMaps)),
                      -1,
                      {"m_utilsFunc.get_value(CfgValue, \"param/dynamic_shape\", dynamic_shape) == "
                       "QVOP_NNX_SOK\n"},
                      [](const CInferenceNodeDef&) {}},
        InferenceRule{"EmptyMaxList",
                      Param(R"("dynamic_shape":[{"max":[]}],)" + std::string(kMaps)),
                      -1,
                      {"m_utilsFunc.get_value(*(dynamic_shape[0]), \"max\", dynamic_shape_max_v) "
                       "== QVOP_NNX_SOK\n"},
                      [](const CInferenceNodeDef&) {}},
        InferenceRule{"MaxWithoutDims",
                      Param(R"("dynamic_shape":[{"max":["data:"]}],)" + std::string(kMaps)),
                      -1,
                      {"dynamic_shape max(data:) has no dims\n"},
                      [](const CInferenceNodeDef& d) { EXPECT_TRUE(d.m_map_input_name.empty()); }},
        InferenceRule{"NoBatch",
                      Param(kMaps),
                      -1,
                      {"m_utilsFunc.get_value(CfgValue, \"param/batchsize\", batch) == "
                       "QVOP_NNX_SOK\n"},
                      [](const CInferenceNodeDef& d) {
                        // Both maps are present in the JSON; they are empty because the missing
                        // batch stopped the reading before them.
                        EXPECT_TRUE(d.m_map_input_name.empty());
                        EXPECT_TRUE(d.m_map_output_name.empty());
                      }},
        InferenceRule{"EmptyInputMap",
                      Param(R"("batchsize":1,"map_input_name":[],"map_output_name":["p:o"])"),
                      -1,
                      {"m_utilsFunc.get_value(CfgValue, \"param/map_input_name\", map_names) == "
                       "QVOP_NNX_SOK\n"},
                      [](const CInferenceNodeDef& d) { EXPECT_TRUE(d.m_map_output_name.empty()); }},
        InferenceRule{
            "NameMaps",
            Param(R"("batchsize":2,"map_input_name":["in0:data","in0:data2","im_info"],
                     "map_output_name":["x:","y:out_y","y:out_y2"],
                     "blobname_dim0_diff":["z","y"])"),
            0,
            {},
            [](const CInferenceNodeDef& d) {
              EXPECT_EQ(d.m_batch, 2);
              EXPECT_EQ(d.m_map_input_name.size(), 2u);
              // Entries with the same name add up in one list, in their order, instead of
              // replacing each other.
              EXPECT_EQ(d.m_map_input_name.at("in0"), (std::vector<std::string>{"data", "data2"}));
              // An entry without a colon maps the name to itself.
              EXPECT_EQ(d.m_map_input_name.at("im_info"), std::vector<std::string>{"im_info"});
              EXPECT_EQ(d.m_map_output_name.at("x"), std::vector<std::string>{""});
              // The names are translated through the output map: "z" is not in it and is dropped,
              // and "y" has two targets, of which the first is taken.
              EXPECT_EQ(d.m_dim0_diff_names, std::vector<std::string>{"out_y"});
            }},
        InferenceRule{
            "OptionalKeys",
            Param(R"("batchsize":1,)" + std::string(kMaps) +
                  R"(,"bottom_no_check":["a:1","a:2"],"top_mem_type":["p:host","p:device"],
                               "core_num":2.0,"infer_type":"int8","net_type":"lstm",
                               "recurrent_tmax":7,"max_roi_frame_cnt":-5,"model_priority":3,
                               "top_origin":["o1"],"attr":["k"])"),
            0,
            {"item a is already existed\n"},
            [](const CInferenceNodeDef& d) {
              // For a repeated name the later value wins. The log has just one line for this, so
              // the repeated "p" below is replaced silently.
              EXPECT_EQ(d.m_bottom_no_check.at("a"), "2");
              EXPECT_EQ(d.m_top_mem_type.at("p"), "device");
              // 2.0 is not an integer in the JSON, so this optional key keeps its default of 1
              // without failing or logging.
              EXPECT_EQ(d.m_core_num, 1);
              EXPECT_EQ(d.m_infer_type, "int8");
              EXPECT_EQ(d.m_net_type, "lstm");
              EXPECT_EQ(d.m_recurrent_tmax, 7);
              // Negative values are stored as they come; the definition does not limit the range
              // here.
              EXPECT_EQ(d.m_max_roi_frame_cnt, -5);
              EXPECT_EQ(d.m_model_priority, 3);
              EXPECT_EQ(d.m_top_origin, std::vector<std::string>{"o1"});
              EXPECT_EQ(d.m_attr, std::vector<std::string>{"k"});
            }},
        InferenceRule{"MalformedNoCheckEntry",
                      Param(R"("batchsize":1,)" + std::string(kMaps) +
                            R"(,"bottom_no_check":["a:"],"attr":["k"])"),
                      -1,
                      {"param/bottom_no_check item a: is not name:value\n"},
                      [](const CInferenceNodeDef& d) { EXPECT_TRUE(d.m_attr.empty()); }},
        InferenceRule{
            "MalformedMemTypeEntry",
            Param(R"("batchsize":1,)" + std::string(kMaps) + R"(,"top_mem_type":[":host"])"),
            -1,
            {"param/top_mem_type item :host is not blob:type\n"},
            [](const CInferenceNodeDef&) {}},
        InferenceRule{"EngineWithoutVersion",
                      R"({"cnn_engine":"other","batchsize":1,)" + std::string(kMaps) + "}",
                      0,
                      {},
                      [](const CInferenceNodeDef& d) { EXPECT_EQ(d.m_engine_version, ""); }}),
    [](const ::testing::TestParamInfo<InferenceRule>& info) { return info.param.name; });

// What a Yolo node must have except yolo_type and activate_type, which the cases add. The nms is
// written as the integer 1 on purpose and must still be accepted for a float field.
const char kYoloRequired[] =
    R"("nms":1,"multi_objects":0,"batch_group_size":0,"max_object_num":10,)"
    R"("classes":{"num":2,"activation_thresh":[0.5]},"anchors":{"num":1,"boxes":[[1,2]]})";

TEST_F(NodeDefTest, YoloDefaultActivationAndRequiredKeys) {
  struct Case {
    const char* type;
    const char* activate;
    const char* expected;
    const char* printed;
  };
  // The word "default" is replaced according to the Yolo type: smooth_logistic for v5_rot180,
  // logistic for v8. The comparison is case sensitive, so "Default" is kept as an ordinary name
  // and prints nothing.
  const Case cases[] = {
      {"v5_rot180", "default", "smooth_logistic",
       "yolo node param/activate_type is default , v5_rot180 use default "
       "activate_type:smooth_logistic\n"},
      {"v8", "default", "logistic",
       "yolo node param/activate_type is default , v8 use default activate_type:logistic\n"},
      {"v3", "Default", "Default", ""},
  };
  for (const Case& c : cases) {
    // Capturing starts before the definition is made, because the notice is printed by the
    // constructor. It goes to stdout and not to the log.
    testing::internal::CaptureStdout();
    auto def = Make<CYoloPostNodeDef>(std::string(R"({"name":"y","type":"Yolo","param":{)") +
                                      kYoloRequired + R"(,"yolo_type":")" + c.type +
                                      R"(","activate_type":")" + c.activate + R"(","net_w":416}})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(def->m_error_code, 0);
    EXPECT_EQ(def->m_str_activate_type, c.expected);
    EXPECT_FLOAT_EQ(def->m_nms_all, 1.0f);
    EXPECT_EQ(def->m_net_w, 416);
  }
  // Without boxes the reading stops before net_w, so 416 is not taken over, whereas the complete
  // nodes above do take it.
  auto no_boxes = Make<CYoloPostNodeDef>(
      R"({"name":"y","type":"Yolo","param":{"yolo_type":"v3","nms":0.5,"activate_type":"logistic",
          "multi_objects":0,"batch_group_size":0,"max_object_num":10,
          "classes":{"num":2,"activation_thresh":[0.5]},"anchors":{"num":1},"net_w":416}})");
  EXPECT_EQ(no_boxes->m_error_code, -1);
  EXPECT_EQ(no_boxes->m_net_w, 0);
  auto empty_thresh = Make<CYoloPostNodeDef>(
      R"({"name":"y","type":"Yolo","param":{"yolo_type":"v3","nms":0.5,"activate_type":"logistic",
          "multi_objects":0,"batch_group_size":0,"max_object_num":10,
          "classes":{"num":2,"activation_thresh":[]},"anchors":{"num":1,"boxes":[[1]]}}})");
  EXPECT_EQ(empty_thresh->m_error_code, -1);
  // One empty row makes the whole list of boxes invalid, even though the row before it has a
  // value. It logs the same line as a missing list.
  auto empty_row = Make<CYoloPostNodeDef>(
      R"({"name":"y","type":"Yolo","param":{"yolo_type":"v3","nms":0.5,"activate_type":"logistic",
          "multi_objects":0,"batch_group_size":0,"max_object_num":10,
          "classes":{"num":2,"activation_thresh":[0.5]},"anchors":{"num":2,"boxes":[[1],[]]}}})");
  EXPECT_EQ(empty_row->m_error_code, -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "m_utilsFunc.get_value(CfgValue, \"param/anchors/boxes\", m_anchors) == "
                "QVOP_NNX_SOK\n",
                "m_utilsFunc.get_value(CfgValue, \"param/classes/activation_thresh\", m_thresh) "
                "== QVOP_NNX_SOK\n",
                "m_utilsFunc.get_value(CfgValue, \"param/anchors/boxes\", m_anchors) == "
                "QVOP_NNX_SOK\n"}));
}

// The text stops inside the "classes" object, so extra must close that object itself before it
// adds members of "param"; the two braces at the end close "param" and the node. With extra "}"
// nothing more is added.
std::string FusionParam(int classes, const std::string& thresh, const std::string& extra) {
  return R"({"name":"v","type":"VLFusionHead","param":{"nms":0.5,"batch_group_size":0,)"
         R"("max_object_num":5,"pre_nms_top_n":100,"disable_minus_one":1,"classes":{"num":)" +
         std::to_string(classes) + R"(,"activation_thresh":)" + thresh + extra + "}}";
}

TEST_F(NodeDefTest, FusionHeadBroadcastsSingleThresholds) {
  auto three = Make<CVLFusionHeadNodeDef>(FusionParam(
      3, "[0.4]", R"(,"nms_thresh":[0.3],"minimum_attr_thresh":[0.1,0.2]},"score_agg":"MAX")"));
  EXPECT_EQ(three->m_error_code, 0);
  // A single threshold is repeated for each class: [0.4] with 3 classes becomes three values of
  // 0.4.
  EXPECT_EQ(three->m_thresh, std::vector<float>(3, 0.4f));
  EXPECT_EQ(three->m_nms_thresh, std::vector<float>(3, 0.3f));
  // Two values are kept as given; repeating applies to lists of exactly one.
  EXPECT_EQ(three->m_minimum_attr_thresh, (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(three->m_score_agg, "MAX");
  auto two = Make<CVLFusionHeadNodeDef>(FusionParam(3, "[0.4,0.5]", R"(},"score_agg":"MEAN")"));
  // Two thresholds for three classes are neither filled up nor refused, so code that indexes by
  // class cannot assume one entry for each.
  EXPECT_EQ(two->m_thresh, (std::vector<float>{0.4f, 0.5f}));
  // With 0 classes the single value is repeated zero times, which leaves both lists empty and is
  // still a success.
  auto none = Make<CVLFusionHeadNodeDef>(
      FusionParam(0, "[0.4]", R"(,"nms_thresh":[0.3]},"score_agg":"MEAN")"));
  EXPECT_EQ(none->m_error_code, 0);
  EXPECT_TRUE(none->m_nms_thresh.empty());
  EXPECT_TRUE(none->m_thresh.empty());
  auto no_agg = Make<CVLFusionHeadNodeDef>(FusionParam(3, "[0.4]", "}"));
  EXPECT_EQ(no_agg->m_error_code, -1);
  // "MEAN" is the default the field already has. The key is nevertheless required, so the status
  // and not this value tells that it was missing.
  EXPECT_EQ(no_agg->m_score_agg, "MEAN");
  // The class count is checked before the thresholds are repeated, so the list keeps its one
  // value. Used as a length, -2 would turn into a huge unsigned number.
  auto negative = Make<CVLFusionHeadNodeDef>(FusionParam(-2, "[0.4]", R"(},"score_agg":"MEAN")"));
  EXPECT_EQ(negative->m_error_code, -1);
  EXPECT_EQ(negative->m_thresh, std::vector<float>{0.4f});
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "m_utilsFunc.get_value(CfgValue, \"param/score_agg\", m_score_agg) == "
                "QVOP_NNX_SOK\n",
                "m_class_num >= 0\n"}));
}

TEST_F(NodeDefTest, TransformerResultAndCustomTypes) {
  auto stn =
      Make<CSTNNodeDef>(R"({"name":"s","type":"STN","param":{"theta_1_1":1,"theta_2_2":1}})");
  EXPECT_EQ(stn->m_error_code, 0);
  // The coefficients are stored row by row, three to a row, so theta_2_2 lands at index 1 * 3 + 1
  // = 4. The ones not given stay at -1 and do not fail the definition.
  const float expected[6] = {1, -1, -1, -1, 1, -1};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(stn->m_theta[i], expected[i]) << i;
  auto transform = Make<CResultTransformNodeDef>(
      R"({"name":"t","type":"ResultTransform","param":{"trans_type":"box"}})");
  EXPECT_EQ(transform->m_trans_type, "box");
  auto custom = Make<CCustomNodeDef>(R"({"name":"c","type":"Custom","param":{}})");
  // Here the single required key is missing, and the line must come from the definition's own
  // constructor, not from the common part.
  EXPECT_EQ(custom->m_error_code, -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CCustomNodeDef");
  EXPECT_EQ(lines[0].message,
            "m_utilsFunc.get_value(CfgValue, \"param/custom_type\", m_custom_type) == "
            "QVOP_NNX_SOK\n");
}

}  // namespace node_def_test

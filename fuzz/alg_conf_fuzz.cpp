// "model/integration_io/alg_conf.json" as the business utilities read it
// when they take the pipe information: per graph node its op type, control
// codes and creation document; then the tables built from it are asked as
// the business operator asks them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "business_utils/business_utils.h"
#include "fuzz_support.h"
#include "pipe_info_fixture.h"

namespace {

using qvai_test::NodeDesc;

// The names match the keys of the seed documents. Two nodes share T_cls, so a lookup by type can
// meet more than one node.
const std::vector<NodeDesc> kNodes = {
    {"det", "T_det", true},
    {"cls_0", "T_cls", false, {0}},
    {"cls_1", "T_cls", false, {1}},
    {"ocr", "T_ocr", true, {0, 1}},
    {"split", "", false, {}, "Split"},
};

// One full document, then edge numbers and a type that differs from the node table, wrong value
// types, a document that is no object, a truncated one and an empty one.
std::vector<std::string> Seeds() {
  return {R"({"det":{"op_type":"T_det","control":[1,2],"create":{"name":"d","n":[1,2]}},)"
          R"("cls_0":{"op_type":"T_cls","control":[2,3],"create":{"k":1}},)"
          R"("cls_1":{"op_type":"T_cls","control":{"a":4},"create":{"k":2}},)"
          R"("ocr":{"op_type":"T_ocr","control":[],"op_category":"ocr"},)"
          R"("unused":{"op_type":"T_unused","control":9}})",
          R"({"det":{"op_type":"T_det","control":1},"cls_0":{"op_type":"T_cls","control":[2147483647]},)"
          R"("cls_1":{"op_type":"T_cls","control":[-1]},"ocr":{"op_type":"T_x","control":[]}})",
          R"({"det":{"op_type":1,"control":[1]}})",
          R"({"det":{"control":[1e20]}})",
          "[1]",
          "{\"det\": {",
          ""};
}

struct Fixture {
  qv_test::TempDir dir;
  std::string conf_dir;
  qvpipe::GraphConfig graph = qvai_test::GraphOf(kNodes);
  qvpipe::QvpipeUtil util;
  qvai_test::ModelDirMap models;
};

// Set at the end of LLVMFuzzerInitialize, which libFuzzer runs before the first input; the target
// dereferences it unchecked.
Fixture* g_fixture = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Comes first because it may end the process, before the fixture is built.
  qv_fuzz::WriteSeedsIfAsked(Seeds());
  static Fixture fixture;
  ::mkdir((fixture.dir.path() + "/model").c_str(), 0700);
  fixture.conf_dir = fixture.dir.path() + "/model/integration_io";
  ::mkdir(fixture.conf_dir.c_str(), 0700);
  // This directory must be the one each input's file is written to.
  fixture.models = {{"integration_io", fixture.conf_dir}, {"T_det", "/m/det"}};
  fixture.util.Init(fixture.graph);
  g_fixture = &fixture;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = *g_fixture;
  f.dir.Write("model/integration_io/alg_conf.json",
              std::string(reinterpret_cast<const char*>(data), size));
  // Made anew per input so that its tables do not carry over; the graph and `util` are shared by
  // all inputs.
  qvai::BusinessUtils utils;
  if (utils.SetPipeInfo(qvai_test::InitializedPipeInfo(f.graph, f.models, &f.util)) != 0) return 0;
  // The names come from the node table, so nodes the document leaves out are asked for too.
  for (const NodeDesc& node : kNodes) utils.GetCreateJson(node.name);
  // Asks for -1 to 5, which covers the first seed's 1 to 3 and the second's -1.
  for (int32_t control = -1; control < 6; ++control) {
    for (const std::string& type : utils.GetTypeByControl(control)) {
      utils.GetOpNameByOpType(type, 0);
      // 0 and 1 occur in the node table's lists, 5 in none of them.
      utils.GetOpNameByOpType(type, std::vector<int32_t>{0, 1, 5});
    }
  }
  utils.GetAllOpNameByCameraId(-1);
  utils.GetAllOpNameByCameraId(1);
  return 0;
}

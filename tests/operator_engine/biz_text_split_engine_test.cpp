// The long-line step inside an engine operator: a 1200 x 100 line is cut
// before a test recogniser that reads fixed classes per piece, and after
// the call the pieces' texts come out as one UTF-8 text through the
// encoding and conversion steps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "biz_text_split_fixture.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "engine/record_kinds.h"
#include "ox_od_engine_fixture.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

namespace biz_text_split_engine_test {

// Classes of dictionary 3: "2026" for the piece at the line's left,
// "12-15" for any other.
class AlgTESTLINEPIECES : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>&, std::vector<item_alg_t>& results) override {
    for (item_alg_t& entry : results) {
      entry.oc_result = std::make_shared<item_oc_out_t>();
      entry.oc_result->rect = entry.item->rect;
      pieces.push_back(entry.item->rect.lr.x);
      const std::vector<int32_t> classes = entry.item->rect.ul.x == 0
                                               ? std::vector<int32_t>{2, 0, 2, 6}
                                               : std::vector<int32_t>{1, 2, 10, 1, 5};
      for (int32_t index : classes) entry.oc_result->cls.push_back({0, index, 0.9f});
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }

  static std::vector<int> pieces;  // right edges of the pieces read
};
std::vector<int> AlgTESTLINEPIECES::pieces;
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTLINEPIECES);

class BizTextSplitEngineTest : public ox_test::OxOdEngineTest {};

TEST_F(BizTextSplitEngineTest, LongLineIsReadInPiecesAndComesOutAsOneText) {
  dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "COMMON",
    "alg": {"type": "TESTLINEPIECES", "param": {}},
    "mem_que": {"type": "TEXT", "meta_num": 8, "string_length": 16},
    "biz": [{"type": "TEXTSPLITCONCAT"}, {"type": "TEXTENCODE", "param": {"dict_type": 3}},
            {"type": "UNICODE2STRING"}]},
    "general": {"models": ["a.nnx"]}})");
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  // Dark glyphs on white, rows 30 .. 70, blank only at columns 580 .. 639.
  text_split_test::DrawnPicture picture(1200, 100, 255);
  picture.Fill(0, 30, 579, 70, 20);
  picture.Fill(640, 30, 1199, 70, 20);
  AlgTESTLINEPIECES::pieces.clear();
  qvpipe::OperatorDataMap input;
  input["distribute.frame"] = std::make_shared<qvvis_pic_v2_t>(picture.frame());
  std::vector<qvpipe::OperatorDataMap> inputs = {input};
  std::vector<qvpipe::OperatorDataMap> outputs(1);
  outputs[0]["oc_out"] = nullptr;
  ASSERT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
  // The whole-picture line (0, 0) - (1199, 99) is cut in its gap.
  EXPECT_EQ(AlgTESTLINEPIECES::pieces, (std::vector<int>{610, 1199}));
  const auto* record = static_cast<const qvpipe_output_oc_t*>(outputs[0].begin()->second.get());
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->obj_num, 1);
  const auto* text = TextRecordOf(record->meta_attr[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(text->text)), "202612-15");
  EXPECT_EQ(text->text_len, 9);
}

}  // namespace biz_text_split_engine_test

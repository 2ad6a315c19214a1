// Turned codes through the barcode module: each format at each module size
// from 2 to 5 pixels, turned 0 to 45 degrees and by every quarter turn,
// given the right kind and the box of its ink, as the code detectors hand
// them over. The table says for every turn whether the code is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "barcode_module_fixture.h"
#include "code_image_kit.h"
#include "decoder_test_support.h"

namespace barcode_test {
namespace {

using barcode_kit::CodeFormat;

constexpr double kTurns[] = {0, 5, 10, 20, 30, 45, 90, 180, 270};
constexpr int kTurnCount = sizeof(kTurns) / sizeof(kTurns[0]);

struct TurnedCode {
  const char* name;
  CodeFormat format;
  const char* text;
  int32_t kind;  // the detector's sub_type
  const char* read_as;
  int bearer;  // modules of bearer box, 0 for none
};

const TurnedCode kCodes[] = {
    {"QrCode", CodeFormat::kQrCode, "A LONGER QR CODE OF VERSION THREE 0123456789", 2, "QR Code",
     0},
    {"DataMatrix18", CodeFormat::kDataMatrix, "ORDINARY DATA MATRIX 18", 3, "DM Code", 0},
    {"DataMatrix26", CodeFormat::kDataMatrix,
     "A LONGER DATA MATRIX OF THIRTY TWO MODULES A SIDE 0123456789", 3, "DM Code", 0},
    {"DataMatrix8x32", CodeFormat::kDataMatrix, "Amber dune 18", 3, "DM Code", 0},
    {"Code128", CodeFormat::kCode128, "Code-128 longer text", 1, "Code 128", 0},
    {"Ean13", CodeFormat::kEan13, "4006381333931", 1, "EAN-13", 0},
    {"Itf14", CodeFormat::kItf, "12345678901231", 1, "I2/5", 3},
};

// One row per code and module size: per turn of kTurns, 'R' read or '-'
// not read.
struct TurnRow {
  int code;  // of kCodes
  int module;
  const char* read;
};

const TurnRow kRows[] = {
    {0, 2, "RRRRRRRRR"}, {0, 3, "RRRRRRRRR"}, {0, 4, "RRRRRRRRR"}, {0, 5, "RRRRRRRRR"},
    {1, 2, "RRRRRRRRR"}, {1, 3, "RRRRRRRRR"}, {1, 4, "RRRRRRRRR"}, {1, 5, "RRRRRRRRR"},
    {2, 2, "RRRRRRRRR"}, {2, 3, "RRRRRRRRR"}, {2, 4, "RRRRRRRRR"}, {2, 5, "RRRRRRRRR"},
    {3, 2, "RRRRRRRRR"}, {3, 3, "RRRRRRRRR"}, {3, 4, "RRRRRRRRR"}, {3, 5, "RRRRRRRRR"},
    {4, 2, "RRRRRRRRR"}, {4, 3, "RRRRRRRRR"}, {4, 4, "RRRRRRRRR"}, {4, 5, "RRRRRRRRR"},
    {5, 2, "RRRRRRRRR"}, {5, 3, "RRRRRRRRR"}, {5, 4, "RRRRRRRRR"}, {5, 5, "RRRRRRRRR"},
    {6, 2, "RRRRRRRRR"}, {6, 3, "RRRRRRRRR"}, {6, 4, "RRRRRRRRR"}, {6, 5, "RRRRRRRRR"},
};

// One frame per test: a turned code at 5 pixels a module fills a large
// picture.
class XcodeDecodeTurns : public BarcodeModuleTest,
                         public ::testing::WithParamInterface<std::tuple<TurnRow, int>> {};

TEST_P(XcodeDecodeTurns, ReadsWhatTheTableSays) {
  const TurnRow& row = std::get<0>(GetParam());
  const int turn = std::get<1>(GetParam());
  const TurnedCode& code = kCodes[row.code];
  ASSERT_EQ(std::strlen(row.read), static_cast<size_t>(kTurnCount));
  const barcode_kit::CodeImage image =
      barcode_kit::MakeQuietCode(code.format, code.text, row.module, code.bearer);
  barcode_kit::Rect ink;
  barcode_kit::Frame frame =
      barcode_kit::TurnedCodeFrame(image, kTurns[turn], 40, QVIVS_COLORSPACE_NV12, &ink);
  WriteConfig(R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 1}})");
  void* handle = nullptr;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Create(&handle), 0);
  testing::internal::GetCapturedStdout();
  {
    qvvis_pic_v2_t picture = decoder_test::PictureOf(frame);
    decoder_test::DetectionRecord detections({{ink, code.kind}});
    std::vector<qvpipe::OperatorDataMap> inputs = {
        {{"cam0.frame", decoder_test::Borrow(&picture)},
         {"cam0.od_out", decoder_test::Borrow(&detections.record)}}};
    std::vector<qvpipe::OperatorDataMap> outputs = {{{"cam0.oc_out", nullptr}}};
    EXPECT_EQ(BarcodeOps().process(handle, &inputs, &outputs), 0);
    void* record = outputs[0]["cam0.oc_out"].get();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(static_cast<const qvpipe_output_oc_t*>(record)->obj_num, 1);
    const BarcodeResult& result = decoder_test::ResultAt(record, 0);
    EXPECT_EQ(result.code_class, code.kind);
    if (row.read[turn] == 'R') {
      EXPECT_STREQ(result.text, code.text);
      EXPECT_STREQ(result.type_name, code.read_as);
    } else {
      EXPECT_STREQ(result.text, "") << "not read, the table says";
    }
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(BarcodeOps().destroy(handle), 0);
  testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(
    Table, XcodeDecodeTurns,
    ::testing::Combine(::testing::ValuesIn(kRows), ::testing::Range(0, kTurnCount)),
    [](const ::testing::TestParamInfo<std::tuple<TurnRow, int>>& info) {
      const TurnRow& row = std::get<0>(info.param);
      return std::string(kCodes[row.code].name) + "_" + std::to_string(row.module) + "px_" +
             std::to_string(static_cast<int>(kTurns[std::get<1>(info.param)])) + "deg";
    });

}  // namespace
}  // namespace barcode_test

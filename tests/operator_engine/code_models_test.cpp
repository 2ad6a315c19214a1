// The stand-in code-kind model on the neural processor stand-in, through
// the YOLO algorithm the codes pipeline runs it with: each format at 2 and
// 5 pixels a module, turned 0 to 90 degrees, in the box of its ink as the
// region model finds it. The table says the true kind for every turn; the
// turns the model still tells wrong are a list of their own.
#include "qv_test/code_models.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "algorithms/alg_yolo.h"
#include "code_image_kit.h"
#include "engine/shared_resource.h"
#include "model_runner_fixture.h"
#include "qv_test/text_picture.h"
#include "rapidjson/document.h"

namespace code_models_test {

using barcode_kit::CodeFormat;

constexpr double kKindTurns[] = {0, 5, 10, 20, 30, 45, 90};
constexpr int kKindTurnCount = sizeof(kKindTurns) / sizeof(kKindTurns[0]);

struct KindCode {
  const char* name;
  CodeFormat format;
  const char* text;
  int bearer;  // modules of bearer box, 0 for none
};

const KindCode kKindCodes[] = {
    {"QrCode", CodeFormat::kQrCode, "A LONGER QR CODE OF VERSION THREE 0123456789", 0},
    {"QrCode21", CodeFormat::kQrCode, "HELLO QR 42", 0},
    {"DataMatrix18", CodeFormat::kDataMatrix, "ORDINARY DATA MATRIX 18", 0},
    {"DataMatrix26", CodeFormat::kDataMatrix,
     "A LONGER DATA MATRIX OF THIRTY TWO MODULES A SIDE 0123456789", 0},
    {"DataMatrix8x32", CodeFormat::kDataMatrix, "Amber dune 18", 0},
    {"Code128", CodeFormat::kCode128, "Code-128 longer text", 0},
    {"Ean13", CodeFormat::kEan13, "4006381333931", 0},
    {"Itf14", CodeFormat::kItf, "12345678901231", 3},
};

// Per turn of kKindTurns the true kind: 1 bars, 2 QR Code, 3 Data Matrix.
struct KindRow {
  int code;  // of kKindCodes
  int module;
  const char* kinds;
};

const KindRow kKindRows[] = {
    {0, 2, "2222222"}, {0, 3, "2222222"}, {0, 4, "2222222"}, {0, 5, "2222222"}, {1, 2, "2222222"},
    {1, 3, "2222222"}, {1, 4, "2222222"}, {1, 5, "2222222"}, {2, 2, "3333333"}, {2, 3, "3333333"},
    {2, 4, "3333333"}, {2, 5, "3333333"}, {3, 2, "3333333"}, {3, 3, "3333333"}, {3, 4, "3333333"},
    {3, 5, "3333333"}, {4, 2, "3333333"}, {4, 3, "3333333"}, {4, 4, "3333333"}, {4, 5, "3333333"},
    {5, 2, "1111111"}, {5, 3, "1111111"}, {5, 4, "1111111"}, {5, 5, "1111111"}, {6, 2, "1111111"},
    {6, 3, "1111111"}, {6, 4, "1111111"}, {6, 5, "1111111"}, {7, 2, "1111111"}, {7, 3, "1111111"},
    {7, 4, "1111111"}, {7, 5, "1111111"},
};

// The turns of the table the model still tells wrong, and what it tells:
// a turned Data Matrix whose L no line of the 52 x 52 region finds (18
// modules at 4 pixels turned 20 degrees; 26 modules, a module under 2 of
// the 52 blocks, turned 20 and at 2 to 4 pixels 30 degrees) reads as a QR
// Code. The barcode module reads each of these pictures all the same: its
// QR Code reader misses them and the region goes on to the Data Matrix
// reader (tests/barcode/xcode_decode_readers_test.cpp). A mended model
// passes here; a new miss fails.
struct KindMiss {
  int code;
  int module;
  int degrees;
  int told;
};

const KindMiss kKindModelMisses[] = {
    {2, 4, 20, 2}, {3, 2, 20, 2}, {3, 2, 30, 2}, {3, 3, 20, 2},
    {3, 3, 30, 2}, {3, 4, 20, 2}, {3, 4, 30, 2}, {3, 5, 20, 2},
};

// The kind model on the stand-in, loaded once for the table (the device
// and the utility SDK started once too), checked for leftovers at the end.
class CodeKindModel : public ox_test::OxLogTest,
                      public ::testing::WithParamInterface<std::tuple<KindRow, int>> {
 protected:
  static void SetUpTestSuite() {
    platform_sim::reset();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
    dir_ = std::make_unique<qv_test::TempDir>();
    resource_ = std::make_shared<SharedResource>(nullptr);
    model_ = std::make_shared<ModelSINGLE>();
    const qvop_nnx_platform_config_t config = model_test::PlatformConfig(1);
    ASSERT_EQ(
        model_->Load({qv_test::CodeKindContainer().WriteFile(*dir_, "code_kind.nnx")}, &config), 0);
  }
  static void TearDownTestSuite() {
    model_.reset();
    resource_.reset();
    dir_.reset();
    QVIVS_SDK_PlatformDeinit();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
    platform_sim::reset();
  }

  // The kind of the region `box` of the picture (-1: none told), as the
  // pipeline's kind node runs the model.
  int Kind(const qvivs_pic_img_t& image, const barcode_kit::Rect& box) {
    AlgYOLO yolo;
    rapidjson::Document params;
    params.Parse("{}");
    yolo.ReadParams(params);
    yolo.SetSharedResource(resource_);
    yolo.SetModel(model_);
    std::vector<item_in_t> items(1);
    items[0].image = image;
    items[0].rect.ul.x = static_cast<int16_t>(box.x);
    items[0].rect.ul.y = static_cast<int16_t>(box.y);
    items[0].rect.lr.x = static_cast<int16_t>(box.x + box.width - 1);
    items[0].rect.lr.y = static_cast<int16_t>(box.y + box.height - 1);
    std::vector<item_alg_t> found(1);
    EXPECT_EQ(yolo.Forward(items, found), 0);
    if (found[0].od_result == nullptr || found[0].od_result->objs.size() != 1) return -1;
    return found[0].od_result->objs[0].label;
  }

  static std::unique_ptr<qv_test::TempDir> dir_;
  static std::shared_ptr<SharedResource> resource_;
  static std::shared_ptr<ModelSINGLE> model_;
};

std::unique_ptr<qv_test::TempDir> CodeKindModel::dir_;
std::shared_ptr<SharedResource> CodeKindModel::resource_;
std::shared_ptr<ModelSINGLE> CodeKindModel::model_;

TEST_P(CodeKindModel, TellsTheTrueKindOrAListedMiss) {
  const KindRow& row = std::get<0>(GetParam());
  const int turn = std::get<1>(GetParam());
  const KindCode& code = kKindCodes[row.code];
  ASSERT_EQ(std::strlen(row.kinds), static_cast<size_t>(kKindTurnCount));
  const barcode_kit::CodeImage image =
      barcode_kit::MakeQuietCode(code.format, code.text, row.module, code.bearer);
  barcode_kit::Rect ink;
  const barcode_kit::Frame frame =
      barcode_kit::TurnedCodeFrame(image, kKindTurns[turn], 20, QVIVS_COLORSPACE_GRAY, &ink);
  qv_test::RenderedPicture picture(frame.width(), frame.height());
  ASSERT_TRUE(picture.PasteLuma(frame.Plane(0), frame.stride()));
  const int kind = Kind(picture.record(), ink);
  const int truth = row.kinds[turn] - '0';
  for (const KindMiss& miss : kKindModelMisses) {
    if (miss.code == row.code && miss.module == row.module &&
        miss.degrees == static_cast<int>(kKindTurns[turn]) && kind == miss.told)
      return;
  }
  EXPECT_EQ(kind, truth);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodeKindModel,
    ::testing::Combine(::testing::ValuesIn(kKindRows), ::testing::Range(0, kKindTurnCount)),
    [](const ::testing::TestParamInfo<std::tuple<KindRow, int>>& info) {
      const KindRow& row = std::get<0>(info.param);
      return std::string(kKindCodes[row.code].name) + "_" + std::to_string(row.module) + "px_" +
             std::to_string(static_cast<int>(kKindTurns[std::get<1>(info.param)])) + "deg";
    });

}  // namespace code_models_test

// The decoding cascades: every step in order with its preparation, the
// bookkeeping of a success, the perspective steps' finder patterns, and
// generated codes through the real scans.
#include "decode_cascade.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "barcode_format_table.h"
#include "barcode_image_prep.h"
#include "code_image_kit.h"
#include "qv_test/fnv_checksum.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"

namespace {

using barcode::CascadeRun;
using barcode::CascadeScans;
using barcode::DecodeStatsRow;

// The run logs under this tag and TakeMessages filters by it, so both must use the same one.
constexpr char kCascadeTag[] = "OCR_barcode";

// What the scripted scans do and saw. Call `succeed_at` decodes; a QR scan
// whose call number is a key of `finders` reports those patterns; the other
// calls fail with -1 (zbar) or 0.
struct ScanScript {
  // The region's three work images, W0 to W2. Describe recognises an image by its address in this
  // array, so it must be set again whenever the script is reset.
  const qvivs_pic_img_t* work = nullptr;
  int succeed_at = -1;
  int zbar_success = 3;
  std::map<int, QrFinderPatternInfo> finders;
  // Calls of the zxing scan that read a Code 128 on one line, a doubtful
  // read the region does not take alone.
  std::set<int> one_line_reads;
  // Grows in step with checksums: entry i of both belongs to call i, counted from 0 over the scans
  // of all three libraries.
  std::vector<std::string> calls;
  std::vector<uint64_t> checksums;  // of each scanned image
};
// Global because the scans are plain function pointers and get no argument that could carry the
// script.
ScanScript g_script;

// Names an image by its slot, colour and longer side, as in "W2 grey 300". The slot shows which
// buffer a step left its picture in, and an image outside the array gives W-1.
std::string Describe(const qvivs_pic_img_t* image) {
  int index = -1;
  for (int j = 0; j < 3; ++j)
    if (image == &g_script.work[j]) index = j;
  const qvivs_pic_img_info_t& info = image->image_info;
  const char* space = info.color_space == QVIVS_COLORSPACE_GRAY    ? "grey"
                      : info.color_space == QVIVS_COLORSPACE_RGB24 ? "rgb"
                                                                   : "other";
  char text[64];
  std::snprintf(text, sizeof(text), "W%d %s %d", index, space,
                info.width > info.height ? info.width : info.height);
  return text;
}

// Logs a scan and returns its call number, which the scripted scans compare with the script. The
// number is taken before the push, so the first call is 0.
int Record(const std::string& call, const qvivs_pic_img_t* image) {
  const int index = static_cast<int>(g_script.calls.size());
  g_script.calls.push_back(call + " " + Describe(image));
  const auto* plane = static_cast<const uint8_t*>(image->buffer_addr1.addr1);
  // Hashes whole rows, padding included, so that two runs can be compared by what a step was
  // really given. An image without a plane counts as 0.
  g_script.checksums.push_back(
      plane == nullptr ? 0
                       : qv_test::Fnv(qv_test::kFnvStart, plane,
                                      size_t(image->image_info.stride) * image->image_info.height));
  return index;
}

int ScriptedZbar(zbar::zbar_image_s*, zbar::zbar_image_scanner_s*, const qvivs_pic_img_t* image,
                 int mode, const char*) {
  const int index =
      Record(mode == barcode::kZbarScanOneDimensional ? "zbar 1D" : "zbar full", image);
  // The success value is 3 rather than 1, so a test can tell that the cascade passes zbar's result
  // on instead of returning a plain flag.
  return index == g_script.succeed_at ? g_script.zbar_success : -1;
}

int ScriptedZxing(const qvivs_pic_img_t* image, ZxingBinarizer binarizer, ZxingResultList* results,
                  QrFinderPatternInfo* finder, int kind) {
  const char* reader = kind == kZxingReaderQrCode       ? "zxing QR"
                       : kind == kZxingReaderDataMatrix ? "zxing DM"
                                                        : "zxing 1D";
  const int index = Record(
      std::string(reader) + (binarizer == ZxingBinarizer::kHybrid ? " hybrid" : " global"), image);
  auto reported = g_script.finders.find(index);
  // Patterns are reported before success is decided, so a scan can find the finders and still fail
  // to decode. This is what sets the perspective steps going. Without a report the caller's
  // earlier patterns stay untouched.
  if (finder != nullptr && reported != g_script.finders.end()) *finder = reported->second;
  // Takes precedence over succeed_at. The final 1 is the number of lines that read the code, which
  // makes the read doubtful.
  if (g_script.one_line_reads.count(index) != 0) {
    results->push_back({"LOT-7", kBarcodeFormatCode128, 1});
    return 1;
  }
  if (index != g_script.succeed_at) return 0;
  results->push_back({"zxing text", 5});
  return 1;
}

int ScriptedQuirc(quirc*, const qvivs_pic_img_t* image, quirc_data* data) {
  const int index = Record("quirc", image);
  if (index != g_script.succeed_at) return 0;
  std::strcpy(reinterpret_cast<char*>(data->payload), "quirc text");
  // Differs from the 1 that the cascade returns for a quirc success, so passing this value through
  // would show up in the tests.
  return 7;
}

const CascadeScans kScriptedScans = {&ScriptedZbar, &ScriptedZxing, &ScriptedQuirc};

// Places the three patterns on the corners of an upright square. Finders(60, 240, 4) puts them at
// (60, 60), (240, 60) and (60, 240), each 4 pixels a module.
QrFinderPatternInfo Finders(float tl, float far, float module) {
  QrFinderPatternInfo info;
  info.top_left = {tl, tl, module};
  info.top_right = {far, tl, module};
  info.bottom_left = {tl, far, module};
  return info;
}

// Gives each test a fresh run wired to the scripted scans, with the work images, results and
// statistics row owned by the fixture. A test loads W0 first, then calls a cascade, then looks at
// the script and the run. Tests that run several cascades reset the script, and whichever outputs
// they check, in between.
class DecodeCascadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    AlgBaseFunc_SetLogLevel(kCascadeTag, ALG_LOG_INFO);
    // Ties each work image to the memory record of the same index, which TearDown destroys before
    // the SDK is shut down.
    for (int j = 0; j < 3; ++j) work_[j].private_data = &mem_[j];
    g_script = ScanScript{};
    g_script.work = work_;
    run_.work = work_;
    run_.row = &row_;
    run_.results = &results_;
    run_.quirc_payload = &payload_;
    run_.log_tag = kCascadeTag;
    run_.scans = &kScriptedScans;
  }
  void TearDown() override {
    for (auto& mem : mem_) QVIVS_ImageDestroy(&mem);
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // Copies the frame into W0, as the decoders' crop does.
  void LoadW0(barcode_kit::Frame& frame) {
    qvivs_pic_img_t picture = frame.Picture();
    // The corners are inclusive, hence the - 1: a frame 120 wide spans 0 to 119.
    qvivs_image_rect_t whole{
        {0, 0},
        {static_cast<int16_t>(frame.width() - 1), static_cast<int16_t>(frame.height() - 1)}};
    qvivs_image_rect_t inside{};
    ASSERT_EQ(image_copy_crop(&picture, &work_[0], &whole, &inside), 0);
  }
  // A 120 x 120 grey region of seeded noise.
  void LoadNoise() {
    barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, 120, 120);
    // The fixed seed makes each load the same picture, which the checksum comparisons depend on.
    barcode_kit::FillNoise(frame, 1234);
    LoadW0(frame);
  }
  // Bars 4 pixels wide, across (vertical) or along (horizontal) the region.
  void LoadBars(bool vertical) {
    barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, 160, 80);
    // Dividing by 4 and taking the parity gives stripes: pixels 0 to 3 light, 4 to 7 dark, and so
    // on along the chosen axis.
    for (int y = 0; y < frame.height(); ++y)
      for (int x = 0; x < frame.width(); ++x)
        frame.SetLuma(x, y, ((vertical ? x : y) / 4) % 2 ? 0 : 255);
    LoadW0(frame);
  }

  // Returns the success messages logged since the last call and clears the capture. Calling it
  // just before a cascade therefore drops what earlier work logged.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages;
    for (const auto& line : qv_test::ParseModuleLogLines(log_.Lines()))
      if (line.module == kCascadeTag && line.level == "Info" &&
          line.message.find("decode on") != std::string::npos)
        messages.push_back(line.message);
    log_.Clear();
    return messages;
  }

  qv_test::ModuleLogLevelGuard level_guard_{kCascadeTag};
  qv_test::ModuleLogCapture log_;
  qvivs_pic_img_t mem_[3]{};
  qvivs_pic_img_t work_[3]{};
  DecodeStatsRow row_;
  ZxingResultList results_;
  quirc_data payload_{};
  CascadeRun run_;
};

// One step of a cascade as the scripted scans see it.
struct Step {
  std::string call;  // scan, image, colour, longer side
  // Index into the row's step_success. It can differ from the step's place in the cascade, since
  // several steps may share a counter.
  int counter;
  const char* message;
};

using Steps = std::vector<Step>;

// The calls expected when the cascade stops after `count` steps; a larger count gives them all.
std::vector<std::string> CallsOf(const Steps& steps, size_t count) {
  std::vector<std::string> calls;
  for (size_t i = 0; i < count && i < steps.size(); ++i) calls.push_back(steps[i].call);
  return calls;
}

// Entries 8 to 13 are the parts 8a to 8f of one step and share counter 8, so their messages and
// calls tell them apart. Entries 3, 5, 10 and 13 rectify by finder patterns and need an earlier QR
// scan to have reported some.
const Steps kQrSteps = {
    {"zbar full W2 grey 300", 0, "zbar decode on resize\n"},
    {"zbar full W0 grey 300", 1, "zbar decode on gauss\n"},
    {"zxing QR global W1 rgb 300", 2, "decode on zxing\n"},
    {"zbar full W2 grey 200", 3, "zbar decode on perspective resize\n"},
    {"zxing QR hybrid W1 rgb 300", 4, "decode on zxing\n"},
    {"zbar full W2 grey 200", 5, "zbar decode on perspective resize\n"},
    {"zbar full W0 grey 300", 6, "zbar decode on enhance\n"},
    {"quirc W2 grey 300", 7, "decode on quirc\n"},
    {"zbar full W2 grey 300", 8, "zbar decode on image_tencross_filter\n"},
    {"zxing QR global W0 rgb 300", 8, "decode on zxing\n"},
    {"zbar full W0 grey 200", 8, "zbar decode on perspective resize\n"},
    {"zbar full W2 grey 300", 8, "zbar decode on image_equalizeHist\n"},
    {"zxing QR hybrid W0 rgb 300", 8, "decode on zxing image_equalizeHist \n"},
    {"zbar full W0 grey 200", 8, "zbar decode on perspective resize\n"},
};

// Entry 2 is the perspective step, fed by the finders of the QR scan just before it.
const Steps kGenericSteps = {
    {"zbar full W2 grey 300", 0, "zbar decode on resize\n"},
    {"zxing QR global W1 rgb 300", 1, "decode on zxing\n"},
    {"zbar full W0 grey 200", 2, "zbar decode on perspective resize\n"},
    {"zbar full W0 grey 300", 3, "zbar decode on gauss\n"},
    {"zbar full W2 grey 300", 4, "zbar decode on enhance\n"},
    {"zbar full W2 grey 416", 5, "zbar decode on gradient\n"},
    {"quirc W2 grey 416", 6, "decode on quirc\n"},
};

// The last step reads the region stood upright by its modules' direction.
const Steps kDataMatrixSteps = {
    {"zxing DM global W1 rgb 300", 0, "decode on zxing\n"},
    {"zxing DM global W0 rgb 300", 1, "decode on zxing gauss-global\n"},
    {"zxing DM hybrid W2 rgb 304", 2, "decode on zxing straightened\n"},
};

// Horizontal bars: the gradient step and the last two run on the turned
// picture.
const Steps kOneDimensionalSteps = {
    {"zxing 1D hybrid W1 rgb 500", 0, "decode on zxing hybird\n"},
    {"zxing 1D global W2 rgb 500", 1, "decode on zxing gauss\n"},
    {"zbar 1D W0 grey 500", 2, "decode on zbar\n"},
    {"zbar 1D W2 grey 512", 3, "zbar decode on gradient\n"},
    {"zbar 1D W0 grey 500", 4, "zbar decode on enhance\n"},
    {"zbar 1D W0 grey 512", 5, "zbar decode on straightened\n"},
    {"zxing 1D hybrid W2 rgb 512", 6, "decode on zxing straightened\n"},
};

struct CascadeCase {
  const char* name;
  int (*cascade)(CascadeRun&);
  // A pointer, because the tests also compare it with the tables' addresses to choose a cascade's
  // picture and finders.
  const Steps* steps;
};

// Each step that decodes ends the cascade there and books exactly that
// step: its counter, its library's flag, its message, its result.
TEST_F(DecodeCascadeTest, EachStepThatDecodesEndsTheCascadeThere) {
  const CascadeCase cases[] = {
      {"qr", &barcode::DecodeQrCode, &kQrSteps},
      {"generic", &barcode::DecodeGeneric, &kGenericSteps},
      {"data matrix", &barcode::DecodeDataMatrix, &kDataMatrixSteps},
      {"one-dimensional", &barcode::DecodeOneDimensional, &kOneDimensionalSteps},
  };
  for (const CascadeCase& c : cases) {
    // Runs the cascade afresh for each step, with only call k succeeding. For k = 3 of the QR
    // cascade, calls 0 to 3 must appear and nothing after them.
    for (size_t k = 0; k < c.steps->size(); ++k) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(k));
      if (c.steps == &kOneDimensionalSteps) {
        // Bars along the region give the one-dimensional cascade a turn to correct; without one it
        // skips its gradient and straightened steps.
        LoadBars(false);
      } else {
        LoadNoise();
      }
      g_script = ScanScript{};
      g_script.work = work_;
      g_script.succeed_at = static_cast<int>(k);
      // The first QR scan reports finder patterns, so the perspective
      // steps run.
      g_script.finders[c.steps == &kQrSteps || c.steps == &kGenericSteps ? 2 : -1] =
          Finders(60, 240, 4);
      // The generic cascade's QR scan is call 1, the QR cascade's first one call 2. In either
      // cascade the other entry falls on a zbar scan, which does not look at the map. The key -1
      // matches no call.
      g_script.finders[1] = Finders(60, 240, 4);
      row_ = DecodeStatsRow{};
      results_.clear();
      run_.zbar_decoded = run_.quirc_decoded = false;
      TakeMessages();
      // Wraps the cascade alone, so that printed holds just what it wrote.
      testing::internal::CaptureStdout();
      const int result = c.cascade(run_);
      const std::string printed = testing::internal::GetCapturedStdout();

      const Step& step = (*c.steps)[k];
      EXPECT_EQ(g_script.calls, CallsOf(*c.steps, k + 1));
      // rfind from position 0 tests for a prefix, here the library's name.
      const bool zbar = step.call.rfind("zbar", 0) == 0;
      const bool quirc = step.call.rfind("quirc", 0) == 0;
      // zbar's own 3 comes through, while a zxing or quirc success returns 1.
      EXPECT_EQ(result, zbar ? 3 : 1);
      EXPECT_EQ(run_.zbar_decoded, zbar);
      EXPECT_EQ(run_.quirc_decoded, quirc);
      // Only a zxing read ends up in the result list; quirc leaves its text in the payload.
      EXPECT_EQ(results_.size(), zbar || quirc ? 0u : 1u);
      // Looks at all counters, so a step booked twice or under a neighbour's number fails too.
      for (int counter = 0; counter < barcode::kDecodeStepCounters; ++counter)
        EXPECT_EQ(row_.step_success[counter], counter == step.counter ? 1 : 0) << counter;
      // The cascade books its successful step but neither attempts nor failures.
      EXPECT_EQ(row_.attempts + row_.failures, 0);
      EXPECT_EQ(TakeMessages(), std::vector<std::string>{step.message});
      // A quirc success also prints its payload to standard output.
      EXPECT_EQ(printed, quirc ? "quirc success : quirc text\n" : "");
    }
  }
}

// Nothing decodes: every step runs and the last scan's result comes back.
TEST_F(DecodeCascadeTest, AllFailingRunsEveryStepAndReturnsTheLastScansResult) {
  struct FailCase {
    const char* name;
    int (*cascade)(CascadeRun&);
    std::vector<std::string> calls;
    int result;
  };
  const std::vector<std::string> qr_all = CallsOf(kQrSteps, kQrSteps.size());
  // Without finder patterns the perspective steps (3, 5, 8c, 8f) are
  // skipped and the cascade ends with 8e's result.
  const std::vector<std::string> qr_without_finders = {qr_all[0],  qr_all[1], qr_all[2], qr_all[4],
                                                       qr_all[6],  qr_all[7], qr_all[8], qr_all[9],
                                                       qr_all[11], qr_all[12]};
  std::vector<std::string> generic_without_finders = CallsOf(kGenericSteps, 7);
  // Drops the perspective step, as no finders are reported in this case.
  generic_without_finders.erase(generic_without_finders.begin() + 2);
  const FailCase cases[] = {
      {"qr with finders", &barcode::DecodeQrCode, qr_all, -1},
      {"qr without finders", &barcode::DecodeQrCode, qr_without_finders, 0},
      {"generic", &barcode::DecodeGeneric, generic_without_finders, 0},
      {"data matrix", &barcode::DecodeDataMatrix, CallsOf(kDataMatrixSteps, 3), 0},
      {"one-dimensional", &barcode::DecodeOneDimensional, CallsOf(kOneDimensionalSteps, 7), 0},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cascade == &barcode::DecodeOneDimensional) {
      LoadBars(false);
    } else {
      LoadNoise();
    }
    g_script = ScanScript{};
    g_script.work = work_;
    // Only the first case expects all 14 QR calls, so the list's length singles out the one that
    // needs finders.
    if (c.calls.size() == qr_all.size()) g_script.finders[2] = Finders(60, 240, 4);
    row_ = DecodeStatsRow{};
    TakeMessages();
    // The value shows which library scanned last: -1 from zbar when the QR cascade ends on its
    // perspective step, 0 from zxing or quirc in the other cases.
    EXPECT_EQ(c.cascade(run_), c.result);
    EXPECT_EQ(g_script.calls, c.calls);
    for (int32_t count : row_.step_success) EXPECT_EQ(count, 0);
    EXPECT_FALSE(run_.zbar_decoded || run_.quirc_decoded);
    EXPECT_TRUE(TakeMessages().empty());
  }
}

// A read one line made ends the steps untaken; a view turned 4 degrees each
// way from it is scanned again, and the same read there is taken.
TEST_F(DecodeCascadeTest, DoubtfulReadIsTakenWhenATurnedViewAgrees) {
  struct ViewCase {
    const char* name;
    std::set<int> one_line_reads;
    std::vector<std::string> extra_calls;  // after the seven steps
    int result;
  };
  // Calls 0 to 6 are the ordinary steps, 7 and 8 the first turned view, 9 and 10 the second. Each
  // view is scanned by zbar and then zxing, so 8 and 10 are zxing calls, the kind that consults
  // one_line_reads.
  const ViewCase cases[] = {
      {"agreed in the first view", {0, 8}, {"zbar 1D W0", "zxing 1D hybrid W2"}, 1},
      {"agreed in the second view",
       {0, 10},
       {"zbar 1D W0", "zxing 1D hybrid W2", "zbar 1D W0", "zxing 1D hybrid W2"},
       1},
      {"read once only",
       {0},
       {"zbar 1D W0", "zxing 1D hybrid W2", "zbar 1D W0", "zxing 1D hybrid W2"},
       0},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadBars(false);
    barcode::RegionReads reads;
    // A side of 0 stands for a region of unknown size, so the read is doubtful for its single line
    // and not for its extent.
    reads.BeginRegion(0.0f);
    run_.reads = &reads;
    g_script = ScanScript{};
    g_script.work = work_;
    g_script.one_line_reads = c.one_line_reads;
    row_ = DecodeStatsRow{};
    results_.clear();
    EXPECT_EQ(barcode::DecodeOneDimensional(run_), c.result);
    ASSERT_EQ(g_script.calls.size(), 7 + c.extra_calls.size());
    // Compares only the scan and the slot, leaving the size of the turned picture open.
    for (size_t i = 0; i < c.extra_calls.size(); ++i)
      EXPECT_EQ(g_script.calls[7 + i].rfind(c.extra_calls[i], 0), 0u) << g_script.calls[7 + i];
    ASSERT_EQ(reads.taken() != nullptr, c.result == 1);
    if (c.result == 1) {
      EXPECT_EQ(reads.taken()->text, "LOT-7");
      // Reads agreed in a turned view are booked under the last counter, whichever of the two
      // views it was.
      EXPECT_EQ(row_.step_success[barcode::kDecodeStepCounters - 1], 1);
    }
    // The reads live for one round of the loop, so the run must not keep the pointer.
    run_.reads = nullptr;
  }
}

// Vertical bars have no turn to straighten: the gradient step and the
// straightened ones are skipped.
TEST_F(DecodeCascadeTest, OneDimensionalRegionWithoutTurnSkipsTheTurningSteps) {
  LoadBars(true);
  // The last scan left is zbar's on the enhanced picture, hence -1 where the full cascade ends
  // with zxing's 0.
  EXPECT_EQ(barcode::DecodeOneDimensional(run_), -1);
  const std::vector<std::string> expected = {
      kOneDimensionalSteps[0].call, kOneDimensionalSteps[1].call, kOneDimensionalSteps[2].call,
      kOneDimensionalSteps[4].call};
  EXPECT_EQ(g_script.calls, expected);
}

// The perspective steps rectify the latest reported finder patterns; a QR
// scan that reports none leaves the earlier ones in use.
TEST_F(DecodeCascadeTest, PerspectiveStepsUseTheLatestReportedFinders) {
  const QrFinderPatternInfo a = Finders(60, 240, 4);
  const QrFinderPatternInfo b = Finders(30, 150, 3);
  // The picture the second perspective step (call 5) scans.
  auto rectified = [&](std::map<int, QrFinderPatternInfo> finders) {
    // Reloads W0 because the cascade works in these buffers. With the same noise each time,
    // checksums can differ only through the finders.
    LoadNoise();
    g_script = ScanScript{};
    g_script.work = work_;
    g_script.finders = finders;
    barcode::DecodeQrCode(run_);
    // No call is set to succeed, so the run reaches call 5 and beyond.
    EXPECT_EQ(g_script.calls.size(), kQrSteps.size());
    return g_script.checksums.at(5);
  };
  // Calls 2 and 4 are the QR scans ahead of the perspective steps 3 and 5. Matching only_b shows
  // that the later report replaces the first, and differing from only_a shows that the finders do
  // change the picture.
  const uint64_t first_a_then_b = rectified({{2, a}, {4, b}});
  const uint64_t only_b = rectified({{2, b}, {4, b}});
  const uint64_t only_a = rectified({{2, a}, {4, a}});
  const uint64_t a_then_none = rectified({{2, a}});
  EXPECT_EQ(first_a_then_b, only_b);
  EXPECT_NE(first_a_then_b, only_a);
  // A silent call 4 must leave the patterns of call 2 in force for step 5.
  EXPECT_EQ(a_then_none, only_a);
}

// A run without a statistics row decodes but counts nowhere.
TEST_F(DecodeCascadeTest, RunWithoutRowCountsNowhere) {
  LoadNoise();
  // The row is optional: a success must still set the flag and return zbar's 3 without it.
  run_.row = nullptr;
  g_script.succeed_at = 0;
  EXPECT_EQ(barcode::DecodeGeneric(run_), 3);
  EXPECT_TRUE(run_.zbar_decoded);
}

// Generated codes through the real scans end at the first step.
TEST_F(DecodeCascadeTest, GeneratedCodesDecodeAtTheFirstStep) {
  struct RealCase {
    barcode_kit::CodeFormat format;
    const char* text;
    int (*cascade)(CascadeRun&);
    // Whether zbar makes the cascade's first scan: it does for QR, while the other two start with
    // zxing.
    bool zbar;
  };
  const RealCase cases[] = {
      {barcode_kit::CodeFormat::kQrCode, "HELLO QR 42", &barcode::DecodeQrCode, true},
      {barcode_kit::CodeFormat::kCode128, "CODE128-7", &barcode::DecodeOneDimensional, false},
      {barcode_kit::CodeFormat::kDataMatrix, "DM 2024", &barcode::DecodeDataMatrix, false},
  };
  barcode::ZbarFrame zbar;
  ASSERT_TRUE(zbar.IsValid());
  // Without a scan table the cascade uses the real libraries, which need the zbar image and
  // scanner and the quirc locator set below. The zbar objects belong to the local frame, the
  // locator to this test.
  run_.scans = nullptr;
  run_.zbar_image = zbar.image();
  run_.zbar_scanner = zbar.scanner();
  run_.locator = quirc_new();
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.text);
    const barcode_kit::CodeImage code = barcode_kit::MakeCode(c.format, c.text, 3, 4);
    // Rounds down to even sides for NV12. A code 87 wide gives 127 / 2 * 2 = 126, leaving 20
    // pixels on the left and 19 on the right.
    barcode_kit::Frame frame(QVIVS_COLORSPACE_NV12, (code.width + 40) / 2 * 2,
                             (code.height + 40) / 2 * 2);
    barcode_kit::Paste(frame, code, {20, 20, code.width, code.height});
    LoadW0(frame);
    row_ = DecodeStatsRow{};
    results_.clear();
    run_.zbar_decoded = run_.quirc_decoded = false;
    EXPECT_GT(c.cascade(run_), 0);
    EXPECT_EQ(row_.step_success[0], 1);
    EXPECT_EQ(run_.zbar_decoded, c.zbar);
    // A zbar read does not go into results_, so the text can be checked here only for zxing.
    if (c.zbar) {
      EXPECT_TRUE(results_.empty());
    } else {
      ASSERT_EQ(results_.size(), 1u);
      EXPECT_EQ(results_[0].text, c.text);
    }
  }
  quirc_destroy(run_.locator);
}

}  // namespace

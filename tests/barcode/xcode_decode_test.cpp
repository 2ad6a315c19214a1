// The general decoder: configuration, initialisation, its output record,
// a frame of generated codes, the writing of each library's result and the
// statistics printed when it goes.
#include "xcode_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "alg_module_log.h"
#include "barcode_format_table.h"
#include "barcode_image_prep.h"
#include "barcode_module_fixture.h"
#include "decoder_test_support.h"
#include "platform_sim/sim_control.h"
#include "qv_test/hostile_json.h"
#include "qv_test/stress.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::Rect;
using decoder_test::DecoderTest;
using decoder_test::DetectionRecord;
using decoder_test::Region;
using decoder_test::ResultAt;
using Lines = std::vector<std::string>;

// The name picks the decoder that MakeDecoder builds; the tag picks which log lines TakeLines
// hands back. The two strings differ, so a check that used the name to fetch log lines would look
// in the wrong place.
constexpr char kXcode[] = "XCODE_DECODE";
constexpr char kXcodeTag[] = "OCR_barcode";

// A 640 x 480 NV12 frame and the decoder's streams for it.
struct XcodeFrame {
  barcode_kit::Frame frame{QVIVS_COLORSPACE_NV12, 640, 480};
  // The inputs map holds the address of this member, so an XcodeFrame must stay where it is from
  // Bind until Process has returned.
  qvvis_pic_v2_t picture{};
  qvpipe::OperatorDataMap inputs;
  qvpipe::OperatorDataMap outputs;

  // Both maps are replaced whole, so a stream that a test added or erased is back to the standard
  // set after the next Bind. The detection record and the output are held by pointer too and must
  // outlive the frame's processing.
  void Bind(const DetectionRecord& detections, void* out) {
    // Taken at each Bind rather than at construction, because a test may replace the frame first,
    // as the stress test does with its smaller one.
    picture = decoder_test::PictureOf(frame);
    inputs = {{"cam0.frame", decoder_test::Borrow(&picture)},
              {"cam0.od_out", decoder_test::Borrow(&detections.record)}};
    outputs = {{"cam0.oc_out", decoder_test::Borrow(out)}};
  }
};

// The returned rectangle is exactly the pasted image, so a test can hand it on as the detection
// region and know that the whole code lies within it.
Rect PasteCode(barcode_kit::Frame& frame, CodeFormat format, const std::string& text, int x, int y,
               int scale) {
  const barcode_kit::CodeImage code = barcode_kit::MakeCode(format, text, scale, 4, 60);
  barcode_kit::Paste(frame, code, {x, y, code.width, code.height});
  return {x, y, code.width, code.height};
}

class XcodeDecodeTest : public DecoderTest {};

TEST_F(XcodeDecodeTest, ConstructorPrintsBothLines) {
  std::string printed;
  auto decoder = decoder_test::MakeDecoder(kXcode, &printed);
  // The base class line comes first because C++ runs the base constructor before the derived one.
  EXPECT_EQ(printed, "DecodeBase Constrator.\nXcodeDecode Constrator.\n");
  EXPECT_EQ(decoder->meta_num(), 0);
  decoder_test::DestroyPrinting(std::move(decoder));
}

TEST_F(XcodeDecodeTest, ConfigurationReadsMetaNum) {
  struct Case {
    std::string text;
    int32_t result;
    int32_t meta_num;
    Lines lines;
  };
  // The accepted range is 1 to 1024, so 0 and 1025 are the nearest refused values. Below 1 gives
  // kConfigCannotDecode and above 1024 gives -1, each logging the format line and then the reason.
  // A string, or 4294967296, which a cut to 32 bits would turn into 0, logs the format line alone.
  // An absent or empty alg_params, or one that is an array, is no error and leaves the count at 0.
  const Case cases[] = {
      {R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 16}})", 0, 16, {}},
      {R"({"alg_params": {"meta_num": "16"}})", -1, 0, {"Error Invalid meta_num format!\n"}},
      // The count sizes every output record: bounded where it is read.
      {R"({"alg_params": {"meta_num": 1024}})", 0, 1024, {}},
      {R"({"alg_params": {"meta_num": 1}})", 0, 1, {}},
      // Below 1 no region would ever be decoded.
      {R"({"alg_params": {"meta_num": 0}})",
       barcode::DecodeBase::kConfigCannotDecode,
       0,
       {"Error Invalid meta_num format!\n", "Error meta_num 0 is below 1\n"}},
      {R"({"alg_params": {"meta_num": -1}})",
       barcode::DecodeBase::kConfigCannotDecode,
       0,
       {"Error Invalid meta_num format!\n", "Error meta_num -1 is below 1\n"}},
      {R"({"alg_params": {"meta_num": -2147483648}})",
       barcode::DecodeBase::kConfigCannotDecode,
       0,
       {"Error Invalid meta_num format!\n", "Error meta_num -2147483648 is below 1\n"}},
      {R"({"alg_params": {"meta_num": 1025}})",
       -1,
       0,
       {"Error Invalid meta_num format!\n", "Error meta_num 1025 is above 1024\n"}},
      {R"({"alg_params": {"meta_num": 2147484}})",
       -1,
       0,
       {"Error Invalid meta_num format!\n", "Error meta_num 2147484 is above 1024\n"}},
      {R"({"alg_params": {"meta_num": 4294967296}})", -1, 0, {"Error Invalid meta_num format!\n"}},
      {R"({"alg_params": [1]})", 0, 0, {}},
      {"not json", -12003, 0, {"Error  parse json not json error\n"}},
      {R"({"alg_params": {}})", 0, 0, {}},
      {R"({"alg_name": "XCODE_DECODE"})", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new decoder for each case starts with a count of 0, so a refused value is seen to leave
    // the count untouched and not to inherit the last case's.
    auto decoder = decoder_test::MakeDecoder(kXcode);
    // Drops the lines logged so far, so that the later comparison sees only what ParseConfig
    // wrote.
    TakeLines(kXcodeTag);
    EXPECT_EQ(decoder->ParseConfig(c.text), c.result);
    EXPECT_EQ(decoder->meta_num(), c.meta_num);
    EXPECT_EQ(TakeLines(kXcodeTag), c.lines);
    decoder_test::DestroyPrinting(std::move(decoder));
  }
}

// Hostile texts: a root that is no object configures nothing; the others
// are parse errors (the log line shows the text's start), none a crash.
TEST_F(XcodeDecodeTest, HostileConfigurationTextsAreRefused) {
  for (const qv_test::HostileJson& hostile : qv_test::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    // This one flag decides both the result code and the log: a text that parses returns 0 in
    // silence, any other returns -12003 with exactly one line.
    const bool parses = hostile.parses;
    auto decoder = decoder_test::MakeDecoder(kXcode);
    TakeLines(kXcodeTag);
    EXPECT_EQ(decoder->ParseConfig(hostile.text), parses ? 0 : -12003);
    EXPECT_EQ(decoder->meta_num(), 0);
    const Lines lines = TakeLines(kXcodeTag);
    if (parses) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      // Only the first 16 characters of the text are compared. Both substr calls shorten
      // themselves when there is less to take, so a very short text or log line leads to a plain
      // comparison and not to an exception.
      const std::string start = "Error  parse json " + hostile.text.substr(0, 16);
      EXPECT_EQ(lines[0].substr(0, start.size()), start);
    }
    decoder_test::DestroyPrinting(std::move(decoder));
  }
}

TEST_F(XcodeDecodeTest, InitRefusesNullBlockAndRefusedHandle) {
  auto decoder = decoder_test::MakeDecoder(kXcode);
  TakeLines(kXcodeTag);
  EXPECT_EQ(decoder->Init(nullptr), -2);
  // The "(nil)" inside the brackets is how glibc prints a null pointer with %p, so this expected
  // line is tied to that library.
  EXPECT_EQ(TakeLines(kXcodeTag), Lines{"Error input param prm:((nil)) is null!\n"});
  // Armed only after the null block was refused, so that the failure is met by the second Init.
  // Both refusals return -2 and only the log line tells them apart.
  platform_sim::fail_next(platform_sim::Call::kSysInit, -1);
  EXPECT_EQ(decoder->Init(&block_), -2);
  EXPECT_EQ(TakeLines(kXcodeTag), Lines{"Error QVIVS_SDK_Utils_Mem_Create failed\n"});
  // No Init succeeded, so the decoder goes without a memory handle: it still prints its three
  // newlines and logs the release error checked next.
  EXPECT_EQ(decoder_test::DestroyPrinting(std::move(decoder)), "\n\n\n");
  EXPECT_EQ(TakeLines(kXcodeTag),
            Lines{"Error [xcode_decode] Release xcode_decode failed, hMem is nullptr!\n"});
}

TEST_F(XcodeDecodeTest, OutputRecordHoldsOneResultPerObject) {
  auto decoder = decoder_test::ReadyDecoder(kXcode, 3);
  void* record = decoder->AllocOutputMem();
  const auto* out = static_cast<const qvpipe_output_oc_t*>(record);
  EXPECT_EQ(out->size, 128u);
  EXPECT_EQ(out->struct_type, 1u);
  ASSERT_NE(out->meta_attr, nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Each object carries one attribute, and that attribute's payload is the result record which
    // ResultAt returns in typed form.
    const qvpipe_oc_object_t& object = out->meta_attr[i];
    ASSERT_EQ(object.attr_num, 1);
    const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
    EXPECT_EQ(attribute->size, 32u);
    EXPECT_EQ(attribute->struct_type, 6u);
    EXPECT_EQ(attribute->reserved0, 0u);
    EXPECT_EQ(attribute->label, 139);
    const auto* bytes = static_cast<const uint8_t*>(attribute->payload);
    // The header is copied out as raw bytes, which pins the binary layout a consumer sees,
    // whatever the struct's field names are: size 512 at byte 0, type 173 at byte 4.
    uint32_t head[2];
    std::memcpy(head, bytes, sizeof(head));
    EXPECT_EQ(head[0], 512u);
    EXPECT_EQ(head[1], 173u);
    uint64_t text_slot = 0;
    // The text pointer sits at byte 464 and takes 8 bytes, ending at 472, inside the 512 of the
    // record. Moving a field ahead of it breaks this check.
    std::memcpy(&text_slot, bytes + 464, sizeof(text_slot));
    const BarcodeResult& result = ResultAt(record, i);
    EXPECT_EQ(text_slot, reinterpret_cast<uintptr_t>(result.text));
    // The whole text buffer is the record's own, distinct per object.
    std::memset(result.text, 'x', BARCODE_RESULT_TEXT_SIZE);
    if (i > 0) {
      EXPECT_NE(result.text, ResultAt(record, i - 1).text);
    }
  }
  // Freed while the decoder still exists, and with every text buffer filled to its end without a
  // terminator, so freeing must not depend on the text.
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  decoder_test::DestroyPrinting(std::move(decoder));
}

// Four regions of generated codes: each comes back with its text, name,
// class, type, corners and area; the region of kind 90 is written without
// decoding or counting.
TEST_F(XcodeDecodeTest, FrameOfGeneratedCodesDecodesEveryRegion) {
  auto decoder = decoder_test::ReadyDecoder(kXcode, 16);
  XcodeFrame f;
  // The three codes and the empty fourth region are placed apart, so no crop should pick up a
  // neighbour's code. The second number of each region below is its kind, which also selects the
  // statistics row.
  const Rect code128 = PasteCode(f.frame, CodeFormat::kCode128, "CODE128-7", 20, 20, 2);
  const Rect qr = PasteCode(f.frame, CodeFormat::kQrCode, "HELLO QR 42", 420, 30, 4);
  const Rect dm = PasteCode(f.frame, CodeFormat::kDataMatrix, "DM 2024", 60, 260, 5);
  const Rect skipped{420, 300, 80, 60};
  DetectionRecord detections({{code128, 1}, {qr, 2}, {dm, 3}, {skipped, 90}});
  void* record = decoder->AllocOutputMem();
  f.Bind(detections, record);
  EXPECT_EQ(decoder->Process(f.inputs, f.outputs), 0);

  const auto* out = static_cast<const qvpipe_output_oc_t*>(record);
  EXPECT_EQ(out->size, 128u);
  EXPECT_EQ(out->struct_type, 1u);
  EXPECT_EQ(out->service_type, 61);
  ASSERT_EQ(out->obj_num, 4);
  struct Expected {
    const char* text;
    const char* name;
    int32_t code_class;
    int32_t code_type;
  };
  // The class is not simply a copy of the kind: a later test gets class 2 from a QR code in a
  // region of kind 7. The undecoded region keeps its own 90 as class, with type 0 and empty
  // strings.
  const Expected expected[] = {{"CODE128-7", "Code 128", 1, 128},
                               {"HELLO QR 42", "QR Code", 2, 64},
                               {"DM 2024", "DM Code", 3, 6},
                               {"", "", 90, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const BarcodeResult& result = ResultAt(record, i);
    const qvpipe_od_object_t& object = detections.objects[i];
    // The output points back into the caller's detection objects, so these must live as long as
    // anyone reads source_info.
    EXPECT_EQ(out->meta_attr[i].source_info, &object);
    EXPECT_STREQ(result.text, expected[i].text);
    EXPECT_EQ(result.text_len, static_cast<int32_t>(std::strlen(expected[i].text)));
    EXPECT_STREQ(result.type_name, expected[i].name);
    EXPECT_EQ(result.code_class, expected[i].code_class);
    EXPECT_EQ(result.code_type, expected[i].code_type);
    // Corners run clockwise from the upper left and come from the detection rectangle, not from
    // where the code was found in it. The area is the plain product of differences: left 10, right
    // 30, top 5 and bottom 15 give 20 * 10 = 200, with no 1 added for the edges.
    const qvpipe_rect_s16_t& r = object.rect;
    const BarcodeResultPoint corners[4] = {
        {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(result.corners[k].x, corners[k].x) << k;
      EXPECT_EQ(result.corners[k].y, corners[k].y) << k;
    }
    EXPECT_EQ(result.area, (r.right - r.left) * (r.bottom - r.top));
  }
  for (int row = 0; row < barcode::kStatsRows; ++row) {
    const barcode::DecodeStatsRow& stats = decoder->stats(row);
    // Kinds 1, 2 and 3 appear once each, and every one decodes at the first step, so
    // step_success[0] equals attempts. Row 0 and the rows after 3 must stay at zero, which shows
    // that kind 90 was not counted elsewhere.
    const int attempts = row >= 1 && row <= 3 ? 1 : 0;
    EXPECT_EQ(stats.attempts, attempts) << row;
    EXPECT_EQ(stats.failures, 0) << row;
    EXPECT_EQ(stats.step_success[0], attempts) << row;
  }
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  decoder_test::DestroyPrinting(std::move(decoder));
}

// With meta_num regions written, the next frame of fewer regions leaves the
// entries past obj_num with their class, type and area but no text, name
// or corners; the regions beyond meta_num are not decoded.
TEST_F(XcodeDecodeTest, EntriesPastTheCountKeepOnlyClassTypeAndArea) {
  auto decoder = decoder_test::ReadyDecoder(kXcode, 2);
  XcodeFrame f;
  const Rect first = PasteCode(f.frame, CodeFormat::kQrCode, "FIRST", 40, 40, 4);
  const Rect second = PasteCode(f.frame, CodeFormat::kQrCode, "SECOND", 300, 40, 4);
  const Rect third = PasteCode(f.frame, CodeFormat::kQrCode, "THIRD", 300, 250, 4);
  // Three regions against a count of 2: the third is neither written nor counted, so obj_num and
  // the attempts both stop at 2.
  DetectionRecord three({{first, 2}, {second, 2}, {third, 2}});
  void* record = decoder->AllocOutputMem();
  f.Bind(three, record);
  EXPECT_EQ(decoder->Process(f.inputs, f.outputs), 0);
  const auto* out = static_cast<const qvpipe_output_oc_t*>(record);
  EXPECT_EQ(out->obj_num, 2);
  EXPECT_STREQ(ResultAt(record, 1).text, "SECOND");
  EXPECT_EQ(decoder->stats(2).attempts, 2);
  // Kept from the first frame, because the second frame has no region for entry 1 and the old area
  // is expected to survive in it.
  const int32_t area = ResultAt(record, 1).area;

  DetectionRecord one({{first, 2}});
  // The same record is bound again without being cleared, as happens when records are reused.
  // Whatever is blank in entry 1 afterwards was blanked by Process.
  f.Bind(one, record);
  EXPECT_EQ(decoder->Process(f.inputs, f.outputs), 0);
  EXPECT_EQ(out->obj_num, 1);
  const BarcodeResult& stale = ResultAt(record, 1);
  EXPECT_EQ(stale.code_class, 2);
  EXPECT_EQ(stale.code_type, 64);
  EXPECT_EQ(stale.area, area);
  EXPECT_STREQ(stale.text, "");
  EXPECT_EQ(stale.text_len, 0);
  EXPECT_STREQ(stale.type_name, "");
  // The bitwise OR is zero only when both coordinates are zero, so one comparison covers the whole
  // corner.
  for (const BarcodeResultPoint& corner : stale.corners) EXPECT_EQ(corner.x | corner.y, 0);
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  decoder_test::DestroyPrinting(std::move(decoder));
}

// The default count, 0 (a configured 0 is refused, keeping it).
TEST_F(XcodeDecodeTest, MetaNumZeroWritesNothingAndCountsNothing) {
  auto decoder = decoder_test::MakeDecoder(kXcode);
  // A configuration without meta_num is accepted and sets nothing, so Init and AllocOutputMem have
  // to work with a count of 0.
  ASSERT_EQ(decoder->ParseConfig(R"({"alg_params": {}})"), 0);
  qvpipe_create_oc_tag block{};
  ASSERT_EQ(decoder->Init(&block), 0);
  XcodeFrame f;
  DetectionRecord detections({{{40, 40, 100, 100}, 2}});
  void* record = decoder->AllocOutputMem();
  f.Bind(detections, record);
  EXPECT_EQ(decoder->Process(f.inputs, f.outputs), 0);
  // One region was offered, yet the count of 0 wins. The service type is still written, so a
  // consumer gets a valid, empty record.
  EXPECT_EQ(static_cast<const qvpipe_output_oc_t*>(record)->obj_num, 0);
  EXPECT_EQ(static_cast<const qvpipe_output_oc_t*>(record)->service_type, 61);
  EXPECT_EQ(decoder->stats(2).attempts, 0);
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  EXPECT_EQ(decoder_test::DestroyPrinting(std::move(decoder)), "\n\n\n");
}

// Streams the decoder does not use are named; a frame without one it needs
// is refused whole.
TEST_F(XcodeDecodeTest, StreamsUnusedAreNamedAndMissingOnesRefuseTheFrame) {
  auto decoder = decoder_test::ReadyDecoder(kXcode, 4);
  XcodeFrame f;
  DetectionRecord detections({{{40, 40, 100, 100}, 2}});
  void* record = decoder->AllocOutputMem();
  auto* out = static_cast<qvpipe_output_oc_t*>(record);
  f.Bind(detections, record);
  // Two streams under names the decoder does not take in that direction: od_out is an input here
  // and is now offered as an output as well. Each gives a warning, and the frame still returns 0.
  f.inputs["cam0.per_frame_info"] = decoder_test::Borrow(&detections);
  f.outputs["cam0.od_out"] = decoder_test::Borrow(record);
  TakeLines(kXcodeTag);
  EXPECT_EQ(decoder->Process(f.inputs, f.outputs), 0);
  const Lines warnings = TakeLines(kXcodeTag);
  // The lines are searched for and not compared as a whole list, since the region holds no code
  // and decoding it may log lines of its own.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Warning input_type_name:[cam0.per_frame_info] is unnecessary\n"),
            warnings.end());
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Warning output_type_name [cam0.od_out] format wrong.\n"),
            warnings.end());

  struct Missing {
    const char* key;
    bool output;
    const char* line;
  };
  const Missing cases[] = {
      {"cam0.frame", false, "Error stream [frame] is missing, nothing decoded!\n"},
      {"cam0.od_out", false, "Error stream [od_out] is missing, nothing decoded!\n"},
      {"cam0.oc_out", true, "Error stream [oc_out] is missing, nothing decoded!\n"},
  };
  for (const Missing& c : cases) {
    SCOPED_TRACE(c.key);
    // Binding again restores the stream erased by the last case and drops the two extra ones, so
    // exactly one log line is expected.
    f.Bind(detections, record);
    (c.output ? f.outputs : f.inputs).erase(c.key);
    // A marker value: if a refused frame touched the record, 7 would change.
    out->obj_num = 7;
    // Compared with a snapshot and not with 0, because the accepted frame above ran on this same
    // decoder.
    const int32_t attempts = decoder->stats(2).attempts;
    EXPECT_EQ(decoder->Process(f.inputs, f.outputs), -2);
    EXPECT_EQ(TakeLines(kXcodeTag), Lines{c.line});
    if (!c.output) {
      EXPECT_EQ(out->obj_num, 7);
    }
    EXPECT_EQ(decoder->stats(2).attempts, attempts);
  }
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  decoder_test::DestroyPrinting(std::move(decoder));
}

// A detection record that counts objects it does not carry: each region is
// reported and skipped, nothing is written or counted.
TEST_F(XcodeDecodeTest, MissingObjectArrayIsReportedPerRegionAndSkipped) {
  auto decoder = decoder_test::ReadyDecoder(kXcode, 4);
  XcodeFrame f;
  DetectionRecord detections({});
  // The count is raised by hand over an empty list, which makes the record claim two objects that
  // it has no array for.
  detections.record.num = 2;
  void* record = decoder->AllocOutputMem();
  f.Bind(detections, record);
  TakeLines(kXcodeTag);
  // The result is -1 here, while a missing stream gives -2, so callers can tell a bad detection
  // record from an incomplete frame.
  EXPECT_EQ(decoder->Process(f.inputs, f.outputs), -1);
  EXPECT_EQ(TakeLines(kXcodeTag), (Lines{"Error [XcodeDecode] od obj  is NULL  !!!\n",
                                         "Error [XcodeDecode] od obj  is NULL  !!!\n"}));
  EXPECT_EQ(static_cast<const qvpipe_output_oc_t*>(record)->obj_num, 0);
  for (int row = 0; row < barcode::kStatsRows; ++row) EXPECT_EQ(decoder->stats(row).attempts, 0);
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  decoder_test::DestroyPrinting(std::move(decoder));
}

// A kind beyond the table decodes through the generic cascade but is
// counted in no row.
TEST_F(XcodeDecodeTest, KindOutsideTheTableDecodesUncounted) {
  auto decoder = decoder_test::ReadyDecoder(kXcode, 4);
  XcodeFrame f;
  const Rect qr = PasteCode(f.frame, CodeFormat::kQrCode, "KIND 7", 100, 100, 4);
  // Both regions cover the same code, so only the kind differs. Kind 4 has a row and kind 7 has
  // none: if 7 were forced into the last valid row or wrapped round, one of the checks on rows 0
  // to 4 would see an extra attempt.
  DetectionRecord detections({{qr, 7}, {qr, 4}});
  void* record = decoder->AllocOutputMem();
  f.Bind(detections, record);
  EXPECT_EQ(decoder->Process(f.inputs, f.outputs), 0);
  EXPECT_STREQ(ResultAt(record, 0).text, "KIND 7");
  EXPECT_EQ(ResultAt(record, 0).code_class, 2);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(decoder->stats(row).attempts, 0) << row;
  EXPECT_EQ(decoder->stats(4).attempts, 1);
  EXPECT_EQ(decoder->stats(4).step_success[0], 1);
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  decoder_test::DestroyPrinting(std::move(decoder));
}

// The crop widens a region by its kind's margins: a one-dimensional region
// by 50 across and 40 along when it is not square, 40 and 50 when it is.
TEST_F(XcodeDecodeTest, CropMarginsFollowTheRegionsKindAndShape) {
  struct Case {
    Rect at;
    int32_t sub_type;
    float margin_x;
    float margin_y;
  };
  // For kind 1, 100 x 30 is not square and takes 50 and 40, while 64 x 64 is square and takes 40
  // and 50. Kind 2 takes 20 both ways.
  const Case cases[] = {
      {{300, 200, 100, 30}, 1, 50, 40},
      {{300, 200, 64, 64}, 1, 40, 50},
      {{300, 200, 100, 30}, 2, 20, 20},
  };
  // The first scan decodes, so W0 keeps the crop.
  decoder_test::InstallScript([](const decoder_test::ScanCall& call) {
    // The results pointer may be null, so it is checked before a code is added; the call returns 1
    // in either case.
    if (call.results != nullptr) call.results->push_back({"x", kBarcodeFormatCode128});
    return 1;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub_type);
    // Each case has its own decoder, so working image 0 cannot be left over from the case before.
    auto decoder = decoder_test::ReadyDecoder(kXcode, 1);
    XcodeFrame f;
    DetectionRecord detections({{c.at, c.sub_type}});
    void* record = decoder->AllocOutputMem();
    f.Bind(detections, record);
    decoder->Process(f.inputs, f.outputs);
    const qvivs_pic_img_t frame_image = [&] {
      qvivs_pic_img_t image;
      QvvisPicV2ToPicImg(&f.picture, &image);
      return image;
    }();
    // The expected size comes from the same image_crop_rect, so only the choice of margins is
    // under test and not the arithmetic or limits inside that function. The rectangle is built
    // anew for each call because the function changes it in place.
    auto crop_of = [&](float mx, float my) {
      qvivs_image_rect_t rect{
          {detections.objects[0].rect.left, detections.objects[0].rect.top},
          {detections.objects[0].rect.right, detections.objects[0].rect.bottom}};
      image_crop_rect(&rect, &frame_image, 0.1f, mx, my);
      // Both corners belong to the crop, hence the 1: from x = 10 to x = 19 is 10 pixels wide.
      return std::make_pair(rect.lr.x - rect.ul.x + 1, rect.lr.y - rect.ul.y + 1);
    };
    const auto expected = crop_of(c.margin_x, c.margin_y);
    const auto swapped = crop_of(c.margin_y, c.margin_x);
    // Proves that the case can notice margins given in the wrong order; if both orders gave one
    // size, the final check would pass either way. With equal margins there is no order to test.
    if (c.margin_x != c.margin_y) {
      ASSERT_NE(expected, swapped);
    }
    const qvivs_pic_img_t& w0 = decoder->working_image(0);
    EXPECT_EQ(std::make_pair(w0.image_info.width, w0.image_info.height), expected);
    EXPECT_EQ(decoder->FreeOutputMem(record), 0);
    decoder_test::DestroyPrinting(std::move(decoder));
  }
}

}  // namespace

namespace {

// Both decoders are found by name in the module's registry, and the module
// runs the general decoder on its pooled records.
class XcodeDecodeModuleTest : public barcode_test::BarcodeModuleTest {};

TEST_F(XcodeDecodeModuleTest, DecodersAreRegisteredAndRunThroughTheModule) {
  EXPECT_EQ(barcode::DecodeClassMap().count("XCODE_DECODE"), 1u);
  EXPECT_EQ(barcode::DecodeClassMap().count("QRCODE_DECODE"), 1u);
  WriteConfig(R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 2}})");
  void* handle = nullptr;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Create(&handle), 0);
  // The utility SDK's own lines follow.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(
                "DecodeBase Constrator.\nXcodeDecode Constrator.\n", 0),
            0u);
  XcodeFrame f;
  const Rect qr = PasteCode(f.frame, CodeFormat::kQrCode, "THROUGH MODULE", 200, 100, 4);
  DetectionRecord detections({{qr, 2}});
  // No output is bound here, because the module is to supply the record from its own pool.
  f.Bind(detections, nullptr);
  std::vector<qvpipe::OperatorDataMap> inputs = {f.inputs};
  // The key must be present with a null value; process is expected to fill it, which the lines
  // after the call check.
  std::vector<qvpipe::OperatorDataMap> outputs = {{{"cam0.oc_out", nullptr}}};
  EXPECT_EQ(barcode_test::BarcodeOps().process(handle, &inputs, &outputs), 0);
  void* record = outputs[0]["cam0.oc_out"].get();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(static_cast<const qvpipe_output_oc_t*>(record)->obj_num, 1);
  EXPECT_STREQ(ResultAt(record, 0).text, "THROUGH MODULE");
  // Lets go of the pooled record while the module that owns the pool still exists; the order with
  // destroy matters.
  outputs.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(barcode_test::BarcodeOps().destroy(handle), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // lines printed later do not disturb it.
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("\n\n\n", 0), 0u);
}

}  // namespace

namespace {

// Adds a memory probe to the decoder fixture. The test reads it before the decoder is made, while
// it lives and after it has gone.
class XcodeDecodeSeededStress : public DecoderTest {
 protected:
  // Bytes in use in the process-wide memory handle, where working images
  // keep their buffers.
  static int64_t GlobalBytesInUse() {
    // Asked in two steps: a null buffer yields the number of rows, then the second call fills
    // them. A failed query or a missing "global" row gives -1, which cannot be mistaken for a real
    // figure of 0.
    int count = 0;
    if (QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count) != 0 || count <= 0) return -1;
    std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
    if (QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count) != 0) return -1;
    for (int i = 0; i < count; ++i)
      if (rows[i].name != nullptr && std::string(rows[i].name) == "global")
        return rows[i].usingBytes;
    return -1;
  }
};

// Seeded regions anywhere (outside the frame, reversed, at the 16-bit
// extremes, of any kind) over noise: every frame is processed without a
// fault, the count never passes meta_num, and the decoder's memory handle
// gives everything back when it goes.
TEST_F(XcodeDecodeSeededStress, SeededRegionsOverNoiseForAThousandFrames) {
  const uint32_t seed = 20261215;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  // Read before the decoder is made, so that the last check compares like with like.
  const int64_t global_before = GlobalBytesInUse();
  auto decoder = decoder_test::ReadyDecoder(kXcode, 2);
  void* record = decoder->AllocOutputMem();
  XcodeFrame f;
  f.frame = barcode_kit::Frame(QVIVS_COLORSPACE_NV12, 160, 120);
  // On a 160 x 120 frame, 119 and 159 are the last row and column and 160 is the first column
  // outside; the two ends are the limits of int16_t, where a width worked out in 16 bits would
  // overflow.
  const int16_t extremes[] = {-32768, -1, 0, 1, 119, 159, 160, 32767};
  const int32_t kinds[] = {0, 1, 2, 3, 4, 7, 90, -5};
  // About one draw in four is an extreme. The others run from 0 - 120 = -120 to 399 - 120 = 279,
  // so regions fall inside the frame, across its edges and wholly outside it.
  auto coordinate = [&] {
    return rng() % 4 == 0 ? extremes[rng() % 8] : static_cast<int16_t>(int(rng() % 400) - 120);
  };
  // Under CI in the emulator the first 50 of the 200 frames the asan run takes.
  const int frames = qv_test::StressCount(1000, 200, 50);
  for (int frame = 0; frame < frames; ++frame) {
    // The noise seed moves with the frame number, so each frame differs but a failing one can be
    // made again.
    barcode_kit::FillNoise(f.frame, seed + frame);
    const int regions = static_cast<int>(rng() % 3);
    std::vector<Region> placed;
    // The rectangle is only a placeholder. Position and size cannot express a right edge left of
    // the left one, so the real edges are written straight into the objects below.
    for (int r = 0; r < regions; ++r) placed.push_back({{0, 0, 1, 1}, kinds[rng() % 8]});
    DetectionRecord detections(placed);
    // A braced list is evaluated from left to right, so the four draws land in the same fields
    // with every compiler and the seed gives the same regions.
    for (auto& object : detections.objects)
      object.rect = {coordinate(), coordinate(), coordinate(), coordinate()};
    f.Bind(detections, record);
    // The result is not checked, because such regions may rightly fail to decode; what counts is
    // that the call returns and keeps obj_num within 2.
    decoder->Process(f.inputs, f.outputs);
    ASSERT_LE(static_cast<const qvpipe_output_oc_t*>(record)->obj_num, 2) << frame;
  }
  EXPECT_EQ(decoder->FreeOutputMem(record), 0);
  EXPECT_GT(GlobalBytesInUse(), global_before);  // the working images' buffers
  // The decoder must go before the last reading, since it still holds its working images here; the
  // check just above shows that their bytes were being counted at all.
  decoder_test::DestroyPrinting(std::move(decoder));
  EXPECT_EQ(GlobalBytesInUse(), global_before);
}

}  // namespace

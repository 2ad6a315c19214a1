/*
 * Tests how a step turns one input record into flipped copies of its picture and later packs the
 * copies' features into one blob. Most cases drive the step directly: ReadParams makes the cache
 * pictures, PreProcess swaps the record for copies drawn from them, and PostProcessWithQvpipe
 * merges the features. The last two engine cases run the same path through a created operator,
 * with a small test extractor that reports which picture it saw. Log lines are queued and taken,
 * so a case empties the queue before the action whose lines it compares. Block counts of the
 * simulator show whether cache pictures are made, reused and released.
 */
#include "business_steps/biz_img_aug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/alg_base.h"
#include "containers/mem_feature.h"
#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "ox_od_engine_fixture.h"
#include "ox_test_fixture.h"
#include "platform_sim/sim_control.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "qvop_image.h"
#include "rapidjson/document.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"

namespace biz_img_aug_test {

using Lines = std::vector<ox_test::LogLine>;

// Parse copies the strings into the document, so the text may be a temporary. The parse result is
// not checked here, so callers must pass sound JSON.
rapidjson::Document AugJson(const char* text) {
  rapidjson::Document doc;
  doc.Parse(text);
  return doc;
}

// The bytes of an nv12 picture's two planes, read through the host.
std::vector<uint8_t> AugPixels(const qvivs_pic_img_t& picture) {
  std::vector<uint8_t> bytes;
  qvop_image_t image = nullptr;
  // A picture that cannot be wrapped gives an empty vector, not a test failure.
  if (QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &picture, QVOP_SYNC_FLAG_AUTO) != 0) {
    return bytes;
  }
  for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) {
    qvop_matrix_t matrix = QVOP_Image_GetMatrix(image, p);
    // The read comes before the pointer is taken, so that the host sees what the device last wrote
    // to this plane.
    QVOP_Matrix_Read(matrix);
    const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
    const int rows = QVOP_Matrix_Rows(matrix);
    // Row length in bytes: columns are counted in elements, so a 640-wide nv12 chroma row gives
    // 640 bytes whether it is stored as 640 single bytes or 320 pairs.
    const int cols = QVOP_Matrix_Cols(matrix) * QVOP_Matrix_ElementSize(matrix);
    // A plane without a host pointer adds no bytes, which makes the result shorter than a full
    // picture and unequal to one.
    for (int r = 0; base != nullptr && r < rows; ++r) {
      // Rows are found by the plane's step, but only their visible bytes are kept. Padding never
      // enters the result, so pictures of equal content and different strides compare equal.
      const uint8_t* row = base + static_cast<size_t>(r) * QVOP_Matrix_Step(matrix);
      bytes.insert(bytes.end(), row, row + cols);
    }
  }
  QVOP_Image_Destroy(image);
  return bytes;
}

// Holds the SDK, one shared resource and the input pictures for a case. The steps are locals of
// the test bodies, so they are destroyed before TearDown, while the SDK and the pictures still
// exist.
class BizImgAugTest : public ox_test::OxLogTest {
 protected:
  // The order matters: log capture first, then the SDK, then the resource that needs it. A failed
  // ASSERT here makes gtest skip the test body, but TearDown still runs.
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource->GetAlgUtilHandle(), nullptr);
  }
  // Reverse order of SetUp: pictures and the resource's handle go while the SDK is still
  // initialised, and DeInit comes last.
  void TearDown() override {
    for (qvivs_pic_img_t& picture : pictures_) QVIVS_ImageDestroy(&picture);
    pictures_.clear();
    resource.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // The engine lines without the simulator's device-id notice.
  Lines AugLines() {
    // Taking the lines also empties the queue, so a second call returns just what was logged
    // since. Comparing rfind at position 0 with 0 is a starts-with test.
    Lines lines;
    for (auto& line : TakeLines()) {
      if (line.second.rfind("use ipu_id as device id", 0) != 0) lines.push_back(line);
    }
    return lines;
  }
  // The resource is set before ReadParams because that call already makes the cache pictures. It
  // must succeed here, so cases that expect a refusal build their step by hand. The lines it logs
  // stay queued, and most callers drop them with AugLines.
  std::unique_ptr<BizIMGAUG> MakeStep(const char* params) {
    auto step = std::make_unique<BizIMGAUG>();
    step->SetSharedResource(resource);
    EXPECT_EQ(0, step->ReadParams(AugJson(params)));
    return step;
  }
  // A 640 x 360 nv12 input record with a pattern that shows every flip.
  item_in_t Input() {
    qvivs_pic_img_t picture = qvivs_pic_img_t();
    EXPECT_EQ(0, QVIVS_ImageCreateEmpty(&picture, 640, 360, QVIVS_COLORSPACE_NV12,
                                        QVIVS_IMAGE_MEM_FLAG_DEVICE));
    auto* y = static_cast<uint8_t*>(picture.buffer_addr1.addr1);
    for (int r = 0; r < 360; ++r) {
      for (int c = 0; c < 640; ++c) {
        // The four corners get different values: 0 at the top left, 121 at the top right (639 * 7
        // = 4473, low byte 121), 53 at the bottom left and 174 at the bottom right. Each flip
        // therefore puts another value at the top left.
        y[r * picture.image_info.stride + c] = static_cast<uint8_t>((r * 3 + c * 7) & 0xff);
      }
    }
    auto* uv = static_cast<uint8_t*>(picture.buffer_addr1.addr2);
    for (int r = 0; r < 180; ++r) {
      for (int c = 0; c < 640; ++c) {
        // Chroma has half the rows and a stride of its own. The values run from 60 to 179, so the
        // byte cannot overflow.
        uv[r * picture.image_info.uv_stride + c] = static_cast<uint8_t>(60 + (r + c) % 120);
      }
    }
    // The list takes charge of the picture. The record gets a copy of the struct that points at
    // the same planes, so it must not destroy them.
    pictures_.push_back(picture);
    item_in_t item;
    item.image = picture;
    return item;
  }
  // The input after rgb24, flip (h, v) and back, by the same calls.
  std::vector<uint8_t> Expected(const qvivs_pic_img_t& input, int32_t h, int32_t v) {
    // Converting nv12 to rgb24 and back loses precision, so even the unflipped result may differ
    // from the raw input. Running the same conversions here is what allows an exact byte
    // comparison with the step's copies.
    qvivs_pic_img_t copy = qvivs_pic_img_t();
    qvivs_pic_img_t a = qvivs_pic_img_t();
    qvivs_pic_img_t b = qvivs_pic_img_t();
    const int32_t w = input.image_info.width;
    const int32_t ht = input.image_info.height;
    QVIVS_ImageCreateEmpty(&copy, w, ht, input.image_info.color_space, 1);
    QVIVS_ImageCreateEmpty(&a, w, ht, 8, 1);
    QVIVS_ImageCreateEmpty(&b, w, ht, 8, 1);
    // Works on a copy because the last conversion writes its result back over the source picture,
    // and the input must stay as it was.
    QVIVS_ImageCopy(&input, &copy, 1, resource->GetPlatformConfig());
    qvop_image_t ic = nullptr;
    qvop_image_t ia = nullptr;
    qvop_image_t ib = nullptr;
    QVOP_Image_SmartCreate_FromQVivsPicImg(&ic, &copy, QVOP_SYNC_FLAG_AUTO);
    QVOP_Image_SmartCreate_FromQVivsPicImg(&ia, &a, QVOP_SYNC_FLAG_AUTO);
    QVOP_Image_SmartCreate_FromQVivsPicImg(&ib, &b, QVOP_SYNC_FLAG_AUTO);
    QVOP_Matrix_Write_HW(QVOP_Image_GetMatrix(ic, 0));
    void* pc = ic;
    void* pa = ia;
    void* pb = ib;
    void* handle = resource->GetAlgUtilHandle();
    qvivs_alg_utils_image_flip_param_tag flip = {};
    flip.horizontal_flip = h;
    flip.vertical_flip = v;
    // The data goes from copy to a (rgb24), from a to b (flipped), and from b back into copy. The
    // flip needs a separate target, hence the two rgb24 pictures.
    QVIVS_ALG_Utils_ConvertCS(handle, &pc, 1, &pa, 0, 0, 0);
    QVIVS_ALG_Utils_ImageFlip(handle, &pa, 1, &pb, &flip);
    QVIVS_ALG_Utils_ConvertCS(handle, &pb, 1, &pc, 0, 0, 0);
    // The wrappers go before the pictures they were made from. AugPixels then wraps the copy
    // afresh, so the copy itself is destroyed only after its pixels were taken.
    QVOP_Image_Destroy(ib);
    QVOP_Image_Destroy(ia);
    QVOP_Image_Destroy(ic);
    std::vector<uint8_t> pixels = AugPixels(copy);
    QVIVS_ImageDestroy(&b);
    QVIVS_ImageDestroy(&a);
    QVIVS_ImageDestroy(&copy);
    return pixels;
  }
  // A call in which input 0's one record became the step's copies: what
  // the step packs afterwards.
  void MakeCopies(BizIMGAUG& step) {
    qvivs_pic_img_t picture = qvivs_pic_img_t();
    ASSERT_EQ(0, QVIVS_ImageCreateEmpty(&picture, 16, 8, QVIVS_COLORSPACE_NV12,
                                        QVIVS_IMAGE_MEM_FLAG_DEVICE));
    pictures_.push_back(picture);
    std::vector<item_in_t> items(1);
    items[0].image = picture;
    // StartCall followed by PreProcess leaves the step knowing how many copies input 0 has.
    // PostProcessWithQvpipe relies on that count to decide whether output 0 may be packed. The
    // copied records themselves are dropped here.
    step.StartCall();
    ASSERT_EQ(0, step.PreProcess(items));
    AugLines();
  }
  // The input's four flips, k = h + 2 v.
  std::vector<std::vector<uint8_t>> Flips(const qvivs_pic_img_t& input) {
    std::vector<std::vector<uint8_t>> flips;
    // Bit 0 is the horizontal flip and bit 1 the vertical one: k = 2 gives (0, 1), k = 3 gives (1,
    // 1), and k = 0 is the conversion round trip without a flip.
    for (int k = 0; k < 4; ++k) flips.push_back(Expected(input, k & 1, k >> 1));
    return flips;
  }
  // Which of `flips` is `pixels`; -1: none.
  static int FlipOf(const std::vector<std::vector<uint8_t>>& flips,
                    const std::vector<uint8_t>& pixels) {
    // Needs equal size and equal bytes. The tests accept any index from 0 up, since they do not
    // predict which flip the step picks.
    for (size_t k = 0; k < flips.size(); ++k) {
      if (flips[k] == pixels) return static_cast<int>(k);
    }
    return -1;
  }

  std::shared_ptr<SharedResource> resource;
  // Each picture is destroyed once, in TearDown. Records and local copies of these structs share
  // the planes and must not outlive them.
  std::vector<qvivs_pic_img_t> pictures_;
};

TEST_F(BizImgAugTest, ReadParamsMakesTheCache) {
  {
    // Zero iterations with augmentation on is not refused: MakeStep expects 0 from ReadParams, and
    // the Error line is the only sign.
    auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 0})");
    EXPECT_EQ((Lines{{"Info", "param need_data_aug : 1\n"},
                     {"Info", "param data_aug_iters : 0\n"},
                     {"Error", "if need data aug, the iters must > 0, now is 0"}}),
              AugLines());
  }
  // The step has just gone out of scope, and its end logs the same text once more, now at Debug
  // level.
  EXPECT_EQ((Lines{{"Debug", "if need data aug, the iters must > 0, now is 0"}}), AugLines());
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 4})");
  AugLines();
  // One record in, four 480 x 480 caches out of the same size (no
  // reallocation) show the caches.
  std::vector<item_in_t> items(1);
  qvivs_pic_img_t picture = qvivs_pic_img_t();
  ASSERT_EQ(0, QVIVS_ImageCreateEmpty(&picture, 480, 480, QVIVS_COLORSPACE_NV12, 1));
  pictures_.push_back(picture);
  items[0].image = picture;
  ASSERT_EQ(0, step->PreProcess(items));
  ASSERT_EQ(4u, items.size());
  for (const item_in_t& item : items) {
    EXPECT_EQ(480, item.image.image_info.width);
    EXPECT_EQ(QVIVS_COLORSPACE_NV12, item.image.image_info.color_space);
    EXPECT_NE(nullptr, item.image.buffer_addr2.addr1);  // device memory
    // The rectangle's lower right corner is inclusive, so a width of 480 gives 479.
    EXPECT_EQ(479, item.rect.lr.x);
  }
  // A size change would log a reallocation line per cache picture, so an empty queue shows the
  // pictures made by ReadParams were used as they were.
  EXPECT_TRUE(AugLines().empty());
}

TEST_F(BizImgAugTest, OneInputBecomesFlippedCopies) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 4})");
  AugLines();
  std::vector<item_in_t> items;
  items.push_back(Input());
  // PreProcess replaces the elements of the vector, so the input's struct is kept aside. Its
  // planes stay valid because the fixture holds the picture.
  const qvivs_pic_img_t input = items[0].image;
  ASSERT_EQ(0, step->PreProcess(items));
  ASSERT_EQ(4u, items.size());
  const std::string realloc =
      "reallocate cache image current_cols:480,cols:640,current_rows:480,rows:360, "
      "current_cs:12, cs:12\n";
  // One line per cache picture: the four were made as 480 x 480 in ReadParams and are now remade
  // as 640 x 360. The colour space, 12, is the same before and after.
  EXPECT_EQ(Lines(4, {"Debug", realloc}), AugLines());
  const std::vector<std::vector<uint8_t>> flips = Flips(input);
  for (const item_in_t& item : items) {
    EXPECT_EQ(640, item.image.image_info.width);
    EXPECT_EQ(360, item.image.image_info.height);
    EXPECT_EQ(640, item.frame.width);
    // A copy's frame and image are two views of the same planes, so later stages see the flipped
    // picture through either one.
    EXPECT_EQ(item.image.buffer_addr1.addr1, item.frame.buffer_addr1.addr1);
    EXPECT_EQ((std::vector<int>{0, 0, 639, 359}),
              (std::vector<int>{item.rect.ul.x, item.rect.ul.y, item.rect.lr.x, item.rect.lr.y}));
    EXPECT_NE(input.buffer_addr1.addr1, item.image.buffer_addr1.addr1);
    EXPECT_GE(FlipOf(flips, AugPixels(item.image)), 0);
  }
  // The four flips differ from each other (the pattern shows each).
  for (int k = 1; k < 4; ++k) EXPECT_NE(flips[0], flips[k]);
  // A second call of the same size reuses the caches.
  std::vector<item_in_t> again;
  again.push_back(Input());
  step->StartCall();
  ASSERT_EQ(0, step->PreProcess(again));
  EXPECT_EQ(4u, again.size());
  // The caches already have 640 x 360, so no reallocation line appears.
  EXPECT_TRUE(AugLines().empty());
}

TEST_F(BizImgAugTest, TwoInputsAreLeftAlone) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 4})");
  AugLines();
  std::vector<item_in_t> items;
  items.push_back(Input());
  items.push_back(Input());
  const std::vector<uint8_t> before = AugPixels(items[0].image);
  // More than one record of an input is no error: the call returns 0, the records keep their
  // pictures and a Debug line tells why. Several inputs with one record each are a different
  // matter and are copied, as the engine case below shows.
  ASSERT_EQ(0, step->PreProcess(items));
  EXPECT_EQ(2u, items.size());
  EXPECT_EQ(before, AugPixels(items[0].image));
  EXPECT_EQ((Lines{{"Debug", "the input size must be 1, now is 2"}}), AugLines());
}

TEST_F(BizImgAugTest, CacheCountMismatchKeepsTheInput) {
  // Reading again with fewer iterations leaves more caches than copies.
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 4})");
  // The second read adds its 2 pictures to the 4 of the first, which makes the 6 in the message,
  // while the iteration count becomes 2. Augmentation stays on although this text does not mention
  // it.
  ASSERT_EQ(0, step->ReadParams(AugJson(R"({"data_aug_iters": 2})")));
  AugLines();
  std::vector<item_in_t> items;
  items.push_back(Input());
  const void* plane = items[0].image.buffer_addr1.addr1;
  ASSERT_EQ(0, step->PreProcess(items));
  ASSERT_EQ(1u, items.size());
  // The same plane address shows that the record was neither replaced nor pointed at a cache
  // picture. The call still returns 0, with the mismatch as an Error line.
  EXPECT_EQ(plane, items[0].image.buffer_addr1.addr1);
  EXPECT_EQ((Lines{{"Error", "data_aug_iters: 2 must equal to data_aug_input_vec size:6"}}),
            AugLines());
  step.reset();
  EXPECT_EQ((Lines{{"Debug", "data_aug_iters: 2 must equal to data_aug_input_vec size:6"}}),
            AugLines());
}

TEST_F(BizImgAugTest, WithoutItersTheCallsOwnRecordsAreFlipped) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 0})");
  AugLines();
  std::vector<item_in_t> items;
  items.push_back(Input());
  items.push_back(Input());
  // Computed before PreProcess, because afterwards the records hold flipped pictures and the
  // originals could no longer be relied on.
  const std::vector<std::vector<std::vector<uint8_t>>> flips = {Flips(items[0].image),
                                                                Flips(items[1].image)};
  ASSERT_EQ(0, step->PreProcess(items));
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ((Lines{{"Debug", "if need data aug, the iters must > 0, now is 0"}}), AugLines());
  // The number of records does not change, and each is compared with the flips of its own input,
  // so the two may be flipped differently.
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(FlipOf(flips[i], AugPixels(items[i].image)), 0) << i;
  }
}

TEST_F(BizImgAugTest, AugmentationOffChangesNothing) {
  // An empty configuration leaves augmentation off, so PreProcess returns 0 with the same single
  // record and the same pixels.
  auto step = MakeStep("{}");
  std::vector<item_in_t> items;
  items.push_back(Input());
  const std::vector<uint8_t> before = AugPixels(items[0].image);
  ASSERT_EQ(0, step->PreProcess(items));
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(before, AugPixels(items[0].image));
}

// The copies are bounded: a count past the cap is refused before any
// picture is made; the cap itself and the counts below it make one cache
// picture each. Without augmentation the count is not used.
TEST_F(BizImgAugTest, DataAugItersIsCappedInReadParams) {
  struct Case {
    const char* json;
    int32_t result;
    const char* error;  // after the two reads, or none
    // Expected growth in live blocks while the step exists: one block per cache picture.
    size_t pictures;
  } cases[] = {
      {R"({"need_data_aug": 1, "data_aug_iters": 1})", 0, nullptr, 1},
      {R"({"need_data_aug": 1, "data_aug_iters": 255})", 0, nullptr, 255},
      {R"({"need_data_aug": 1, "data_aug_iters": 256})", -1,
       "data_aug_iters: 256 is over the limit 255\n", 0},
      {R"({"need_data_aug": 1, "data_aug_iters": 2147483647})", -1,
       "data_aug_iters: 2147483647 is over the limit 255\n", 0},
      {R"({"need_data_aug": 0, "data_aug_iters": 1000000})", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The baseline is taken before the step is built, so the first check counts what ReadParams
    // made and the second shows that the step's end gave it all back.
    const size_t blocks = platform_sim::live_blocks();
    {
      auto step = std::make_unique<BizIMGAUG>();
      step->SetSharedResource(resource);
      AugLines();
      EXPECT_EQ(c.result, step->ReadParams(AugJson(c.json)));
      const Lines lines = AugLines();
      // The two reads log one line each, so a refusal makes the third line. ASSERT guards the
      // access to lines[2] below.
      ASSERT_EQ(lines.size(), c.error != nullptr ? 3u : 2u);
      if (c.error != nullptr) {
        EXPECT_EQ(lines[2], (ox_test::LogLine{"Error", c.error}));
      }
      EXPECT_EQ(platform_sim::live_blocks(), blocks + c.pictures);
    }
    EXPECT_EQ(platform_sim::live_blocks(), blocks);
    // Drops what the step logged at its end, so the next case starts with an empty queue.
    AugLines();
  }
}

// A cache picture that cannot be made fails ReadParams; none is kept.
TEST_F(BizImgAugTest, ACachePictureThatCannotBeMadeFailsReadParams) {
  auto step = std::make_unique<BizIMGAUG>();
  step->SetSharedResource(resource);
  const size_t blocks = platform_sim::live_blocks();
  AugLines();
  // Armed after the baseline and just before ReadParams, so the failure hits the first cache
  // picture, which is why the message names picture 0.
  platform_sim::fail_next(platform_sim::Call::kMmaAlloc, 0x1234);
  EXPECT_EQ(-1, step->ReadParams(AugJson(R"({"need_data_aug": 1, "data_aug_iters": 4})")));
  const Lines lines = AugLines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, since the parameter reads log lines of their own before it.
  EXPECT_EQ(lines.back(),
            (ox_test::LogLine{"Error", "data aug cache picture 0 of 480 x 480 cannot be made\n"}));
  EXPECT_EQ(platform_sim::live_blocks(), blocks);
}

// An input whose size makes no cache picture fails the call and stays the
// call's record; the next call of a sound size is served.
TEST_F(BizImgAugTest, ACachePictureThatCannotBeMadeFailsTheCall) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 4})");
  AugLines();
  // Room for 641 x 361 with the width rounded up to 656 and the height to 362: 656 * 362 * 3 / 2 =
  // 356208 bytes. The vector owns this memory, so the picture is not added to pictures_.
  std::vector<uint8_t> bytes(size_t{656} * 362 * 3 / 2, 9);
  item_in_t odd;
  ASSERT_EQ(0, QVIVS_ImageCreateWithBuffer(&odd.image, 641, 361, QVIVS_COLORSPACE_NV12,
                                           bytes.data(), nullptr));
  std::vector<item_in_t> items{odd};
  EXPECT_EQ(-1, step->PreProcess(items));
  ASSERT_EQ(1u, items.size());
  // The record must still point at the caller's buffer: a failed call may not leave it with a
  // half-made copy.
  EXPECT_EQ(bytes.data(), items[0].image.buffer_addr1.addr1);
  const Lines lines = AugLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(lines[1], (ox_test::LogLine{"Error",
                                        "data aug cache picture of 641 x 361 in colour space 12 "
                                        "cannot be made\n"}));
  // The first round has to make the cache pictures again after the failure, and the second has to
  // work with what the first left.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    std::vector<item_in_t> sound;
    sound.push_back(Input());
    step->StartCall();
    ASSERT_EQ(0, step->PreProcess(sound));
    ASSERT_EQ(4u, sound.size());
    for (const item_in_t& item : sound) {
      EXPECT_EQ(640, item.image.image_info.width);
      EXPECT_EQ(360, item.frame.height);
      EXPECT_NE(nullptr, item.image.buffer_addr1.addr1);
    }
  }
  AugLines();
}

// Feature records of a real feature container.
class AugFeatures {
 public:
  // The objects get room for 512 feature bytes each. The container is configured before AllocMem,
  // which lays out its memory by these numbers.
  explicit AugFeatures(int32_t objects) {
    const std::string params =
        "{\"meta_num\": " + std::to_string(objects) + ", \"feature_size\": 512}";
    container_.ReadParams(AugJson(params.c_str()));
    oc = static_cast<qvpipe_output_oc_t*>(container_.AllocMem());
  }
  // The destructor body runs before the members are destroyed, so the container is still alive to
  // take its memory back.
  ~AugFeatures() { container_.FreeMem(oc); }
  // Follows the pointers from object to first attribute to payload to feature, without looking at
  // attr_num or struct_type. It therefore still works in cases that alter those two fields.
  qvivs_alg_cbir_p_feat_t& Feature(int32_t i) {
    const auto* attribute =
        static_cast<const qvpipe_attr_custom_t*>(oc->meta_attr[i].attr_array[0]);
    return *static_cast<qvivs_alg_cbir_p_feat_output_t*>(attribute->payload)->value;
  }
  // Writes the bytes after the 40-byte head and leaves the head itself alone. The length includes
  // the head, and bytes may be at most 512. The value depends on the object and the position:
  // object 2 at offset 300 gets 400, stored as 144.
  void Fill(int32_t i, int32_t bytes) {
    Feature(i).length = bytes + 40;
    for (int32_t k = 0; k < bytes; ++k) Feature(i).pfeat[40 + k] = static_cast<uint8_t>(i * 50 + k);
  }

  qvpipe_output_oc_t* oc = nullptr;

 private:
  MemREID container_;
};

TEST_F(BizImgAugTest, FeaturesArePackedIntoOneBlob) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 3})");
  MakeCopies(*step);
  AugFeatures features(3);
  for (int32_t i = 0; i < 3; ++i) features.Fill(i, 512);
  features.oc->obj_num = 3;
  TakeLines();
  std::vector<void*> outputs = {features.oc};
  ASSERT_EQ(0, step->PostProcessWithQvpipe(outputs));
  EXPECT_EQ((Lines{{"Debug", "total_mem_size: 1576, single_feat_mem_size: 512, obj_num: 3 \n"}}),
            TakeLines());
  EXPECT_EQ(1, features.oc->obj_num);
  const qvivs_alg_cbir_p_feat_t& blob = features.Feature(0);
  // One head and three bodies: 40 + 3 * 512 = 1576. The heads of the single features are not
  // carried over.
  ASSERT_EQ(1576, blob.length);
  // The head is copied out rather than read through a cast pointer, which avoids any demand on the
  // buffer's alignment.
  qvpipe_feat_block_head_t head;
  std::memcpy(&head, blob.pfeat, sizeof(head));
  // The head repeats the total length, 1576, holds the number of packed features, 3, in flag, and
  // gives the body bytes without the head, 1536, in value_bytes.
  EXPECT_EQ((std::vector<uint32_t>{1576, 1, 0, 0, 3, 24001, 0, 1536}),
            (std::vector<uint32_t>{head.length, head.kind, head.prompt, head.reserved0, head.flag,
                                   head.version, 0u, head.value_bytes}));
  const uint8_t zeros[17] = {};
  EXPECT_EQ(0, std::memcmp(zeros, head.reserved1, 17));
  EXPECT_EQ(0, head.reserved2[0] | head.reserved2[1]);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t k = 0; k < 512; k += 97) {
      // Object i must start at 40 + i * 512. A head left between the bodies would shift every
      // later feature by 40 bytes and show here.
      EXPECT_EQ(static_cast<uint8_t>(i * 50 + k), blob.pfeat[40 + i * 512 + k]) << i << " " << k;
    }
  }
}

TEST_F(BizImgAugTest, FeaturesThatDoNotSplitEvenlyAreLeft) {
  // What object 0's attribute is: the container's feature, none at all, or
  // a record of another kind.
  enum class First { kFeature, kNone, kOtherKind };
  struct Case {
    std::vector<int32_t> lengths;  // feature bytes after the head; < 0: a short buffer
    // The size the Error line reports: the sum of all lengths, each less 40 for its head.
    int32_t packed;
    First first;
  };
  // 767 is odd and cannot be split in two. 768 can, but 512 and 256 are unequal, so it is refused
  // as well. A length of 10 adds -30, giving 482. An object without a usable feature counts as
  // length 0 and adds -40, giving 472.
  const std::vector<Case> cases = {{{512, 255}, 767, First::kFeature},
                                   {{512, 256}, 768, First::kFeature},
                                   {{512, -30}, 482, First::kFeature},
                                   {{512, 512}, 472, First::kNone},
                                   {{512, 512}, 472, First::kOtherKind}};
  for (const Case& c : cases) {
    auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 2})");
    MakeCopies(*step);
    AugFeatures features(2);
    for (int32_t i = 0; i < 2; ++i) {
      if (c.lengths[i] >= 0) {
        features.Fill(i, c.lengths[i]);
      } else {
        features.Feature(i).length = 40 + c.lengths[i];
      }
    }
    features.oc->obj_num = 2;
    uint8_t* first = features.Feature(0).pfeat;
    qvpipe_oc_object_t& object = features.oc->meta_attr[0];
    auto* attribute = static_cast<qvpipe_attr_custom_t*>(object.attr_array[0]);
    const uint32_t kind = attribute->struct_type;
    if (c.first == First::kNone) object.attr_num = 0;
    if (c.first == First::kOtherKind) attribute->struct_type = QVPIPE_ATTR_TYPE_SINT32;
    TakeLines();
    std::vector<void*> outputs = {features.oc};
    ASSERT_EQ(0, step->PostProcessWithQvpipe(outputs));
    // Both fields are put back before the container frees its memory, so it gets its records in
    // the state it handed them out.
    object.attr_num = 1;
    attribute->struct_type = kind;
    EXPECT_EQ((Lines{{"Error", "pure feature size " + std::to_string(c.packed) +
                                   ", feat_num: 2, cant be devided,please check!! \n"}}),
              TakeLines());
    EXPECT_EQ(2, features.oc->obj_num);
    EXPECT_EQ(first, features.Feature(0).pfeat);
  }
}

TEST_F(BizImgAugTest, NoObjectsStopsPacking) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 1})");
  MakeCopies(*step);
  AugFeatures features(1);
  features.oc->obj_num = 0;
  TakeLines();
  std::vector<void*> outputs = {features.oc};
  // An output without objects is not an error: the call returns 0 and leaves only a Debug line.
  EXPECT_EQ(0, step->PostProcessWithQvpipe(outputs));
  EXPECT_EQ((Lines{{"Debug", "output_oc->obj_num must > 0, now is: 0 \n"}}), TakeLines());
}

// Robustness (asan): random object counts and feature lengths, short,
// unequal or equal; only equal lengths of at least a head are packed, and
// packing reads no byte past a feature.
TEST_F(BizImgAugTest, RandomFeatureSizesPackOnlyWhenEqual) {
  // A fixed seed, so a failing round comes back with the same number on each run.
  std::mt19937 rng(210);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int32_t count = 1 + static_cast<int32_t>(rng() % 5);
    auto step = MakeStep(
        ("{\"need_data_aug\": 1, \"data_aug_iters\": " + std::to_string(count) + "}").c_str());
    MakeCopies(*step);
    AugFeatures features(count);
    const bool same = rng() % 2 == 0;
    // From 0 to 552, which is the 40-byte head plus the 512 bytes the container was configured
    // for. A length of exactly 40 is a head without a body and still counts as packable.
    const int32_t common = static_cast<int32_t>(rng() % 553);  // head included
    bool packs = common >= 40;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t length = same ? common : static_cast<int32_t>(rng() % 553);
      // One feature that differs or is shorter than a head rules out packing for the whole output.
      // With a single object the check below holds either way, since one object stays one object.
      if (length != common || length < 40) packs = false;
      if (length >= 40) {
        features.Fill(i, length - 40);
      } else {
        features.Feature(i).length = length;
      }
    }
    features.oc->obj_num = count;
    std::vector<void*> outputs = {features.oc};
    ASSERT_EQ(0, step->PostProcessWithQvpipe(outputs));
    TakeLines();
    if (packs) {
      ASSERT_EQ(1, features.oc->obj_num);
      // With three features of 140 bytes this is 40 + 3 * 100 = 340.
      EXPECT_EQ(40 + count * (common - 40), features.Feature(0).length);
    } else {
      EXPECT_EQ(count, features.oc->obj_num);
    }
  }
}

// A feature extractor that describes the picture it was given: its mean
// luma (read as the device left it), width, height, and the record's input.
class AlgTESTAUGFEAT : public AlgBASE {
 public:
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override {
    for (size_t i = 0; i < items.size() && i < results.size(); ++i) {
      const qvivs_pic_img_t& picture = items[i].image;
      const std::vector<uint8_t> pixels = AugPixels(picture);
      // AugPixels puts the luma plane first, so the first width * height bytes are the luma values
      // and the chroma after them is not summed.
      const size_t luma = size_t(picture.image_info.width) * picture.image_info.height;
      double sum = 0;
      for (size_t k = 0; k < luma && k < pixels.size(); ++k) sum += pixels[k];
      // The array needs a deleter of its own, since shared_ptr<float> would otherwise use the
      // plain delete on memory from new[].
      std::shared_ptr<float> values(new float[4], std::default_delete<float[]>());
      values.get()[0] = luma == 0 ? 0.0f : static_cast<float>(sum / luma);
      values.get()[1] = static_cast<float>(picture.image_info.width);
      values.get()[2] = static_cast<float>(picture.image_info.height);
      values.get()[3] = static_cast<float>(items[i].input_index);
      item_feat_t feature;
      feature.c = 1;
      feature.h = 1;
      feature.w = 4;
      feature.data = values;
      results[i].oc_result = std::make_shared<item_oc_out_t>();
      results[i].oc_result->feats.push_back(feature);
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
// Registered under its class name; the engine case selects it as "TESTAUGFEAT", without the Alg
// prefix.
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTAUGFEAT);

// One input of a camera's call: an nv12 picture of one luma level and the
// detector's one object over it.
struct AugCameraInput {
  // `second`: the detector found a second object over the left half.
  AugCameraInput(int32_t width, int32_t height, uint8_t luma, bool second = false) {
    EXPECT_EQ(0, QVIVS_ImageCreateEmpty(&image, width, height, QVIVS_COLORSPACE_NV12,
                                        QVIVS_IMAGE_MEM_FLAG_DEVICE));
    auto* y = static_cast<uint8_t*>(image.buffer_addr1.addr1);
    for (int32_t r = 0; r < height; ++r) std::memset(y + r * image.image_info.stride, luma, width);
    auto* uv = static_cast<uint8_t*>(image.buffer_addr1.addr2);
    for (int32_t r = 0; r < height / 2; ++r) {
      // 128 is neutral chroma, so the picture is plain grey and its luma survives the trip through
      // rgb24 with little change.
      std::memset(uv + r * image.image_info.uv_stride, 128, width);
    }
    auto frame = std::make_shared<qvvis_pic_v2_t>();
    QvivsPicImgToPicV2(&image, frame.get());
    object.size = sizeof(object);
    object.struct_type = 6;
    object.rect = {0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
    object.confidence = 0.75f;
    object.coarse_type = luma;
    objects[0] = object;
    objects[1] = object;
    objects[1].rect.right = static_cast<int16_t>(width / 2 - 1);
    auto od = std::make_shared<qvpipe_output_od_t>();
    od->size = 128;
    od->struct_type = 2;
    // The detection record points into this object, which must therefore outlive the engine call
    // and the checks that compare source_info with these addresses.
    od->objects = objects;
    od->num = second ? 2 : 1;
    entries["integration.frame"] = frame;
    entries["integration.od_out"] = od;
  }
  ~AugCameraInput() { QVIVS_ImageDestroy(&image); }
  // A copy would destroy the same picture twice, and its detection record would still point at the
  // original's objects.
  AugCameraInput(const AugCameraInput&) = delete;
  AugCameraInput& operator=(const AugCameraInput&) = delete;

  qvivs_pic_img_t image = qvivs_pic_img_t();
  qvpipe_od_object_t object = {};
  qvpipe_od_object_t objects[2] = {};
  qvpipe::OperatorDataMap entries;
};

// The feature block of a feature container's object.
const qvivs_alg_cbir_p_feat_t* AugBlobOf(const qvpipe_oc_object_t& object) {
  // Returns null as soon as a link of the chain is missing, so the tests can assert on the result
  // instead of crashing on the way.
  if (object.attr_num < 1 || object.attr_array == nullptr) return nullptr;
  const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
  if (attribute == nullptr || attribute->payload == nullptr) return nullptr;
  return static_cast<const qvivs_alg_cbir_p_feat_output_t*>(attribute->payload)->value;
}

class BizImgAugEngineTest : public ox_test::OxOdEngineTest {
 protected:
  int32_t Create(int32_t copies) {
    base_.max_frame_depth = 5;  // a record per input of the largest call
    // The feature size of 16 is exactly the extractor's four floats. The number of copies is
    // spliced into the step's parameters.
    dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "COMMON",
        "alg": {"type": "TESTAUGFEAT"},
        "mem_que": {"type": "REID", "meta_num": 255, "feature_size": 16},
        "biz": [{"type": "IMGAUG", "param": {"need_data_aug": 1, "data_aug_iters": )" +
                              std::to_string(copies) + R"(}}]},
        "general": {"models": ["a.nnx"]}})");
    return ops_.create(&handle_, &tag_);
  }
};

// A camera's call with several inputs, as the graph hands its queued
// packets over: each input's copies hold that input's picture at its own
// size, and their features land in the input's own output, packed into one
// blob that points back at the input's object.
TEST_F(BizImgAugEngineTest, EachInputOfACallHasCopiesOfItsOwnPicture) {
  struct Case {
    int32_t copies;
    std::vector<std::pair<int32_t, int32_t>> sizes;  // per input
    int calls;
  } cases[] = {
      {1, {{32, 16}}, 2},
      {1, {{32, 16}, {32, 16}}, 1},
      {3, {{32, 16}, {16, 8}, {24, 12}, {16, 16}, {32, 16}}, 2},
      {16, {{32, 16}, {16, 8}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.copies) + " copies of " + std::to_string(c.sizes.size()) +
                 " inputs");
    ASSERT_EQ(Create(c.copies), 0);
    // A second call reuses the first one's pictures.
    for (int call = 0; call < c.calls; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      std::vector<std::unique_ptr<AugCameraInput>> cameras;
      std::vector<qvpipe::OperatorDataMap> inputs;
      std::vector<qvpipe::OperatorDataMap> outputs(c.sizes.size());
      for (size_t k = 0; k < c.sizes.size(); ++k) {
        // Inputs lie 40 levels apart and a second call shifts them by 10, so a mixed-up or stale
        // picture is noticed. The largest value is 40 + 160 + 10 = 210, which fits a byte.
        const auto luma = static_cast<uint8_t>(40 + 40 * k + 10 * call);
        // Held by pointer, because the entries refer to the object's own array and its address
        // must not move when the vector grows.
        cameras.push_back(
            std::make_unique<AugCameraInput>(c.sizes[k].first, c.sizes[k].second, luma));
        inputs.push_back(cameras.back()->entries);
        outputs[k]["feat_out"] = nullptr;
      }
      ASSERT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
      for (size_t k = 0; k < c.sizes.size(); ++k) {
        SCOPED_TRACE("input " + std::to_string(k));
        const auto* oc = static_cast<const qvpipe_output_oc_t*>(outputs[k].begin()->second.get());
        ASSERT_NE(oc, nullptr);
        ASSERT_EQ(oc->obj_num, 1);
        // Compares addresses: the packed output must point at the caller's own detection object,
        // not at a copy of it.
        EXPECT_EQ(oc->meta_attr[0].source_info, &cameras[k]->objects[0]);
        const qvivs_alg_cbir_p_feat_t* blob = AugBlobOf(oc->meta_attr[0]);
        ASSERT_NE(blob, nullptr);
        qvpipe_feat_block_head_t head;
        std::memcpy(&head, blob->pfeat, sizeof(head));
        ASSERT_EQ(head.flag, c.copies);
        // One head and 16 bytes per copy: 3 copies make 88.
        ASSERT_EQ(blob->length, 40 + 16 * c.copies);
        const float luma = static_cast<float>(40 + 40 * k + 10 * call);
        size_t wrong = 0;
        for (int32_t i = 0; i < c.copies; ++i) {
          float values[4];
          std::memcpy(values, blob->pfeat + 40 + 16 * i, sizeof(values));
          // A flip does not change the mean, so 3 levels of tolerance need to cover only the
          // rounding of the conversions. Size and input index must match exactly, which shows that
          // the copy came from this input.
          wrong += std::fabs(values[0] - luma) > 3.0f || values[1] != c.sizes[k].first ||
                   values[2] != c.sizes[k].second || values[3] != static_cast<float>(k);
        }
        EXPECT_EQ(wrong, 0u);
      }
    }
    ops_.destroy(handle_);
    handle_ = nullptr;
  }
}

// An input whose detection output holds two objects makes two records: no
// copies are made of it (Debug line), and its output keeps its two objects,
// each its own feature, as in a call of it alone; beside it an input of one
// object is copied and packed as ever. (Its two features were packed as two
// copies of one object.)
TEST_F(BizImgAugEngineTest, OnlyTheCopiesOfAnInputArePacked) {
  ASSERT_EQ(Create(3), 0);
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside a copied input" : "alone");
    AugCameraInput two(32, 16, 90, true);
    AugCameraInput one(16, 8, 60);
    std::vector<qvpipe::OperatorDataMap> inputs = {two.entries};
    // The one-object input goes in front, so the output under test is the last one in both rounds.
    if (beside) inputs.insert(inputs.begin(), one.entries);
    std::vector<qvpipe::OperatorDataMap> outputs(inputs.size());
    for (qvpipe::OperatorDataMap& output : outputs) output["feat_out"] = nullptr;
    ASSERT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
    const auto* left = static_cast<const qvpipe_output_oc_t*>(outputs.back().begin()->second.get());
    ASSERT_NE(left, nullptr);
    ASSERT_EQ(left->obj_num, 2);
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(left->meta_attr[i].source_info, &two.objects[i]);
      const qvivs_alg_cbir_p_feat_t* feature = AugBlobOf(left->meta_attr[i]);
      ASSERT_NE(feature, nullptr);
      // A head and one 16-byte feature, 56 bytes: nothing was merged into it.
      EXPECT_EQ(feature->length, 40 + 16);
    }
    if (!beside) continue;
    const auto* packed = static_cast<const qvpipe_output_oc_t*>(outputs[0].begin()->second.get());
    ASSERT_EQ(packed->obj_num, 1);
    const qvivs_alg_cbir_p_feat_t* blob = AugBlobOf(packed->meta_attr[0]);
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->length, 40 + 3 * 16);
    EXPECT_EQ(blob->pfeat[14], 3);
  }
}

// An output holding more objects than its input's copies (its record came
// with objects of its own) is left as it is, with one Error line.
TEST_F(BizImgAugTest, MoreObjectsThanCopiesAreLeftWithAnErrorLine) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 2})");
  MakeCopies(*step);
  AugFeatures features(3);
  // All three features have the same length and would split evenly, so only the object count can
  // stop the packing.
  for (int32_t i = 0; i < 3; ++i) features.Fill(i, 64);
  features.oc->obj_num = 3;
  uint8_t* first = features.Feature(0).pfeat;
  std::vector<void*> outputs = {features.oc};
  AugLines();
  ASSERT_EQ(0, step->PostProcessWithQvpipe(outputs));
  EXPECT_EQ(
      (Lines{{"Error", "[BizIMGAUG] output 0 holds 3 objects for 2 copies, left as it is!\n"}}),
      AugLines());
  EXPECT_EQ(3, features.oc->obj_num);
  EXPECT_EQ(first, features.Feature(0).pfeat);
}

// The cache set of a record is its input's: PreProcess calls of one input
// (without a call's start between them, of alternating sizes) reuse one set
// of pictures, and another input's records get a set of their own. (Each
// call without StartCall took a new set: a thousand calls held 270 MB.)
TEST_F(BizImgAugTest, EachInputHasOneCacheSetWhateverTheCalls) {
  auto step = MakeStep(R"({"need_data_aug": 1, "data_aug_iters": 2})");
  const auto picture = [this](int32_t width, int32_t height) {
    qvivs_pic_img_t made = qvivs_pic_img_t();
    EXPECT_EQ(0, QVIVS_ImageCreateEmpty(&made, width, height, QVIVS_COLORSPACE_NV12,
                                        QVIVS_IMAGE_MEM_FLAG_DEVICE));
    pictures_.push_back(made);
    return made;
  };
  const qvivs_pic_img_t small = picture(16, 8);
  const qvivs_pic_img_t large = picture(32, 16);
  size_t blocks = 0;
  std::vector<const void*> first_set;
  for (int call = 0; call < 40; ++call) {
    std::vector<item_in_t> items(1);
    items[0].image = call % 2 == 0 ? small : large;
    ASSERT_EQ(0, step->PreProcess(items));
    ASSERT_EQ(2u, items.size());
    // By the second call both sizes have been seen once. From here on the block count must not
    // grow, however often the size changes back and forth.
    if (call == 1) blocks = platform_sim::live_blocks();
    // Refilled on each call, so after the loop it holds the planes of the last set used for input
    // 0.
    first_set.clear();
    for (const item_in_t& copy : items) first_set.push_back(copy.image.buffer_addr1.addr1);
  }
  EXPECT_EQ(platform_sim::live_blocks(), blocks);
  std::vector<item_in_t> other(1);
  // Only the input index sets this record apart, as its picture is one that input 0 used too. Its
  // copies must carry the index on and share no plane with input 0's last set.
  other[0].input_index = 1;
  other[0].image = small;
  ASSERT_EQ(0, step->PreProcess(other));
  ASSERT_EQ(2u, other.size());
  for (const item_in_t& copy : other) {
    EXPECT_EQ(copy.input_index, 1);
    EXPECT_EQ(std::count(first_set.begin(), first_set.end(), copy.image.buffer_addr1.addr1), 0);
  }
  AugLines();
}

}  // namespace biz_img_aug_test

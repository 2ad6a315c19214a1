/*
 * Checks how DataloaderVIDEO turns a run of pictures into clips of 16 normalised pictures.
 * ClipPicture builds an input with predictable bytes and also computes the floats the loader must
 * make of them, while the fixture's Feed passes one picture per Load call. The loader keeps its
 * clip between calls, so the order of the calls within a test decides each result. A full clip is
 * handed out only when the next accepted picture arrives, and its second half starts the following
 * clip.
 */
#include "dataloaders/dataloader_video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataloader_fixture.h"
#include "qvivs_sdk.h"

namespace {

using loader_test::PictureFieldsZero;
using qv_test::LoaderInput;
using LogLines = std::vector<ox_test::LogLine>;

constexpr int kClipSide = DataloaderVIDEO::kSide;
// One plane holds 224 * 224 = 50176 values, so a picture takes 3 * 50176 = 150528 floats in the
// clip.
constexpr size_t kClipPlane = static_cast<size_t>(kClipSide) * kClipSide;

// A 224 x 224 packed RGB picture whose bytes depend on the position, the
// channel and `seed`; host and device planes hold the same bytes. The
// scaler copies a picture of its own size, so the clip's planes are these
// channels.
class ClipPicture {
 public:
  explicit ClipPicture(int seed) : host_(3 * kClipPlane) {
    for (size_t y = 0; y < static_cast<size_t>(kClipSide); ++y) {
      for (size_t x = 0; x < static_cast<size_t>(kClipSide); ++x) {
        for (size_t p = 0; p < 3; ++p) {
          // The cast wraps the sum modulo 256: seed 1, x 10, y 5, channel 2 gives 10 + 10 + 120 +
          // 7 = 147, while seed 0 at x 223, y 223, channel 2 gives 789, stored as 21.
          host_[(y * kClipSide + x) * 3 + p] =
              static_cast<uint8_t>(x + 2 * y + 60 * p + 7 * static_cast<size_t>(seed));
        }
      }
    }
    device_ = host_;
    picture_ = qv_test::LoaderPicture(kClipSide, kClipSide, 0);
    picture_->color_space = QVIVS_COLORSPACE_RGB24;
    picture_->stride = 3 * kClipSide;
    picture_->uv_stride = 0;
    picture_->buffer_addr1 = {};
    // The picture holds raw addresses into host_ and device_, so this object must outlive each use
    // of the picture and neither vector may be resized later.
    picture_->buffer_addr1.addr1 = host_.data();
    picture_->buffer_addr2 = {};
    picture_->buffer_addr2.addr1 = device_.data();
  }
  // Returns the same picture each time, so a new index also shows through pointers handed out
  // earlier.
  std::shared_ptr<qvvis_pic_v2_t> With(int32_t index) {
    picture_->index = index;
    return picture_;
  }
  // The normalised values the formula gives for this picture, plane after
  // plane.
  std::vector<float> Expected() const {
    const double mean[3] = {0.485, 0.456, 0.406};
    const double stddev[3] = {0.229, 0.224, 0.225};
    std::vector<float> values(3 * kClipPlane);
    // Goes from packed pixels to planes: i = 50177 is plane 1, pixel 1, read from host_[1 * 3 +
    // 1]. The arithmetic stays in double until the final cast because the tests compare the floats
    // exactly.
    for (size_t i = 0; i < values.size(); ++i) {
      const size_t p = i / kClipPlane;
      const uint8_t b = host_[(i % kClipPlane) * 3 + p];
      values[i] = static_cast<float>((b / 255.0 - mean[p]) / stddev[p]);
    }
    return values;
  }

 private:
  std::vector<uint8_t> host_;
  std::vector<uint8_t> device_;
  std::shared_ptr<qvvis_pic_v2_t> picture_;
};

class VideoLoaderTest : public loader_test::LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);  // serves the clip image's memory
    Make("DataloaderVIDEO");
  }
  void TearDown() override {
    // The loader goes first, while the SDK that serves its image memory is still up.
    loader_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  DataloaderVIDEO& Video() { return static_cast<DataloaderVIDEO&>(*loader_); }
  std::vector<item_in_t> Feed(ClipPicture* picture, int32_t index, const char* stream = "frame") {
    return Load(LoaderInput().Put(stream, picture->With(index)));
  }
};

TEST_F(VideoLoaderTest, PicturesOffTheFourthAreSkipped) {
  ClipPicture picture(0);
  // Index 0 is left out because it is a multiple of 4 and would be kept; -3 leaves a non-zero
  // remainder, so it is skipped like the positive ones.
  for (const int32_t index : {1, 2, 3, 5, 6, 7, -3}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(Feed(&picture, index).empty());
    EXPECT_EQ(
        TakeLines(),
        (LogLines{{"Debug", "[DataloaderVIDEO] skip frame:[4/" + std::to_string(index) + "]\n"}}));
    EXPECT_EQ(Video().ClipLength(), 0);
    EXPECT_EQ(Video().ClipValues(), 0u);
  }
}

TEST_F(VideoLoaderTest, SixteenPicturesMakeAClipAndClipsOverlapByEight) {
  std::vector<std::unique_ptr<ClipPicture>> pictures;
  // Seeds 0 to 25 shift the bytes by at most 7 * 25 = 175, less than 256, so no two pictures agree
  // at any position and a misplaced one is noticed.
  for (int i = 0; i < 26; ++i) pictures.push_back(std::make_unique<ClipPicture>(i));
  for (int i = 0; i < 16; ++i) {
    // Alternating the stream name shows that both streams feed the same clip.
    EXPECT_TRUE(Feed(pictures[i].get(), 4 * i, i % 2 == 0 ? "frame" : "frame_improc").empty());
    EXPECT_EQ(TakeLines(),
              (LogLines{{"Debug", "[DataloaderVIDEO] process: " + std::to_string(i + 1) + "\n"}}));
  }
  auto records = Feed(pictures[16].get(), 64);
  EXPECT_EQ(TakeLines(), (LogLines{{"Debug", "[DataloaderVIDEO] process success!\n"}}));
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].raw_data.size(), 2408448u);
  EXPECT_TRUE(PictureFieldsZero(records[0]));
  EXPECT_EQ(records[0].custom_data, nullptr);
  EXPECT_TRUE(records[0].text.empty());
  // The length drops to 0 although the loader still holds the values of the last eight pictures;
  // the slide below brings them back as 8 * 150528 = 1204224 floats.
  EXPECT_EQ(Video().ClipLength(), 0);
  for (int i = 0; i < 16; i += 5) {
    SCOPED_TRACE(i);
    const std::vector<float> expected = pictures[i]->Expected();
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(),
                   records[0].raw_data.begin() + static_cast<std::ptrdiff_t>(i * 3 * kClipPlane)));
  }

  // The 17th picture is not kept; the next kept one slides the clip.
  EXPECT_TRUE(Feed(pictures[17].get(), 68).empty());
  EXPECT_EQ(TakeLines(),
            (LogLines{{"Debug", "[DataloaderVIDEO] slide frame:[8->1204224], cur_video_len_:8\n"},
                      {"Debug", "[DataloaderVIDEO] process: 9\n"}}));
  EXPECT_EQ(Video().ClipLength(), 9);
  EXPECT_EQ(Video().ClipValues(), 9 * 3 * kClipPlane);
  // These seven pictures raise the length from 9 to 16, so picture 25 finds a full clip and
  // releases it.
  for (int i = 18; i < 25; ++i) EXPECT_TRUE(Feed(pictures[i].get(), 4 * i).empty());
  records = Feed(pictures[25].get(), 100);
  ASSERT_EQ(records.size(), 1u);
  // Pictures 9 to 16 of the first clip, then 18 to 25.
  const int order[16] = {8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24};
  for (int slot = 0; slot < 16; slot += 3) {
    SCOPED_TRACE(slot);
    const std::vector<float> expected = pictures[order[slot]]->Expected();
    EXPECT_TRUE(std::equal(
        expected.begin(), expected.end(),
        records[0].raw_data.begin() + static_cast<std::ptrdiff_t>(slot * 3 * kClipPlane)));
  }
}

TEST_F(VideoLoaderTest, TheTableGivesTheFormulasFloats) {
  std::vector<uint8_t> bytes(256);
  for (size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<uint8_t>(b);
  const double mean[3] = {0.485, 0.456, 0.406};
  const double stddev[3] = {0.229, 0.224, 0.225};
  for (int plane = 0; plane < 3; ++plane) {
    std::vector<float> values;
    DataloaderVIDEO::AppendNormalised(bytes.data(), bytes.size(), plane, &values);
    ASSERT_EQ(values.size(), 256u);
    for (int b = 0; b < 256; ++b) {
      // Exact equality, without a tolerance: a table built in float arithmetic could differ in the
      // last bit and fail here.
      ASSERT_EQ(values[static_cast<size_t>(b)],
                static_cast<float>((b / 255.0 - mean[plane]) / stddev[plane]))
          << plane << " " << b;
    }
  }
}

TEST_F(VideoLoaderTest, PicturesItCannotReadChangeNothing) {
  ClipPicture good(1);
  // One good picture goes in first, so that an unchanged clip (length 1) can be told from one that
  // was reset (length 0).
  ASSERT_TRUE(Feed(&good, 0).empty());
  TakeLines();
  ClipPicture bad(2);
  auto unreadable = bad.With(4);
  unreadable->color_space = 99;
  EXPECT_TRUE(Load(LoaderInput().Put("frame", unreadable)).empty());
  LogLines lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, which leaves room for other lines logged before it.
  EXPECT_EQ(lines.back(),
            (ox_test::LogLine{"Error", "[DataloaderVIDEO] picture 4 cannot be read!\n"}));
  EXPECT_EQ(Video().ClipLength(), 1);
  EXPECT_EQ(Video().ClipValues(), 3 * kClipPlane);
  EXPECT_TRUE(Load(LoaderInput().Put("od_out", qv_test::OdRecord({}))).empty());
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(Video().ClipLength(), 1);
}

}  // namespace

// The example's generators: rendered lines read back from the PNG exactly
// where the font puts them, refusals of what the models cannot read, and a
// default tree whose pipelines file names directories that exist.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/tools/text_assets.h"
#include "qv_test/temp_dir.h"
#include "qv_test/text_picture.h"

namespace {

using qvivs_assets::kPictureHeight;
using qvivs_assets::kPictureWidth;

// Decodes an 8-bit gray PNG; empty on any other kind.
std::vector<unsigned char> ReadGrayPng(const std::string& path, int* width, int* height) {
  // Stays empty on failure, which is how callers learn that nothing was read.
  std::vector<unsigned char> luma;
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  // The width and height are left untouched on this path, so a caller should set them beforehand.
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return luma;
  // The format must be chosen before the buffer is sized, because PNG_IMAGE_SIZE computes from it;
  // gray means one byte per pixel.
  image.format = PNG_FORMAT_GRAY;
  luma.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, luma.data(), 0, nullptr) == 0) luma.clear();
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return luma;
}

// The inclusive box of the ink in rows [top, bottom].
qv_test::TextBox InkBox(const std::vector<unsigned char>& luma, int top, int bottom) {
  // The box starts inside out, with left and top at their largest and right and bottom at -1, so
  // the first ink pixel sets all four sides. Rows without ink return it unchanged, which makes a
  // right side of -1 the sign for no ink.
  qv_test::TextBox box{kPictureWidth, kPictureHeight, -1, -1};
  for (int y = top; y <= bottom; ++y)
    for (int x = 0; x < kPictureWidth; ++x) {
      // Only the exact ink value counts, so a blended or altered pixel would shrink the box and
      // show up as a difference.
      if (luma[y * kPictureWidth + x] != qv_test::kTextInkLuma) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x);
      box.bottom = std::max(box.bottom, y);
    }
  return box;
}

// Sends two lines through rendering, writing and reading back. Equal bytes prove the PNG lossless,
// and the ink boxes prove the placement independently of the renderer's own buffer.
TEST(ExampleTextAssetsTest, TwoRenderedLinesComeBackFromThePngWhereTheFontPutsThem) {
  qv_test::TempDir dir;
  std::vector<unsigned char> luma;
  std::string error;
  ASSERT_TRUE(qvivs_assets::RenderLines({"HOOK42", "I1"}, &luma, &error)) << error;
  const std::string path = dir.path() + "/two.png";
  ASSERT_TRUE(qvivs_assets::WriteGrayPng(path, luma, kPictureWidth, kPictureHeight, &error))
      << error;
  int width = 0, height = 0;
  const std::vector<unsigned char> read = ReadGrayPng(path, &width, &height);
  ASSERT_EQ(width, kPictureWidth);
  ASSERT_EQ(height, kPictureHeight);
  EXPECT_EQ(read, luma);
  // The row halfway between the two line origins separates the lines, so each box is measured
  // without ink from the other.
  const int split = (qvivs_assets::kFirstLineY + qvivs_assets::kSecondLineY) / 2;
  // The first argument is the character count: 6 for HOOK42, and 2 for I1 below.
  EXPECT_EQ(InkBox(read, 0, split),
            qv_test::TextInkBox(6, qvivs_assets::kLineX, qvivs_assets::kFirstLineY));
  EXPECT_EQ(InkBox(read, split + 1, kPictureHeight - 1),
            qv_test::TextInkBox(2, qvivs_assets::kLineX, qvivs_assets::kSecondLineY));
}

TEST(ExampleTextAssetsTest, APictureWithoutLinesHasNoInk) {
  std::vector<unsigned char> luma;
  std::string error;
  ASSERT_TRUE(qvivs_assets::RenderLines({}, &luma, &error)) << error;
  ASSERT_EQ(luma.size(), static_cast<size_t>(kPictureWidth * kPictureHeight));
  // The untouched right side of -1 means that not one pixel had the ink value.
  EXPECT_EQ(InkBox(luma, 0, kPictureHeight - 1).right, -1);
}

TEST(ExampleTextAssetsTest, LinesTheModelsCannotReadAreRefusedWithTheReason) {
  // The limits are tried from just outside: 17 characters, none, and one. The last case has three
  // lines that are each too short as well, yet the line count is what gets reported, so that check
  // comes first.
  const struct {
    std::vector<std::string> lines;
    const char* error;
  } cases[] = {
      {{"HOOk"},
       "character 'k' is not in the font's alphabet 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {{"A B"}, "character ' ' is not in the font's alphabet 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {{"ABCDEFGHIJKLMNOPQ"}, "a line holds 2 to 16 characters: \"ABCDEFGHIJKLMNOPQ\""},
      {{"AB", "0123456789ABCDEFG"}, "a line holds 2 to 16 characters: \"0123456789ABCDEFG\""},
      {{"AB", ""}, "a line holds 2 to 16 characters: \"\""},
      {{"ABC123XYZ", "Z"},
       "a line holds 2 to 16 characters (the default recogniser reads a single glyph as an "
       "empty line): \"Z\""},
      {{"A", "B", "C"}, "at most two lines"},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> luma;
    std::string error;
    EXPECT_FALSE(qvivs_assets::RenderLines(c.lines, &luma, &error));
    EXPECT_EQ(error, c.error);
  }
  std::vector<unsigned char> luma;
  std::string error;
  // Z9 passes where Z alone was refused, which pins the lower limit at two characters.
  EXPECT_TRUE(qvivs_assets::RenderLines({"ABC123XYZ", "Z9"}, &luma, &error)) << error;
}

// The longest lines, on both rows, land whole inside the picture.
TEST(ExampleTextAssetsTest, TwoLinesOfSixteenCharactersAreDrawnWhole) {
  std::vector<unsigned char> luma;
  std::string error;
  ASSERT_TRUE(qvivs_assets::RenderLines({"0123456789ABCDEF", "GHIJKLMNOPQRSTUV"}, &luma, &error))
      << error;
  // Measuring each half separately matters with full-length lines, where the two boxes share the
  // same columns.
  const int split = (qvivs_assets::kFirstLineY + qvivs_assets::kSecondLineY) / 2;
  EXPECT_EQ(InkBox(luma, 0, split),
            qv_test::TextInkBox(16, qvivs_assets::kLineX, qvivs_assets::kFirstLineY));
  EXPECT_EQ(InkBox(luma, split + 1, kPictureHeight - 1),
            qv_test::TextInkBox(16, qvivs_assets::kLineX, qvivs_assets::kSecondLineY));
}

// Covers two different refusals: a path that cannot be opened with a buffer of the right size, and
// a buffer that does not fit the stated height.
TEST(ExampleTextAssetsTest, APngThatCannotBeWrittenIsAnError) {
  std::string error;
  const std::vector<unsigned char> luma(kPictureWidth * kPictureHeight, 255);
  EXPECT_FALSE(qvivs_assets::WriteGrayPng("/nonexistent/dir/x.png", luma, kPictureWidth,
                                          kPictureHeight, &error));
  // Searching backwards from position 0 matches only at the start of the text, so this tests the
  // prefix and leaves the system's reason after the colon free.
  EXPECT_EQ(error.rfind("cannot open /nonexistent/dir/x.png: ", 0), 0u) << error;
  // The buffer holds kPictureHeight rows but the call claims 1, so the sizes disagree.
  EXPECT_FALSE(qvivs_assets::WriteGrayPng("/tmp/never.png", luma, kPictureWidth, 1, &error));
  EXPECT_EQ(error, "picture size does not match its bytes");
}

TEST(ExampleTextAssetsTest, DefaultTreeNamesModelDirectoriesThatHoldTheirFiles) {
  qv_test::TempDir dir;
  std::string error;
  ASSERT_TRUE(qvivs_assets::WriteDefaultTree(dir.path() + "/tree", &error)) << error;
  std::ifstream in(dir.path() + "/tree/cfg/graph.json");
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions switched off, malformed text yields a discarded value, which the next line
  // turns into an ordinary test failure.
  const nlohmann::json pipelines = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(pipelines.is_discarded());
  ASSERT_TRUE(pipelines["model"].is_array());
  for (const auto& model : pipelines["model"]) {
    // Zero-initialised, so after a failed stat the directory check fails as well instead of
    // reading garbage.
    struct stat st {};
    const std::string path = model["path"].get<std::string>();
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  }
  // Each file must exist and hold at least one byte; the contents are not examined here.
  for (const char* file :
       {"model/det/det.nnx", "model/det/det.json", "model/rec/rec.nnx", "model/rec/rec.json",
        "model/integration_io/alg_conf.json", "model/text_app/app.json"}) {
    struct stat st {};
    EXPECT_EQ(::stat((dir.path() + "/tree/" + file).c_str(), &st), 0) << file;
    EXPECT_GT(st.st_size, 0) << file;
  }
  // Linux does not let directories be created under /proc, even by root, so this fails whoever
  // runs the test.
  EXPECT_FALSE(qvivs_assets::WriteDefaultTree("/proc/no_tree_here", &error));
  EXPECT_EQ(error.rfind("cannot create directory /proc/no_tree_here: ", 0), 0u) << error;
}

}  // namespace

/*
 * Draws text lines into a gray picture, encodes pictures as PNG, and lays out a configuration tree
 * with two model containers. RenderLines checks its lines and fills a luma buffer, which
 * WriteGrayPng can then encode. WriteDefaultTree makes the directories through MakeDirs, which has
 * to come first because WriteBytes creates none, then writes containers, configurations and graph
 * documents. No state is kept between calls, and a failure leaves behind whatever was already
 * written.
 */
#include "text_assets.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "qv_test/text_graph.h"
#include "qv_test/text_models.h"
#include "qv_test/text_picture.h"

namespace qvivs_assets {

namespace {

// The recogniser on its wide canvas reads every line the renderer draws,
// and the detector's box of the longest line stays inside the picture.
constexpr int kRecognizerCanvas = qv_test::kRecWideCanvasWidth;
static_assert(kMaxLineGlyphs <= qv_test::RecMaxGlyphs(kRecognizerCanvas), "canvas too narrow");
// With kLineX 8 and 16 glyphs the sum is 8 + 16 * advance + 3: an advance of 13 gives 219 and
// passes, 14 gives 235 and stops the build.
static_assert(kLineX + qv_test::kTextAdvance * kMaxLineGlyphs - 3 + 6 < kPictureWidth,
              "picture too narrow");

// The default graph: the detector finds the lines and the text-result
// operator hands their boxes to the host; the recogniser reads them, but
// its strings reach a host result only through an OCR sub-function, which
// this build does not have (a graph naming one could not run).
qv_test::TextGraphFiles DefaultGraphFiles(const std::string& root) {
  const std::string frame = qv_test::kTextFrameSource;
  qv_test::TextGraphFiles files;
  files.pipelines = qv_test::TextPipelines(
      {{"integration_io", root + "/model/integration_io"},
       {"text_app", root + "/model/text_app"},
       {"od_barcode", root + "/model/det"},
       {"oc_xcode", root + "/model/rec"},
       {"text_result", root + "/model/text_result"}},
      {qv_test::TextGraphNode("od_barcode", "od", "det.json", {{frame, "frame"}}, "od_out"),
       qv_test::TextGraphNode("oc_xcode", "oc", "rec.json",
                              {{frame, "frame"}, {"od_barcode", "od_out"}}, "oc_out"),
       qv_test::TextGraphNode("text_result", "integration_op_result_tarn", "",
                              {{frame, "frame"}, {"od_barcode", "od_out"}}, "detect_result")});
  files.alg_conf = nlohmann::json::object();
  // These names and categories repeat those of the graph nodes above, so change both places
  // together.
  for (const auto& op : std::vector<std::pair<std::string, std::string>>{
           {"od_barcode", "od"},
           {"oc_xcode", "oc"},
           {"text_result", "integration_op_result_tarn"}}) {
    // The empty list and object are spelled out because nlohmann turns a bare {} into null.
    files.alg_conf[op.first] = {{"op_type", op.first},
                                {"op_category", op.second},
                                {"control", nlohmann::json::array()},
                                {"create", {{"base", nlohmann::json::object()}}}};
  }
  // The extra braces make text_func and post_op_cfg arrays of one object each.
  files.app = {
      {"text_recognition",
       {{"que_length", 8},
        {"text_func", {{{"func_type", 1}, {"op_list", {"od_barcode", "oc_xcode"}}}}},
        {"post_op_cfg", {{{"op_type", "od_barcode"}, {"op_out_name", "od_barcode.od_out"}}}}}}};
  return files;
}

}  // namespace

// Makes one level per slash: "/a/b" gives "/a", then "/a/b". The search starts at index 1, so a
// leading slash yields no empty part. A level that exists counts as made, so a tree can be written
// again over itself.
bool MakeDirs(const std::string& path, std::string* error) {
  size_t slash = 0;
  do {
    slash = path.find('/', slash + 1);
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create directory " + part + ": " + std::strerror(errno);
      return false;
    }
  } while (slash != std::string::npos);
  return true;
}

bool WriteBytes(const std::string& path, const std::string& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test must follow it; a failed open or write also leaves the
  // stream failed, and one check covers all three.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Checks every line before touching `luma`, so a rejected text leaves the buffer as it was; only a
// DrawText failure comes after the repaint.
bool RenderLines(const std::vector<std::string>& lines, std::vector<unsigned char>* luma,
                 std::string* error) {
  if (lines.size() > 2) {
    *error = "at most two lines";
    return false;
  }
  for (const std::string& line : lines) {
    const std::string range = "a line holds " + std::to_string(kMinLineGlyphs) + " to " +
                              std::to_string(kMaxLineGlyphs) + " characters";
    // Tested before the range so that a single glyph gets the message with its reason; 0 or 17
    // characters fall to the next test.
    if (line.size() == 1) {
      *error = range + " (the default recogniser reads a single glyph as an empty line): \"" +
               line + "\"";
      return false;
    }
    if (line.size() < static_cast<size_t>(kMinLineGlyphs) ||
        line.size() > static_cast<size_t>(kMaxLineGlyphs)) {
      *error = range + ": \"" + line + "\"";
      return false;
    }
    for (char c : line) {
      if (qv_test::FontGlyphIndex(c) < 0) {
        *error = std::string("character '") + c + "' is not in the font's alphabet " +
                 qv_test::kFontAlphabet;
        return false;
      }
    }
  }
  luma->assign(static_cast<size_t>(kPictureWidth) * kPictureHeight, qv_test::kTextPaperLuma);
  const int rows[2] = {kFirstLineY, kSecondLineY};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!qv_test::DrawText(luma->data(), kPictureWidth, kPictureWidth, kPictureHeight, lines[i],
                           kLineX, rows[i])) {
      *error = "cannot place \"" + lines[i] + "\"";
      return false;
    }
  }
  return true;
}

bool WriteGrayPng(const std::string& path, const std::vector<unsigned char>& luma, int width,
                  int height, std::string* error, bool paper_transparent) {
  // The exact match, 14336 bytes for 224 by 64, keeps the row pointers below inside the buffer.
  if (width <= 0 || height <= 0 || luma.size() != static_cast<size_t>(width) * height) {
    *error = "picture size does not match its bytes";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back here with a nonzero value, which skips the block. `ok`
  // turns true only after the last write call, so such an error leaves it false.
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 paper_transparent ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Transparent paper: black ink whose opacity is its darkness, so that on
    // white it is the gray picture again.
    std::vector<unsigned char> row(static_cast<size_t>(width) * 2, 0);
    for (int r = 0; r < height; ++r) {
      const unsigned char* gray = luma.data() + static_cast<size_t>(r) * width;
      if (!paper_transparent) {
        png_write_row(png, gray);
        continue;
      }
      // Only alpha is set; the gray bytes stay 0. Gray 255 gets alpha 0, and gray 200 gets 55,
      // which over white shows as 200 again.
      for (int x = 0; x < width; ++x) row[2 * static_cast<size_t>(x) + 1] = 255 - gray[x];
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose writes out what stdio still buffers, so a full disk may show only here.
  if (std::fclose(file) != 0) ok = false;
  if (!ok) *error = "cannot write PNG " + path;
  return ok;
}

bool WriteDefaultTree(const std::string& root, std::string* error) {
  for (const char* dir : {"/cfg", "/model/integration_io", "/model/text_app", "/model/det",
                          "/model/rec", "/model/text_result", "/samples"}) {
    if (!MakeDirs(root + dir, error)) return false;
  }
  auto det = qv_test::TextDetectorContainer(kPictureWidth, kPictureHeight);
  auto rec = qv_test::TextRecognizerContainer(kRecognizerCanvas);
  // The chain stops at the first failure, so `error` keeps that message. The graph nodes refer to
  // det.json and rec.json by these names.
  if (!WriteBytes(root + "/model/det/det.nnx", det.Build(), error) ||
      !WriteBytes(root + "/model/det/det.json", qv_test::TextDetectorConfig(), error) ||
      !WriteBytes(root + "/model/rec/rec.nnx", rec.Build(), error) ||
      !WriteBytes(root + "/model/rec/rec.json", qv_test::TextRecognizerConfig(), error)) {
    return false;
  }

  const qv_test::TextGraphFiles files = DefaultGraphFiles(root);
  return WriteBytes(root + "/cfg/graph.json", files.pipelines.dump(2) + "\n", error) &&
         WriteBytes(root + "/model/integration_io/alg_conf.json", files.alg_conf.dump(2) + "\n",
                    error) &&
         WriteBytes(root + "/model/text_app/app.json", files.app.dump(2) + "\n", error);
}

}  // namespace qvivs_assets

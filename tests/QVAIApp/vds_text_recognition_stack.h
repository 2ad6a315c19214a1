// Text recognition through the exported text interface on the real engine
// operators: the files of a graph that detects text lines ("od_barcode"),
// reads them ("oc_xcode") and hands the lines to the text-result operator
// through the test sub-function "test_ocr_func"; pictures with rendered
// text in device memory. Shared by the tests and the benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"
#include "qv_test/text_picture.h"
#include "qvivs_vds.h"
#include "records/qvvis_pic_v2.h"

namespace vds_rec {

constexpr int kRecPictureWidth = 128;
constexpr int kRecPictureHeight = 64;
// Pictures of lines up to 16 glyphs long are the example's: wider, read by
// the recogniser on its wide canvas.
constexpr int kRecWidePictureWidth = 224;

// A rendered line: its string and the top-left corner of its ink.
struct TextLine {
  std::string text;
  int x = 0;
  int y = 0;
};

// A picture's lines (none: a picture without ink).
struct TextScene {
  const char* name;
  std::vector<TextLine> lines;
};

// The pictures each camera is fed, in order.
const std::vector<TextScene>& RecognitionScenes();
// Wide pictures with lines of 10 to 16 glyphs.
const std::vector<TextScene>& LongLineScenes();

// The rect the detector reports for a line: its ink box grown by (6, 4).
qv_test::TextBox GrownBox(const TextLine& line);

// Writes the pipelines file, the node and application configurations and
// both model directories under `root`; the pipelines file's path. `wide`:
// the detector for kRecWidePictureWidth pictures and the recogniser on its
// wide canvas.
std::string WriteRecognitionFiles(const qv_test::TempDir& root, bool wide = false);

// Registers "test_ocr_func" by type (a count and the table) while alive.
// The operator turns each oc_out record into a func_out record with one
// object per text line and holds the oc_out record until its own goes.
class OcrFuncOperator {
 public:
  OcrFuncOperator();
  ~OcrFuncOperator();
  OcrFuncOperator(const OcrFuncOperator&) = delete;
  OcrFuncOperator& operator=(const OcrFuncOperator&) = delete;
  bool ok = true;
  // func_out records made and not yet released, over all handles.
  static int Live();
};

// A white NV12 picture `width` wide in device memory with `lines` drawn and
// the host's 536-byte record of it. Needs the platform's memory started.
class DevicePicture {
 public:
  DevicePicture(int32_t camera, int32_t index, const std::vector<TextLine>& lines,
                int width = kRecPictureWidth);
  bool ok() const { return ok_; }
  qvvis_pic_v2_tag record{};

 private:
  qv_test::RenderedPicture picture_;
  bool ok_ = false;
};

// The recognised string of a text record: code k is character k - 1 of the
// font's alphabet; "?" for a code outside it.
std::string TextOfRecord(const void* text_record);

}  // namespace vds_rec

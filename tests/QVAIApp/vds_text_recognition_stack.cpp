/*
 * Writes the files of a graph that detects, reads and reports text lines, supplies the test
 * operator that sits between recogniser and text result, and draws the scenes into device memory.
 * The operator wraps each oc_out record in a func_out record whose objects borrow pointers from
 * it, so the output has to keep its input alive. g_func_live counts these records for the
 * fixture's check at the end. TextOfRecord turns the codes that come back into letters to compare
 * with the scenes.
 */
#include "vds_text_recognition_stack.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "calculator/operator_callback.h"
#include "calculator/operator_registry.h"
#include "qv_test/text_graph.h"
#include "qv_test/text_models.h"
#include "records/qvpipe_depend_version.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvivs_text_records.h"

namespace vds_rec {

namespace {

// Registration, graph files and the output key all use this name, and WriteRecognitionFiles spells
// it again in a directory, so they change together.
constexpr char kFuncType[] = "test_ocr_func";
constexpr int32_t kFuncOcrService = 1;
// Atomic because the last owner of a record may release it on another thread than the one that
// made it.
std::atomic<int> g_func_live{0};

struct FuncOcrHandle {
  int32_t unused = 0;
};

// The func_out record, its objects, and the oc_out record they point into.
struct FuncOcrOutput {
  // record.objects points into the vector below, which must not grow once that pointer is set. A
  // copy would point into the original's vector and lower the live count without having raised it.
  qvpipe_output_func_ocr_t record;
  std::vector<qvpipe_func_ocr_object_t> objects;
  std::shared_ptr<void> oc_out;
  FuncOcrOutput() { ++g_func_live; }
  ~FuncOcrOutput() { --g_func_live; }
  FuncOcrOutput(const FuncOcrOutput&) = delete;
  FuncOcrOutput& operator=(const FuncOcrOutput&) = delete;
};

int32_t FuncNoWork() { return 0; }

int32_t FuncCreate(void** handle, void*) {
  *handle = new FuncOcrHandle;
  return 0;
}

// Answers the dependency query as the sub-function module does: its
// operator-io header 10 at version 7.2, on any handle.
int32_t FuncControl(void*, int32_t command, void* parameter) {
  if (command == QVPIPE_CMD_COMM_GET_DEPEND_VERSION && parameter != nullptr) {
    auto* record = static_cast<qvpipe_depend_version_tag*>(parameter);
    record->header_id = 10;
    record->version = 0x07020000;
  }
  return 0;
}

std::string StreamOf(const std::string& key) {
  // Cuts at the last dot, so "a.b.oc_out" gives "oc_out".
  const size_t dot = key.rfind('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

// Pairs input i with output i up to the shorter list. A picture without lines still gets a record,
// with obj_num 0 and no objects, so the next operator has something to report for it.
int32_t FuncProcess(void*, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    auto made = std::make_shared<FuncOcrOutput>();
    std::memset(&made->record, 0, sizeof(made->record));
    made->record.size = sizeof(made->record);
    made->record.service_type = kFuncOcrService;
    made->record.image_flag = 0;
    for (const auto& entry : inputs[i]) {
      if (StreamOf(entry.first) != "oc_out" || entry.second == nullptr) continue;
      // Shares ownership of the input record, since the objects below take over its attr_array
      // pointers without copying what they point to.
      made->oc_out = entry.second;
      const auto* oc = static_cast<const qvpipe_output_oc_t*>(entry.second.get());
      for (int32_t k = 0; oc->meta_attr != nullptr && k < oc->obj_num; ++k) {
        const qvpipe_oc_object_t& line = oc->meta_attr[k];
        qvpipe_func_ocr_object_t object;
        std::memset(&object, 0, sizeof(object));
        object.size = QVPIPE_FUNC_OCR_OBJECT_SIZE;
        object.rect = line.rect;
        // The recogniser's line leads back to its detection, the source of the confidence; without
        // one it is 0.
        const auto* detection = static_cast<const qvpipe_od_object_t*>(line.source_info);
        object.confidence = detection != nullptr ? detection->confidence : 0.0f;
        object.coarse_type = 0;
        object.attr_array = line.attr_array;
        object.attr_num = line.attr_num;
        made->objects.push_back(object);
      }
    }
    // Taken only after the loop, because push_back may move the vector's storage.
    made->record.objects = made->objects.empty() ? nullptr : made->objects.data();
    made->record.obj_num = static_cast<int32_t>(made->objects.size());
    // The pointer aims at the record but shares ownership of the whole FuncOcrOutput. When the
    // last holder lets go, the objects and the oc_out record go too, and the live count drops.
    std::shared_ptr<void> record(made, &made->record);
    // An empty map gets the key "test_ocr_func.func_out"; otherwise the keys already there are
    // kept and share the one record.
    if (outputs[i].empty()) outputs[i][std::string(kFuncType) + ".func_out"] = nullptr;
    for (auto& entry : outputs[i]) entry.second = record;
  }
  return 0;
}

int32_t FuncDestroy(void* handle) {
  delete static_cast<FuncOcrHandle*>(handle);
  return 0;
}

qvpipe::OperatorFunc FuncTable() {
  qvpipe::OperatorFunc table{};
  table.init = &FuncNoWork;
  table.deinit = &FuncNoWork;
  table.create = &FuncCreate;
  table.control = &FuncControl;
  table.process = &FuncProcess;
  table.destroy = &FuncDestroy;
  return table;
}

void MakeDirs(const std::string& path) {
  // The search starts at 1 to skip the leading slash: "/a/b/c" makes "/a", "/a/b" and then
  // "/a/b/c". Results are ignored, so parents that already exist do no harm.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
  ::mkdir(path.c_str(), 0755);
}

}  // namespace

const std::vector<TextScene>& RecognitionScenes() {
  // The fault test draws from one round of this table. It needs at least five pictures, as up to
  // three failing ones are followed by a clean one and a later fault, and at least three scenes
  // with lines, or its search for injection points never ends.
  static const std::vector<TextScene> scenes = {
      {"TwoLines", {{"HOOK42", 8, 6}, {"0OQD8B", 30, 38}}},
      {"NarrowGlyphs", {{"I1L7JT", 21, 33}}},
      {"NineGlyphs", {{"ABC123XYZ", 13, 24}}},
      {"RepeatedGlyph", {{"HOO", 9, 5}}},
      {"ShortOverLong", {{"AB", 60, 6}, {"MW1IXY", 41, 39}}},
      {"OddPlace", {{"Q0O8B", 37, 27}}},
      {"NoInk", {}},
  };
  return scenes;
}

const std::vector<TextScene>& LongLineScenes() {
  // The longest line must have exactly kMaxLineGlyphs glyphs, which the wide test asserts.
  static const std::vector<TextScene> scenes = {
      // Where the example's renderer puts two lines.
      {"TwoSixteenGlyphLines", {{"0123456789ABCDEF", 8, 6}, {"GHIJKLMNOPQRSTUV", 8, 38}}},
      {"SixteenGlyphsAtOddPlace", {{"WXYZHOOK42Q0O8B1", 11, 25}}},
      {"TenGlyphs", {{"MW1IXYJT57", 93, 9}}},
  };
  return scenes;
}

qv_test::TextBox GrownBox(const TextLine& line) {
  const qv_test::TextBox box = qv_test::TextInkBox(line.text.size(), line.x, line.y);
  // An ink box starting at (8, 6) grows to start at (2, 2). The tests match boxes exactly, so
  // these margins must equal the detector's.
  return {box.left - 6, box.top - 4, box.right + 6, box.bottom + 4};
}

std::string WriteRecognitionFiles(const qv_test::TempDir& root, bool wide) {
  const std::string r = root.path();
  for (const char* dir : {"/cfg", "/model/integration_io", "/model/text_app", "/model/det",
                          "/model/rec", "/model/test_ocr_func", "/model/text_result"}) {
    MakeDirs(r + dir);
  }
  // The detector is built for one picture size, so `wide` must agree with the width MakePictures
  // uses.
  qv_test::TextDetectorContainer(wide ? kRecWidePictureWidth : kRecPictureWidth,
                                 kRecPictureHeight)
      .WriteFile(root, "model/det/det.nnx");
  root.Write("model/det/det.json", qv_test::TextDetectorConfig());
  qv_test::TextRecognizerContainer(wide ? qv_test::kRecWideCanvasWidth
                                        : qv_test::kRecCanvasWidth)
      .WriteFile(root, "model/rec/rec.nnx");
  root.Write("model/rec/rec.json", qv_test::TextRecognizerConfig());

  const qv_test::TextGraphFiles files = qv_test::RecognitionGraphFiles(r, kFuncType);
  root.Write("cfg/graph.json", files.pipelines.dump(2));
  root.Write("model/integration_io/alg_conf.json", files.alg_conf.dump(2));
  root.Write("model/text_app/app.json", files.app.dump(2));
  return r + "/cfg/graph.json";
}

OcrFuncOperator::OcrFuncOperator() {
  ok = qvpipe::OperatorRegistry::Register(kFuncType).ok();
  // The call stands before `&& ok` so that the table is registered even if the first step failed;
  // ok needs both.
  ok = qvpipe::OperatorRegistry::Register(kFuncType, FuncTable()).ok() && ok;
}

OcrFuncOperator::~OcrFuncOperator() {
  if (qvpipe::OperatorRegistry::GetFuncCount(kFuncType)) {
    qvpipe::OperatorRegistry::UnRegister(kFuncType);
  }
}

int OcrFuncOperator::Live() { return g_func_live.load(); }

DevicePicture::DevicePicture(int32_t camera, int32_t index, const std::vector<TextLine>& lines,
                             int width)
    : picture_(width, kRecPictureHeight) {
  std::memset(&record, 0, sizeof(record));
  // On failure the record stays all zero and ok() false.
  if (!picture_.ok()) return;
  bool drawn = true;
  // Draw comes first in the condition, so one failed line does not stop the rest from being drawn.
  for (const TextLine& line : lines) drawn = picture_.Draw(line.text, line.x, line.y) && drawn;
  const qvivs_pic_img_t& image = picture_.record();
  record.width = image.image_info.width;
  record.height = image.image_info.height;
  record.stride = image.image_info.stride;
  record.word3 = image.image_info.channels;
  record.color_space = image.image_info.color_space;
  record.uv_stride = image.image_info.uv_stride;
  record.camera_id = camera;
  record.index = index;
  record.size = QVVIS_PIC_V2_SIZE;
  // These are the addresses of picture_'s own buffers, so the DevicePicture must live until the
  // host gets the picture back.
  record.buffer_addr1.addr1 = image.buffer_addr1.addr1;
  record.buffer_addr1.addr2 = image.buffer_addr1.addr2;
  record.buffer_addr2.addr1 = image.buffer_addr2.addr1;
  record.buffer_addr2.addr2 = image.buffer_addr2.addr2;
  ok_ = drawn;
}

std::string TextOfRecord(const void* text_record) {
  const auto* text = static_cast<const qvivs_result_text_tag*>(text_record);
  std::string read;
  if (text == nullptr || text->text_len <= 0 || text->text == nullptr) return read;
  // The record counts bytes; the recogniser's codes are 32-bit class indexes.
  const auto* codes = static_cast<const int32_t*>(text->text);
  // 24 bytes make 6 codes; a remainder under 4 bytes is dropped.
  const int32_t count = text->text_len / static_cast<int32_t>(sizeof(int32_t));
  for (int32_t k = 0; k < count; ++k) {
    const int32_t code = codes[k];
    // The range check keeps code 0 from reading index -1. The "?" holds the place, so a bad code
    // shows up as a mismatch and not as a shorter string.
    read += code >= 1 && code <= qv_test::kFontGlyphCount ? qv_test::kFontAlphabet[code - 1] : '?';
  }
  return read;
}

}  // namespace vds_rec

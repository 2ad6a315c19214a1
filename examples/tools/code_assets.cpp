/*
 * Draws up to two codes onto a gray picture, and writes the models and settings of the graph that
 * reads such pictures. RenderCodes checks the layout, lays the paper into a frame, then has
 * MakeOne turn each request into a code image, from the barcode writer or a PNG, which is
 * measured, pasted and reported as a PlacedCode. WriteCodeTree makes its folders first, then saves
 * the model containers beside the JSON that CodeGraphFiles assembles. The two paths share no
 * state, only the default picture size that the region detector is built for.
 */
#include "code_assets.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include "code_image_kit.h"
#include "qv_test/code_models.h"
#include "qv_test/text_graph.h"
#include "text_assets.h"

namespace qvivs_assets {

namespace {

// One accepted spelling of a format; several spellings may share a format, as QR and QRCODE do.
// The name is the form used in error messages.
struct FormatWord {
  const char* word;
  barcode_kit::CodeFormat format;
  const char* name;
  bool one_dimensional;
};

// Each word must be in capitals without "-", "_" or space, because FindFormat reduces the request
// to that form before comparing; an entry spelled "EAN-13" would never match.
constexpr FormatWord kFormatWords[] = {
    {"QR", barcode_kit::CodeFormat::kQrCode, "QR Code", false},
    {"QRCODE", barcode_kit::CodeFormat::kQrCode, "QR Code", false},
    {"DATAMATRIX", barcode_kit::CodeFormat::kDataMatrix, "Data Matrix", false},
    {"DM", barcode_kit::CodeFormat::kDataMatrix, "Data Matrix", false},
    {"CODE128", barcode_kit::CodeFormat::kCode128, "Code 128", true},
    {"EAN13", barcode_kit::CodeFormat::kEan13, "EAN-13", true},
    {"ITF14", barcode_kit::CodeFormat::kItf, "ITF-14", true},
};

// ITF-14's bearer bars frame the code, its quiet zones inside.
constexpr int kBearerModules = 3;
// Together with the bearer modules this makes 13 modules a side, the least MakeOne asks of the
// writer for ITF-14.
constexpr int kItf14QuietModules = 10;

// Returns a pointer into the static table, so it stays valid and is not the caller's to free; null
// means that no spelling matched. "ean-13" and "EAN 13" both become "EAN13" before the search.
const FormatWord* FindFormat(const std::string& given) {
  std::string word;
  for (char c : given) {
    if (c == '-' || c == '_' || c == ' ') continue;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char above 0x7f may be.
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const FormatWord& entry : kFormatWords) {
    if (word == entry.word) return &entry;
  }
  return nullptr;
}

// Refusals the writer would give without saying why.
bool TextFits(const FormatWord& format, const std::string& text, std::string* error) {
  // The leading space is part of the quoted text, so messages can end in a colon and append it
  // directly.
  const std::string quoted = " \"" + text + "\"";
  if (text.empty()) {
    *error = std::string(format.name) + " needs a text:" + quoted;
    return false;
  }
  if (format.format == barcode_kit::CodeFormat::kEan13) {
    const bool digits =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Digits and length are settled before the checksum below, which reads text[0] to text[11]
    // unconditionally.
    if (!digits || (text.size() != 12 && text.size() != 13)) {
      *error = "EAN-13 holds 12 digits, or 13 with the check digit:" + quoted;
      return false;
    }
    int sum = 0;
    // Weights alternate 1, 3 from the left. For 123456789012 the sum is 1+6+3+12+5+18+7+24+9+0+1+6
    // = 92.
    for (size_t i = 0; i < 12; ++i) sum += (text[i] - '0') * (i % 2 == 0 ? 1 : 3);
    // The digit that lifts the sum to a multiple of ten: 92 gives 10 - 2 = 8. The outer remainder
    // turns 10 into 0 when the sum already is such a multiple, so the result stays one character.
    // A text of 12 digits has nothing to compare and passes.
    const char check = static_cast<char>('0' + (10 - sum % 10) % 10);
    if (text.size() == 13 && text[12] != check) {
      *error = std::string("EAN-13 check digit of \"") + text.substr(0, 12) + "\" is " + check +
               ", not " + text[12];
      return false;
    }
  }
  if (format.format == barcode_kit::CodeFormat::kItf) {
    const bool digits =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || text.size() != 14) {
      *error = "ITF-14 holds 14 digits:" + quoted;
      return false;
    }
  }
  if (format.format == barcode_kit::CodeFormat::kCode128) {
    for (char c : text) {
      // Where char is signed, bytes above 0x7f are negative and fail the first test; where it is
      // unsigned they fail the second. UTF-8 letters beyond ASCII are thus refused on either
      // platform.
      if (c < 0x20 || c > 0x7e) {
        *error = "Code 128 holds printable ASCII only:" + quoted;
        return false;
      }
    }
  }
  return true;
}

// A code picture of another encoder, in grey on white (transparent parts
// are paper).
bool ReadCodePicture(const std::string& path, barcode_kit::CodeImage* code, std::string* error) {
  png_image image{};
  // libpng's simplified API checks the version before it reads, and expects the rest of the struct
  // to be zero, as the braces above leave it.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    *error = "cannot read PNG " + path;
    return false;
  }
  // Beginning the read stores the file's own format here, so the wanted one is set afterwards. It
  // makes libpng convert to one byte a pixel, and PNG_IMAGE_SIZE below depends on it.
  image.format = PNG_FORMAT_GRAY;
  if (image.width < 1 || image.height < 1 || image.width > 4096 || image.height > 4096) {
    // A read that was begun but will not be finished still holds libpng's memory, so it is
    // released here. Finishing the read releases it by itself, whether it succeeds or not.
    png_image_free(&image);
    *error = path + " is not 1 to 4096 pixels a side";
    return false;
  }
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const png_color white = {255, 255, 255};
  // As the output format has no alpha, transparent pixels are blended onto the given white. A row
  // stride of 0 means rows packed without padding, which matches the buffer's size.
  if (png_image_finish_read(&image, &white, pixels.data(), 0, nullptr) == 0) {
    *error = "cannot read PNG " + path;
    return false;
  }
  code->width = static_cast<int>(image.width);
  code->height = static_cast<int>(image.height);
  // Every pixel counts as one module and no quiet zone is recorded, so the outline of the code is
  // the outline of the whole picture. The output is filled only after the read has succeeded.
  code->scale = 1;
  code->quiet = 0;
  code->modules_wide = code->width;
  code->modules_high = code->height;
  code->pixels = std::move(pixels);
  return true;
}

// Turns one request into a code image. The layout's module size and margin shape generated codes
// only, since a PNG returns early with its own pixels. A module below 1 must be refused
// beforehand, as RenderCodes does, because the quiet zone is found by dividing by it.
bool MakeOne(const CodeRequest& request, const CodeLayout& layout, barcode_kit::CodeImage* code,
             std::string* error) {
  if (request.format == "PNG" || request.format == "png") {
    return ReadCodePicture(request.text, code, error);
  }
  const FormatWord* format = FindFormat(request.format);
  if (format == nullptr) {
    *error =
        "unknown format \"" + request.format + "\": QR, DATAMATRIX, CODE128, EAN13, ITF14 or PNG";
    return false;
  }
  if (!TextFits(*format, request.text, error)) return false;
  const bool bearers = format->format == barcode_kit::CodeFormat::kItf;
  // Rounds the margin up to whole modules: 16 pixels at 4 a module are 4 modules, at 5 a module
  // (16 + 4) / 5 = 4 modules, or 20 pixels.
  int quiet = (layout.margin + layout.module - 1) / layout.module;
  // The box is drawn inside the quiet zone, so the zone must hold both the bars and the clear
  // space within them. At 4 pixels a module, a margin of 16 grows from 4 to 13 modules, or 52
  // pixels.
  if (bearers) quiet = std::max(quiet, kBearerModules + kItf14QuietModules);
  try {
    *code = barcode_kit::MakeCode(format->format, request.text, layout.module, quiet);
  } catch (const std::exception&) {
    *error = std::string(format->name) + " cannot hold \"" + request.text + "\"";
    return false;
  }
  // The box over the code's outer modules: the bars keep their quiet
  // zones, their top and bottom meet the bearers.
  if (bearers) barcode_kit::DrawBearerBox(*code, kBearerModules);
  return true;
}

// Soft blobs of every grey with sharp-edged patches among them, as a photo
// of shelves or a desk gives a region detector.
void LayPhoto(uint32_t seed, barcode_kit::Frame* frame) {
  // Unsigned arithmetic wraps, so the same seed and frame size give the same picture on every run.
  // Adding 1 keeps seed 0 from starting at zero.
  uint32_t state = seed * 2654435761u + 1u;
  auto next = [&state](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after short periods, so they are dropped before
    // the remainder. The range must not be 0, which holds for w / 5 and h / 5 as RenderCodes
    // refuses sides under 16.
    return static_cast<int>((state >> 8) % range);
  };
  // The ground is a diagonal ramp from 90 to 209, so no part is flat before the blobs are laid.
  const int w = frame->width(), h = frame->height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame->SetLuma(x, y, static_cast<uint8_t>(90 + (x + 2 * y) % 120));
  // 12 to 23 blobs, drawn in turn, later ones over earlier ones. The order of the next() calls
  // decides the picture: adding or moving one changes every picture already known by its seed.
  const int blobs = 12 + next(12);
  for (int b = 0; b < blobs; ++b) {
    const int cx = next(static_cast<uint32_t>(w)), cy = next(static_cast<uint32_t>(h));
    const int rx = 20 + next(static_cast<uint32_t>(w / 5)),
              ry = 20 + next(static_cast<uint32_t>(h / 5));
    const int grey = next(256);
    const bool sharp = next(3) == 0;
    // The centre lies in the frame but the radii may reach beyond it, so the loops are clipped to
    // its edges.
    for (int y = std::max(0, cy - ry); y < std::min(h, cy + ry); ++y)
      for (int x = std::max(0, cx - rx); x < std::min(w, cx + rx); ++x) {
        const double dx = static_cast<double>(x - cx) / rx, dy = static_cast<double>(y - cy) / ry;
        // The larger of the two distances gives a rectangle, the sum of squares an ellipse. Either
        // reaches 1 at the border.
        const double d = sharp ? std::max(std::abs(dx), std::abs(dy)) : dx * dx + dy * dy;
        if (d >= 1.0) continue;
        const double weight = sharp ? 1.0 : 1.0 - d;
        const int old = frame->Luma(x, y);
        // A soft blob fades out towards its border: halfway along an axis d is 0.25 and the weight
        // 0.75, so grey 200 over 100 gives 175. The result lies between the two greys and fits a
        // byte.
        frame->SetLuma(x, y, static_cast<uint8_t>(old + (grey - old) * weight));
      }
  }
}

// White paper leaves the frame as it was constructed. The others overwrite it, so this must run
// before any code is pasted.
void LayPaper(const CodeLayout& layout, barcode_kit::Frame* frame) {
  switch (layout.paper) {
    case Paper::kWhite:
      break;
    case Paper::kNoise:
      barcode_kit::FillNoise(*frame, static_cast<uint32_t>(layout.paper_number));
      break;
    case Paper::kStripes:
      // Adding y / 4 slants the stripes by one pixel every four rows. With 10 pixels a stripe, row
      // 0 starts with ten white pixels and row 40 with ten black ones. The lower bound of 1 avoids
      // dividing by a paper number of 0.
      for (int y = 0; y < frame->height(); ++y)
        for (int x = 0; x < frame->width(); ++x)
          frame->SetLuma(x, y, (x + y / 4) / std::max(1, layout.paper_number) % 2 != 0 ? 0 : 255);
      break;
    case Paper::kPhoto:
      LayPhoto(static_cast<uint32_t>(layout.paper_number), frame);
      break;
  }
}

// The frame points of the code's corners, the quiet zone left out or kept
// (`with_quiet`; a bearer box is kept either way), and their bounding box.
PlacedCode PlaceOf(const barcode_kit::CodeImage& code, const barcode_kit::Rect& at, double degrees,
                   bool with_quiet) {
  barcode_kit::PointF corners[4];
  barcode_kit::CodeCorners(code, at, degrees, with_quiet, corners);
  PlacedCode placed;
  for (int i = 0; i < 4; ++i) {
    placed.corners[i][0] = corners[i].x;
    placed.corners[i][1] = corners[i].y;
  }
  const barcode_kit::Rect box = barcode_kit::BoundingRect(corners);
  placed.left = box.x;
  placed.top = box.y;
  // Right and bottom are the last pixels inside the box, not one past it: x = 10 with width 100
  // gives 109. The fit test in RenderCodes counts on this.
  placed.right = box.x + box.width - 1;
  placed.bottom = box.y + box.height - 1;
  return placed;
}

// The codes pipelines: the region detector, the kind detector on each
// region, the barcode module on the kinds, and the text-result operator
// handing the decoded codes to the host.
qv_test::TextGraphFiles CodeGraphFiles(const std::string& root) {
  const std::string frame = qv_test::kTextFrameSource;
  const std::string models = root + "/model/codes";
  // Builds a node as the text graph does, then corrects what differs here: the operator type is
  // set apart from the node's name, and the first detector's stream is renamed.
  auto node = [](const std::string& name, const std::string& type, const std::string& category,
                 const std::string& conf,
                 const std::vector<std::pair<std::string, std::string>>& inputs,
                 const std::string& output) {
    nlohmann::json json = qv_test::TextGraphNode(name, category, conf, inputs, output);
    json["operator_options"]["type"] = type;
    // Graph streams are named once per graph: the regions travel as
    // "code_regions", read by the kind detector as the "od_out" it expects.
    for (auto& stream : json["input_stream"]) {
      // Only the node fed by code_det is changed. The barcode node also reads "od_out", but that
      // one comes from code_kind and keeps its name.
      if (stream == "od_out" && inputs.size() > 1 && inputs[1].first == "code_det") {
        stream = "code_regions";
      }
    }
    // Must match the name substituted above, or the kind detector would wait on a stream that
    // nobody fills.
    if (name == "code_det") json["output_stream"] = {"code_regions"};
    return json;
  };
  qv_test::TextGraphFiles files;
  files.pipelines = qv_test::TextPipelines(
      {{"integration_io", root + "/model/code_io"},
       {"text_app", root + "/model/code_app"},
       {"od_barcode", models},
       {"oc_xcode", models},
       {"oc_barcode", models},
       {"text_result", root + "/model/text_result"}},
      {node("code_det", "od_barcode", "od", "code_det.json", {{frame, "frame"}}, "od_out"),
       node("code_kind", "oc_xcode", "oc", "code_kind.json",
            {{frame, "frame"}, {"code_det", "od_out"}}, "od_out"),
       node("oc_barcode", "oc_barcode", "oc", "barcode.json",
            {{frame, "frame"}, {"code_kind", "od_out"}}, "oc_out"),
       node("text_result", "text_result", "integration_op_result_tarn", "",
            {{frame, "frame"}, {"oc_barcode", "oc_out"}}, "detect_result")});
  files.alg_conf = nlohmann::json::object();
  // Keyed by node, each naming its operator type (both detectors run the
  // one detection operator).
  for (const auto& op :
       std::vector<std::pair<std::string, std::string>>{{"code_det", "od_barcode"},
                                                        {"code_kind", "oc_xcode"},
                                                        {"oc_barcode", "oc_barcode"},
                                                        {"text_result", "text_result"}}) {
    // These categories repeat the ones given to the nodes above; a changed operator has to be
    // edited in both places.
    const std::string category = op.second == "od_barcode"    ? "od"
                                 : op.second == "text_result" ? "integration_op_result_tarn"
                                                              : "oc";
    files.alg_conf[op.first] = {{"op_type", op.second},
                                {"op_category", category},
                                {"control", nlohmann::json::array()},
                                {"create", {{"base", nlohmann::json::object()}}}};
  }
  files.app = {
      {"text_recognition",
       {{"que_length", 8},
        {"text_func", {{{"func_type", 1}, {"op_list", {"od_barcode", "oc_xcode", "oc_barcode"}}}}},
        {"post_op_cfg", {{{"op_type", "od_barcode"}, {"op_out_name", "code_det.od_out"}}}}}}};
  return files;
}

}  // namespace

// On failure luma keeps its former content, while placed may already hold the codes that came
// before the failing one.
bool RenderCodes(const std::vector<CodeRequest>& codes, const CodeLayout& layout,
                 std::vector<unsigned char>* luma, std::vector<PlacedCode>* placed,
                 std::string* error) {
  if (codes.size() > static_cast<size_t>(kMaxCodes)) {
    *error = "at most two codes";
    return false;
  }
  if (layout.module < 1 || layout.module > 32) {
    *error = "a module is 1 to 32 pixels, not " + std::to_string(layout.module);
    return false;
  }
  if (layout.margin < 0 || layout.margin > 200) {
    *error = "a margin is 0 to 200 pixels, not " + std::to_string(layout.margin);
    return false;
  }
  if (layout.width < 16 || layout.width > 4096 || layout.height < 16 || layout.height > 4096) {
    *error = "a picture is 16 to 4096 pixels a side, not " + std::to_string(layout.width) + " x " +
             std::to_string(layout.height);
    return false;
  }
  // Built only after the limits above have passed, so the frame is at most 4096 x 4096.
  barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, layout.width, layout.height);
  LayPaper(layout, &frame);
  placed->clear();
  // Without codes the divisor is 1, so an empty request yields plain paper instead of a division
  // by zero.
  const int cell_width = layout.width / std::max<int>(1, static_cast<int>(codes.size()));
  for (size_t i = 0; i < codes.size(); ++i) {
    barcode_kit::CodeImage code;
    if (!MakeOne(codes[i], layout, &code, error)) return false;
    barcode_kit::Rect at;
    at.width = code.width;
    at.height = code.height;
    // Centres the code in its cell: for the second of two codes in 640 pixels, a width of 116
    // gives 320 + (320 - 116) / 2 = 422. A code wider than its cell starts left of it, which the
    // test below refuses.
    at.x = cell_width * static_cast<int>(i) + (cell_width - code.width) / 2;
    at.y = (layout.height - code.height) / 2;
    // The turned code with its quiet zone must stay inside its part of the
    // picture, so that each code keeps its paper.
    const PlacedCode whole = PlaceOf(code, at, layout.degrees, true);
    const int cell_left = cell_width * static_cast<int>(i);
    // The far edges are inclusive, so the first pixel past the cell already fails. Testing before
    // Paste keeps one code from covering its neighbour.
    if (whole.left < cell_left || whole.right >= cell_left + cell_width || whole.top < 0 ||
        whole.bottom >= layout.height) {
      *error = "\"" + codes[i].text +
               "\" does not fit: " + std::to_string(whole.right - whole.left + 1) + " x " +
               std::to_string(whole.bottom - whole.top + 1) + " pixels with its margin, " +
               std::to_string(cell_width) + " x " + std::to_string(layout.height) + " available";
      return false;
    }
    barcode_kit::Paste(frame, code, at, layout.degrees);
    // Bearer bars are the code's outline: its corners are theirs.
    placed->push_back(PlaceOf(code, at, layout.degrees, false));
  }
  luma->assign(frame.Plane(0), frame.Plane(0) + frame.PlaneBytes(0));
  return true;
}

bool WriteCodeTree(const std::string& root, std::string* error) {
  // The folders come first, since the files below are written into them.
  for (const char* dir :
       {"/cfg", "/model/code_io", "/model/code_app", "/model/codes", "/model/text_result"}) {
    if (!MakeDirs(root + dir, error)) return false;
  }
  const std::string models = root + "/model/codes/";
  const qv_test::TextGraphFiles files = CodeGraphFiles(root);
  // The chain stops at the first failure, so error describes that one, and files written before it
  // stay on disk. The JSON names must equal those CodeGraphFiles gives its nodes, such as
  // code_det.json, and the detector is built for the size RenderCodes draws by default.
  return WriteBytes(models + "code_det.nnx",
                    qv_test::CodeRegionContainer(kCodePictureWidth, kCodePictureHeight).Build(),
                    error) &&
         WriteBytes(models + "code_det.json", qv_test::CodeRegionConfig(), error) &&
         WriteBytes(models + "code_kind.nnx", qv_test::CodeKindContainer().Build(), error) &&
         WriteBytes(models + "code_kind.json", qv_test::CodeKindConfig(), error) &&
         WriteBytes(models + "barcode.json", qv_test::CodeDecoderConfig(), error) &&
         WriteBytes(root + "/cfg/codes.json", files.pipelines.dump(2) + "\n", error) &&
         WriteBytes(root + "/model/code_io/alg_conf.json", files.alg_conf.dump(2) + "\n", error) &&
         WriteBytes(root + "/model/code_app/app.json", files.app.dump(2) + "\n", error);
}

}  // namespace qvivs_assets

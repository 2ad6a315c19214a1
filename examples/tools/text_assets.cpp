#include "text_assets.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <utility>

#include "qv_test/text_models.h"
#include "qv_test/text_picture.h"

namespace qvivs_assets {

namespace {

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
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

nlohmann::json Node(const std::string& name, const std::string& category,
                    const std::string& conf_file,
                    const std::vector<std::pair<std::string, std::string>>& inputs,
                    const std::string& output) {
  std::vector<std::string> streams, names;
  for (const auto& input : inputs) {
    streams.push_back(input.second);
    names.push_back(input.first + "." + input.second);
  }
  nlohmann::json options = {{"type", name},
                            {"op_category", category},
                            {"support_multicam", true},
                            {"input_name", names},
                            {"output_name", {name + "." + output}}};
  if (!conf_file.empty()) options["op_conf_file"] = conf_file;
  return nlohmann::json{{"name", name},
                        {"calculator", "CustomizeOp"},
                        {"input_stream", streams},
                        {"output_stream", {output}},
                        {"operator_options", options}};
}

}  // namespace

bool RenderLines(const std::vector<std::string>& lines, std::vector<unsigned char>* luma,
                 std::string* error) {
  if (lines.size() > 2) {
    *error = "at most two lines";
    return false;
  }
  for (const std::string& line : lines) {
    if (line.empty() || line.size() > static_cast<size_t>(kMaxLineGlyphs)) {
      *error = "a line holds 1 to " + std::to_string(kMaxLineGlyphs) + " characters: \"" + line +
               "\"";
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
                  int height, std::string* error) {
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
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < height; ++r) {
      png_write_row(png, luma.data() + static_cast<size_t>(r) * width);
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) *error = "cannot write PNG " + path;
  return ok;
}

bool WriteDefaultTree(const std::string& root, std::string* error) {
  for (const char* dir : {"/cfg", "/model/integration_io", "/model/text_app", "/model/det",
                          "/model/rec", "/model/func_ocr", "/model/text_result", "/samples"}) {
    if (!MakeDirs(root + dir, error)) return false;
  }
  auto det = qv_test::TextDetectorContainer(kPictureWidth, kPictureHeight);
  auto rec = qv_test::TextRecognizerContainer();
  if (!WriteBytes(root + "/model/det/det.nnx", det.Build(), error) ||
      !WriteBytes(root + "/model/det/det.json", qv_test::TextDetectorConfig(), error) ||
      !WriteBytes(root + "/model/rec/rec.nnx", rec.Build(), error) ||
      !WriteBytes(root + "/model/rec/rec.json", qv_test::TextRecognizerConfig(), error)) {
    return false;
  }

  nlohmann::json models = nlohmann::json::array();
  for (const auto& model : std::vector<std::pair<const char*, const char*>>{
           {"integration_io", "integration_io"},
           {"text_app", "text_app"},
           {"od_barcode", "det"},
           {"oc_xcode", "rec"},
           {"func_ocr", "func_ocr"},
           {"text_result", "text_result"}}) {
    models.push_back({{"type", model.first}, {"path", root + "/model/" + model.second}});
  }
  const std::string frame = "integration_io_distribute";
  nlohmann::json pipelines = {
      {"model", models},
      {"graph",
       {{{"graph_name", "text"},
         {"business_op_name", "Business_Integration"},
         {"business_op_info",
          {{"business_op_name", "Business_Integration"},
           {"business_op_type", "text_app"},
           {"business_op_conf_file", "app.json"}}},
         {"max_camera_count", 2},
         {"async_depth", 4},
         {"input_stream", {"frame"}},
         {"output_stream", {"detect_result"}},
         {"node",
          {Node("od_barcode", "od", "det.json", {{frame, "frame"}}, "od_out"),
           Node("oc_xcode", "oc", "rec.json", {{frame, "frame"}, {"od_barcode", "od_out"}},
                "oc_out"),
           Node("func_ocr", "func_ocr", "", {{"oc_xcode", "oc_out"}}, "func_out"),
           Node("text_result", "integration_op_result_tarn", "",
                {{frame, "frame"}, {"func_ocr", "func_out"}}, "detect_result")}}}}}};

  nlohmann::json conf = nlohmann::json::object();
  for (const auto& op : std::vector<std::pair<const char*, const char*>>{
           {"od_barcode", "od"},
           {"oc_xcode", "oc"},
           {"func_ocr", "func_ocr"},
           {"text_result", "integration_op_result_tarn"}}) {
    conf[op.first] = {{"op_type", op.first},
                      {"op_category", op.second},
                      {"control", nlohmann::json::array()},
                      {"create", {{"base", nlohmann::json::object()}}}};
  }
  nlohmann::json app = {
      {"text_recognition",
       {{"que_length", 8},
        {"text_func", {{{"func_type", 1}, {"op_list", {"od_barcode", "oc_xcode", "func_ocr"}}}}},
        {"post_op_cfg", {{{"op_type", "od_barcode"}, {"op_out_name", "od_barcode.od_out"}}}}}}};
  return WriteBytes(root + "/cfg/graph.json", pipelines.dump(2) + "\n", error) &&
         WriteBytes(root + "/model/integration_io/alg_conf.json", conf.dump(2) + "\n", error) &&
         WriteBytes(root + "/model/text_app/app.json", app.dump(2) + "\n", error);
}

}  // namespace qvivs_assets

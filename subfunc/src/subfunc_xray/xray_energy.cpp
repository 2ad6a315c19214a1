/*
 * Computes a 0 to 1 plane value from two 16-bit samples, maps picture rows through a list of block
 * lengths read from JSON, and finds records in the input and output maps by the kind in their
 * names. LoadXrayResizeConfig fills the list through ParseXrayResizeList, and XrayEnergyRow walks
 * the running sums kept in it. The plane has a direct path, XrayMaterialValue followed by
 * XrayMaterialPlane, and a table path, XrayMaterialPlaneFast, which rests on the same two
 * formulas.
 */
#include "subfunc_xray/xray_energy.h"

#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "file_text.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "records/qvivs_control_payloads.h"
#include "stream_lookup.h"
#include "stream_name.h"

namespace subfunc_xray {

namespace {

constexpr double kLowEnergyWhite = 65360.000000001;
constexpr double kHighEnergyWhite = 65280.000000001;
constexpr double kRatioGuard = 1e-9;
constexpr double kMaterialRampTop = 30.0;
constexpr int kSampleValues = 65536;

double MaterialOfRatio(float ratio) {
  const double r = ratio;
  return 4.685 * std::exp(0.6783 * r) - 659600.0 * std::exp(-9.815 * r);
}

// The guard keeps the divisor off zero near the white level: for a sample of 65280 the logarithm
// is about -1.5e-14, so the divisor becomes about 1e-9.
float RatioOf(double low_log, double high_log) {
  return static_cast<float>(low_log / (high_log + kRatioGuard));
}

// The material value grows with the ratio, so two ratios bound the ramp:
// at or below `low` the plane is 0, at or above `high` it is 1.
struct MaterialTables {
  std::unique_ptr<double[]> high_log{new double[kSampleValues]};
  std::unique_ptr<double[]> low_log{new double[kSampleValues]};
  float low = 0;
  float high = 0;

  MaterialTables() {
    // Value 0 stores minus infinity in both tables. As the divisor under a finite numerator it
    // gives a zero ratio; where both samples are 0 the ratio is NaN.
    for (int v = 0; v < kSampleValues; ++v) {
      high_log[v] = std::log(v / kHighEnergyWhite);
      low_log[v] = std::log(v / kLowEnergyWhite);
    }
    low = BoundBelow(0.0);
    high = BoundAbove(kMaterialRampTop);
  }

  // The largest float whose value is not above `target`.
  static float BoundBelow(double target) {
    float lo = -16.0f;
    float hi = 16.0f;
    // Bisection keeps the value at lo not above the target and the value at hi above it. It ends
    // when no float lies between the two, so the answer is exact to one float step.
    while (std::nextafter(lo, hi) < hi) {
      const float mid = lo + (hi - lo) / 2;
      if (mid <= lo || mid >= hi) break;
      (MaterialOfRatio(mid) > target ? hi : lo) = mid;
    }
    return lo;
  }
  // The smallest float whose value is at least `target`.
  static float BoundAbove(double target) {
    float lo = -16.0f;
    float hi = 16.0f;
    while (std::nextafter(lo, hi) < hi) {
      const float mid = lo + (hi - lo) / 2;
      if (mid <= lo || mid >= hi) break;
      (MaterialOfRatio(mid) >= target ? hi : lo) = mid;
    }
    return hi;
  }
};

const MaterialTables& Tables() {
  // Built on the first call and shared afterwards; C++ runs the initialisation of a local static
  // once even when threads race for it. The two tables take about 1 MiB.
  static const MaterialTables tables;
  return tables;
}

}  // namespace

std::string XrayFileExtension(const std::string& path, const char* tag) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    OCR_FUNC_LOGE("%s config file is none %s!\n", tag, path.c_str());
    return std::string();
  }
  return path.substr(dot + 1);
}

bool ParseXrayResizeList(const std::string& text, std::vector<XrayResizeEntry>* list) {
  // Cleared before parsing, so a failed parse leaves an empty list. False means unparsable text; a
  // missing or wrongly typed member returns true with nothing in the list.
  list->clear();
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, text.data(), text.size())) return false;
  if (!document.IsObject()) return true;
  const auto effect = document.FindMember("ImEffect");
  if (effect == document.MemberEnd() || !effect->value.IsObject()) return true;
  const auto resize = effect->value.FindMember("Resize");
  if (resize == effect->value.MemberEnd() || !resize->value.IsObject()) return true;
  const auto lengths = resize->value.FindMember("resize_list");
  if (lengths == resize->value.MemberEnd() || !lengths->value.IsArray()) return true;
  int64_t sum = 0;
  for (const rapidjson::Value& value : lengths->value.GetArray()) {
    // A skipped value leaves no entry, so an entry's index counts the integers kept, not positions
    // in the JSON array. Lengths 10 and 20 give the ends 10 and 30.
    if (!value.IsInt()) continue;
    sum += value.GetInt();
    // A running sum past 32 bits would wrap the block search.
    if (sum > INT32_MAX || sum < INT32_MIN) break;
    list->push_back({value.GetInt(), static_cast<int32_t>(sum)});
  }
  return true;
}

void LoadXrayResizeConfig(const void* param, const char* tag, XrayUnopenableFile rule,
                          XrayResizeConfig* config) {
  if (param == nullptr) return;
  const char* text_path = static_cast<const qvivs_xray_text_t*>(param)->text;
  if (text_path == nullptr) return;
  const std::string path(text_path);
  if (XrayFileExtension(path, tag) != "json") return;
  OCR_FUNC_LOGI("[Config] conf_path:[%s]\n", path.c_str());
  std::string text;
  if (ReadFileText(path, &text) == FileTextResult::kNotOpened) {
    OCR_FUNC_LOGE("%s can not open config file %s!\n", tag, path.c_str());
    // Without this return the new path is stored and the old list is dropped, although the file
    // was not opened.
    if (rule == XrayUnopenableFile::kKeepList) return;
  }
  config->path = path;
  if (!ParseXrayResizeList(text, &config->list)) {
    OCR_FUNC_LOGE(" parse json %s error\n", path.c_str());
  }
}

bool XrayEnergyRow(const std::vector<XrayResizeEntry>& list, int32_t y, float* row) {
  *row = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    // The first entry that ends past y holds the row. With a block of B rows and ends 10 and 30, y
    // = 15 falls in the second entry of length 20, so the row is 2B - B / 20 * 15 = 1.25B.
    if (list[k].end <= y) continue;
    if (list[k].length <= 0) return false;
    const float scale =
        static_cast<float>(kXrayResizeBlockRows) / static_cast<float>(list[k].length);
    *row = static_cast<float>(kXrayResizeBlockRows * static_cast<int64_t>(k + 1)) -
           scale * static_cast<float>(static_cast<int64_t>(list[k].end) - y);
    return true;
  }
  return false;
}

double XrayMaterialValue(double a, double b) {
  return MaterialOfRatio(RatioOf(std::log(b / kLowEnergyWhite), std::log(a / kHighEnergyWhite)));
}

float XrayMaterialPlane(double value) {
  // Written as a negation so that NaN also gives 0.
  if (!(value > 0)) return 0.0f;
  if (value < kMaterialRampTop) return static_cast<float>(value / kMaterialRampTop);
  return 1.0f;
}

float XrayMaterialPlaneFast(uint16_t a, uint16_t b) {
  const MaterialTables& tables = Tables();
  const float ratio = RatioOf(tables.low_log[b], tables.high_log[a]);
  // The two bounds settle the flat ends without computing an exponential. A NaN ratio fails both
  // comparisons and becomes 0 in XrayMaterialPlane.
  if (ratio <= tables.low) return 0.0f;
  if (ratio >= tables.high) return 1.0f;
  return XrayMaterialPlane(MaterialOfRatio(ratio));
}

int32_t XrayInputFrameCount(const qvivs_input_tag& input) {
  return input.data == nullptr || input.num_frame < 0 ? 0 : input.num_frame;
}

qvvis_pic_v2_t* XrayInputFrame(const qvivs_input_tag& input, int32_t index) {
  if (index < 0 || index >= XrayInputFrameCount(input)) return nullptr;
  return static_cast<qvvis_pic_v2_t*>(input.data[index].payload);
}

int FindXrayInputs(const qvpipe::OperatorDataMap& input, const std::vector<std::string>& names,
                   std::vector<void*>* records) {
  records->assign(names.size(), nullptr);
  // This pass only checks names: one without a dot is skipped with a warning, while an unknown
  // kind fails the whole call before a record is taken.
  for (const auto& entry : input) {
    bool has_dot = false;
    const std::string suffix = StreamKind(entry.first, &has_dot);
    if (!has_dot) {
      OCR_FUNC_LOGW("input_type_name [%s] format wrong.\n", entry.first.c_str());
      continue;
    }
    size_t i = 0;
    while (i < names.size() && names[i] != suffix) ++i;
    if (i == names.size()) {
      OCR_FUNC_LOGE("input_type_name not supported\n");
      return kXrayEnergyStreamError;
    }
  }
  // One record a name: the map's order must not choose between several.
  for (size_t i = 0; i < names.size(); ++i) {
    if (!TakeSingleStream(StreamsOfKind(input, names[i]), names[i], &(*records)[i])) {
      return kXrayEnergyStreamError;
    }
  }
  return 0;
}

int FindXrayOutput(const qvpipe::OperatorDataMap& output, const char* name, void** record) {
  *record = nullptr;
  for (const auto& entry : output) {
    bool has_dot = false;
    const std::string suffix = StreamKind(entry.first, &has_dot);
    if (!has_dot) {
      OCR_FUNC_LOGW("output_type_name [%s] format wrong.\n", entry.first.c_str());
      continue;
    }
    if (suffix != name) {
      OCR_FUNC_LOGE("output_type_name [%s] not supported\n", entry.first.c_str());
      return kXrayEnergyStreamError;
    }
    *record = entry.second.get();
  }
  return 0;
}

}  // namespace subfunc_xray

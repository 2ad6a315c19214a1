/*
 * Watches the screen picture of an X-ray viewer for a change of its scale display and, from a
 * companion colour picture, for the state of a scan indicator. Run takes the picture of camera 0,
 * recognises the brand from the bar at the bottom, which selects where to look, reads the
 * indicator and then hands the grey plane to ScalePipeline. That step copies a small region into
 * column images, finds the text band, binarises it and compares it with the previous frame. Band,
 * threshold, mark and previous images live on between calls, so frames must arrive in order.
 * Control supplies settings and can reset this state.
 */
#include "subfunc_xray/xray_scale_det.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ocr_func_log.h"
#include "qvivs_sdk_utils_mem.h"
#include "subfunc_xray/xray_cfg_file.h"
#include "subfunc_xray/xray_oc_record.h"

namespace subfunc_xray {
namespace {

constexpr int kScaleFrameInfoCommand = 4008;
constexpr int kScaleVideoCommand = 15;
constexpr int kScaleStreamError = -2;
constexpr int kScaleMinPicture = 64;
constexpr int kScaleMaxPicture = 4096;
constexpr int32_t kScaleFullReset = 0xFFFF;
constexpr int32_t kScaleColourYuyv = 20;
constexpr int32_t kScaleWarnPeriod = 2000;
// A row belongs to the band while its variance is at least 50, but a band counts only if its
// strongest row reaches 100.
constexpr int32_t kBandVarianceFloor = 50;
constexpr int32_t kBandVarianceMin = 100;
constexpr int32_t kVarianceCapacity = 4096;
// Both periods count calls of detectBrand, not time. A search window of 54000 frames with 18000
// between attempts leaves room for three matches at most.
constexpr int32_t kMatchPeriod = 18000;
constexpr int32_t kRestartPeriod = 54000;
constexpr int kHistogramBins = 64;
constexpr int kColumnImages = 4;  // current 0/1, current grey, previous 0/1, previous grey

using ScaleClock = std::chrono::steady_clock;

double ScaleMsSince(ScaleClock::time_point start) {
  return std::chrono::duration<double, std::milli>(ScaleClock::now() - start).count();
}

int32_t ScaleAttrValue(const qvpipe_output_oc_t* record, int index) {
  return static_cast<const qvpipe_attr_sint32_t*>(record->attr_array[index])->value;
}

// The index of an attribute is fixed: 0 flag, 1 and 2 offsets, 3 scale, 4 scan state. These
// neutral values are written before the picture is examined, so a call that ends early still
// leaves a complete record.
void ScaleStartValues(qvpipe_output_oc_t* out) {
  out->service_type = kXrayScaleDetService;
  XraySetIntAttr(out->attr_array[0], QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, 0);
  XraySetFloatAttr(out->attr_array[1], QVPIPE_ATTR_LABEL_BELT_OFFSET, 0.0f);
  XraySetFloatAttr(out->attr_array[2], QVPIPE_ATTR_LABEL_SECOND_OFFSET, 0.0f);
  XraySetFloatAttr(out->attr_array[3], QVPIPE_ATTR_LABEL_SCALE, 1.0f);
  XraySetIntAttr(out->attr_array[4], QVPIPE_ATTR_LABEL_SCAN_STATE, 0);
}

// For a width of 1920 this gives 1824.
int32_t ScaleRoundedShare(int32_t width) {
  return static_cast<int32_t>(std::lround(0.95 * static_cast<double>(width)));
}

// The part of a 1/1024 coordinate of a picture dimension, truncated.
int32_t ScalePixels(int32_t units, int32_t dimension) {
  // The product is formed in 64 bits so that it cannot overflow. For example, 910 units of a
  // height of 1080 are 959.77 and become 959.
  return static_cast<int32_t>(static_cast<int64_t>(units) * dimension / 1024);
}

int16_t ScaleShort(int32_t value) { return static_cast<int16_t>(value); }

void ScalePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ScalePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fflush(stdout);
}

// Edges are printed as x0, x1, y0, y1, unlike the DetRegion log line in Run, which gives x0, y0,
// x1, y1.
void PrintRegions(const XrayRect16& ui, const XrayRect16& external, const XrayRect16& internal) {
  ScalePrint("[XRAY_ALG #UI INFO] :: UI REGION DETECTED [%d,%d,%d,%d],", ui.x0, ui.x1, ui.y0,
             ui.y1);
  ScalePrint(" external_roi [%d,%d,%d,%d] ,", external.x0, external.x1, external.y0, external.y1);
  ScalePrint(" internal_roi [%d,%d,%d,%d]\n", internal.x0, internal.x1, internal.y0, internal.y1);
}

}  // namespace

// The memory handle and every buffer taken from it, released together.
struct SubfuncXrayScaleDet::Memory : XrayMemoryBlocks {
  Memory() : XrayMemoryBlocks("xray_track") {}

  XrayKeypoints TakeKeypoints(int32_t capacity) {
    // The arrays run in parallel: index i in each of them, and kXrayDescriptorBytes bytes from i
    // times that size in descriptors, belong to one point. Count starts at 0 because nothing has
    // been extracted yet.
    const size_t n = static_cast<size_t>(capacity);
    XrayKeypoints points{0, capacity, nullptr, nullptr, nullptr, nullptr};
    points.rows = Take<int32_t>(n, false);
    points.columns = Take<int32_t>(n, false);
    points.intensities = Take<int32_t>(n, false);
    points.descriptors = Take<uint8_t>(n * kXrayDescriptorBytes, false);
    return points;
  }

  uint8_t* strip = nullptr;
  int32_t* variances = nullptr;
  int32_t* column_images[kColumnImages] = {};
};

// Takes all working memory up front, then builds one template per brand. keypoints_ is the scratch
// area for that, so it has to be taken before the template loop; MatchBrands later reuses it for
// the live picture.
SubfuncXrayScaleDet::SubfuncXrayScaleDet() : memory_(new Memory()) {
  Memory& memory = *memory_;
  memory.strip = memory.Take<uint8_t>(kXrayStripBytes);
  memory.variances = memory.Take<int32_t>(kVarianceCapacity);
  for (int32_t*& image : memory.column_images) {
    // Cleared piece by piece as regions reach it (ClearColumnsUpTo).
    image = memory.Take<int32_t>(static_cast<size_t>(kXrayColumnCapacity) * kXrayColumnRows, false);
  }
  keypoints_ = memory.TakeKeypoints(kXrayKeypointCapacity);
  for (int m = 0; m < kXrayBrandCapacity; ++m) {
    templates_[m] = memory.TakeKeypoints(kXrayTemplateCapacity);
  }
  for (int m = 0; m < kXrayBrandCount; ++m) {
    const std::vector<uint8_t> logo = XrayBrandLogo(m);
    if (!XrayMakeTemplate(logo.data(), &keypoints_, &templates_[m])) XrayMemoryFailed();
  }
  results_.reserve(2);
}

SubfuncXrayScaleDet::~SubfuncXrayScaleDet() = default;

// Keeps a rectangle of columns and rows that is known to be cleared and zeroes only what a larger
// request adds, so values of the previous frame inside it survive. With 100 by 50 cleared, a
// request for 80 by 70 clears rows 50 to 69 of 100 columns. Columns beyond the old limit are
// cleared from row 0.
void SubfuncXrayScaleDet::ClearColumnsUpTo(int32_t columns, int32_t rows) {
  const int32_t new_columns = std::max(cleared_columns_, columns);
  const int32_t new_rows = std::max(cleared_rows_, rows);
  for (int image = 0; image < kColumnImages; ++image) {
    for (int32_t c = 0; c < new_columns; ++c) {
      const int32_t from = c < cleared_columns_ ? cleared_rows_ : 0;
      if (from >= new_rows) continue;
      std::memset(Column(image, c) + from, 0,
                  static_cast<size_t>(new_rows - from) * sizeof(int32_t));
    }
  }
  cleared_columns_ = new_columns;
  cleared_rows_ = new_rows;
}

// Images are stored column by column, kXrayColumnRows entries apart, so the rows of one column lie
// next to each other and a kernel can take a slice of it through a plain pointer.
int32_t* SubfuncXrayScaleDet::Column(int image, int32_t column) {
  return memory_->column_images[image] + static_cast<size_t>(column) * kXrayColumnRows;
}

// Puts the external region at the origin, so the band rows and internal_dx given here are direct
// indexes into the column images.
void SubfuncXrayScaleDet::set_region_for_test(int32_t columns, int32_t rows, int32_t band_first,
                                              int32_t band_end, int32_t internal_dx) {
  columns_ = std::min(std::max(columns, 0), kXrayColumnCapacity);
  rows_ = std::min(std::max(rows, 0), kXrayColumnRows);
  ClearColumnsUpTo(columns_, rows_);
  band_first_ = band_first;
  band_end_ = band_end;
  external_ = {0, 0, ScaleShort(columns_), ScaleShort(rows_)};
  internal_ = {ScaleShort(internal_dx), 0, ScaleShort(columns_), ScaleShort(rows_)};
}

void* SubfuncXrayScaleDet::AllocOutputMem() {
  qvpipe_output_oc_t* record = XrayAllocOcRecord(kXrayScaleDetAttrNum);
  if (record != nullptr) record->service_type = kXrayScaleDetService;
  return record;
}

int SubfuncXrayScaleDet::ReleaseOutputMem(void* record) {
  XrayReleaseOcRecord(record, kXrayScaleDetAttrNum);
  return 0;
}

// A name without a dot is skipped with a warning, whereas a wrong stream kind ends the call with
// an error. The pointers handed back are borrowed from the input and output maps and hold only as
// long as those do.
int SubfuncXrayScaleDet::CollectViews(const std::vector<qvpipe::OperatorDataMap>& inputs,
                                      std::vector<qvpipe::OperatorDataMap>& outputs,
                                      const qvvis_pic_v2_t** main,
                                      std::vector<qvpipe_output_oc_t*>* records) {
  for (const qvpipe::OperatorDataMap& map : inputs) {
    for (const auto& entry : map) {
      bool has_dot = false;
      const std::string suffix = StreamKind(entry.first, &has_dot);
      if (!has_dot) {
        OCR_FUNC_LOGW("input_type_name [%s] format wrong.\n", entry.first.c_str());
        continue;
      }
      if (suffix != "frame") {
        OCR_FUNC_LOGE("input_type_name not supported\n");
        return kScaleStreamError;
      }
      const auto* picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
      if (picture == nullptr) continue;
      OCR_FUNC_LOGI(
          "################################ camera_id %d ################################\n",
          picture->camera_id);
      // With two views, only the picture of camera 0 is analysed, and its result is written to the
      // records of both.
      if (picture->camera_id == 0) *main = picture;
    }
  }
  for (qvpipe::OperatorDataMap& map : outputs) {
    for (auto& entry : map) {
      bool has_dot = false;
      const std::string suffix = StreamKind(entry.first, &has_dot);
      if (!has_dot) {
        OCR_FUNC_LOGW("output_type_name [%s] format wrong.\n", entry.first.c_str());
        continue;
      }
      if (suffix != "oc_out") {
        OCR_FUNC_LOGE("output_type_name [%s] not supported\n", entry.first.c_str());
        return kScaleStreamError;
      }
      auto* record = static_cast<qvpipe_output_oc_t*>(entry.second.get());
      // A skipped record is missing from the list, which Run notices when it compares the number
      // of records with the views.
      if (!XrayOcRecordUsable(record, kXrayScaleDetAttrNum)) continue;
      ScaleStartValues(record);
      records->push_back(record);
    }
  }
  return 0;
}

int SubfuncXrayScaleDet::Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
                             std::vector<qvpipe::OperatorDataMap>& outputs) {
  const int views = static_cast<int>(inputs.size());
  OCR_FUNC_LOGI(
      "################################ SubfuncXrayScaleDet Process "
      "%d################################\n",
      views);
  if (views != 1 && views != 2) {
    OCR_FUNC_LOGE("view_num [%d] not support.\n", views);
    return kScaleStreamError;
  }
  results_.clear();
  const qvvis_pic_v2_t* main = nullptr;
  const int collected = CollectViews(inputs, outputs, &main, &results_);
  if (collected != 0) return collected;
  if (main == nullptr) {
    OCR_FUNC_LOGE("SubfuncXrayScaleDet :: no picture of camera 0\n");
    return kScaleStreamError;
  }
  if (static_cast<int>(results_.size()) < views) {
    OCR_FUNC_LOGE("SubfuncXrayScaleDet :: %d oc_out records for %d views\n",
                  static_cast<int>(results_.size()), views);
    return kScaleStreamError;
  }
  // The check above ensures at least that many records, so this can only shorten the list and
  // never adds null pointers.
  results_.resize(static_cast<size_t>(views));
  // The stride test keeps reads of a full row inside that row. The size limits also keep region
  // edges well within 16 bits.
  if (main->buffer_addr1.addr1 == nullptr || main->width < kScaleMinPicture ||
      main->width > kScaleMaxPicture || main->height < kScaleMinPicture ||
      main->height > kScaleMaxPicture || main->stride < main->width) {
    OCR_FUNC_LOGE(
        "[XRAY_ProV2] :: addr1-1 = NULL or Invalid image_info[%d, %d, %d] out of [%d,%d] \n",
        main->width, main->height, main->stride, kScaleMinPicture, kScaleMaxPicture);
    return kScaleStreamError;
  }
  const XrayGreyPlane plane{static_cast<const uint8_t*>(main->buffer_addr1.addr1), main->width,
                            main->height, main->stride};
  const int32_t w = plane.width;
  const int32_t h = plane.height;

  // When nothing is recognised, new_brand becomes 0 and brand_code_ keeps the last brand found, so
  // one unsuccessful frame does not lose it.
  setBrandParams(detectBrand(plane));
  if (ui_.new_brand > 0) brand_code_ = ui_.new_brand;

  const int32_t bottom = findBottomEdge(plane, 4 * h / 5, kXrayEdgeStep) - 1;
  const int32_t top = findTopEdge(plane, h / 5, kXrayEdgeStep);
  const int32_t left = findLeftEdge(plane, w / 5, kXrayEdgeStep);
  const int32_t right = findRightEdge(plane, 4 * w / 5, kXrayEdgeStep) - 1;
  const int32_t bar_top = std::min(bottom + 1, h);
  OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: ScaleDet ui rect [%d,%d,%d,%d]\n", left, top, right,
                bottom);
  OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: ScaleDet ui rect [%d,%d,%d,%d]\n", left, bar_top, right, h);
  // A bar lower than 10 rows or a picture area narrower than 95 percent of the width means that no
  // viewer bar is on screen. The code -1 then makes ChooseScanType return 0 unless a type is
  // configured.
  if (h - bar_top < 10 || right - left < ScaleRoundedShare(w)) brand_code_ = -1;

  XrayRect16 scan_rect{0, 0, 0, 0};
  const int scan_type = ChooseScanType(&scan_rect);
  // Set before the scan is attempted, so -1 tells a reader that no scan took place, as opposed to
  // the results 0 and 1.
  for (qvpipe_output_oc_t* record : results_) {
    XraySetIntAttr(record->attr_array[4], QVPIPE_ATTR_LABEL_SCAN_STATE, -1);
  }
  const qvvis_pic_v2_t* companion = main->companion;
  // A companion without a plane or with rows shorter than its pixels is
  // not read.
  const bool readable = companion != nullptr && companion->buffer_addr1.addr1 != nullptr &&
                        companion->width > 0 && companion->height > 0 &&
                        companion->stride >= 2 * companion->width;
  // The companion may be missing or unreadable without failing the call; only the scan state is
  // left at -1.
  const bool chosen = scan_type != 0 && scan_enable_ == 1 && readable;
  int32_t scan_result = -1;
  if (chosen) {
    scan_result = Xray_Scan(*companion, scan_type, scan_rect);
    for (qvpipe_output_oc_t* record : results_) {
      XraySetIntAttr(record->attr_array[4], QVPIPE_ATTR_LABEL_SCAN_STATE, scan_result);
    }
  }
  OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: Xray_Scan %d %d %d scanrect-[%d,%d,%d,%d]\n",
                chosen ? 1 : 0, scan_type, scan_result, scan_rect.x0, scan_rect.y0, scan_rect.x1,
                scan_rect.y1);

  // Counted before setDetRegion, which uses the number to limit its warnings.
  ++frame_count_;
  const int region = setDetRegion(brand_rect_, plane);
  // Both region failures return 0: the scan state is already in the records and the flag keeps its
  // start value of 0.
  if (region == -1) {
    OCR_FUNC_LOGI("[XRAY_ALG #UI ERROR] :: IMAGE_LEN OUT OF [16,1024]\n");
    return 0;
  }
  if (region == -2) {
    OCR_FUNC_LOGI("[XRAY_ALG #UI WARNING] :: UI REGION DETECTED [%d,%d,%d,%d],", ui_region_.x0,
                  ui_region_.x1, ui_region_.y0, ui_region_.y1);
    OCR_FUNC_LOGI("[XRAY_ALG #UI WARNING] :: MAYBE HAVE NO UI REGION\n");
    return 0;
  }
  OCR_FUNC_LOGI(
      "QVIVS_ALG_Xray_Scaledet ::  DetRegion :: internal_roi [%d,%d,%d,%d], external_roi "
      "[%d,%d,%d,%d]\n",
      internal_.x0, internal_.y0, internal_.x1, internal_.y1, external_.x0, external_.y0,
      external_.x1, external_.y1);
  ScalePipeline(plane);
  return 0;
}

// A configured type from 1 to 4 overrides the recognised brand. Otherwise the brand code decides,
// and an unknown code returns 0 and leaves the rectangle untouched. Rectangles are in 1/1024 of
// the picture size.
int SubfuncXrayScaleDet::ChooseScanType(XrayRect16* rect) const {
  // Entry 0 is a filler that makes the index equal to the scan type.
  static const XrayRect16 kTypeRects[5] = {
      {0, 0, 0, 0},         {160, 942, 400, 984}, {918, 995, 948, 1015},
      {587, 911, 654, 933}, {658, 907, 731, 931},
  };
  if (configured_brand_type_ >= 1 && configured_brand_type_ <= 4) {
    *rect = kTypeRects[configured_brand_type_];
    return configured_brand_type_;
  }
  switch (brand_code_) {
    case 80:
      *rect = kTypeRects[1];
      return 1;
    case 16:
      *rect = kTypeRects[2];
      return 2;
    case 33:
      *rect = kTypeRects[3];
      return 3;
    // Shares the colour test of type 3 but has its own, narrower rectangle.
    case 112:
      *rect = {638, 911, 654, 933};
      return 3;
    case 32:
      *rect = kTypeRects[4];
      return 4;
    default:
      return 0;
  }
}

// The row number is the brand index returned by MatchBrands, so the order must agree with that of
// the templates. Rows without a rectangle leave brand_rect_ as it was, and code 0 makes Run keep
// its earlier brand code.
void SubfuncXrayScaleDet::setBrandParams(int brand_index) {
  struct BrandRow {
    int32_t code;
    bool has_rect;
    XrayRect16 rect;
  };
  static const BrandRow kBrands[kXrayBrandCount] = {
      {16, true, {116, 910, 200, 930}},  {32, true, {800, 920, 860, 950}},
      {64, true, {576, 960, 602, 984}},  {33, true, {783, 914, 845, 940}},
      {0, false, {0, 0, 0, 0}},          {96, true, {192, 977, 235, 1005}},
      {16, true, {116, 910, 200, 930}},  {80, false, {0, 0, 0, 0}},
      {112, true, {826, 924, 862, 943}}, {0, false, {0, 0, 0, 0}},
  };
  if (brand_index < 0 || brand_index >= kXrayBrandCount) {
    ui_.new_brand = 0;
    return;
  }
  const BrandRow& row = kBrands[brand_index];
  ui_.new_brand = row.code;
  if (row.has_rect) brand_rect_ = row.rect;
}

int32_t SubfuncXrayScaleDet::findTopEdge(const XrayGreyPlane& plane, int32_t start, int step) {
  return XrayFindTopEdge(plane, start, step);
}
int32_t SubfuncXrayScaleDet::findBottomEdge(const XrayGreyPlane& plane, int32_t start, int step) {
  return XrayFindBottomEdge(plane, start, step);
}
int32_t SubfuncXrayScaleDet::findLeftEdge(const XrayGreyPlane& plane, int32_t start, int step) {
  return XrayFindLeftEdge(plane, start, step);
}
int32_t SubfuncXrayScaleDet::findRightEdge(const XrayGreyPlane& plane, int32_t start, int step) {
  return XrayFindRightEdge(plane, start, step);
}

void SubfuncXrayScaleDet::updateUiBottom(const XrayGreyPlane& plane) {
  ui_region_.y1 = ScaleShort(findBottomEdge(plane, 4 * plane.height / 5, kXrayEdgeStep));
}

// Opens a new search window. Clearing enable matters: left at 1, detectBrand would restart on each
// frame and never count far enough to match.
void SubfuncXrayScaleDet::RestartSearch() {
  ui_.running = 1;
  ui_.frame_count = 1;
  ui_.stable_count = 0;
  ui_.last_bottom = 0;
  ui_.next_match = 0;
  ui_.enable = 0;
  ui_.period = kRestartPeriod;
}

// Matching is costly, so it waits until the bar edge has held still. The first frame notes the
// row, two more must show the same row, and the next call runs the match; a different row starts
// the count again. Returns the brand index, or -1 on frames without a match.
int SubfuncXrayScaleDet::detectBrand(const XrayGreyPlane& plane) {
  const int32_t w = plane.width;
  const int32_t h = plane.height;
  const int32_t t = std::min(findBottomEdge(plane, 4 * h / 5, kXrayEdgeStep), h);
  const int32_t left = findLeftEdge(plane, w / 5, kXrayEdgeStep);
  const int32_t right = findRightEdge(plane, 4 * w / 5, kXrayEdgeStep) - 1;
  // Without a bar the search starts afresh, so it is ready as soon as one appears.
  if (h - t < 10 || right - left < ScaleRoundedShare(w)) {
    OCR_FUNC_LOGI("have no brand!!!!!!!!!,rerun detect\n");
    OCR_FUNC_LOGI("UIInfo->enable == 1\n");
    RestartSearch();
    OCR_FUNC_LOGI("have no brand!!!!!!!!!\n");
    ui_.stable_count = 0;
    ui_.last_bottom = 0;
    return -1;
  }
  if (ui_.enable == 1) {
    OCR_FUNC_LOGI("UIInfo->enable == 1\n");
    RestartSearch();
  } else if (ui_.running != 0) {
    ++ui_.frame_count;
    // Once the window is used up the search sleeps until the bar disappears or
    // xrayScaleDetUpdateAlg sets enable.
    if (ui_.frame_count > ui_.period) {
      ui_.running = 0;
      ui_.frame_count = 0;
      ui_.stable_count = 0;
      ui_.last_bottom = 0;
      return -1;
    }
  } else {
    OCR_FUNC_LOGI("UIInfo->enable == 0\n");
    return -1;
  }

  const int32_t row = t - 1;
  if (ui_.stable_count == 0) {
    ui_.last_bottom = row;
    ui_.stable_count = 1;
    return -1;
  }
  if (ui_.stable_count < 3) {
    if (row == ui_.last_bottom) {
      ++ui_.stable_count;
    } else {
      ui_.stable_count = 1;
      ui_.last_bottom = row;
    }
    return -1;
  }
  ui_.stable_count = 0;
  ui_.last_bottom = 0;
  // Holds back further attempts after a failed one. A match at frame 4 sets next_match to 18004,
  // so the bar may settle many times before the next attempt.
  if (ui_.next_match >= ui_.frame_count) return -1;

  const ScaleClock::time_point start = ScaleClock::now();
  XrayResampleStrip(plane, t, memory_->strip);
  const int brand = MatchBrands();
  OCR_FUNC_LOGI("orb = %f ms\n", ScaleMsSince(start));
  ui_.next_match = ui_.frame_count + kMatchPeriod;
  if (brand >= 0) {
    // A recognised brand ends the search; a failed match leaves it running.
    ui_.running = 0;
    OCR_FUNC_LOGW("brand_type %d\n", brand);
  }
  OCR_FUNC_LOGI("brand_type = %d\n", brand);
  return brand;
}

int SubfuncXrayScaleDet::MatchBrands() {
  const uint8_t* strip = memory_->strip;
  const int32_t found = XrayExtractKeypoints(strip, &keypoints_);
  // The last keypoint gets no descriptor, and with none found the count stays at 0 instead of
  // going negative.
  const int32_t described = std::max(0, found - 1);
  XrayComputeDescriptors(strip, &keypoints_, described);
  // Copies the struct but shares its arrays, so only the count differs and keypoints_ itself keeps
  // its own.
  XrayKeypoints usable = keypoints_;
  usable.count = described;
  XrayBrandMatch matches[kXrayBrandCount];
  for (int m = 0; m < kXrayBrandCount; ++m) {
    const ScaleClock::time_point start = ScaleClock::now();
    matches[m] = XrayMatchTemplate(usable, templates_[m]);
    OCR_FUNC_LOGI("orb match = %f ms\n", ScaleMsSince(start));
    OCR_FUNC_LOGI("match->total = %d\n", matches[m].recorded);
    OCR_FUNC_LOGI("brand[%d].total = %d\n", m, templates_[m].count);
    OCR_FUNC_LOGI("brand[%d].match_rate = %.2f\n", m, static_cast<double>(matches[m].rate));
  }
  return XrayChooseBrand(matches, kXrayBrandCount);
}

// Converts the chosen rectangle to pixels and derives both regions. Returns 0 when they are
// usable, -1 when the size is out of range, and -2 when too little room is left below the bar
// edge.
int SubfuncXrayScaleDet::setDetRegion(const XrayRect16& rect, const XrayGreyPlane& plane) {
  const int32_t width = plane.width;
  const int32_t height = plane.height;
  // The brand's rectangle replaces the held one unless a configured region is in force or the
  // brand rectangle is marked unset by -1.
  if (!(rect.x0 == -1 || use_configured_ == 1)) configured_ = rect;
  const XrayRect16& use = configured_;
  // Configured values outside 0..1024 would place the region off the
  // picture: keep it inside.
  const int32_t x0 = std::min(std::max(ScalePixels(use.x0, width), 0), width);
  const int32_t y0 = std::min(std::max(ScalePixels(use.y0, height), 0), height);
  const int32_t x1 = std::min(std::max(ScalePixels(use.x1, width), 0), width);
  const int32_t y1 = std::min(std::max(ScalePixels(use.y1, height), 0), height);
  const int32_t w = x1 - x0;
  const int32_t h = y1 - y0;
  if (w < 10 || w > 512 || h < 10 || h > 512) {
    if (frame_count_ % kScaleWarnPeriod == 0) {
      ScalePrint("[XRAY_ALG #UI WARNING] :: DetRegion [W-%d,H-%d] out of range[10,512]\n", w, h);
    }
    return -1;
  }
  // At 1920 by 1080, {116, 910, 200, 930} becomes columns 217 to 375 and rows 959 to 980.
  internal_ = {ScaleShort(x0), ScaleShort(y0), ScaleShort(x1), ScaleShort(y1)};
  // Adds a fifth of the size at the left, top and bottom but nothing at the right. For 158 by 21
  // pixels that is 31 columns and 4 rows, so the example above gives 186, 955, 375, 984.
  // detectScaleChange uses these margins to tell a local change from a general one.
  external_ = {ScaleShort(std::max(0, x0 - w / 5)), ScaleShort(std::max(0, y0 - h / 5)),
               ScaleShort(x1), ScaleShort(std::min(y1 + h / 5, height))};
  if (ui_search_ == 1) updateUiBottom(plane);
  const int32_t k = ui_region_.y1;
  if (k + 20 >= height) return -2;
  // Keeps the edge line of the bar out of the region, as its strong contrast would otherwise pass
  // for text. With the edge at row 958, a top of 959 moves to 960.
  if (internal_.y0 <= k + 1) internal_.y0 = ScaleShort(k + 2);
  if (external_.y0 <= k + 1) external_.y0 = ScaleShort(k + 2);
  return 0;
}

// Measures the share of pixels of the expected colour within the rectangle and compares it with a
// threshold that depends on the type. An unsupported colour format or type yields 1 without
// reading any pixel.
int SubfuncXrayScaleDet::Xray_Scan(const qvvis_pic_v2_t& picture, int scan_type,
                                   const XrayRect16& rect) {
  OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: color_space %d step[%d,uv%d]\n", picture.color_space,
                picture.stride, picture.uv_stride);
  OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: brand_type  %d scanrect-[%d,%d,%d,%d]\n", scan_type,
                rect.x0, rect.y0, rect.x1, rect.y1);
  const int32_t w = picture.width;
  const int32_t h = picture.height;
  const int32_t x0 = std::max(0, ScalePixels(rect.x0, w));
  const int32_t y0 = std::max(0, ScalePixels(rect.y0, h));
  const int32_t x1 = std::min(w, ScalePixels(rect.x1, w));
  const int32_t y1 = std::min(h, ScalePixels(rect.y1, h));
  if (picture.color_space != kScaleColourYuyv) return 1;
  if (scan_type < 1 || scan_type > 4) return 1;
  const int32_t area = std::max(0, x1 - x0) * std::max(0, y1 - y0);
  const auto* base = static_cast<const uint8_t*>(picture.buffer_addr1.addr1);
  int32_t count = 0;
  for (int32_t y = y0; y < y1 && x1 > x0; ++y) {
    const uint8_t* row = base + static_cast<ptrdiff_t>(y) * picture.stride;
    if (scan_type == 2) {
      count += kernels_.dark_count(row + 2 * x0, x1 - x0);
      continue;
    }
    for (int32_t j = x0; j < x1; ++j) {
      // In YUYV, four bytes carry two pixels that share U and V. Pixel 5 has its luma at byte 10
      // and takes U from byte 9 and V from byte 11.
      const float luma = row[2 * j];
      const float u = static_cast<float>(row[4 * (j / 2) + 1]) - 128.0f;
      const float v = static_cast<float>(row[4 * (j / 2) + 3]) - 128.0f;
      const float red = std::floor(luma + 1.402f * v);
      if (scan_type == 1) {
        const float blue = std::floor(luma + 1.772f * u);
        const float green = std::floor(luma - 0.344136f * u - 0.714136f * v);
        // Accepts orange only. Luma 160 with U at 68 and V at 158 gives red 202, green 159 and
        // blue 53 and is counted.
        if (blue < 85.0f && red > 180.0f && green > 95.0f) ++count;
      } else if (red > 120.0f) {
        ++count;
      }
    }
  }
  const float ratio = area > 0 ? static_cast<float>(count) / static_cast<float>(area) : 0.0f;
  const float level = static_cast<float>(scan_level_);
  int32_t state = 0;
  float threshold = 0.0f;
  if (scan_type == 1) {
    // A higher level makes the test more sensitive: level 2 halves the threshold to 0.00035.
    // ReadConfigValues keeps the level at 1 or more, which also rules out a division by zero.
    threshold = 0.0007f / level;
    OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: xray_scaledet orange_ind sum_R_count,num %d  %d %.5f\n",
                  count, area, static_cast<double>(ratio));
    state = ratio > threshold ? 1 : 0;
  } else if (scan_type == 2) {
    OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: xray_scaledet dark_ind sum_R_count,num %d  %d %.4f\n",
                  count, area, static_cast<double>(ratio));
    // Here a medium share of dark pixels means 0. At level 1 a ratio of 0.05 gives 0, while 0.01
    // and 0.25 both give 1.
    state = (0.02f * level < ratio && ratio < 0.2f) ? 0 : 1;
  } else {
    OCR_FUNC_LOGI("QVIVS_ALG_Xray_SCAN :: xray_scaledet red_ind sum_R_count,num %d  %d %.3f\n",
                  count, area, static_cast<double>(ratio));
    state = ratio > 0.013f / level ? 1 : 0;
  }
  // Prints on a change only, so the old state must be kept until after this block.
  if (state != scan_state_) {
    const double shown = static_cast<double>(ratio);
    if (scan_type == 1) {
      ScalePrint("xray_debug %d state %d to %d [%.5f] type  %d rect-[%d,%d,%d,%d] %d, %.6f\n", 0,
                 scan_state_, state, shown, scan_type, x0, y0, x1, y1, scan_level_,
                 static_cast<double>(threshold));
    } else if (scan_type == 2) {
      ScalePrint("xray_debug %d state %d to %d [%.5f] type  %d rect-[%d,%d,%d,%d]\n", 0,
                 scan_state_, state, shown, scan_type, x0, y0, x1, y1);
    } else {
      ScalePrint("xray_debug :: %d state %d to %d [%.5f] type  %d rect-[%d,%d,%d,%d]\n", 0,
                 scan_state_, state, shown, scan_type, x0, y0, x1, y1);
    }
  }
  scan_state_ = state;
  return state;
}

// Turns the region from picture rows into columns and sets the size used by the later steps. A
// region whose top was pushed below its bottom ends up with 0 rows.
void SubfuncXrayScaleDet::CopyExternalRegion(const XrayGreyPlane& plane) {
  columns_ = std::min(std::max(0, external_.x1 - external_.x0), kXrayColumnCapacity);
  rows_ = std::min(std::max(0, external_.y1 - external_.y0), kXrayColumnRows);
  ClearColumnsUpTo(columns_, rows_);
  for (int32_t c = 0; c < columns_; ++c) {
    int32_t* grey = current_grey(c);
    for (int32_t r = 0; r < rows_; ++r) grey[r] = plane.at(external_.x0 + c, external_.y0 + r);
  }
}

// Finds the rows that hold text by the variance of their grey values. It starts at the strongest
// row and extends up and down until a quiet row. Variances 10, 60, 300, 80, 20 peak at row 2 and
// give rows 1 to 3, with end 4 exclusive. Returns 0 when a band is available and -1 otherwise.
int SubfuncXrayScaleDet::findUiBand(const XrayGreyPlane& plane) {
  const int32_t count = std::min(internal_.y1 - internal_.y0, kVarianceCapacity);
  const int32_t w = internal_.x1 - internal_.x0;
  int32_t* variances = memory_->variances;
  int32_t largest = -1;
  int32_t n = 0;
  for (int32_t r = 0; r < count && w > 0; ++r) {
    const uint8_t* row =
        plane.pixels + static_cast<ptrdiff_t>(internal_.y0 + r) * plane.stride + internal_.x0;
    const XrayRowMoments moments = kernels_.row_moments(row, w);
    const double mean = static_cast<double>(moments.sum) / w;
    const double variance = static_cast<double>(moments.squares) / w - mean * mean;
    variances[r] = static_cast<int32_t>(variance);
    if (variances[r] > largest) {
      largest = variances[r];
      n = r;
    }
  }
  // These values remain when no quiet row is met, so the band then reaches to the edge of the
  // region.
  int32_t end = count;
  int32_t first = 0;
  for (int32_t r = n; r < count; ++r) {
    if (variances[r] < kBandVarianceFloor) {
      end = r;
      break;
    }
  }
  // A region pushed under the bar edge can have no rows at all.
  for (int32_t r = n; r >= 0 && count > 0; --r) {
    if (variances[r] < kBandVarianceFloor) {
      first = r + 1;
      break;
    }
  }
  // Rows so far count from the internal region, but the column images start at the external one.
  // With tops at 959 and 955, 4 is added.
  const int32_t offset = internal_.y0 - external_.y0;
  const float twelfth = static_cast<float>(count) / 12.0f;
  // After three frames with the same limits the band is frozen and small fluctuations no longer
  // move it. The strongest row must still reach the minimum; otherwise the band is given up below.
  if (count > 0 && largest >= kBandVarianceMin && band_stable_ > 2) return 0;
  if (count > 0 && largest >= kBandVarianceMin && static_cast<float>(end - first) >= twelfth) {
    if (band_first_ == offset + first && band_end_ == offset + end) {
      ++band_stable_;
    } else {
      band_first_ = offset + first;
      band_end_ = offset + end;
      band_stable_ = 1;
    }
    return 0;
  }
  if (frame_count_ % kScaleWarnPeriod == 0) {
    PrintRegions(ui_region_, external_, internal_);
    ScalePrint("[XRAY_ALG #UI INFO] :: [%.2f,%d,%d,%.2f]\n", static_cast<double>(largest),
               offset + first, offset + end, static_cast<double>(twelfth));
  }
  band_stable_ = -1;
  // Makes setDetRegion look for the bar edge again on the next frame, in case the layout has
  // moved.
  ui_search_ = 1;
  return -1;
}

// Picks the grey level that best separates text from background, using Otsu's method on 64 bins of
// 4 levels. The sign tells which side is text: positive when the darker side is larger, so text is
// bright, and negative when the brighter side is larger. A split at bin 30 gives 116 or -116.
// Returns 0 when no split is found.
int32_t SubfuncXrayScaleDet::calcUiThreshold(const XrayGreyPlane& plane) {
  int64_t histogram[kHistogramBins] = {};
  const int32_t w = internal_.x1 - internal_.x0;
  const int32_t x_first = internal_.x0 + w / 12;
  const int32_t x_end = internal_.x1 - w / 12;
  const int32_t y_first = std::max(0, band_first_ + external_.y0);
  const int32_t y_end = std::min(plane.height, band_end_ + external_.y0);
  for (int32_t y = y_first; y < y_end; ++y) {
    for (int32_t x = x_first; x < x_end; ++x) ++histogram[plane.at(x, y) / 4];
  }
  // The small addend avoids a division by zero for an empty band. The total scales all scores by
  // the same factor, so it does not affect which split wins.
  const double total = static_cast<double>(w) * (band_end_ - band_first_) + 0.01;
  double best = 0.0;
  int32_t threshold = 0;
  // Limits the split to the middle of the range, so a threshold other than 0 has a size between 40
  // and 216.
  for (int i = 11; i <= 55; ++i) {
    int64_t low = 0;
    int64_t high = 0;
    double low_moment = 0.0;
    double high_moment = 0.0;
    for (int b = 0; b < i; ++b) {
      low += histogram[b];
      low_moment += static_cast<double>(b) * static_cast<double>(histogram[b]);
    }
    for (int b = i; b < kHistogramBins; ++b) {
      high += histogram[b];
      high_moment += static_cast<double>(b) * static_cast<double>(histogram[b]);
    }
    if (low == 0) continue;
    // With nothing above this split, nothing lies above the later ones either.
    if (high == 0) break;
    const double weight_low = static_cast<double>(low) / total;
    const double weight_high = static_cast<double>(high) / total;
    const double mean_low = low_moment / static_cast<double>(low);
    const double mean_high = high_moment / static_cast<double>(high);
    const double score = weight_high * weight_low * (mean_low - mean_high) * (mean_low - mean_high);
    if (score > best) {
      best = score;
      if (weight_high < weight_low) {
        threshold = 4 * (i - 1);
      } else if (weight_high > weight_low) {
        threshold = -4 * (i - 1);
      }
    }
  }
  return threshold;
}

// Turns the grey columns into 0 and 1 with a threshold held from frame to frame. Small drift is
// ignored so that successive images stay comparable: held 116 and new 120 keeps 116. A jump such
// as 116 to 128, or a change of sign, adopts the new value, makes the band settle again and
// returns -1 for this frame.
int SubfuncXrayScaleDet::binarizeDetRegion(const XrayGreyPlane& /*plane*/, int32_t threshold) {
  const int32_t t = threshold == 0 ? 150 : threshold;
  if (threshold_ == -1) {
    threshold_ = t;
  } else if (std::abs(threshold_ - t) > 8) {
    band_stable_ = -1;
    threshold_ = t;
    return -1;
  }
  for (int32_t c = 0; c < columns_; ++c) {
    const int32_t* grey = current_grey(c);
    int32_t* binary = current_binary(c);
    for (int32_t r = 0; r < rows_; ++r) {
      // With a threshold of -116, grey values up to 116 are on; with 116, only those above it are.
      const bool on = threshold_ >= 0 ? grey[r] > threshold_ : grey[r] <= -threshold_;
      binary[r] = on ? 1 : 0;
    }
  }
  removeIsolatedPoints();
  return 0;
}

// Clears set pixels that have at most one set neighbour among eight. It works in place from top
// left, so a cleared pixel no longer supports the next: a lone line one pixel wide disappears
// entirely, starting from its first end.
void SubfuncXrayScaleDet::removeIsolatedPoints() {
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      if (current_binary(c)[r] != 1) continue;
      int32_t neighbours = 0;
      for (int32_t dc = -1; dc <= 1; ++dc) {
        const int32_t nc = c + dc;
        if (nc < 0 || nc >= columns_) continue;
        const int32_t* column = current_binary(nc);
        for (int32_t dr = -1; dr <= 1; ++dr) {
          const int32_t nr = r + dr;
          if ((dc == 0 && dr == 0) || nr < 0 || nr >= rows_) continue;
          neighbours += column[nr];
        }
      }
      if (neighbours <= 1) current_binary(c)[r] = 0;
    }
  }
}

// Looks for a mark shaped like a plus sign and returns its first column, or columns_ when there is
// none. Neighbouring columns with at least two set pixels form a run, and each closed run is
// tested for proportion and fill.
int32_t SubfuncXrayScaleDet::findScaleMark() {
  int32_t first_row = 0;
  int32_t end_row = rows_;
  // The band limits are trusted only once they have settled; until then the full height is
  // searched and the bar edge is tracked further.
  if (band_stable_ >= 3) {
    first_row = std::max(0, band_first_);
    end_row = std::min(rows_, band_end_);
    ui_search_ = 0;
  } else {
    ui_search_ = 1;
  }
  const int32_t span = end_row - first_row;
  const int32_t start = std::max(0, internal_.x0 - external_.x0);
  int32_t run_first = -1;
  for (int32_t c = start; c < columns_; ++c) {
    const bool on = span > 0 && kernels_.sum(current_binary(c) + first_row, span) >= 2;
    if (on) {
      if (run_first < 0) run_first = c;
      continue;
    }
    if (run_first < 0) continue;
    const int32_t seg_first = run_first;
    const int32_t seg_end = c;
    run_first = -1;
    int32_t top = -1;
    int32_t bottom = -1;
    for (int32_t r = first_row; r < end_row; ++r) {
      int32_t across = 0;
      for (int32_t x = seg_first; x < seg_end; ++x) across += current_binary(x)[r];
      if (across >= 2) {
        if (top < 0) top = r;
        bottom = r;
      }
    }
    if (top < 0) continue;
    const int32_t width = seg_end - seg_first;
    const int32_t height = bottom + 1 - top;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    // Rejects runs that are too tall for their width but sets no upper limit on width. Ten columns
    // by 13 rows pass with 1.3, while 10 by 15 fail.
    if (!(aspect > 0.7f) || !(static_cast<float>(height) / static_cast<float>(width) < 1.4f)) {
      continue;
    }
    const int32_t middle_row = top + height / 2;
    int32_t row_ones = 0;
    int64_t ones = 0;
    for (int32_t x = seg_first; x < seg_end; ++x) {
      row_ones += current_binary(x)[middle_row];
      ones += kernels_.sum(current_binary(x) + top, height);
    }
    const int32_t column_ones =
        static_cast<int32_t>(kernels_.sum(current_binary(seg_first + width / 2) + top, height));
    // Middle row and middle column must be nearly full while the box as a whole is not. An 11 by
    // 11 plus with strokes of 3 has 57 set pixels, below the limit of 84.7; a solid block has 121
    // and fails.
    if (static_cast<float>(row_ones) >= 0.9f * static_cast<float>(width) &&
        static_cast<float>(column_ones) >= 0.9f * static_cast<float>(height) &&
        static_cast<float>(ones) < 0.7f * static_cast<float>(width) * static_cast<float>(height)) {
      return seg_first;
    }
  }
  return columns_;
}

// Compares the grey images of this frame and the last, inside the band up to limit and in the
// margins around it. A change counts as one of scale only if it is confined to the inside and the
// margins have been quiet for step frames, so redrawing the whole area is not reported.
int SubfuncXrayScaleDet::detectScaleChange(int32_t limit, int step) {
  const int32_t c = band_first_;
  const int32_t b = band_end_;
  const int32_t dx = std::max(0, internal_.x0 - external_.x0);
  const int32_t wc = columns_;
  const int32_t hc = rows_;
  // Sum of the change cost over columns [c0, c1) and rows [r0, r1), kept
  // inside the column images.
  auto cost = [this, wc, hc](int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
    c0 = std::max(c0, 0);
    c1 = std::min(c1, wc);
    r0 = std::max(r0, 0);
    r1 = std::min(r1, hc);
    int64_t total = 0;
    if (r1 <= r0) return total;
    for (int32_t x = c0; x < c1; ++x) {
      total += kernels_.change_cost(current_grey(x) + r0, previous_grey(x) + r0, r1 - r0);
    }
    return total;
  };
  // Stays two pixels away from the borders and from the mark. If limit lies too close to dx, the
  // column range is empty and the cost is 0.
  const int64_t inside = cost(dx + 2, limit - 2, c + 2, b - 2);
  int64_t outside = 0;
  // The margins are kept two pixels away from the band, so a strip narrower than 3 has nothing to
  // add.
  if (c >= 3) outside += cost(0, wc, 0, c - 2);
  if (dx >= 3) outside += cost(0, dx - 2, c, b);
  outside += cost(0, wc, b, hc);
  // Dividing by the band height makes the limits below independent of text size; the lower bound
  // of 1 covers an empty band.
  const float rows = static_cast<float>(std::max(1, b - c));
  outside_measure_ = static_cast<float>(outside) / rows;
  inside_measure_ = static_cast<float>(inside) / rows;
  // Remembers the frame of a change in the margins, which blocks reports for the next step frames.
  if (outside_measure_ > 1.5f) {
    last_outside_frame_ = frame_count_;
    last_event_frame_ = frame_count_;
    event_flag_ = 0;
  }
  if (inside_measure_ <= 2.0f) return 0;
  ScalePrint("[XRAY_ALG #UI INFO] :: step %d,info[%d-%d,%d,%d,%d]\n", step, limit, wc, hc, c, b);
  ScalePrint("[XRAY_ALG #UI INFO] :: %d,%d\n", last_outside_frame_, frame_count_);
  int result = 0;
  if (outside_measure_ <= 1.0f && frame_count_ - last_outside_frame_ >= step) {
    event_flag_ = 1;
    last_event_frame_ = frame_count_;
    result = 1;
  }
  PrintRegions(ui_region_, external_, internal_);
  ScalePrint("[XRAY_ALG #UI INFO] :: ex %.2f, in %.2f, thresh =%d,",
             static_cast<double>(outside_measure_), static_cast<double>(inside_measure_),
             threshold_);
  ScalePrint("id =[%d,%d,%d]\n", last_event_frame_, last_outside_frame_, frame_count_);
  return result;
}

void SubfuncXrayScaleDet::LogViewResults(bool early) {
  const char* scale_line =
      early ? "SubfuncXrayScaleDet result :: view %d - scale [label %d, value %d] ####\n"
            : "SubfuncXrayScaleDet result :: view %d - scale [label %d, value %d]\n";
  const char* scan_line =
      early ? "SubfuncXrayScaleDet result :: view %d -  scan [label %d, value %d] ####\n"
            : "SubfuncXrayScaleDet result :: view %d -  scan [label %d, value %d]\n";
  for (size_t v = 0; v < results_.size(); ++v) {
    const qvpipe_output_oc_t* record = results_[v];
    OCR_FUNC_LOGI(scale_line, static_cast<int>(v), QVPIPE_ATTR_LABEL_UNUSUAL_FLAG,
                  ScaleAttrValue(record, 0));
    OCR_FUNC_LOGI(scan_line, static_cast<int>(v), QVPIPE_ATTR_LABEL_SCAN_STATE,
                  ScaleAttrValue(record, 4));
  }
}

// Runs one frame through the detection. Without a band it reports 0 and leaves the previous images
// and the hold count alone, so the next good frame is compared with the last good one.
void SubfuncXrayScaleDet::ScalePipeline(const XrayGreyPlane& plane) {
  CopyExternalRegion(plane);
  if (findUiBand(plane) != 0) {
    scale_flag_ = 0;
    for (qvpipe_output_oc_t* record : results_) {
      XraySetIntAttr(record->attr_array[0], QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, 0);
    }
    LogViewResults(true);
    return;
  }
  const int32_t threshold = calcUiThreshold(plane);
  const bool binarized = binarizeDetRegion(plane, threshold) == 0;
  int result = 0;
  if (binarized) {
    const int32_t mark = findScaleMark();
    // After a reset there is no earlier frame to compare with, so this one only supplies the mark.
    if (previous_mark_valid_ == 0) {
      previous_mark_ = mark;
      previous_mark_valid_ = 1;
    } else {
      // Uses the leftmost position of the mark in either frame, so neither the mark nor what
      // follows it counts as a change. Without a mark in both frames, limit is the full width.
      const int32_t limit = std::min(previous_mark_, mark);
      previous_mark_ = mark;
      result = detectScaleChange(limit, kXrayScaleHoldFrames);
    }
  }
  // Must come after detectScaleChange, which needs the old images. Storing them here makes this
  // frame the reference for the next.
  if (columns_ > 0) {
    // Rows past the region's row count are never read.
    const size_t bytes = static_cast<size_t>(rows_) * sizeof(int32_t);
    for (int32_t c = 0; c < columns_; ++c) {
      std::memcpy(Column(2, c), current_binary(c), bytes);
      std::memcpy(previous_grey(c), current_grey(c), bytes);
    }
  }
  int32_t flag_value = 0;
  // A detected change is reported for kXrayScaleHoldFrames processed frames, counting the first.
  // If that were 5, hold_count_ would run 1, 2, 3, 4, 5 with the flag at 1 and then drop to 0. A
  // new detection meanwhile starts the count again. scale_flag_ is 1 in the detecting frame only.
  if (result == 1) {
    scale_flag_ = 1;
    hold_count_ = 1;
    flag_value = 1;
  } else {
    scale_flag_ = 0;
    if (hold_count_ >= 1 && hold_count_ < kXrayScaleHoldFrames) {
      ++hold_count_;
      flag_value = 1;
    }
    if (hold_count_ >= kXrayScaleHoldFrames) hold_count_ = 0;
  }
  for (qvpipe_output_oc_t* record : results_) {
    XraySetIntAttr(record->attr_array[0], QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, flag_value);
  }
  LogViewResults(false);
}

// Each setting returns to its default before the lookup, so a key removed from the file loses its
// effect at the next read.
void SubfuncXrayScaleDet::ReadConfigValues() {
  XrayCfgTables& tables = XrayCfgTables::Of(XrayCfgComponent::kScaleDet);
  OCR_FUNC_LOGI("readCfgFile = start\n");
  tables.readCfgFile();
  int32_t value = 0;
  scan_enable_ = 1;
  if (tables.Lookup("scan_enable", &value)) {
    scan_enable_ = value;
    ScalePrint("xray_debug QVIVS_ALG_Xray_CutBag_Control scan_enable %d \n", value);
  }
  configured_brand_type_ = 0;
  if (tables.Lookup("brand_type", &value)) {
    configured_brand_type_ = value;
    ScalePrint("xray_debug QVIVS_ALG_Xray_CutBag_Control ui_brand_type %d \n", value);
  }
  scan_level_ = 1;
  if (tables.Lookup("scan_level", &value)) {
    ScalePrint("xray_debug QVIVS_ALG_Xray_CutBag_Control scan_level %d \n", value);
    // Xray_Scan divides by this level, so 0 and negative values are raised to 1.
    scan_level_ = std::max(1, value);
  }
  OCR_FUNC_LOGI("readCfgFile = end\n");
}

int SubfuncXrayScaleDet::xrayScaleDetUpdateAlg(const XrayFrameInfo& info) {
  OCR_FUNC_LOGI("xrayScaleDetUpdateAlg = start\n");
  // The first record only supplies the reference value. A later record with a different setting
  // sets enable, and detectBrand answers by restarting its search.
  if (ui_.brand_setting == -1) ui_.brand_setting = info.brand_setting;
  if (ui_.brand_setting == info.brand_setting) {
    ui_.enable = 0;
  } else {
    ui_.enable = 1;
    OCR_FUNC_LOGW("brandrec change [%d vs %d] detect_sensity_change %d\n", ui_.brand_setting,
                  info.brand_setting, 1);
    ui_.brand_setting = info.brand_setting;
  }
  use_configured_ = info.use_region;
  configured_ = {info.region_x0, info.region_y0, info.region_x1, info.region_y1};
  // Forgets what was learned from earlier frames; -1 marks a band and a threshold as not yet
  // known. It comes after the region has been taken over, so use_configured_ ends at 0 even if the
  // record asks for its region. The brand search and the scan state are not touched.
  if (info.reset_word == kScaleFullReset) {
    ui_search_ = 1;
    previous_mark_ = 0;
    previous_mark_valid_ = 0;
    use_configured_ = 0;
    scale_flag_ = 0;
    hold_count_ = 0;
    rows_ = 0;
    columns_ = 0;
    band_first_ = 0;
    band_end_ = 0;
    band_stable_ = -1;
    threshold_ = -1;
    frame_count_ = 0;
    last_outside_frame_ = 0;
    last_event_frame_ = 0;
    event_flag_ = 0;
  }
  OCR_FUNC_LOGI("xrayScaleDetUpdateAlg = end\n");
  return 0;
}

int SubfuncXrayScaleDet::xrayScaleDetUpdateVideo(const void* /*info*/) { return 0; }

// A frame info command without a record returns -1, and unknown commands return 0. The
// configuration is read again in either case, so any command makes an edited file take effect.
int SubfuncXrayScaleDet::Control(int cmd, void* param) {
  int result = 0;
  if (cmd == kScaleFrameInfoCommand) {
    if (param == nullptr) {
      OCR_FUNC_LOGE("SubfuncXrayScaleDet :: command %d without record\n", cmd);
      result = -1;
    } else {
      xrayScaleDetUpdateAlg(*static_cast<const XrayFrameInfo*>(param));
    }
  } else if (cmd == kScaleVideoCommand) {
    xrayScaleDetUpdateVideo(param);
  }
  ReadConfigValues();
  return result;
}

}  // namespace subfunc_xray

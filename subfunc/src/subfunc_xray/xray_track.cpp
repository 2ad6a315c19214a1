/*
 * Measures how far the picture content moved sideways between pictures and reports it, with an
 * unusual flag, in an output record. Process picks the streams and the view, then TrackPicture
 * turns the region into a grid of strongest horizontal gradients and compares it with the previous
 * picture and with an older base picture. Each comparison thins the grids to groups and votes on
 * position differences in a histogram, and MotionCheck then refuses sudden jumps. The two views
 * keep separate state but share the histograms, region and sampling step, so the class works on
 * one picture at a time. Control brings in new settings and geometry, and a relevant change resets
 * both views so that unlike grids are not compared.
 */
#include "subfunc_xray/xray_track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "ocr_func_log.h"
#include "stream_lookup.h"
#include "subfunc_xray/xray_cfg_file.h"
#include "subfunc_xray/xray_oc_record.h"

namespace subfunc_xray {
namespace {

constexpr int kTrackFrameInfoCommand = 4008;
constexpr int kTrackStreamError = -2;
constexpr int32_t kScaleDetectorService = 38;
constexpr int kMinGridRows = 32;
constexpr int kMinGridCells = 4;
constexpr int kGradientFloor = 30;  // darker pixels carry no usable edge
// A group keeps a gradient only above this, so at least 10, which is also the lowest threshold
// matchGrids falls back to.
constexpr int kGroupValueFloor = 9;
// Together with the view count these two size Memory::buffers. The constructor walks that array
// without a bounds check, so a further grid or feature set needs the matching constant raised.
constexpr int kGridsPerFeatureSet = 2;
constexpr int kFeatureSets = 3;
constexpr int32_t kSideCamera = 1;
// Two matches one group apart (within this) have paired a gradient with its
// neighbouring group's: neither can be trusted.
constexpr float kGroupAliasTolerance = 2.0f;

using TrackClock = std::chrono::steady_clock;

double TrackMsSince(TrackClock::time_point start) {
  return std::chrono::duration<double, std::milli>(TrackClock::now() - start).count();
}

// Rounds half up to whole cells, where plain division would round down: with 16-column cells a
// skip of 40 gives 3 here and 2 by division. matchGrids corrects for exactly that difference.
int32_t TrackRoundToCells(int skip, int cell_width) {
  return static_cast<int32_t>(std::floor(static_cast<double>(skip) / cell_width + 0.5));
}

// Clamps before the cast because converting an out-of-range double to int32_t is undefined. The
// cast drops the fraction, so an accumulated 3 plus a motion of 0.7 stays 3.
int32_t TrackSaturate(double value) {
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

// Reads both neighbours of k, so k must lie between 1 and the last index minus 1. The same holds
// for VoteWindowMax.
int32_t VoteWindowSum(const std::array<int32_t, kXrayTrackBins>& bins, int k) {
  return bins[k - 1] + bins[k] + bins[k + 1];
}

int32_t VoteWindowMax(const std::array<int32_t, kXrayTrackBins>& bins, int k) {
  return std::max(bins[k - 1], std::max(bins[k], bins[k + 1]));
}

// The product is taken in 64 bits so that large dimensions cannot wrap around and slip under the
// capacity. An empty grid fits.
bool TrackGridFits(const XrayTrackGrid& grid) {
  return grid.cells != nullptr && grid.rows >= 0 && grid.cells_per_row >= 0 &&
         static_cast<int64_t>(grid.rows) * grid.cells_per_row <= kXrayTrackGridCapacity;
}

// Fills the first four attributes, so the record must have room for them. CollectStreams checks
// that with XrayOcRecordUsable before a record gets here.
void WriteTrackResult(qvpipe_output_oc_t* out, int32_t unusual, float offset) {
  out->service_type = 0;
  XraySetIntAttr(out->attr_array[0], QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, unusual);
  XraySetFloatAttr(out->attr_array[1], QVPIPE_ATTR_LABEL_BELT_OFFSET, offset);
  XraySetFloatAttr(out->attr_array[2], QVPIPE_ATTR_LABEL_SECOND_OFFSET, 0.0f);
  XraySetFloatAttr(out->attr_array[3], QVPIPE_ATTR_LABEL_SCALE, 1.0f);
}

// Keeps a margin to the picture border, in 1/1024 of its size. The corners can still come out
// crossed when the update has them so; get_grid_feature then counts no columns or too few rows and
// refuses the region.
XrayTrackRegion TrackClampedRegion(const XrayFrameInfo& info) {
  XrayTrackRegion region{info.roi_x0, info.roi_y0, info.roi_x1, info.roi_y1};
  region.x0 = std::max<int16_t>(region.x0, 8);
  region.y0 = std::max<int16_t>(region.y0, 4);
  region.x1 = std::min<int16_t>(region.x1, 1016);
  region.y1 = std::min<int16_t>(region.y1, 1020);
  return region;
}

int32_t TrackClamp(int32_t value, int32_t low, int32_t high) {
  return std::min(std::max(value, low), high);
}

// The region in pixels, kept inside the picture: the 1/1024 values of an
// update are only clamped on one side each, and a grid must never read
// outside the plane.
XrayTrackPixelRegion TrackPixelRegion(const XrayTrackRegion& region, int32_t width,
                                      int32_t height) {
  // Both corners are inclusive. At width 1920, x from 8 to 1016 becomes pixels 15 to 1905, which
  // get_grid_feature counts as 1891 columns.
  XrayTrackPixelRegion pixels{region.x0 * width / 1024, region.y0 * height / 1024,
                              region.x1 * width / 1024, region.y1 * height / 1024};
  pixels.x0 = TrackClamp(pixels.x0, 0, width - 1);
  pixels.x1 = TrackClamp(pixels.x1, 0, width - 1);
  pixels.y0 = TrackClamp(pixels.y0, 0, height - 1);
  pixels.y1 = TrackClamp(pixels.y1, 0, height - 1);
  return pixels;
}

}  // namespace

// The memory handle and the grid buffers taken from it, released together.
struct SubfuncXrayTrack::Memory {
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  XrayTrackCell* buffers[kXrayTrackViews * kFeatureSets * kGridsPerFeatureSet] = {};

  // Releases by hand when an allocation fails, because C++ runs no destructor for an object whose
  // constructor throws. The buffers start as null, so Release frees just those obtained so far.
  Memory() : handle(XrayCreateTrackHandle()) {
    for (XrayTrackCell*& buffer : buffers) {
      // Not cleared: a grid's cells are written before they are read, and
      // only a picture's worth of them become resident.
      buffer = static_cast<XrayTrackCell*>(
          QVIVS_SDK_Utils_Mem_AllocCpu(handle, sizeof(XrayTrackCell) * kXrayTrackGridCapacity));
      if (buffer == nullptr) {
        Release();
        XrayMemoryFailed();
      }
    }
  }
  ~Memory() { Release(); }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // The buffers go back through the handle, so it must be deleted last. Clearing the handle makes
  // a second call do nothing.
  void Release() {
    if (handle == nullptr) return;
    for (XrayTrackCell*& buffer : buffers) {
      if (buffer != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(handle, buffer);
      buffer = nullptr;
    }
    QVIVS_SDK_Utils_Mem_Delete(handle);
    handle = nullptr;
  }
};

// Hands each feature set its raw and reduced buffer once. The sets only borrow these pointers from
// memory_, which is why copyFeatures copies cells and leaves the pointers alone.
SubfuncXrayTrack::SubfuncXrayTrack() : memory_(new Memory()) {
  XrayTrackCell** buffer = memory_->buffers;
  for (ViewState& view : views_) {
    for (XrayTrackFeatures* set : {&view.current, &view.last, &view.base}) {
      set->raw.cells = *buffer++;
      set->reduced.cells = *buffer++;
    }
  }
  resetTrack();
}

SubfuncXrayTrack::~SubfuncXrayTrack() = default;

void* SubfuncXrayTrack::AllocOutputMem() { return XrayAllocOcRecord(kXrayTrackAttrNum); }

// The attribute count must be the one AllocOutputMem passed for the record.
int SubfuncXrayTrack::ReleaseOutputMem(void* record) {
  XrayReleaseOcRecord(record, kXrayTrackAttrNum);
  return 0;
}

// Keeps the previous scale_flag_ when the record is missing, comes from another service or lacks
// the attribute.
void SubfuncXrayTrack::ReadScaleFlag(const qvpipe_output_oc_t* record) {
  if (record == nullptr || record->service_type != kScaleDetectorService) return;
  const void* flag = qvpipe_find_attr(record->attr_array, record->attr_num, QVPIPE_ATTR_TYPE_SINT32,
                                      QVPIPE_ATTR_LABEL_UNUSUAL_FLAG);
  if (flag != nullptr) scale_flag_ = static_cast<const qvpipe_attr_sint32_t*>(flag)->value;
}

// Checks the input names before using any stream: a name without a dot is skipped with a warning,
// while an unknown kind fails the call. Records from services other than the scale detector are
// ignored and do not count towards the single verdict allowed.
int SubfuncXrayTrack::CollectStreams(const qvpipe::OperatorDataMap& input,
                                     qvpipe::OperatorDataMap& output,
                                     const qvvis_pic_v2_t** picture, qvpipe_output_oc_t** out) {
  for (const auto& entry : input) {
    bool has_dot = false;
    const std::string suffix = StreamKind(entry.first, &has_dot);
    if (!has_dot) {
      OCR_FUNC_LOGW("input_type_name [%s] format wrong.\n", entry.first.c_str());
      continue;
    }
    if (suffix != "frame" && suffix != "oc_out") {
      OCR_FUNC_LOGE("input_type_name not supported\n");
      return kTrackStreamError;
    }
  }
  // One picture and one scale verdict: the map's order must not choose.
  std::vector<NamedStream> verdicts;
  for (const NamedStream& stream : StreamsOfKind(input, "oc_out")) {
    const auto* record = static_cast<const qvpipe_output_oc_t*>(stream.record);
    if (record != nullptr && record->service_type == kScaleDetectorService) {
      verdicts.push_back(stream);
    }
  }
  void* frame = nullptr;
  void* verdict = nullptr;
  if (!TakeSingleStream(StreamsOfKind(input, "frame"), "frame", &frame) ||
      !TakeSingleStream(verdicts, "oc_out", &verdict)) {
    return kTrackStreamError;
  }
  *picture = static_cast<const qvvis_pic_v2_t*>(frame);
  if (*picture != nullptr) {
    OCR_FUNC_LOGI(
        "################################       camera_id %d            "
        "################################\n",
        (*picture)->camera_id);
  }
  ReadScaleFlag(static_cast<const qvpipe_output_oc_t*>(verdict));
  for (auto& entry : output) {
    bool has_dot = false;
    const std::string suffix = StreamKind(entry.first, &has_dot);
    if (!has_dot) {
      OCR_FUNC_LOGW("output_type_name [%s] format wrong.\n", entry.first.c_str());
      continue;
    }
    if (suffix != "oc_out") {
      OCR_FUNC_LOGE("output_type_name [%s] not supported\n", entry.first.c_str());
      return kTrackStreamError;
    }
    auto* record = static_cast<qvpipe_output_oc_t*>(entry.second.get());
    if (record == nullptr || !XrayOcRecordUsable(record, kXrayTrackAttrNum)) continue;
    // Presets the record to unusual with no motion, so an output holds a defined result even if
    // Process returns an error before tracking.
    WriteTrackResult(record, 1, 0.0f);
    *out = record;
  }
  return 0;
}

int SubfuncXrayTrack::Process(const qvpipe::OperatorDataMap& input,
                              qvpipe::OperatorDataMap& output) {
  OCR_FUNC_LOGI(
      "################################ SubfuncXrayTrack Process "
      "################################\n");
  const qvvis_pic_v2_t* picture = nullptr;
  qvpipe_output_oc_t* out = nullptr;
  const int collected = CollectStreams(input, output, &picture, &out);
  if (collected != 0) return collected;
  if (out == nullptr) {
    OCR_FUNC_LOGE("SubfuncXrayTrack :: no usable oc_out output\n");
    return kTrackStreamError;
  }
  if (picture == nullptr) {
    OCR_FUNC_LOGE("SubfuncXrayTrack :: no frame input\n");
    return kTrackStreamError;
  }
  // The size limits and the stride check must pass before the plane is read, because the grid code
  // computes addresses from width, height and stride without checking them again. A rejected
  // picture leaves the view's state as it was.
  if (picture->buffer_addr1.addr1 == nullptr || picture->width < kXrayTrackMinPicture ||
      picture->width > kXrayTrackMaxPicture || picture->height < kXrayTrackMinPicture ||
      picture->height > kXrayTrackMaxPicture || picture->stride < picture->width) {
    OCR_FUNC_LOGE(
        "[XRAY_ProV2] :: addr1-1 = NULL or Invalid image_info[%d, %d, %d] out of [%d,%d] \n",
        picture->width, picture->height, picture->stride, kXrayTrackMinPicture,
        kXrayTrackMaxPicture);
    return kTrackStreamError;
  }
  // Both views arrive in one picture time: compared with each other they
  // would read as a still belt.
  view_ = picture->camera_id == kSideCamera ? 1 : 0;
  return TrackPicture(*picture, out);
}

// Works on the view chosen by Process. The order matters: the current grid is matched first, then
// copied to last, and only then possibly to base, since copying earlier would compare the picture
// with itself.
int SubfuncXrayTrack::TrackPicture(const qvvis_pic_v2_t& picture, qvpipe_output_oc_t* out) {
  ViewState& view = state();
  const int32_t width = picture.width;
  const int32_t height = picture.height;
  ++view.frame_count;
  view.current.id = view.frame_count;
  const XrayTrackPixelRegion region = TrackPixelRegion(region_, width, height);

  const int32_t g = interval_grad_;
  // The divisions are whole-number, so the step grows in jumps with the height. With g = 2, 1080
  // lines give 0 + 0 + 2 = 2 and 2048 lines give 2 + 2 + 2 = 6.
  const int row_step = g * (height / 2048) + g * (height / 1600) + 2;
  // From here on distances are counted in sampled columns, not pixels. With g = 2, a width of 1920
  // samples each second pixel, and a width of 4096 gives 2 * 2 + 1 = 5.
  int column_step = 1;
  if (width >= 2048) {
    column_step = std::max(0, g * (width / 2048)) + 1;
  } else if (g > 1) {
    column_step = g;
  }
  OCR_FUNC_LOGI("w_scale_t = %d,h_scale %d,hd->interval_grad=%d\n", column_step, row_step, g);

  const TrackClock::time_point start = TrackClock::now();
  if (get_grid_feature(&view.current.raw, static_cast<const uint8_t*>(picture.buffer_addr1.addr1),
                       picture.stride, region, row_step, column_step, kXrayTrackCellWidth) != 0) {
    OCR_FUNC_LOGW("[XRAY_ProV2] :: too small region [%d,%d] \n", region.x1 - region.x0 + 1,
                  region.y1 - region.y0 + 1);
    // A region too small to sample counts as calm, not unusual. Dropping the base makes the next
    // usable picture start a new comparison, and forgetting the motion lets the reading after it
    // be accepted whatever its size.
    WriteTrackResult(out, 0, 0.0f);
    view.base_valid = false;
    view.motion.Forget();
    return 0;
  }
  OCR_FUNC_LOGI("[get_grid_feature] :: %f ms\n", TrackMsSince(start));

  view.rate_a = 0;
  view.rate_b = 0;
  view.rate_mean = 100.0f;
  // Without a base there is nothing to compare with, so the first picture after a reset reports no
  // motion and keeps the unusual flag set by resetTrack.
  const float offset = view.base_valid ? MatchWithBase() : 0.0f;

  OCR_FUNC_LOGI("id [base %d,last %d, cur %d] \n", view.base.id, view.last.id, view.current.id);
  view.rate_mean = (view.rate_a + view.rate_b) / 2;
  view.last_rate = view.rate_mean;
  view.accumulated_offset = TrackSaturate(static_cast<double>(view.accumulated_offset) + offset);
  copyFeatures(&view.last, view.current);

  // The base is replaced once the content has drifted this far, because the part both pictures
  // share shrinks with the drift. Width 1280 or less gives 32 sampled columns, 1920 gives 640 / 20
  // + 32 = 64. An unusual picture also becomes the new base, since its distance to the old one is
  // unknown.
  const int32_t limit = (std::max(1280, width) - 1280) / 20 + 32;
  // Widened to 64 bits because the absolute value of the smallest int32_t, which TrackSaturate can
  // return, does not fit in 32 bits.
  if (std::abs(static_cast<int64_t>(view.accumulated_offset)) >= limit || !view.base_valid ||
      view.track_unusual == 1) {
    copyFeatures(&view.base, view.current);
    view.accumulated_offset = 0;
    view.base_valid = true;
  }
  OCR_FUNC_LOGI("[get_offest] :: %f ms,offest = %.2f\n", TrackMsSince(start), offset);

  // Converts sampled columns back to pixels and turns the sign: offsets are reference minus
  // current position, the output is current minus reference. A step of 2 and an offset of 3.4 give
  // -6.8, cut to -6.
  const float pixels = std::trunc(-static_cast<float>(column_step) * offset);
  WriteTrackResult(out, view.track_unusual, pixels);
  OCR_FUNC_LOGD("SubfuncXrayTrack result :: view %d, [unusual %d, scale [%.2f,%.2f,%.2f]] \n",
                picture.camera_id, view.track_unusual, 1.0, static_cast<double>(pixels), 0.0);
  return 0;
}

// Returns the motion since the last picture in sampled columns, measured twice: directly against
// last, and against base with the already accumulated offset taken off. The base match keeps small
// errors from adding up, the last match checks it. Needs a valid base and a filled last grid.
float SubfuncXrayTrack::MatchWithBase() {
  ViewState& view = state();
  view.few_values = false;
  const int32_t accumulated = view.accumulated_offset;
  // The accumulated offset tells which edge of each picture has no counterpart in the other. Its
  // sign decides whether the start or the end of the current picture is left out; matchGrids
  // leaves out the opposite edge of the base.
  const int skip_start = accumulated < 0 ? -accumulated : 0;
  const int skip_end = accumulated >= 0 ? accumulated : 0;

  OCR_FUNC_LOGI(
      "----------------------------- cur vs base ------------------------------------------\n");
  // The flag must be cleared before each match: estimateOffset reports failure through it, and
  // matchGrids retries for as long as it is 1.
  view.track_unusual = 0;
  const float matched_base = matchGrids(&view.current, &view.base, skip_start, skip_end,
                                        kXrayTrackGroupWidth, kXrayTrackCellWidth, &view.rate_b);
  const int32_t unusual_base = view.track_unusual;
  // matched_base is what remains after a shift by whole 16-column steps, so those are added back
  // before the known offset is removed. With 40 accumulated and a match of 3.5 this is 32 + 3.5 -
  // 40 = -4.5.
  const float b =
      static_cast<float>(16 * (accumulated / 16)) + matched_base - static_cast<float>(accumulated);

  OCR_FUNC_LOGI(
      "---------------------------- cur vs last -------------------------------------------\n");
  view.track_unusual = 0;
  const float a = matchGrids(&view.current, &view.last, 0, 0, kXrayTrackGroupWidth,
                             kXrayTrackCellWidth, &view.rate_a);
  const int32_t unusual_last = view.track_unusual;
  // The match with last decides if its rate reaches 60, otherwise the match with base does. A
  // picture with too few gradients has rate 100, so it counts as decisive here.
  view.track_unusual = view.rate_a >= 60 ? unusual_last : unusual_base;

  OCR_FUNC_LOGI("offest_b = %.2f,offest_a = %.2f\n", static_cast<double>(b),
                static_cast<double>(a));
  const float gap = std::fabs(b - a);
  // Positions are in sampled columns, as the group width is.
  if (std::fabs(gap - static_cast<float>(kXrayTrackGroupWidth)) <= kGroupAliasTolerance) {
    OCR_FUNC_LOGI("[track info] :: track_unusual base and last one group apart\n");
    view.track_unusual = 1;
    view.motion.Skip();
    return 0.0f;
  }
  // Scales the disagreement by the sampling step, so coarser sampling tolerates less. For b = 5.0
  // and a = 4.2, a step of 1 gives 0.8 and keeps b, a step of 2 gives 1.6 and takes the mean 4.6,
  // and a step of 3 gives 2.4 and takes a.
  const float delta = static_cast<float>(std::max(1, interval_grad_)) * gap;
  float offset = b;
  // A match that failed gives 0 without a vote: no stop, start or turn.
  bool measured = unusual_base == 0;
  if (delta > 2) {
    offset = a;
    measured = unusual_last == 0;
  } else if (delta > 1) {
    offset = (a + b) / 2;
    measured = measured && unusual_last == 0;
  }
  if (std::fabs(offset) < 0.5f) offset = 0.0f;
  // An unusual or nearly empty picture says nothing reliable about the motion, so it must not
  // alter what MotionCheck remembers as the trusted motion.
  if (view.track_unusual != 0 || view.few_values) {
    view.motion.Skip();
    return offset;
  }
  if (!view.motion.Believe(offset, measured)) {
    OCR_FUNC_LOGI("[track info] :: track_unusual offset %.2f jumps from the last one's %.2f\n",
                  static_cast<double>(offset), static_cast<double>(view.motion.motion()));
    view.track_unusual = 1;
    return 0.0f;
  }
  return offset;
}

// In whole sampled columns, as the motion is reported: a vote's sub-column
// refinement must not turn a belt's reversal into a jump.
bool SubfuncXrayTrack::MotionCheck::Believe(float reading, bool measured) {
  const float motion = std::round(motion_);
  const float now = std::round(reading);
  const bool stops_starts_or_turns =
      measured && (std::fabs(now) <= kXrayTrackStandTolerance ||
                   std::fabs(now + motion) <= kXrayTrackTurnTolerance ||
                   (std::fabs(motion) <= kXrayTrackStandTolerance &&
                    std::fabs(now) < kXrayTrackMaxStartMotion));
  const bool moved_so = phase_ == Phase::kUnknown ||
                        std::fabs(now - motion) <= kXrayTrackMaxMotionChange ||
                        stops_starts_or_turns;
  // Both matches can pair a gradient with its neighbouring group's alike,
  // but not on two pictures in a row the same way.
  const bool read_again = phase_ == Phase::kJumpRefused &&
                          std::fabs(now - std::round(jump_)) <= kXrayTrackMaxMotionChange;
  if (moved_so || read_again) {
    phase_ = Phase::kTrusted;
    motion_ = reading;
    return true;
  }
  phase_ = Phase::kJumpRefused;
  jump_ = reading;
  return false;
}

// A picture without a usable reading breaks the "two in a row" rule, so a pending jump is dropped
// while the trusted motion stays.
void SubfuncXrayTrack::MotionCheck::Skip() {
  if (phase_ == Phase::kJumpRefused) phase_ = Phase::kTrusted;
}

// With the phase unknown the next reading is accepted without comparison, as needed when the
// earlier motion no longer relates to what follows.
void SubfuncXrayTrack::MotionCheck::Forget() {
  phase_ = Phase::kUnknown;
  motion_ = 0;
  jump_ = 0;
}

// Stores for each cell the largest brightness step between neighbouring samples and where it lies,
// or value 0 and position -1 if there is none. The checks come before the first write, so a failed
// call leaves the grid unchanged. Of equal steps the leftmost wins.
int SubfuncXrayTrack::get_grid_feature(XrayTrackGrid* grid, const uint8_t* plane, int32_t stride,
                                       const XrayTrackPixelRegion& region, int row_step,
                                       int column_step, int cell_width) {
  if (row_step < 1 || column_step < 1 || cell_width < 2) return -1;
  const int rows = (region.y1 - region.y0 + 1) / row_step;
  const int columns = (region.x1 - region.x0 + 1) / column_step;
  if (columns <= 0) return -1;
  // Leftover columns get a full-width last cell aligned to the right edge, overlapping the one
  // before. With 100 columns and 16-column cells, rest is 4, the seventh cell starts at 84 instead
  // of 96, and last_shift is 12. Reading therefore stays inside the region, and the minimum cell
  // count keeps that start from going negative.
  const int rest = columns % cell_width;
  const int cells = columns / cell_width + (rest != 0 ? 1 : 0);
  if (rows < kMinGridRows || cells < kMinGridCells) return -1;
  if (static_cast<int64_t>(rows) * cells > kXrayTrackGridCapacity) return -1;
  grid->cells_per_row = cells;
  grid->rows = rows;
  grid->last_shift = rest != 0 ? cell_width - rest : 0;

  for (int r = 0; r < rows; ++r) {
    const uint8_t* line =
        plane + static_cast<ptrdiff_t>(region.y0 + r * row_step) * stride + region.x0;
    XrayTrackCell* row_cells = grid->cells + static_cast<ptrdiff_t>(r) * cells;
    for (int c = 0; c < cells; ++c) {
      const int first = (c == cells - 1 && rest != 0) ? columns - cell_width : c * cell_width;
      const uint8_t* pixel = line + static_cast<ptrdiff_t>(first) * column_step;
      int32_t best = 0;
      int32_t position = -1;
      // Stops one short because each step looks at sample i and the next, so the highest position
      // is cell_width - 2.
      for (int i = 0; i + 1 < cell_width; ++i) {
        const int p = pixel[i * column_step];
        const int q = pixel[(i + 1) * column_step];
        if (p <= kGradientFloor || q <= kGradientFloor) continue;
        const int32_t gradient = std::abs(q - p);
        if (gradient > best) {
          best = gradient;
          position = i;
        }
      }
      row_cells[c] = {best, position};
    }
  }
  return 0;
}

// Keeps the strongest gradient of each group of cells after cutting the skipped edges, and returns
// how many groups have one. There are never more groups than cells, so the output fits a buffer of
// the same capacity. On bad input or when nothing is left the output is an empty grid, which
// estimateOffset finds no votes in.
int SubfuncXrayTrack::reduceGrid(XrayTrackGrid* out, const XrayTrackGrid& grid, int skip_start,
                                 int skip_end, int group_width, int cell_width) {
  out->cells_per_row = 0;
  out->rows = 0;
  out->last_shift = 0;
  if (!TrackGridFits(grid) || cell_width < 1 || group_width < cell_width) return 0;
  const int group_cells = group_width / cell_width;
  const int first = std::max(0, TrackRoundToCells(skip_start, cell_width));
  const int last = grid.cells_per_row - 1 - std::max(0, TrackRoundToCells(skip_end, cell_width));
  const int usable = last - first + 1;
  if (usable <= 0) return 0;
  const int groups = (usable + group_cells - 1) / group_cells;
  out->cells_per_row = groups;
  out->rows = grid.rows;

  int found = 0;
  for (int r = 0; r < grid.rows; ++r) {
    const XrayTrackCell* row_cells = grid.cells + static_cast<ptrdiff_t>(r) * grid.cells_per_row;
    XrayTrackCell* row_out = out->cells + static_cast<ptrdiff_t>(r) * groups;
    for (int g = 0; g < groups; ++g) {
      int start = first + g * group_cells;
      // Moves a last group that would run past the end back to overlap its neighbour. With 20
      // cells, 4 per group and 3 skipped at the start, the groups begin at 3, 7, 11, 15 and,
      // instead of 19, at 16. If fewer cells than one group remain, it starts at first and is
      // simply shorter.
      if (start + group_cells - 1 > last) start = std::max(first, last - group_cells + 1);
      XrayTrackCell best{0, -1};
      for (int k = 0; k < group_cells && start + k <= last; ++k) {
        const XrayTrackCell& cell = row_cells[start + k];
        // A position outside its cell is not one get_grid_feature makes.
        const bool placed = cell.position >= 0 && cell.position < cell_width;
        if (placed && cell.value > kGroupValueFloor && cell.value > best.value) {
          // The position becomes relative to the group: position 5 in the third 16-column cell is
          // 5 + 32 = 37. Differences between two grids can thus span several cells.
          best = {cell.value, cell.position + cell_width * k};
        }
      }
      row_out[g] = best;
      if (best.position >= 0) ++found;
    }
  }
  return found;
}

// Copies contents into the target's own buffers, because last and base must outlive the next
// overwrite of current. Only the used cells are copied, and a source that fails the size check
// leaves the target without rows.
void SubfuncXrayTrack::copyFeatures(XrayTrackFeatures* to, const XrayTrackFeatures& from) {
  to->id = from.id;
  to->status = from.status;
  const XrayTrackGrid* grids_from[2] = {&from.raw, &from.reduced};
  XrayTrackGrid* grids_to[2] = {&to->raw, &to->reduced};
  for (int i = 0; i < 2; ++i) {
    XrayTrackGrid& target = *grids_to[i];
    const XrayTrackGrid& source = *grids_from[i];
    target.cells_per_row = source.cells_per_row;
    target.rows = source.rows;
    target.last_shift = source.last_shift;
    if (!TrackGridFits(source)) {
      target.rows = 0;
      continue;
    }
    std::memcpy(target.cells, source.cells,
                sizeof(XrayTrackCell) * static_cast<size_t>(source.rows) *
                    static_cast<size_t>(source.cells_per_row));
  }
}

// Finds the shift from q to p that most groups agree on, in sampled columns, with a rate from 0 to
// 100 for how well it is supported. Failure returns 0 and sets track_unusual; success does not
// clear the flag, so the caller must do that first.
float SubfuncXrayTrack::estimateOffset(const XrayTrackGrid& p, const XrayTrackGrid& q,
                                       int half_range, int count_p, int count_q, int min_gradient,
                                       float* rate) {
  *rate = 0;
  // One grid nearly empty while the other is full means the pictures show different content:
  // counts of 900 and 50 differ by 850 and end here, with rate 0.
  if (std::abs(count_p - count_q) >= 801 && std::min(count_p, count_q) <= 99) {
    state().track_unusual = 1;
    return 0;
  }
  if (half_range < 3 || half_range > kXrayTrackHalfRange || !TrackGridFits(p) ||
      !TrackGridFits(q)) {
    state().track_unusual = 1;
    return 0;
  }
  const int bins = 2 * half_range;
  histogram_.fill(0);
  column_votes_.fill(0);
  int32_t voting_columns = 0;
  const int rows = std::min(p.rows, q.rows);
  const int columns = std::min(p.cells_per_row, q.cells_per_row);
  for (int j = 0; j < columns; ++j) {
    column_histogram_.fill(0);
    for (int r = 0; r < rows; ++r) {
      const XrayTrackCell& a = p.cells[static_cast<ptrdiff_t>(r) * p.cells_per_row + j];
      const XrayTrackCell& b = q.cells[static_cast<ptrdiff_t>(r) * q.cells_per_row + j];
      if (a.position < 0 || b.position < 0 || a.value < min_gradient || b.value < min_gradient) {
        continue;
      }
      // The middle bin stands for no shift. With a half range of 32, positions 20 and 14 vote for
      // bin 38, a shift of 6; differences outside the range are dropped.
      const int64_t bin = static_cast<int64_t>(a.position) - b.position + half_range;
      if (bin < 0 || bin >= bins) continue;
      ++histogram_[bin];
      ++column_histogram_[bin];
    }
    bool column_voted = false;
    for (int k = 0; k < bins; ++k) {
      // A column supports a shift only if at least three of its rows agree on it, which keeps
      // chance hits out of the column votes.
      if (column_histogram_[k] <= 2) continue;
      ++column_votes_[k];
      column_voted = true;
    }
    if (column_voted) ++voting_columns;
  }

  int peak = 1;
  int32_t total = 0;
  int32_t nonzero = 0;
  for (int k = 0; k < bins; ++k) {
    total += histogram_[k];
    if (histogram_[k] != 0) ++nonzero;
    if (k >= 1 && k + 1 < bins && VoteWindowSum(histogram_, k) > VoteWindowSum(histogram_, peak))
      peak = k;
  }
  const int32_t peak_sum = VoteWindowSum(histogram_, peak);
  // Treats the votes outside the strongest three-bin window as an even background over the filled
  // bins. With 200 votes, 120 of them in the peak and 20 filled bins, 80 / 20 = 4 is taken off
  // each bin, stopping at 0.
  const int32_t noise = std::max(0, total - peak_sum) / std::max(1, nonzero);
  int32_t remaining = 0;
  for (int k = 0; k < bins; ++k) {
    histogram_[k] = std::max(0, histogram_[k] - noise);
    remaining += histogram_[k];
  }
  OCR_FUNC_LOGD("smooth_max = %d,max_offest_ = %d, offest_count = %d, bin_vail_num=%d\n", peak_sum,
                peak - half_range, total, nonzero);

  // Too few votes are harmless only if both grids had few gradients to begin with. Then the result
  // is calm with rate 100 and few_values tells MatchWithBase not to learn from it; otherwise the
  // content did not match and the picture is unusual.
  if (remaining <= 15) {
    if (count_p < 30 && count_q < 30) {
      OCR_FUNC_LOGI("[track info] :: track have no enough vaildnum\n");
      state().track_unusual = 0;
      state().few_values = true;
      *rate = 100.0f;
    } else {
      OCR_FUNC_LOGI("[track info] :: change scence case 2 \n");
      state().track_unusual = 1;
    }
    return 0;
  }
  OCR_FUNC_LOGD("[sum_vailbin %d ::  sum_vailnum %d]\n", voting_columns, remaining);

  const int zero = half_range;
  int32_t divisor = remaining;
  const int32_t zero_window = VoteWindowSum(histogram_, zero);
  // A moderate share of votes for no shift is set aside so that a moving part can win; at 35
  // percent or more it stays as a candidate. With 200 votes left and 50 in the zero window, a
  // middle bin of 40 is cleared and the divisor becomes 160.
  if (zero_window * 100 > 15 * remaining && zero_window * 100 < 35 * remaining) {
    divisor = std::max(1, remaining - histogram_[zero]);
    histogram_[zero] = 0;
    column_votes_[zero] = 0;
  }

  const float columns_voting = static_cast<float>(std::max(1, voting_columns));
  int best_bin = -1;
  float best_score = 0;
  for (int k = 1; k + 1 < bins; ++k) {
    const int32_t window = VoteWindowSum(histogram_, k);
    // A shift needs at least a quarter of the votes to be considered. Its score then grows with
    // the share of columns backing it: 80 of 160 votes backed by half the voting columns score
    // (0.375 + 0.25) * 50 = 31.25. On equal scores the lower bin stays.
    if (window * 4 < divisor) continue;
    const float window_rate = 100.0f * static_cast<float>(window) / static_cast<float>(divisor);
    const float column_rate = static_cast<float>(VoteWindowMax(column_votes_, k)) / columns_voting;
    const float score = (0.75f * column_rate + 0.25f) * window_rate;
    OCR_FUNC_LOGD("%d,offest=%d,%.2f,rate = %.2f,bin_vail_num=%d\n", k, k - half_range,
                  static_cast<double>(score), static_cast<double>(window_rate), voting_columns);
    if (best_bin < 0 || score > best_score) {
      best_bin = k;
      best_score = score;
    }
  }
  const int offset = best_bin < 0 ? 0 : best_bin - half_range;
  OCR_FUNC_LOGD("final_offest = %d\n", offset);
  // For a shift of 2 the middle bin lies among the five used for refinement below, and leftover
  // votes for no shift would pull the result towards 0.
  if (std::abs(offset) > 1) histogram_[zero] = 0;

  const int k = offset + half_range;
  // The second neighbours are read only where both k - 2 and k + 2 exist. The first neighbours
  // exist for any k the search can choose.
  const bool wide = std::abs(offset) < half_range - 2;
  const float left = 0.5f * static_cast<float>(histogram_[k]) +
                     static_cast<float>(histogram_[k - 1] + (wide ? histogram_[k - 2] : 0));
  const float right = 0.5f * static_cast<float>(histogram_[k]) +
                      static_cast<float>(histogram_[k + 1] + (wide ? histogram_[k + 2] : 0));
  // Refines the shift below one column by moving it towards the heavier side. For a shift of 5
  // with 40 votes in the middle, 10 to the left and 30 to the right, left is 30 and right 50, so
  // the result is 5 + 20 / 80 = 5.25.
  const float displacement =
      static_cast<float>(offset) - (left - right) / std::max(1.0f, left + right);

  const float bin_rate =
      100.0f * static_cast<float>(VoteWindowMax(column_votes_, k)) / columns_voting;
  // Weighs the vote share by column support and adds a bonus above 50 percent support. A share of
  // 60 with support 80 gives 60 * 0.9 + 6 = 60.
  const float valid_rate =
      std::min(100.0f, 100.0f * static_cast<float>(VoteWindowSum(histogram_, k)) /
                               static_cast<float>(divisor) * (0.5f + 0.005f * bin_rate) +
                           std::max(0.0f, 0.2f * (bin_rate - 50.0f)));
  OCR_FUNC_LOGD("vail_rate = %.2f,vail_bin_rate = %.2f\n", static_cast<double>(valid_rate),
                static_cast<double>(bin_rate));
  OCR_FUNC_LOGD("offest_f = %.2f,hd->track_unusual=%d,[%.2f,%.2f]\n",
                static_cast<double>(displacement), state().track_unusual, static_cast<double>(left),
                static_cast<double>(right));
  *rate = valid_rate;

  // A rate of 30 or more is enough once a fifth of the columns agree. Between 25 and 30 the shift
  // must also have 25 percent column support and be at least one column. The rate is already
  // stored, so the caller sees it on failure too.
  if (valid_rate < 25 || bin_rate < 20) {
    OCR_FUNC_LOGI("[track info] :: track_unusual case 1\n");
  } else if (valid_rate >= 30) {
    return displacement;
  } else if (bin_rate < 25) {
    OCR_FUNC_LOGI("[track info] :: track_unusual case 2\n");
  } else if (std::fabs(displacement) < 1) {
    OCR_FUNC_LOGI("[track info] :: track_unusual case 3\n");
  } else {
    return displacement;
  }
  state().track_unusual = 1;
  return 0;
}

// Thins both grids with mirrored skips, so that equal group numbers cover the same content, and
// matches them. The reduced grids are overwritten by each call; the raw ones stay intact for the
// next match.
float SubfuncXrayTrack::matchGrids(XrayTrackFeatures* current, XrayTrackFeatures* reference,
                                   int skip_start, int skip_end, int group_width, int cell_width,
                                   float* rate) {
  const int count_current =
      reduceGrid(&current->reduced, current->raw, skip_start, skip_end, group_width, cell_width);
  const int count_reference = reduceGrid(&reference->reduced, reference->raw, skip_end, skip_start,
                                         group_width, cell_width);
  float run_rate = 0;
  float offset = estimateOffset(reference->reduced, current->reduced, kXrayTrackHalfRange,
                                count_reference, count_current, 25, &run_rate);
  float best_rate = std::max(0.0f, run_rate);
  // Strong gradients are tried first because they are the most reliable; weaker ones are admitted
  // only while the match fails. The reported rate is the best of the attempts, not necessarily
  // that of the last.
  for (const int min_gradient : {15, 10}) {
    if (state().track_unusual != 1) break;
    state().track_unusual = 0;
    offset = estimateOffset(reference->reduced, current->reduced, kXrayTrackHalfRange,
                            count_reference, count_current, min_gradient, &run_rate);
    best_rate = std::max(best_rate, run_rate);
  }
  *rate = best_rate;

  // The edges were cut by a rounded number of cells, while MatchWithBase adds back a number
  // rounded down. For a skip_end of 40 and 16-column cells that is 3 against 2, so 16 is added
  // here; for skip_start the sign is reversed.
  int correction = 0;
  if (skip_end >= 1) {
    correction = cell_width * (TrackRoundToCells(skip_end, cell_width) - skip_end / cell_width);
  } else if (skip_start >= 1) {
    correction =
        -cell_width * (TrackRoundToCells(skip_start, cell_width) - skip_start / cell_width);
  }
  return offset + static_cast<float>(correction);
}

// The first record fixes camera_id_; a later one with a different id is logged but still applied.
// The default region left by resetTrack lies outside the clamped limits, so the first update after
// a reset counts as a region change and resets again.
int SubfuncXrayTrack::xrayTrackUpdateAlg(const XrayFrameInfo& info) {
  if (camera_id_ == -1) {
    camera_id_ = info.camera_id;
  } else if (camera_id_ != info.camera_id) {
    OCR_FUNC_LOGW("TrackUpdateAlg camera_id %d vs %d \n", camera_id_, info.camera_id);
  }
  const XrayTrackRegion region = TrackClampedRegion(info);
  OCR_FUNC_LOGI(
      "SubfuncXrayTrack :: xrayTrackUpdateAlg %p,camera_id %d [%d,%d,%d,%d]vs[%d,%d,%d,%d]\n",
      static_cast<void*>(this), info.camera_id, region.x0, region.y0, region.x1, region.y1,
      region_.x0, region_.y0, region_.x1, region_.y1);
  const bool region_changed = !(region == region_);

  // The file's step reaches the tracker only through its own tables; steps
  // outside the template's range would overrun the grid or stall the rows.
  XrayCfgTables& tables = XrayCfgTables::Of(XrayCfgComponent::kTrack);
  tables.readCfgFile();
  int32_t step = 0;
  const bool step_changed = tables.Lookup("interval_grad", &step) &&
                            step >= kXrayTrackMinIntervalGrad &&
                            step <= kXrayTrackMaxIntervalGrad && step != interval_grad_;

  const bool full_reset = info.reset_word == kXrayTrackFullReset ||
                          info.brand_setting != update_values_[0] ||
                          info.update_value != update_values_[1];
  // Resets first: resetTrack restores the default values and region, which
  // must not undo what this record sets.
  if (full_reset || region_changed || step_changed) resetTrack();
  // resetTrack does not touch interval_grad_, so a step once taken over survives later resets. A
  // new step needs the reset because positions sampled with different steps cannot be compared.
  if (step_changed) interval_grad_ = step;
  region_ = region;
  update_values_[0] = info.brand_setting;
  update_values_[1] = info.update_value;
  if (full_reset) OCR_FUNC_LOGI("xrayTrackUpdateAlg QVIVS_XRAGOBJ_RESET_FULL end\n");
  return 0;
}

// Width, height and stride alone decide whether the geometry changed; repeated records with the
// same three return without disturbing the tracking.
int SubfuncXrayTrack::xrayTrackUpdateVideo(const qvivs_video_info_tag& info) {
  OCR_FUNC_LOGI("xrayTrackUpdateVideo camera_id %d\n", info.camera_id);
  if (info.width == video_info_[0] && info.height == video_info_[1] &&
      info.stride == video_info_[2]) {
    return 0;
  }
  OCR_FUNC_LOGI(" refresh pInfo->width = %d\n", info.width);
  resetTrack();
  // The first three words must stay in this order, as the comparison above reads them back by
  // index.
  const int32_t words[6] = {info.width, info.height,      info.stride,
                            info.word3, info.color_space, info.uv_stride};
  std::memcpy(video_info_, words, sizeof(video_info_));
  return 0;
}

// Returns both views to the state before their first picture. The grid cells may stay stale,
// because with base_valid false the next picture overwrites last and base before they are read.
// The sampling step, scale flag, camera id and video geometry are kept.
void SubfuncXrayTrack::resetTrack() {
  for (ViewState& view : views_) {
    view.frame_count = 0;
    view.accumulated_offset = 0;
    view.base_valid = false;
    view.current.status = 0;
    view.last.status = 0;
    view.base.status = 0;
    view.rate_a = 0;
    view.rate_b = 0;
    view.rate_mean = 100.0f;
    view.last_rate = 0;
    view.track_unusual = 1;
    view.motion.Forget();
    view.few_values = false;
  }
  histogram_.fill(0);
  column_votes_.fill(0);
  column_histogram_.fill(0);
  update_values_[0] = kXrayTrackDefaultValue0;
  update_values_[1] = kXrayTrackDefaultValue1;
  region_ = {0, 0, 1023, 1023};
}

// Other commands are accepted without effect, and for them param is not looked at. For the two
// handled ones param must point to the record type belonging to the command, since the cast cannot
// check it.
int SubfuncXrayTrack::Control(int cmd, void* param) {
  if (cmd != kTrackFrameInfoCommand && cmd != QVIVS_CMD_VIDEO_INFO) return 0;
  if (param == nullptr) {
    OCR_FUNC_LOGE("SubfuncXrayTrack :: command %d without record\n", cmd);
    return -1;
  }
  if (cmd == kTrackFrameInfoCommand) {
    return xrayTrackUpdateAlg(*static_cast<const XrayFrameInfo*>(param));
  }
  return xrayTrackUpdateVideo(*static_cast<const qvivs_video_info_tag*>(param));
}

}  // namespace subfunc_xray

/*
 * Judges frame by frame whether coloured bars lie near the concave of their own colour, and
 * reports a result for six colours. Process picks up the picture, detection and frame records,
 * then runs LayoutCensus until an empty layout is confirmed and MatchColours from then on.
 * MatchColours counts misses, rights and errors under the colour of the nearest concave, and
 * WriteOutput settles those counts into final_ and fills the teaching record. WriteOutput also
 * advances the frame window and clears current_, so it has to run once a frame, after the
 * matching. The state lasts until ResetExercise, on a first frame or a flush command.
 */
#include "subfunc_gesea/subfunc_gesea_ex2.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ocr_func_log.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "stream_lookup.h"

namespace subfunc_gesea {

namespace {

constexpr int kEx2FlushCmd = 4;
constexpr int32_t kColourObjType = 183;
// Compared with a strict greater-than, so a result settles on the eleventh count, not the tenth.
constexpr int32_t kSettleCount = 10;
// The unsettled counts are dropped each time this many frames have been written, so the eleven
// counts must fall within one window.
constexpr int32_t kWindowFrames = 20;
// Also a strict bound: a layout is accepted on its sixth matching frame.
constexpr int32_t kLayoutFrames = 5;
// Used for both kinds of object: a full layout has this many coloured concaves, and an empty one
// has this many empty bars as well.
constexpr int kConcaveNum = 6;

// The object's first attribute (label, colour), false when it has none.
bool FirstAttribute(const qvpipe_od_object_t& object, int32_t* label, int32_t* colour) {
  // On false the outputs stay untouched, so callers have to skip the object rather than use label
  // and colour.
  if (object.attr_num < 1 || object.attr_array == nullptr || object.attr_array[0] == nullptr) {
    return false;
  }
  const auto* attr = static_cast<const qvpipe_attr_sint32_t*>(object.attr_array[0]);
  *label = attr->label;
  *colour = attr->value;
  return true;
}

// An all-zero box stands for no position; MatchColours leaves such a concave out of the nearest
// search.
bool AllZero(const qvpipe_rect_s16_t& box) {
  return box.left == 0 && box.top == 0 && box.right == 0 && box.bottom == 0;
}

// Gap between two boxes, 0 when they touch or overlap. On each axis at most one difference is
// positive, and the 0 in the list covers overlap. A bar ending at x 20 and a concave starting at x
// 50 give dx 30; with a vertical gap of 40 the result is 50. The differences are taken in int, so
// 16-bit coordinates cannot overflow.
double BoxDistance(const qvpipe_rect_s16_t& bar, const qvpipe_rect_s16_t& concave) {
  const double dx = std::max({bar.left - concave.right, concave.left - bar.right, 0});
  const double dy = std::max({bar.top - concave.bottom, concave.top - bar.bottom, 0});
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

SubfuncGESEAEX2::SubfuncGESEAEX2() {
  colour_names_ = {{kBlue, "Blue"},     {kGreen, "Green"}, {kBlack, "Black"},  {kWhite, "White"},
                   {kYellow, "Yellow"}, {kRed, "Red"},     {kNoColour, "None"}};
  // This order is also the order of the entries in mt_outputs_done. kNoColour has a name above but
  // is not listed here, so no result is kept for it.
  result_order_ = {kRed, kYellow, kWhite, kBlack, kGreen, kBlue};
  for (int32_t colour : result_order_) result_colours_[colour] = 0;
  // result_colours_ serves as the zeroed template: the five tables start with the same six keys,
  // and ResetExercise copies it again.
  current_ = final_ = miss_ = right_ = error_ = result_colours_;
}

SubfuncGESEAEX2::~SubfuncGESEAEX2() {
  current_.clear();
  final_.clear();
  miss_.clear();
  right_.clear();
  error_.clear();
  colour_names_.clear();
  result_colours_.clear();
}

// Clears the layout flags as well as the tables, so a new exercise has to show its empty layout
// again before any bar is matched.
void SubfuncGESEAEX2::ResetExercise() {
  current_ = final_ = miss_ = right_ = error_ = result_colours_;
  origin_width_ = 0;
  origin_height_ = 0;
  frame_count_ = 0;
  is_empty_ = 0;
  layout_filled_ = 0;
  empty_layout_frames_ = 0;
  filled_layout_frames_ = 0;
}

// Commands other than the flush are accepted and ignored; the return value is 0 in either case.
int SubfuncGESEAEX2::Control(int cmd, void* /*param*/) {
  if (cmd == kEx2FlushCmd) {
    OCR_FUNC_LOGW("[SubfuncGESEA] QVPIPE_CMD_COMM_FLUSH\n");
    ResetExercise();
  }
  return 0;
}

// An unnamed value gives an empty string, which DumpTable uses to print the number instead.
std::string SubfuncGESEAEX2::ColourName(int32_t colour) const {
  const auto name = colour_names_.find(colour);
  return name == colour_names_.end() ? std::string() : name->second;
}

// Counts bars and concaves of one frame and decides from them whether the layout has been seen
// empty or filled. Unlike MatchColours it does not look at the confidence of the objects.
void SubfuncGESEAEX2::LayoutCensus(const qvpipe_output_od_t* od) {
  int empty = 0;
  int coloured = 0;
  int none = 0;
  int concave = 0;
  // A missing record or object list counts as zero objects, so neither layout counter moves.
  const int32_t count = (od == nullptr || od->objects == nullptr) ? 0 : od->num;
  for (int32_t i = 0; i < count; ++i) {
    int32_t label = 0;
    int32_t colour = 0;
    if (!FirstAttribute(od->objects[i], &label, &colour)) continue;
    if (label == kBarLabel) {
      if (colour == kEmptyBar) {
        ++empty;
      } else if (colour == kNoColour) {
        ++none;
      } else {
        ++coloured;
      }
    } else if (label == kConcaveLabel && colour != kNoColour) {
      ++concave;
    }
  }
  OCR_FUNC_LOGD(
      "********** empty_bar_num = [%d], done_bar_num = [%d], ppt_bat_num = [%d], conv_num = "
      "[%d]\n",
      empty, coloured, none, concave);
  // Both counters add up matching frames without needing them in a row, since a frame that does
  // not match leaves them as they are. Six coloured concaves with six empty bars advance the empty
  // count; one coloured bar among them is enough to advance the filled count.
  if (concave == kConcaveNum && coloured > 0) ++filled_layout_frames_;
  if (concave == kConcaveNum && empty == kConcaveNum) ++empty_layout_frames_;
  if (filled_layout_frames_ > kLayoutFrames) layout_filled_ = 1;
  // Once set, this flag makes Process call MatchColours instead, so the census stops until
  // ResetExercise clears it.
  if (empty_layout_frames_ > kLayoutFrames) is_empty_ = 1;
}

// Works in three steps: sort the confident boxes by colour, choose the allowed distance from the
// size of the concaves, then assign each bar to its nearest concave and count the outcome.
void SubfuncGESEAEX2::MatchColours(const qvpipe_output_od_t* od) {
  std::map<int32_t, qvpipe_rect_s16_t> concave_boxes;
  std::vector<qvpipe_rect_s16_t> coloured_concave;
  std::map<int32_t, std::vector<qvpipe_rect_s16_t>> bar_boxes;
  const int32_t count = (od == nullptr || od->objects == nullptr) ? 0 : od->num;
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_od_object_t& object = od->objects[i];
    int32_t label = 0;
    int32_t colour = 0;
    if (!FirstAttribute(object, &label, &colour)) continue;
    OCR_FUNC_LOGD("[SubfuncGESEAEX2] label:%d, value:%s, conf:%f\n", label,
                  ColourName(colour).c_str(), static_cast<double>(object.confidence));
    if (label == kConcaveLabel && object.confidence > 0.5f) {
      // One box is kept per colour, so a later concave of the same colour replaces an earlier one.
      // Bars are kept in a list, because several may share a colour.
      concave_boxes[colour] = object.rect;
      if (colour != kNoColour) coloured_concave.push_back(object.rect);
    } else if (label == kBarLabel && object.confidence > 0.8f) {
      bar_boxes[colour].push_back(object.rect);
    }
  }
  // Large concave objects (close to the camera) allow bars farther away.
  float distance_thre = 0.15f;
  const double height = origin_height_;
  for (const qvpipe_rect_s16_t& box : coloured_concave) {
    const double w = box.right - box.left;
    const double h = box.bottom - box.top;
    // The small addend keeps the division defined for a box or picture of zero size.
    const double wh_ratio = std::min(w, h) / (std::max(w, h) + 0.001);
    const double h_ratio = h / (height + 0.001);
    const double area_ratio = w * h / (height * height + 0.001);
    OCR_FUNC_LOGD("[SubfuncGESEAEX2] wh_ratio = [%f], h_ratio = [%f], concav_area_ratio = [%f]\n",
                  wh_ratio, h_ratio, area_ratio);
    // One large concave widens the limit for all bars of the frame. At picture height 1080, a 400
    // by 360 box passes by shape (0.9 and 0.33), and an 800 by 400 box passes by area (320000 /
    // 1166400, about 0.27). The limit then grows from 162 to 432 pixels.
    if ((wh_ratio >= 0.8 && h_ratio >= 0.3) || area_ratio >= 0.25) distance_thre = 0.4f;
  }
  OCR_FUNC_LOGD("[SubfuncGESEAEX2] distance_thre = [[[%f]]]\n", static_cast<double>(distance_thre));

  for (const auto& bars : bar_boxes) {
    const int32_t bar_colour = bars.first;
    OCR_FUNC_LOGD("[SubfuncGESEAEX2] CUR obj_color:%s\n", ColourName(bar_colour).c_str());
    for (const qvpipe_rect_s16_t& bar : bars.second) {
      bool found = false;
      int32_t nearest = 0;
      float min_dist = FLT_MAX;
      for (const auto& concave : concave_boxes) {
        if (AllZero(concave.second)) continue;
        const float dist = static_cast<float>(BoxDistance(bar, concave.second));
        // The strict comparison keeps the first concave on a tie, which is the one with the lower
        // colour value because the map is ordered.
        if (!found || dist < min_dist) {
          found = true;
          min_dist = dist;
          nearest = concave.first;
        }
      }
      // With no concave to compare against, the bar says nothing and the counts stay as they are.
      if (!found) continue;
      const float ratio =
          origin_height_ == 0 ? 0.0f : static_cast<float>(min_dist / (origin_height_ + 0.00001));
      OCR_FUNC_LOGD("[SubfuncGESEAEX2] min-dist = %f, ratio = [%f], img_height = %d\n",
                    static_cast<double>(min_dist), static_cast<double>(ratio), origin_height_);
      // Concaves without a result colour take part in the search, so a bar nearest to one of them
      // is dropped here rather than given to the next nearest.
      if (result_colours_.count(nearest) == 0 || !(ratio < distance_thre)) continue;
      OCR_FUNC_LOGD("[SubfuncGESEAEX2] matched_color:%s\n", ColourName(nearest).c_str());
      if (bar_colour == kNoColour || bar_colour == kEmptyBar) {
        // Each outcome clears the other two counts, so at most one of the three is non-zero for a
        // colour. Counting is per bar: two matching bars at one concave add 2 in a single frame. A
        // miss leaves current_ alone.
        miss_[nearest] += 1;
        right_[nearest] = 0;
        error_[nearest] = 0;
      } else if (bar_colour == nearest) {
        current_[nearest] = 1;
        right_[nearest] += 1;
        miss_[nearest] = 0;
        error_[nearest] = 0;
      } else {
        // In current_, 1 means the right colour and 2 a wrong one; final_ uses the same two
        // values.
        current_[nearest] = 2;
        error_[nearest] += 1;
        miss_[nearest] = 0;
        right_[nearest] = 0;
      }
    }
  }
}

void SubfuncGESEAEX2::DumpTable(const char* name, const ColourTable& table) const {
  OCR_FUNC_LOGD("[SubfuncGESEAEX2] Contents of %s:\n", name);
  for (int32_t colour : result_order_) {
    const auto value = table.find(colour);
    if (value == table.end()) continue;
    const std::string colour_name = ColourName(colour);
    if (colour_name.empty()) {
      OCR_FUNC_LOGD("[SubfuncGESEAEX2] Key: %d (unknown), Value: %d\n", colour, value->second);
    } else {
      OCR_FUNC_LOGD("[SubfuncGESEAEX2] Key: %s, Value: %d\n", colour_name.c_str(), value->second);
    }
  }
}

// Fills the record from the state and also moves that state on: it settles counts, clears current_
// and counts the frame. A second call for the same frame would count it twice.
void SubfuncGESEAEX2::WriteOutput(qvpipe_output_medical_teaching_t* out) {
  // The empty layout takes precedence, so 3 is reported even if the filled layout was accepted
  // earlier.
  out->mt_outputs_done_state = is_empty_ == 1 ? 3 : (layout_filled_ == 1 ? 2 : 0);
  OCR_FUNC_LOGD("[SubfuncGESEAEX2] begin_check mt_outputs_done_state = %d:\n",
                out->mt_outputs_done_state);
  for (int32_t colour : result_order_) {
    // Reads final_ before this frame's counts are settled below, so the frame that completes a
    // colour still reports it as current. If several unsettled colours qualify, the last one in
    // result_order_ remains in cur_item.
    if (final_[colour] != 0 || current_[colour] <= 0 || out->info == nullptr) continue;
    out->info->stay_state = current_[colour];
    out->info->next_num = 0;
    MedicalTeachingItem* cur = out->info->cur_item;
    if (cur == nullptr) continue;
    cur->obj_type = kColourObjType;
    cur->obj_sub_type = 1;
    cur->len = 0;
    cur->times = 1;
    cur->obj_color = colour;
  }
  int done = 0;
  for (int32_t colour : result_order_) {
    // Eleven misses reopen a settled colour. Zeroing the count on settling means the next change
    // needs eleven new counts.
    if (miss_[colour] > kSettleCount) {
      miss_[colour] = 0;
      final_[colour] = 0;
    }
    if (right_[colour] > kSettleCount) {
      right_[colour] = 0;
      final_[colour] = 1;
    }
    if (error_[colour] > kSettleCount) {
      error_[colour] = 0;
      final_[colour] = 2;
    }
    done += final_[colour] == 1 ? 1 : 0;
  }
  OCR_FUNC_LOGD("[SubfuncGESEAEX2] done_num: [%d]\n", done);
  // Holds the number of entries, six, while the count of right colours only goes to the log. A
  // non-null mt_outputs_done must have room for that many.
  out->done_num = static_cast<int32_t>(result_order_.size());
  for (size_t i = 0; i < result_order_.size() && out->mt_outputs_done != nullptr; ++i) {
    const int32_t colour = result_order_[i];
    MedicalTeachingItem& item = out->mt_outputs_done[i];
    item.obj_type = kColourObjType;
    item.obj_sub_type = 1;
    item.len = 0;
    item.times = 1;
    item.obj_color = colour;
    item.opt_result = final_[colour];
    OCR_FUNC_LOGD("[SubfuncGESEAEX2] mt_outputs_done obj_color = %s, opt_result = %d:\n",
                  ColourName(colour).c_str(), item.opt_result);
  }
  DumpTable("Current", current_);
  DumpTable("Final", final_);
  DumpTable("Miss", miss_);
  DumpTable("Right", right_);
  DumpTable("Error", error_);
  // Cleared only after the tables are logged, so that the dump shows this frame's values and the
  // next frame starts from nothing seen.
  for (auto& value : current_) value.second = 0;
  ++frame_count_;
  OCR_FUNC_LOGD("[SubfuncGESEAEX2] ************** frame count = %d\n", frame_count_);
  // Drops partial counts at frames 20, 40 and so on, so scattered outcomes do not add up over a
  // long time. final_ is kept.
  if (frame_count_ % kWindowFrames == 0) {
    for (int32_t colour : result_order_) {
      miss_[colour] = 0;
      right_[colour] = 0;
      error_[colour] = 0;
    }
  }
}

int SubfuncGESEAEX2::Process(const qvpipe::OperatorDataMap& input,
                             qvpipe::OperatorDataMap& output) {
  // Unexpected streams are only logged; they do not stop the frame.
  for (const auto& entry : input) {
    if (IsStreamName(entry.first) &&
        !IsStreamOfKinds(entry.first, {"per_frame_info", "od_out", "frame"})) {
      OCR_FUNC_LOGW("[SubfuncGESEAEX2] input_type_name:[%s] is unnecessary\n",
                    StreamKind(entry.first).c_str());
    }
  }
  // One picture, one detection record and one frame information a frame.
  void* info_record = nullptr;
  void* od_record = nullptr;
  void* picture_record = nullptr;
  if (!FindSingleStream(input, "per_frame_info", OtherKinds::kIgnored, &info_record) ||
      !FindSingleStream(input, "od_out", OtherKinds::kIgnored, &od_record) ||
      !FindSingleStream(input, "frame", OtherKinds::kIgnored, &picture_record)) {
    return -2;
  }
  const auto* frame_info = static_cast<const qvpipe_per_frame_info_t*>(info_record);
  const auto* od = static_cast<const qvpipe_output_od_t*>(od_record);
  const auto* picture = static_cast<const qvvis_pic_v2_t*>(picture_record);
  // Without a picture the size of the previous one stays in use for the distance ratio.
  if (picture != nullptr) {
    origin_width_ = picture->width;
    origin_height_ = picture->height;
  }
  OCR_FUNC_LOGD("[SubfuncGESEAEX2] origin_width_:%d, origin_height_:%d\n", origin_width_,
                origin_height_);
  qvpipe_output_medical_teaching_t* out = nullptr;
  if (!GeseaTeachingOutput(output, "[SubfuncGESEAEX2]", &out)) return -2;
  if (out == nullptr) {
    OCR_FUNC_LOGE("[SubfuncGESEAEX2] no medical_teaching_out output!\n");
    return -2;
  }
  // A missing frame record or an unsupported type is logged and then handled like a normal frame.
  if (frame_info == nullptr) {
    OCR_FUNC_LOGW("[SubfuncGESEA] not frame_type input!\n");
  } else if (frame_info->frame_type == QVIVS_VDS_FRAME_TYPE_FIRST) {
    OCR_FUNC_LOGD("[SubfuncGESEA] frame_type is QVIVS_VDS_FRAME_TYPE_FIRST!\n");
    // The reset comes before the output, so a first frame reports the cleared state; its
    // detections are not examined.
    ResetExercise();
    WriteOutput(out);
    return 0;
  } else if (frame_info->frame_type == QVIVS_VDS_FRAME_TYPE_LAST) {
    OCR_FUNC_LOGD("[SubfuncGESEA] frame_type is QVIVS_VDS_FRAME_TYPE_LAST!\n");
    // The last frame reports what has been gathered without matching its detections, and the state
    // is kept until the next reset.
    WriteOutput(out);
    return 0;
  } else if (frame_info->frame_type == QVIVS_VDS_FRAME_TYPE_NORMAL) {
    OCR_FUNC_LOGD("[SubfuncGESEA] frame_type is QVIVS_VDS_FRAME_TYPE_NORMAL!\n");
  } else {
    OCR_FUNC_LOGW("[SubfuncGESEA] frame_type is not support:[%d]!\n", frame_info->frame_type);
  }
  OCR_FUNC_LOGD("[SubfuncGESEAEX2] is_empty_ = %d:\n", is_empty_);
  if (is_empty_ == 0) {
    LayoutCensus(od);
  } else {
    MatchColours(od);
  }
  WriteOutput(out);
  return 0;
}

}  // namespace subfunc_gesea

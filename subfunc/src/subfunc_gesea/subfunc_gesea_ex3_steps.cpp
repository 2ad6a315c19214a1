// Cells, per-colour steps and the verdict of the hand-operation assessment.
#include <cstdlib>

#include "ocr_func_log.h"
#include "records/qvpipe_per_frame_info.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"
#include "subfunc_gesea/subfunc_gesea_ex3_records.h"

namespace subfunc_gesea {

namespace {

// Indexed by the same colour index as completed; WriteTeachingOutput copies the entry to
// obj_color, so reordering this table changes which colour each result slot reports.
constexpr int32_t kStepColorValues[SubfuncGESEAEX3::kColors] = {0x0000FF, 0x00FFFF, 0x00FF00,
                                                                0xFF0000, 0,        0xFFFFFF};

constexpr const char* kCellOtherLine =
    "SubfuncGESEAEX3 ::ptr_od_in->objects[obj_i].attr_array[attr_i]) != "
    "QVPIPE_ATTR_TYPE_SINT32\n";

// The gap is absolute, so a last_frame ahead of now counts the same as one equally far behind.
int32_t StepGap(int32_t now, int32_t frame) { return std::abs(now - frame); }

// At least `count` hits, the latest at most one frame back.
bool Settled(const StreakCounter& counter, int32_t now, int32_t count) {
  return counter.count >= count && StepGap(now, counter.last_frame) <= 1;
}

// The result may be null; UpdateOneCell checks it before reading the rectangle.
const qvpipe_od_object_t* SourceObject(const qvpipe_oc_object_t& entry) {
  return static_cast<const qvpipe_od_object_t*>(entry.source_info);
}

}  // namespace

// Turns one detected cell box into evidence for its colour slot. The classifier result picks a
// branch, item and handle overlaps confirm it, and at most one of the aocao counters empty, too,
// correct and error is touched per call. StepColor and UpdateCompletion later read these counters
// as streaks.
void SubfuncGESEAEX3::UpdateOneCell(const Detections& detections,
                                    const Classifications& classifications,
                                    const qvpipe_od_object_t& cell_object) {
  const int32_t now = frame_idx;
  const qvpipe_rect_s16_t& box = cell_object.rect;
  bool has_colour = false;
  int32_t colour = -1;
  ex3::ForEachSint32(cell_object.attr_array, cell_object.attr_num, kCellOtherLine,
                     [&](int32_t, const qvpipe_attr_sint32_t& attr) {
                       // If several attributes carry this label, the last one wins.
                       if (attr.label != kCellColorLabel) return;
                       has_colour = true;
                       colour = attr.value;
                     });
  const int32_t ci = ColorIndex(colour);
  // Without classifications no counter is updated, so existing streaks simply age.
  if (classifications.empty()) return;
  int32_t cls = -1;
  int32_t st = -1;
  for (const qvpipe_output_oc_t* oc : classifications) {
    if (oc == nullptr || oc->service_type != kServiceCellClass) continue;
    for (int32_t e = 0; e < ex3::EntryCount(oc); ++e) {
      const qvpipe_oc_object_t& entry = oc->meta_attr[e];
      const qvpipe_od_object_t* source = SourceObject(entry);
      // A classification belongs to this cell when its source rectangle equals the cell's box; no
      // index or id links the two.
      if (source == nullptr || !ex3::SameRect(source->rect, box)) continue;
      ex3::ForEachSint32(entry.attr_array, entry.attr_num, ex3::kOcOtherLine,
                         [&](int32_t, const qvpipe_attr_sint32_t& attr) {
                           cls = attr.value;
                           // Class 1 maps to state 0, class 3 to state 1 and any other value to
                           // state 2; -1 remains when nothing matched.
                           st = cls == 1 ? 0 : (cls == 3 ? 1 : 2);
                         });
      // This leaves the entry loop alone, so a matching entry in a later record of the same
      // service still overrides cls and st.
      break;
    }
  }
  // Kept as a lambda so that the handle matching runs only in branches that get as far as needing
  // it.
  const auto handles_over = [&]() {
    return CheckMatchHandle(detections, box, 0.2f, kStraightHandle) != 0 ||
           CheckMatchHandle(detections, box, 0.2f, kCurvedHandle) != 0;
  };
  // Class 2 is settled before the colour check below. One free item is enough here, while class 3
  // needs at least two for the same counter.
  if (cls == 2) {
    if (AtBorder(box)) return;
    const bool handle = handles_over();
    if (CountFreeItems(detections, box, 0.02f, 0.1f, -1) >= 1 && !handle) {
      aocao.too[ci].Update(now, 3);
    }
    return;
  }
  OCR_FUNC_LOGD("SubfuncGESEAEX3 ::aocao type %d,%d,%d,%d\n", has_colour ? 1 : -1, st, colour, cls);
  OCR_FUNC_LOGD("SubfuncGESEAEX3 check ::aocao type %d,%d,%d,%d\n", has_colour ? 1 : -1, st, colour,
                cls);
  // From here on the evidence is filed under the cell's own colour, so a cell without a known one
  // adds nothing.
  if (!has_colour || colour == -1) return;
  if (st == 0) {
    if (FindBestItemColor(detections, box, 0.4f, -1) != -1 || AtBorder(box)) return;
    const float width = static_cast<float>(box.right - box.left);
    const float height = static_cast<float>(box.bottom - box.top);
    // A box far from square is not accepted as an empty cell: 60 x 80 gives 1.33 and is rejected,
    // 70 x 80 gives 1.14 and passes.
    if (height / width > 1.3f || width / height > 1.3f) return;
    // The second search uses 0.05 instead of 0.4, so an item that escaped the first one can still
    // keep the cell from counting as empty.
    const int32_t y = FindBestItemColor(detections, box, 0.05f, -1);
    if (y == -1 && cls == 1 && !handles_over()) aocao.empty[ci].Update(now, 2);
    return;
  }
  if (st != 1) return;
  // Tested before the colour match, so a cell with two free items is never counted as correct,
  // even if one of them has the right colour.
  if (CountFreeItems(detections, box, 0.15f, 0.1f, -1) > 1 && !handles_over()) {
    aocao.too[ci].Update(now, 3);
    return;
  }
  if (CountFreeItems(detections, box, 0.2f, 0.1f, ci) > 0) {
    aocao.correct[ci].Update(now, 6);
    return;
  }
  // An item of the cell's own colour that counts at 0.15 but not at 0.2 is undecided: it is
  // neither correct nor an error.
  if (CountFreeItems(detections, box, 0.15f, 0.1f, ci) > 0) return;
  const int32_t w = FindBestItemColor(detections, box, 0.2f, -1);
  if (w == -1) return;
  OCR_FUNC_LOGD("fit aocao [%d,%d,%d,the_containcolor_type%d,%d]\n",
                CountFreeItems(detections, box, 0.15f, 0.01f, -1),
                CountFreeItems(detections, box, 0.2f, 0.1f, ci),
                CountFreeItems(detections, box, 0.15f, 0.02f, ci), w,
                CountFreeItems(detections, box, 0.2f, 0.1f, w));
  // The other colour must pass the same 0.2 count that a correct item has to pass.
  if (CountFreeItems(detections, box, 0.2f, 0.1f, w) == 0) return;
  // A handle or head over the cell means the item may still be in use, so no error is counted yet.
  if (handles_over() || CountHeadOverlaps(detections, box, 0.25f, kStraightHead) != 0 ||
      CountHeadOverlaps(detections, box, 0.25f, kCurvedHead) != 0) {
    return;
  }
  // This streak is kept by hand because it also remembers in aux which other colour lies in the
  // cell. StepColor uses that index to find the attempt to blame.
  StreakCounter& error = aocao.error[ci];
  // With count 4, last_frame 100 and aux 2, colour 2 at frame 106 makes the count 5. Colour 3 at
  // 106 changes nothing, not even last_frame, so colour 3 at 107 finds a gap of 7 and starts again
  // as {1, 107, 3}.
  if (error.last_frame != -1 && StepGap(now, error.last_frame) < 7) {
    if (error.aux == w) {
      ++error.count;
      error.last_frame = now;
    }
  } else {
    error = {1, now, w};
  }
}

// Feeds each cell box of the main detection service to UpdateOneCell, passing the full detections
// along because the overlap checks need the items, handles and heads as well. Null records are
// skipped, and the result is always 0.
int SubfuncGESEAEX3::UpdateCellStates(const Detections& detections,
                                      const Classifications& classifications) {
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    for (int32_t k = 0; k < ex3::ObjectCount(od); ++k) {
      OCR_FUNC_LOGD("SubfuncGESEAEX3 ::od %d service_type = %d\n", k, kServiceMain);
      if (od->objects[k].sub_type != kCellSubType) continue;
      UpdateOneCell(detections, classifications, od->objects[k]);
    }
  }
  return 0;
}

// Advances one colour's attempt from the streak counters. The order of the tests is their
// priority: the two error streaks come first, then grasp, exchange, falling back, place and
// finally the cell verdicts. Several branches return, which hides the later ones for this frame. A
// verdict goes to completed[i], while progress stays in current[i].
void SubfuncGESEAEX3::StepColor(int i, bool* completion) {
  const int32_t now = frame_idx;
  ColorStepRecord& e = current[i];
  ColorStepRecord& d = completed[i];
  const StreakCounter& g = cell.g[i];
  // Once an exchange is recorded, a new grasp needs 20 hits instead of 6 and a fresher last hit,
  // because accepting it throws the exchange and place progress away.
  const bool g_ok =
      e.exchange < 1 ? (g.count >= 6 && g.Within(now, 3)) : (g.count > 19 && g.Within(now, 2));
  const bool eg_ok = cell.eg[i].count > 2 && cell.eg[i].Within(now, 6);
  const bool p_ok = cell.p[i].count > 2 && cell.p[i].Within(now, 6);
  const bool serr_ok = cell.serr[i].count >= 11 && cell.serr[i].Within(now, 2);
  const bool cerr_ok = cell.cerr[i].count >= 11 && cell.cerr[i].Within(now, 2);
  const bool correct_ok = aocao.correct[i].count > 7 && aocao.correct[i].Within(now, 4);
  const bool ncur_ok = cell.ncur[i].count > 29 && cell.ncur[i].Within(now, 3);
  const bool no_ok = cell.no[i].count > 5 && cell.no[i].Within(now, 6);
  OCR_FUNC_LOGD("SubfuncGESEAEX3 :: %d  all_state [%d,%d,%d,%d,%d,%d,%d]e%d \n", i, g_ok, eg_ok,
                p_ok, correct_ok, no_ok, serr_ok, cerr_ok, ncur_ok);
  // The first frame of the streak latches the mark with its frame and picture index and wipes the
  // progress. Later frames leave the record alone, so the mark keeps its start.
  if (serr_ok) {
    if (e.opfstraight_norm == 0) {
      e.straight_frame = now;
      e.straight_index = pic_index;
      e.opfstraight_norm = 1;
      e.step_index = -1;
      e.grasp = e.lift = e.exchange = e.place = e.place_success = 0;
    }
    // Returning even when the mark is already set blocks all other progress for this colour while
    // the error streak lasts.
    return;
  }
  if (cerr_ok) {
    if (e.opfcurved_norm == 0) {
      e.opfcurved_norm = 1;
      e.curved_frame = now;
      e.curved_index = pic_index;
      e.step_index = -1;
      e.grasp = e.lift = e.exchange = e.place = e.place_success = 0;
    }
    return;
  }
  // A new grasp lifts the straight mark but leaves the curved one, which the place step clears.
  // There is no return, so an exchange can follow in the same call.
  if (g_ok) {
    e.grasp = 1;
    e.step_index = pic_index;
    e.exchange = e.place = e.place_success = 0;
    e.opfstraight_norm = 0;
    e.straight_frame = e.straight_index = -1;
  }
  if (eg_ok) {
    // An exchange without an earlier grasp is ignored, though the branch still returns.
    if (e.grasp > 0) {
      // Marks are cleared on the first exchange of an attempt only; repeated exchange evidence
      // must not erase marks set since then.
      if (e.exchange == 0) e.ClearMarks();
      e.grasp = 2;
      e.exchange = 1;
      e.place = e.place_success = 0;
      e.step_index = pic_index;
      // Emptying the grasp streak makes it collect 20 fresh hits before it can undo this exchange;
      // otherwise a long streak from the grasp itself could do so at once.
      cell.g[i].count = 0;
      cell.g[i].last_frame = now;
    }
    return;
  }
  // At least 30 such hits take an exchanged attempt back to plain grasp. As exchange is then 0,
  // place evidence in the same call has no effect.
  if (ncur_ok && e.exchange > 0) {
    e.grasp = 1;
    e.exchange = e.place = e.place_success = 0;
    e.step_index = pic_index;
  }
  if (p_ok) {
    if (e.exchange > 0) {
      e.exchange = 2;
      e.place = 1;
      e.place_success = 0;
      e.step_index = pic_index;
      e.opfcurved_norm = 0;
      e.curved_frame = e.curved_index = -1;
    }
    // The return means a place and its completion fall in different calls. UpdateColorSteps thus
    // gets to mirror place into completed first, and UpdateCompletion relies on that value.
    return;
  }
  if (correct_ok && e.place == 1) {
    // A failure verdict of 2 is not improved by a later correct placement; it stays until
    // UpdateCompletion sees the cell empty.
    if (d.place_success != 2) d.place_success = 1;
    // The marks must be copied before the attempt is restarted below.
    d.CopyMarks(e);
    d.step_index = pic_index;
    e.Restart();
    *completion = true;
  }
  OCR_FUNC_LOGD("SubfuncGESEAEX3 :: %d dododo [%d,%d] \n", correct_ok, e.place_success,
                d.place_success);
  const StreakCounter& error = aocao.error[i];
  if (error.count > 14 && error.Within(now, 2)) {
    // Restarting happens once per verdict: while place_success is 2, neither this block nor the
    // next one touches the attempts again.
    if (d.place_success == 2) return;
    d.place_success = 2;
    const int32_t w = error.aux;
    if (w >= 0 && w < kColors) {
      // The fault is traced to the colour found in the cell, not to the cell's own: if colour 3
      // lies in cell 1, completed[1] receives the marks of current[3].
      d.CopyMarks(current[w]);
      d.step_index = pic_index;
    }
    // Every colour's attempt starts over, not just this one, which is why the marks are copied
    // first.
    for (ColorStepRecord& attempt : current) attempt.Restart();
  }
  const StreakCounter& too = aocao.too[i];
  if (too.count > 9 && too.Within(now, 2) && d.place_success != 2) {
    d.place_success = 2;
    for (ColorStepRecord& attempt : current) attempt.Restart();
  }
}

// Logs the counters, steps all colours and then mirrors the attempts into completed. The mirroring
// has its own loop because StepColor for one colour may restart the attempts of all the others.
int SubfuncGESEAEX3::UpdateColorSteps() {
  for (int32_t i = 0; i < kColors; ++i) {
    OCR_FUNC_LOGD("SubfuncGESEAEX3 ::  color  %d ================ \n", i);
    const HandleCounters* handles[2] = {&strhandle, &curhandle};
    const char* formats[2] = {
        "SubfuncGESEAEX3 :: strhandle_info  [psc%d,%d] [mtl%d,%d] [t%d,%d] [h%d %d] [n%d,%d]\n",
        "SubfuncGESEAEX3 :: curhandle_info  [psc%d,%d] [mtl%d,%d] [t%d,%d] [h%d %d] [n%d,%d]\n"};
    for (int k = 0; k < 2; ++k) {
      const HandleCounters& hc = *handles[k];
      OCR_FUNC_LOGD(formats[k], hc.psc[i].count, hc.psc[i].last_frame, hc.mtl[i].count,
                    hc.mtl[i].last_frame, hc.t[i].count, hc.t[i].last_frame, hc.h.count,
                    hc.h.last_frame, hc.n[i].count, hc.n[i].last_frame);
    }
    OCR_FUNC_LOGD(
        "SubfuncGESEAEX3 :: aocao_info  [empty %d,%d] [correct %d,%d] [error %d,%d,%d] [too  "
        "%d,%d]\n",
        aocao.empty[i].count, aocao.empty[i].last_frame, aocao.correct[i].count,
        aocao.correct[i].last_frame, aocao.error[i].count, aocao.error[i].last_frame,
        aocao.error[i].aux, aocao.too[i].count, aocao.too[i].last_frame);
  }
  for (int32_t i = 0; i < kColors; ++i) {
    OCR_FUNC_LOGD(
        "SubfuncGESEAEX3 :: %d  cell_info [g %d-%d,eg %d-%d,p %d-%d,no %d-%d,serr %d-%d,cerr "
        "%d-%d,ncur %d-%d] \n",
        i, cell.g[i].count, cell.g[i].last_frame, cell.eg[i].count, cell.eg[i].last_frame,
        cell.p[i].count, cell.p[i].last_frame, cell.no[i].count, cell.no[i].last_frame,
        cell.serr[i].count, cell.serr[i].last_frame, cell.cerr[i].count, cell.cerr[i].last_frame,
        cell.ncur[i].count, cell.ncur[i].last_frame);
  }
  bool completion = false;
  for (int32_t i = 0; i < kColors; ++i) StepColor(i, &completion);
  for (int32_t i = 0; i < kColors; ++i) {
    ColorStepRecord& d = completed[i];
    const ColorStepRecord& e = current[i];
    // Until there is a verdict, completed follows the running attempt; at 1 or 2 its steps are
    // frozen. The norm marks are not mirrored here, they move through CopyMarks.
    if (d.place_success == 0) {
      d.step_index = e.step_index;
      d.grasp = e.grasp;
      d.lift = e.lift;
      d.exchange = e.exchange;
      d.place = e.place;
      d.place_success = e.place_success;
    }
    OCR_FUNC_LOGD(
        "SubfuncGESEAEX3 :: %d  all_state done %d [%d,%d,%d,%d,%d %d],[%d-%d],[%d-%d]] \n", i,
        completion ? 1 : 0, e.grasp, e.lift, e.exchange, e.place, e.place_success, e.step_index,
        e.opfstraight_norm, e.straight_frame, e.opfcurved_norm, e.curved_frame);
  }
  return 0;
}

// Judges the cells from their streaks and derives all_aocao_completed, which is computed afresh in
// each call. Records change on normal frames only, but settled_count is taken on any frame type.
int SubfuncGESEAEX3::UpdateCompletion() {
  const int32_t now = frame_idx;
  settled_count = 0;
  all_aocao_completed = 0;
  int32_t done = 0;
  const bool normal = frame_type == QVIVS_VDS_FRAME_TYPE_NORMAL;
  for (int32_t i = 0; i < kColors; ++i) {
    ColorStepRecord& d = completed[i];
    ColorStepRecord& e = current[i];
    const bool empty_ok = Settled(aocao.empty[i], now, 7);
    const bool too_ok = Settled(aocao.too[i], now, 10);
    const bool error_ok = Settled(aocao.error[i], now, 15);
    const bool correct_ok = Settled(aocao.correct[i], now, 8);
    // An empty cell wipes the earlier verdict and marks, so the colour can be attempted again.
    if (empty_ok && normal) {
      d.cell_result = 0;
      d.cell_frame = d.cell_index = -1;
      d.place_success = 0;
      d.ClearMarks();
    }
    // Runs after the empty case, so it wins when both streaks are settled in the same frame.
    if ((too_ok || error_ok) && normal) {
      d.cell_result = 1;
      d.cell_frame = now;
      d.cell_index = pic_index;
      d.place_success = 2;
    }
    // A cell_result of 1 survives a later correct streak; the cell has to be seen empty first.
    if (correct_ok && d.cell_result != 1 && normal) {
      d.cell_result = 0;
      d.cell_frame = d.cell_index = -1;
      // The right item is in the cell but no place step was recorded, so the steps were not
      // followed: the verdict becomes 2 and the cell is left out of done.
      if (d.place == 0) {
        if (d.place_success != 2) {
          d.place_success = 2;
          d.CopyMarks(e);
          d.step_index = pic_index;
        }
        e.ClearMarks();
      } else {
        ++done;
        d.ClearMarks();
        e.opfstraight_norm = 0;
      }
    }
    // A colour counts once, however many of its streaks are settled.
    if (empty_ok || too_ok || error_ok || correct_ok) ++settled_count;
  }
  if (settled_count == kColors) {
    // WriteTeachingOutput sets this to 1 once all colours have completed normally. With done at 6
    // both flags then become 2; with done at 5 the result is 1 and the colours flag falls back to
    // 0.
    if (all_colors_completed == 1) {
      if (done == kColors) {
        all_aocao_completed = 2;
        all_colors_completed = 2;
      } else {
        all_aocao_completed = 1;
        all_colors_completed = 0;
      }
    } else if (all_colors_completed == 0) {
      // All cells are settled although the steps were never completed for all colours;
      // WriteTeachingOutput reports this as state 2 on the last frame.
      all_aocao_completed = -1;
    }
  }
  for (int32_t i = 0; i < kColors; ++i) {
    const ColorStepRecord& d = completed[i];
    OCR_FUNC_LOGD(
        "SubfuncGESEAEX3 :: %d all_state  [%d,%d,%d,%d,%d],%d,[%d-%d],[%d-%d],[%d,%d]] "
        "[%d,%d,%d]\n",
        i, d.grasp, d.lift, d.exchange, d.place, d.place_success, d.step_index, d.opfstraight_norm,
        d.straight_frame, d.opfcurved_norm, d.curved_frame, d.cell_result, d.cell_frame,
        settled_count, done, settled_count - done);
  }
  return 0;
}

// Writes one item per colour and the overall state. The output must not be null, and a non-null
// mt_outputs_done needs room for kColors items. It also updates completed and the completion
// flags, so it is not a pure read of the state.
int SubfuncGESEAEX3::WriteTeachingOutput(qvpipe_output_medical_teaching_t* output) {
  output->opt_num = 0;
  output->done_num = 0;
  output->mt_outputs_done_state = 0;
  int32_t normal_done = 0;
  // With no item array the loop is skipped altogether, normal_done stays 0 and the picture counts
  // as not all done.
  for (int32_t c = 0; c < kColors && output->mt_outputs_done != nullptr; ++c) {
    ColorStepRecord& d = completed[c];
    MedicalTeachingItem& item = output->mt_outputs_done[output->done_num];
    if (d.place_success == 1 || d.place_success == 2) {
      if (d.opfstraight_norm > 0 || d.opfcurved_norm > 0) {
        // The downgrade is stored in completed itself, so a success with a mark remains a failure
        // in later calls.
        d.place_success = 2;
      } else if (d.place_success == 1) {
        ++normal_done;
      }
    }
    item.opt_result = d.place_success == 0 ? 0 : d.place_success;
    item.obj_type = kItemType;
    item.obj_sub_type = 2;
    item.len = 0;
    item.times = 1;
    item.obj_color = kStepColorValues[c];
    item.opt_state = 0;
    // The furthest step wins because later tests overwrite earlier ones: grasp 2, exchange 2 and
    // place 1 give 4.
    if (d.grasp > 0) item.opt_state = 1;
    if (d.exchange > 0) item.opt_state = 3;
    if (d.place > 0) item.opt_state = 4;
    ++output->done_num;
  }
  int32_t state = 0;
  if (frame_type == QVIVS_VDS_FRAME_TYPE_NORMAL) {
    if (normal_done == kColors) {
      state = 1;
      all_done_seen = 1;
      // The first full completion reports 1. If a following UpdateCompletion finds all six cells
      // correct, it raises the flag to 2 and the state here becomes 3; if it finds one wrong, the
      // state is 2 instead.
      if (all_colors_completed == 0 || all_colors_completed == 1) {
        all_colors_completed = 1;
      } else if (all_colors_completed == 2) {
        state = 3;
      }
      if (all_aocao_completed == 1) state = 2;
    } else if (all_done_seen == 1) {
      state = 2;
      all_colors_completed = 0;
      all_done_seen = 0;
    } else {
      all_colors_completed = 0;
    }
    OCR_FUNC_LOGD(
        "[SubfuncGESEAEX3] QVIVS_VDS_FRAME_TYPE_NORMAL "
        "all_colors_completed:%d,all_aocao_completed: "
        "%d,  mt_outputs_done_state:%d\n",
        all_colors_completed, all_aocao_completed, state);
  } else if (frame_type == QVIVS_VDS_FRAME_TYPE_LAST) {
    if (normal_done == kColors) {
      if (all_aocao_completed == 2) state = 3;
      if (all_aocao_completed == 1) state = 2;
    }
    if (all_aocao_completed == -1) state = 2;
    OCR_FUNC_LOGD(
        "[SubfuncGESEAEX3] QVIVS_VDS_FRAME_TYPE_LAST all_colors_completed:%d,all_aocao_completed: "
        "%d,  mt_outputs_done_state:%d\n",
        all_colors_completed, all_aocao_completed, state);
  }
  output->mt_outputs_done_state = state;
  output->opt_num = 0;
  // At most one entry is written, so opt_infos needs room for one; opt_num stays 0 when it is
  // null.
  if (handed_norm[1] == 1 && output->opt_infos != nullptr) {
    MedicalTeachingOptInfo& entry = output->opt_infos[0];
    entry.opt_state = 0;
    entry.opt_process = 9;
    entry.opt_start_frame_idx = handed_norm[2];
    entry.opt_process_state = 2;
    output->opt_num = 1;
  }
  OCR_FUNC_LOGD("[SubfuncGESEAEX3] ======================mteaching_output===================\n");
  OCR_FUNC_LOGD(
      "[SubfuncGESEAEX3] all_colors_completed:%d,all_aocao_completed: %d,  "
      "mt_outputs_done_state:%d\n",
      all_colors_completed, all_aocao_completed, state);
  for (int32_t k = 0; k < output->opt_num; ++k) {
    const MedicalTeachingOptInfo& entry = output->opt_infos[k];
    OCR_FUNC_LOGD(
        "[SubfuncGESEAEX3] opt_info:%d, opt_state:%d, opt_start_frame_idx:%d, opt_process:%d, "
        "opt_process_state:%d\n",
        k, entry.opt_state, entry.opt_start_frame_idx, entry.opt_process, entry.opt_process_state);
  }
  for (int32_t k = 0; k < output->done_num; ++k) {
    const MedicalTeachingItem& item = output->mt_outputs_done[k];
    OCR_FUNC_LOGD(
        "[SubfuncGESEAEX3] mt_outputs_done:%d, obj_type:%d, obj_sub_type:%d, obj_color:%d, "
        "opt_state:%d, opt_result:%d\n",
        k, item.obj_type, item.obj_sub_type, item.obj_color, item.opt_state, item.opt_result);
  }
  return 0;
}

int SubfuncGESEAEX3::PrintCompletedInfo() {
  OCR_FUNC_LOGD("SubfuncGESEAEX3 :: completed_info ###########################################\n");
  OCR_FUNC_LOGD("SubfuncGESEAEX3 ::completed_info :: frame idx %d ,all_colors_completed %d\n",
                frame_idx, all_colors_completed);
  for (int32_t c = 0; c < kColors; ++c) {
    const ColorStepRecord& d = completed[c];
    // The last bracket prints straight_frame and curved_frame, not the picture indexes stored
    // beside them.
    OCR_FUNC_LOGD(
        "SubfuncGESEAEX3 :: completed_info :: %d [color %d, grasp %d, lift %d,exchange %d,place "
        "%d, place_success %d] [opfstraight_norm %d, opfcurved_norm %d] index [%d,%d]\n",
        c, d.color, d.grasp, d.lift, d.exchange, d.place, d.place_success, d.opfstraight_norm,
        d.opfcurved_norm, d.straight_frame, d.curved_frame);
  }
  return 0;
}

}  // namespace subfunc_gesea

// Hands and handles of the hand-operation assessment: which hand holds which
// handle, and what each handle does with which colour's item.
#include <algorithm>
#include <cstdlib>

#include "ocr_func_log.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"
#include "subfunc_gesea/subfunc_gesea_ex3_records.h"

namespace subfunc_gesea {

namespace {

// Turns one frame's detector and classifier records into streak counters for the hands, the
// handles and the cells. UpdateHandedness sends handle sightings through HandUpdate into the two
// hand counters, and UpdateHandedNorm reads those to fix a first arrangement and notice a later
// swap. UpdateHandleStates runs HandleGrip on the grips before it settles the n counters, and
// UpdateCellInfo turns the handle counters into cell counters. All of them age by frame_idx and
// keep their state between frames, so within a frame a writer belongs before its reader.
int32_t HandGap(int32_t now, int32_t frame) { return std::abs(now - frame); }

// Hand counter H of the handle it now holds: continues within 3 frames of
// the same handle, restarts otherwise.
void HoldHandle(StreakCounter* hand, int32_t now, int32_t handle) {
  // A last_frame of -1 marks a counter with no run yet, so it starts at 1 instead of measuring a
  // gap. After a hold at frame 100, frame 103 continues the run and frame 104 restarts it.
  if (hand->last_frame == -1 || HandGap(now, hand->last_frame) > 3 || hand->aux != handle) {
    *hand = {1, now, handle};
  } else {
    ++hand->count;
    hand->last_frame = now;
  }
}

// A sighting of `handle` in one zone: continues within 5 frames of the same
// handle; true when the run is long enough to count.
bool SightHandle(StreakCounter* counter, int32_t now, int32_t handle) {
  if (counter->last_frame == -1 || HandGap(now, counter->last_frame) > 5 ||
      counter->aux != handle) {
    *counter = {1, now, handle};
    return false;
  }
  ++counter->count;
  counter->last_frame = now;
  return counter->count > 2;
}

bool StillSeen(const StreakCounter& counter, int32_t now) {
  return HandGap(now, counter.last_frame) < 5 && counter.count > 2;
}

}  // namespace

// Runs once per accepted handle sighting on one side, so a counter can advance more than once in a
// frame. The sighted type advances its own counter while the other is only checked for freshness.
// If neither run is established, the hand counter is left to age.
void SubfuncGESEAEX3::HandUpdate(int32_t handle_sub_type, StreakCounter* straight,
                                 StreakCounter* curved, StreakCounter* hand, const char* side) {
  const int32_t now = frame_idx;
  bool straight_ok = false;
  bool curved_ok = false;
  if (handle_sub_type == kStraightHandle) {
    straight_ok = SightHandle(straight, now, kStraightHandle);
    curved_ok = StillSeen(*curved, now);
  } else {
    straight_ok = StillSeen(*straight, now);
    curved_ok = SightHandle(curved, now, kCurvedHandle);
  }
  int32_t s_state = 0;
  int32_t c_state = 0;
  // When both runs are valid the longer one wins and a tie goes to the curved handle: curved 4
  // against straight 4 gives curved, curved 4 against straight 10 gives straight.
  if (curved_ok && !(straight_ok && curved->count < straight->count)) {
    HoldHandle(hand, now, kCurvedHandle);
    c_state = 1;
  } else if (straight_ok) {
    HoldHandle(hand, now, kStraightHandle);
    s_state = 1;
  }
  OCR_FUNC_LOGD("%s s_state,c_state %d,%d\n", side, s_state, c_state);
}

int SubfuncGESEAEX3::UpdateHandedness(const Detections& detections,
                                      const Classifications& classifications) {
  int32_t handle_count = 0;
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain || ex3::ObjectCount(od) == 0) continue;
    bool paired = false;
    for (int32_t j = 0; j < ex3::ObjectCount(od); ++j) {
      const qvpipe_od_object_t& head = od->objects[j];
      if (head.sub_type == kStraightHead) {
        paired = paired || FindPartnerObject(detections, classifications, head, kCurvedHead) != -1;
      } else if (head.sub_type == kCurvedHead) {
        paired =
            paired || FindPartnerObject(detections, classifications, head, kStraightHead) != -1;
      }
    }
    // A record whose straight and curved heads partner each other is left out whole. Its handles
    // are not counted either, so a frame with only such records reaches the release test at the
    // end with handle_count at 0.
    if (paired) continue;
    for (int32_t o = 0; o < ex3::ObjectCount(od); ++o) {
      OCR_FUNC_LOGD("SubfuncGESEAEX3 ::od %d service_type = %d\n", o, kServiceMain);
      const qvpipe_od_object_t& handle = od->objects[o];
      const int32_t ty = handle.sub_type;
      if (ty != kStraightHandle && ty != kCurvedHandle) continue;
      // Counted before the head search, so even a handle without a head keeps the handles from
      // being taken as released.
      ++handle_count;
      const int32_t q = FindPartnerObject(detections, classifications, handle, ty - 2);
      if (q == -1) continue;
      // The partner lies in the first 52 record holding an object at q.
      const qvpipe_od_object_t* head = nullptr;
      for (const qvpipe_output_od_t* other : detections) {
        if (other == nullptr || other->service_type != kServiceMain) continue;
        if (q < ex3::ObjectCount(other) && other->objects[q].sub_type == ty - 2) {
          head = &other->objects[q];
          break;
        }
      }
      if (head == nullptr) continue;
      const ex3::Box a = ex3::ToBox(handle.rect);
      const ex3::Box b = ex3::ToBox(head->rect);
      // FindPartnerObject can accept a head on centre distance alone, so contact between the two
      // boxes is required here before a side is chosen.
      if (!ex3::Overlap(a, b) || ex3::IoU(a, b) < 0.001f) continue;
      const int32_t s = (a.l + a.r) / 2;
      const int32_t v = (b.l + b.r) / 2;
      const int32_t w = origin_width;
      // The handle must lie in an outer part of the image and further out than its head. For a
      // width of 1920 its centre must be below 822 for the left hand or above 1097 for the right;
      // a handle in between updates neither.
      if (s < std::min(3 * w / 7, v)) {
        OCR_FUNC_LOGD("left_handed handle_center_x %d,handle_head_center_x %d the_obj_id %d,%d\n",
                      s, v, o, q);
        HandUpdate(ty, &left_handed_s, &left_handed_c, &left_handed, "left_handed");
      } else if (s > std::max(4 * w / 7, v)) {
        OCR_FUNC_LOGD("right_handed handle_center_x %d,handle_head_center_x %d the_obj_id %d,%d\n",
                      s, v, o, q);
        HandUpdate(ty, &right_handed_s, &right_handed_c, &right_handed, "right_handed");
      }
    }
  }
  OCR_FUNC_LOGD(
      "SubfuncGESEAEX3 :: leftrighthandleinfos %d left_handed_s [%d,%d,%d]  right_handed_s "
      "[%d,%d,%d]\n",
      handles_released, left_handed_s.count, left_handed_s.last_frame, left_handed_s.aux,
      right_handed_s.count, right_handed_s.last_frame, right_handed_s.aux);
  OCR_FUNC_LOGD(
      "SubfuncGESEAEX3 :: leftrighthandleinfoc %d left_handed_c [%d,%d,%d]  right_handed_c "
      "[%d,%d,%d]\n",
      handles_released, left_handed_c.count, left_handed_c.last_frame, left_handed_c.aux,
      right_handed_c.count, right_handed_c.last_frame, right_handed_c.aux);
  if (handle_count == 0 && handed_norm[0] != 0) handles_released = 1;
  return 0;
}

int SubfuncGESEAEX3::UpdateHandedNorm() {
  const int32_t now = frame_idx;
  const bool left_ok = HandGap(now, left_handed.last_frame) < 3 && left_handed.count >= 30;
  const bool right_ok = HandGap(now, right_handed.last_frame) < 3 && right_handed.count >= 30;
  if (left_ok && right_ok) {
    int32_t c = 0;
    // Both hands holding the same handle leave c at 0, which changes nothing below.
    if (left_handed.aux == kCurvedHandle && right_handed.aux == kStraightHandle) c = 2;
    if (left_handed.aux == kStraightHandle && right_handed.aux == kCurvedHandle) c = 1;
    // The first settled arrangement becomes the reference. A different one counts as a swap only
    // after the handles were released, and while it lasts each call writes pic_index again, so
    // handed_norm[2] holds the latest such picture.
    if (c != 0 && handed_norm[0] == 0) {
      handed_norm[0] = c;
    } else if (c != 0 && handles_released == 1 && c != handed_norm[0]) {
      handed_norm[1] = 1;
      handed_norm[2] = pic_index;
    }
  }
  OCR_FUNC_LOGD(
      "SubfuncGESEAEX3 :: leftrighthandleinfo %d: %d,%d,left_handed [%d,%d,%d]  right_handed "
      "[%d,%d,%d] handed_norm [%d,%d,%d]\n",
      handles_released, left_ok ? 1 : 0, right_ok ? 1 : 0, left_handed.count,
      left_handed.last_frame, left_handed.aux, right_handed.count, right_handed.last_frame,
      right_handed.aux, handed_norm[0], handed_norm[1], handed_norm[2]);
  return 0;
}

// Weighs the grip's own attribute ht against the handle class and colour found under the identical
// rectangle, then credits the per-colour counters. An early return leaves both used flags as they
// were, so the caller may go on to treat that handle as unused in this frame.
void SubfuncGESEAEX3::HandleGrip(const Detections& detections,
                                 const Classifications& classifications,
                                 const qvpipe_od_object_t& grip, bool* straight_used,
                                 bool* curved_used, bool* curved_find_hit) {
  const int32_t now = frame_idx;
  int32_t ht = -1;
  ex3::LastSint32(grip.attr_array, grip.attr_num, &ht, ex3::kOdOtherLine);
  int32_t it = ex3::ClassOfRect(classifications, kServiceGripHandle, grip.rect);
  int32_t ct = -1;
  for (const qvpipe_output_oc_t* oc : classifications) {
    if (oc == nullptr || oc->service_type != kServiceGripColor) continue;
    for (int32_t e = 0; e < ex3::EntryCount(oc); ++e) {
      const qvpipe_oc_object_t& entry = oc->meta_attr[e];
      if (!ex3::SameRect(entry.rect, grip.rect)) continue;
      ex3::ForEachSint32(
          entry.attr_array, entry.attr_num, ex3::kOcOtherLine,
          [&](int32_t, const qvpipe_attr_sint32_t& attr) { ct = ColorIndex(attr.value); });
      break;
    }
  }
  OCR_FUNC_LOGD("SubfuncGESEAEX3 ::nocheck OC the_handletype %d the_itemtype %d the_colortype %d\n",
                ht, it, ct);
  bool confirmed_curved = false;
  // With ht 1, a straight class needs a straight head above 0.15 IoU. Failing that, a curved head
  // above 0.5 changes the class to curved, and with neither the grip is dropped. The ht 2 branch
  // mirrors this.
  if (ht == 1 && it == kStraightHandle) {
    const int32_t s = CountHeadOverlaps(detections, grip.rect, 0.15f, kStraightHead);
    OCR_FUNC_LOGD("SubfuncGESEAEX3 ::abnormal opfstraight fit_flag %d\n", s);
    if (s <= 0) {
      if (CountHeadOverlaps(detections, grip.rect, 0.5f, kCurvedHead) <= 0) return;
      it = kCurvedHandle;
    }
  } else if (ht == 2 && it == kCurvedHandle) {
    const int32_t c = CountHeadOverlaps(detections, grip.rect, 0.5f, kCurvedHead);
    OCR_FUNC_LOGD("SubfuncGESEAEX3 ::abnormal opfcurved fit_flag %d\n", c);
    if (c > 0) {
      confirmed_curved = true;
    } else {
      if (CountHeadOverlaps(detections, grip.rect, 0.25f, kStraightHead) <= 0) return;
      it = kStraightHandle;
    }
  }
  // Without a classified colour, an item overlapping the grip supplies it. This has to come before
  // the updates because ct indexes their arrays, where -1 would be out of range.
  if (ct == -1) {
    ct = FindBestItemColor(detections, grip.rect, 0.05f, -1);
    if (ct == -1) {
      if (ht == 1 && it == kCurvedHandle) *curved_find_hit = true;
      return;
    }
  }
  OCR_FUNC_LOGD("SubfuncGESEAEX3 :: check OC the_handletype %d the_itemtype %d the_colortype %d\n",
                ht, it, ct);
  // b uses the lower threshold, so it includes whatever a counts. A marked object at 0.4 IoU
  // blocks the updates that need b to be 0 but not those that need a to be 0.
  const int32_t a = CountMarkedObjects(detections, grip.rect, 0.55f, 0);
  const int32_t b = CountMarkedObjects(detections, grip.rect, 0.35f, 0);
  if (confirmed_curved) {
    if (b == 0) curhandle.psc[ct].Update(now, 2);
    *curved_used = true;
  } else if (it == kStraightHandle && ht == 2) {
    if (a == 0) strhandle.psc[ct].Update(now, 6);
    *straight_used = true;
  }
  const bool straight_move = it == kStraightHandle && ht == 1 && !confirmed_curved;
  const bool curved_move = it == kCurvedHandle && ht == 1;
  if (straight_move || curved_move) {
    // ct has only been a gate for this branch; the colours come from the items themselves. A
    // curved grip can credit several colours at once, while the straight one also needs colour i
    // to win the search over all colours above 0.2.
    for (int32_t i = 0; i < kColors; ++i) {
      if (FindBestItemColor(detections, grip.rect, 0.05f, i) != i) continue;
      if (straight_move) {
        if (b == 0 && FindBestItemColor(detections, grip.rect, 0.2f, -1) == i) {
          strhandle.mtl[i].Update(now, 2);
        }
        *straight_used = true;
      }
      if (curved_move) {
        if (a == 0) curhandle.mtl[i].Update(now, 3);
        *curved_used = true;
      }
    }
  }
  if (ht == 3) {
    int32_t hit = 0;
    for (const qvpipe_output_od_t* od : detections) {
      if (od == nullptr || od->service_type != kServiceMain) continue;
      for (int32_t j = 0; j < ex3::ObjectCount(od); ++j) {
        const qvpipe_od_object_t& item = od->objects[j];
        const bool over = BoxIoU(grip.rect, item.rect) > 0.2f;
        if (item.sub_type == kItemType && over) ++hit;
        if (item.coarse_type == kItemType && over) ++hit;
      }
    }
    OCR_FUNC_LOGD(
        "SubfuncGESEAEX3 ::  the_handletype exchange %d the_itemtype %d the_colortype %d hit_num "
        "%d\n",
        3, it, ct, hit);
    strhandle.t[ct].Update(now, 6);
    curhandle.t[ct].Update(now, 6);
    *straight_used = *curved_used = true;
  }
}

// Heads in clear view are found first, then the grips run, and the n counters come last because
// they depend on the flags and last_frame values that HandleGrip writes.
int SubfuncGESEAEX3::UpdateHandleStates(const Detections& detections,
                                        const Classifications& classifications) {
  const int32_t now = frame_idx;
  bool straight_free = false;
  bool curved_free = false;
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceMain) continue;
    for (int32_t j = 0; j < ex3::ObjectCount(od); ++j) {
      const qvpipe_od_object_t& object = od->objects[j];
      if (AtBorder(object.rect) || CountMarkedObjects(detections, object.rect, 0.1f, 0) != 0) {
        continue;
      }
      if (object.sub_type == kStraightHead) straight_free = true;
      if (object.sub_type == kCurvedHead) curved_free = true;
    }
  }
  bool straight_used = false;
  bool curved_used = false;
  bool curved_find_hit = false;
  for (const qvpipe_output_od_t* od : detections) {
    if (od == nullptr || od->service_type != kServiceGrip) continue;
    for (int32_t g = 0; g < ex3::ObjectCount(od); ++g) {
      HandleGrip(detections, classifications, od->objects[g], &straight_used, &curved_used,
                 &curved_find_hit);
    }
  }
  OCR_FUNC_LOGD(
      "SubfuncGESEAEX3 :: do sceen_handle_info  [str %d, h  %d] [cur %d, h  %d] "
      "curhandle_canfind_hit %d\n",
      straight_free ? 1 : 0, straight_used ? 1 : 0, curved_free ? 1 : 0, curved_used ? 1 : 0,
      curved_find_hit ? 1 : 0);
  if (curved_free && !curved_used) {
    for (int32_t i = 0; i < kColors; ++i) {
      bool hit = false;
      for (const qvpipe_output_od_t* od : detections) {
        if (od == nullptr || od->service_type != kServiceMain) continue;
        for (int32_t j = 0; j < ex3::ObjectCount(od) && !hit; ++j) {
          const qvpipe_od_object_t& head = od->objects[j];
          // The head box is tripled in width and height for this test, so a marked object of
          // colour i beside the head is enough to hold back n.
          hit = head.sub_type == kCurvedHead &&
                CountMarkedObjects(detections, head.rect, 0.01f, 1, i, 1) > 0;
        }
      }
      OCR_FUNC_LOGD(
          "SubfuncGESEAEX3 :: do sceen_info  [str %d, h  %d] [cur %d, h  %d] curhandle_canfind_hit "
          "%d the_curhandle_inaocao_exist %d\n",
          straight_free ? 1 : 0, straight_used ? 1 : 0, 1, 0, curved_find_hit ? 1 : 0, hit ? 1 : 0);
      if (!hit && !curved_find_hit) curhandle.n[i].Update(now, 2);
    }
  }
  if (straight_free && !straight_used) {
    for (int32_t i = 0; i < kColors; ++i) strhandle.n[i].Update(now, 2);
  }
  if (curved_used) {
    for (int32_t i = 0; i < kColors; ++i) {
      // A used handle still advances n for colours whose mtl and t counters have been quiet for
      // more than 2 frames, so work on one colour does not stop n for the others.
      if (HandGap(now, curhandle.mtl[i].last_frame) > 2 &&
          HandGap(now, curhandle.t[i].last_frame) > 2 && !curved_find_hit) {
        curhandle.n[i].Update(now, 2);
      }
    }
    curhandle.h.Update(now, 3);
  }
  if (straight_used) {
    for (int32_t i = 0; i < kColors; ++i) {
      if (HandGap(now, strhandle.mtl[i].last_frame) > 2 &&
          HandGap(now, strhandle.t[i].last_frame) > 2) {
        strhandle.n[i].Update(now, 2);
      }
    }
    strhandle.h.Update(now, 3);
  }
  return 0;
}

int SubfuncGESEAEX3::UpdateCellInfo() {
  const int32_t now = frame_idx;
  for (int32_t i = 0; i < kColors; ++i) {
    int32_t sh = 0;
    int32_t ch = 0;
    // Besides testing the counter this sets action_state, which is why the h counters below go
    // through it with the result dropped. curempty calls Recent directly and so leaves
    // action_state alone.
    const auto recent = [&](const StreakCounter& counter) {
      if (!counter.Recent(now)) return false;
      action_state = 1;
      return true;
    };
    // The order settles conflicts: psc overrides mtl for the straight handle, and mtl overrides
    // psc for the curved one. A handle with both counters recent therefore ends at sh 1 or ch 2
    // and stays out of the serr and cerr branches.
    if (recent(strhandle.mtl[i])) sh = 2;
    if (recent(strhandle.psc[i])) sh = 1;
    if (recent(curhandle.psc[i])) ch = 1;
    if (recent(curhandle.mtl[i])) ch = 2;
    const bool curempty = curhandle.n[i].Recent(now);
    recent(curhandle.h);
    recent(strhandle.h);
    int32_t two = 0;
    if (recent(curhandle.t[i])) two = (ch == 1 && sh == 2) ? 2 : 1;
    int32_t k = -1;
    const auto exchange_or_idle = [&](int32_t otherwise) {
      if (two == 1) {
        cell.eg[i].Update(now, 6);
        k = 2;
      } else {
        if (curempty) cell.ncur[i].Update(now, 2);
        k = otherwise;
      }
    };
    // two is 2 only when sh is 2 and ch is 1, so although this branch skips the usual cell
    // counters, serr still advances below and k ends at 4.
    if (two == 2) {
      if (curempty) cell.ncur[i].Update(now, 2);
      k = -1;
    } else if (sh == 0 && ch == 0) {
      cell.no[i].Update(now, 6);
      exchange_or_idle(0);
    } else if (sh == 0 && ch == 2) {
      cell.p[i].Update(now, 6);
      exchange_or_idle(3);
    } else if (sh == 1 && ch == 0) {
      cell.g[i].Update(now, 6);
      exchange_or_idle(1);
    } else if (sh == 1 && ch == 2) {
      cell.eg[i].Update(now, 6);
      k = 2;
    } else {
      // The remaining cases have sh 2 or ch 1, so the -1 gives way to 4 or 5 below; the call
      // matters for the counters it updates.
      exchange_or_idle(-1);
    }
    if (sh == 2) {
      cell.serr[i].Update(now, 6);
      k = 4;
    } else if (ch == 1) {
      cell.cerr[i].Update(now, 6);
      k = 5;
    }
    OCR_FUNC_LOGD(
        "%d strhandle_state %d curhandle_state %d twohandle_state  %d the_color_cell %d "
        "curempty_state %d\n",
        i, sh, ch, two, k, curempty ? 1 : 0);
  }
  return 0;
}

}  // namespace subfunc_gesea

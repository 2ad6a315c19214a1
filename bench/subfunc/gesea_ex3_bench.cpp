// One normal frame of the hand-operation assessment: 50 objects in the main
// detector's record (12 cells, 24 items, handles, heads, class-175
// objects), 10 grip objects with their handle and colour classifications
// and the 12 cell classes, beside a memcpy of the records the frame reads
// (x_memcpy: frame time / copy time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "records/qvpipe_medical_teaching.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"

namespace {

using Ex3BenchClock = std::chrono::steady_clock;
using subfunc_gesea::SubfuncGESEAEX3;

// Turns a corner and a size into two corners: (100, 150, 110, 110) becomes {100, 150, 210, 260}.
// The sums are narrowed to 16 bits, so the edges have to fit int16_t.
qvpipe_rect_s16_t Ex3BenchRect(int l, int t, int w, int h) {
  return {static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(l + w),
          static_cast<int16_t>(t + h)};
}

// Keeps one frame's linked records alive. The attributes and their pointer slots sit in deques,
// because push_back on a deque leaves references to existing elements valid, whereas a vector
// could move them while objects already point there.
struct Ex3BenchFrame {
  std::deque<qvpipe_attr_sint32_t> attrs;
  std::deque<void*> pointers;
  std::vector<qvpipe_od_object_t> main_objects;
  std::vector<qvpipe_od_object_t> grip_objects;
  qvpipe_output_od_t main{};
  qvpipe_output_od_t grips{};
  std::vector<qvpipe_oc_object_t> entries[3];
  qvpipe_output_oc_t ocs[3]{};
  qvvis_pic_v2_t picture{};
  qvpipe_per_frame_info_t info{};
  size_t bytes = 0;

  // Stores one attribute and one slot pointing to it, then returns the slot's address, which
  // callers use as an attribute array of length 1. Both stay owned by the frame.
  void** Attr(int32_t label, int32_t value) {
    qvpipe_attr_sint32_t attr{};
    attr.size = QVPIPE_ATTR_SINT32_SIZE;
    attr.struct_type = QVPIPE_ATTR_TYPE_SINT32;
    attr.label = label;
    attr.value = value;
    attrs.push_back(attr);
    pointers.push_back(&attrs.back());
    return &pointers.back();
  }
  // Appending may move the vector's elements, so addresses of objects may be taken only once the
  // list is complete.
  void Add(std::vector<qvpipe_od_object_t>* to, qvpipe_rect_s16_t rect, int32_t coarse, int32_t sub,
           int32_t label, int32_t value) {
    qvpipe_od_object_t object{};
    object.size = QVPIPE_OD_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    object.rect = rect;
    object.coarse_type = coarse;
    object.sub_type = sub;
    object.attr_array = Attr(label, value);
    object.attr_num = 1;
    to->push_back(object);
  }
  // k selects the classifier list, in the same order as the services array further down.
  void Entry(int k, qvpipe_rect_s16_t rect, const void* source, int32_t value) {
    qvpipe_oc_object_t entry{};
    entry.rect = rect;
    entry.source_info = source;
    entry.attr_array = Attr(0, value);
    entry.attr_num = 1;
    entries[k].push_back(entry);
  }

  Ex3BenchFrame() {
    const int32_t colours[6] = {0x0000FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0, 0xFFFFFF};
    // The 50 objects are 12 * 3 from the cell loop, 4 single ones and 10 from the last row.
    main_objects.reserve(50);
    // Every pass appends exactly three objects, the cell first, so cell c is found at index 3 * c.
    // The class entries below rely on that order.
    for (int c = 0; c < 12; ++c) {
      const int x = 100 + (c % 6) * 140;
      const int y = 150 + (c / 6) * 200;
      Add(&main_objects, Ex3BenchRect(x, y, 110, 110), 0, 2, 177, colours[c % 6]);
      Add(&main_objects, Ex3BenchRect(x + 10, y + 10, 80, 80), 183, 0, 0, colours[c % 6]);
      // The second item overlaps the first and extends past the cell, ending at x + 120 while the
      // cell ends at x + 110. It takes the next colour in the table, so the two items of a cell
      // differ in colour.
      Add(&main_objects, Ex3BenchRect(x + 60, y + 60, 60, 60), 183, 0, 0, colours[(c + 1) % 6]);
    }
    // These four form two overlapping pairs: 100..300 with 250..350, and 800..1000 with 750..850,
    // each sharing 50 px in x.
    Add(&main_objects, Ex3BenchRect(100, 550, 200, 150), 0, 6, 0, 0);
    Add(&main_objects, Ex3BenchRect(250, 550, 100, 80), 0, 4, 0, 0);
    Add(&main_objects, Ex3BenchRect(800, 550, 200, 150), 0, 7, 0, 0);
    Add(&main_objects, Ex3BenchRect(750, 550, 100, 80), 0, 5, 0, 0);
    for (int i = 0; i < 10; ++i) {
      // This row spans y = 40..100 and so stays clear of the cells, which begin at y = 150.
      Add(&main_objects, Ex3BenchRect(60 + 90 * i, 40, 60, 60), 175, 0, 0, colours[i % 6]);
    }
    // Grip g lies 10 px inside cell g on each side: grip 0 covers 110..200 in x, cell 0 covers
    // 100..210. Only the first ten cells get one.
    for (int g = 0; g < 10; ++g) {
      const qvpipe_rect_s16_t rect = Ex3BenchRect(110 + (g % 6) * 140, 160 + (g / 6) * 200, 90, 90);
      Add(&grip_objects, rect, 0, 0, 0, 1 + g % 3);
      // Neither classification of a grip carries a source pointer; what ties it to the grip is the
      // identical rectangle and the same position in the list.
      Entry(0, rect, nullptr, colours[g % 6]);
      Entry(1, rect, nullptr, 6 + g % 2);
    }
    // Here the link is the pointer to the cell object, and the rectangle stays empty. It needs
    // main_objects to be complete, as a later reallocation would invalidate the pointers. Cells 0,
    // 3, 6 and 9 get value 1, the others 3.
    for (int c = 0; c < 12; ++c) Entry(2, {}, &main_objects[3 * c], c % 3 == 0 ? 1 : 3);
    main.objects = main_objects.data();
    main.num = static_cast<int32_t>(main_objects.size());
    main.service_type = SubfuncGESEAEX3::kServiceMain;
    grips.objects = grip_objects.data();
    grips.num = static_cast<int32_t>(grip_objects.size());
    grips.service_type = SubfuncGESEAEX3::kServiceGrip;
    // The order must match the first argument of Entry: 0 for colour, 1 for handle, 2 for cell
    // class.
    const int32_t services[3] = {SubfuncGESEAEX3::kServiceGripColor,
                                 SubfuncGESEAEX3::kServiceGripHandle,
                                 SubfuncGESEAEX3::kServiceCellClass};
    for (int k = 0; k < 3; ++k) {
      ocs[k].meta_attr = entries[k].data();
      ocs[k].obj_num = static_cast<int32_t>(entries[k].size());
      ocs[k].service_type = services[k];
    }
    // Only the dimensions are filled in, with no pixel data. They enclose all the rectangles
    // above, whose furthest edges are x = 1000 and y = 700.
    picture.width = 1050;
    picture.height = 800;
    const size_t objects = main_objects.size() + grip_objects.size();
    const size_t classes = entries[0].size() + entries[1].size() + entries[2].size();
    // Each object and each entry has one attribute, so attrs holds 50 + 10 + 32 = 92 of them. The
    // slots in pointers are not counted.
    bytes = 2 * sizeof(qvpipe_output_od_t) + objects * sizeof(qvpipe_od_object_t) +
            3 * sizeof(qvpipe_output_oc_t) + classes * sizeof(qvpipe_oc_object_t) +
            attrs.size() * sizeof(qvpipe_attr_sint32_t) + sizeof(picture) + sizeof(info);
  }
  // All the map entries borrow from this frame through empty deleters, so the frame must outlive
  // the map.
  qvpipe::OperatorDataMap Inputs() {
    const auto unowned = [](void* record) { return std::shared_ptr<void>(record, [](void*) {}); };
    qvpipe::OperatorDataMap map;
    map["det.od_out"] = unowned(&main);
    map["grip.od_out"] = unowned(&grips);
    for (int k = 0; k < 3; ++k) map["cls" + std::to_string(k) + ".oc_out"] = unowned(&ocs[k]);
    map["src.per_frame_info"] = unowned(&info);
    map["src.frame"] = unowned(&picture);
    return map;
  }
};

void BM_GeseaEx3NormalFrame(benchmark::State& state) {
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_ERROR);
  SubfuncGESEAEX3 func;
  void* record = func.AllocOutputMem();
  Ex3BenchFrame frame;
  const qvpipe::OperatorDataMap input = frame.Inputs();
  // The record belongs to the sub-function and goes back through ReleaseOutputMem, hence the empty
  // deleter.
  qvpipe::OperatorDataMap output = {
      {"node.medical_teaching_out", std::shared_ptr<void>(record, [](void*) {})}};
  std::vector<uint8_t> from(frame.bytes, 1);
  std::vector<uint8_t> to(frame.bytes);
  double process = 0;
  double copy = 0;
  for (auto _ : state) {
    const auto t0 = Ex3BenchClock::now();
    benchmark::DoNotOptimize(func.Process(input, output));
    const auto t1 = Ex3BenchClock::now();
    std::memcpy(to.data(), from.data(), from.size());
    // Nothing reads the copied bytes, so without this and the clobber below the compiler could
    // drop the memcpy and the ratio would lose its meaning.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t2 = Ex3BenchClock::now();
    process += std::chrono::duration<double>(t1 - t0).count();
    copy += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["bytes_read"] = static_cast<double>(frame.bytes);
  state.counters["x_memcpy"] = copy > 0 ? process / copy : 0;
  func.ReleaseOutputMem(record);
}
BENCHMARK(BM_GeseaEx3NormalFrame);

}  // namespace

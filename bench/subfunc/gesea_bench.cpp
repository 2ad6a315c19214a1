// One evaluated frame of the marker-sequence assessment with 60 detected
// characters (30 markers) and 10 classifier inputs, beside a memcpy of the
// records that the frame reads (x_memcpy: frame time / copy time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "records/qvpipe_medical_teaching.h"
#include "records/qvpipe_per_frame_info.h"
#include "subfunc_gesea/subfunc_gesea.h"

namespace {

using GeseaClock = std::chrono::steady_clock;
// Each marker contributes two detections, so 30 markers give the 60 objects of the frame.
constexpr int kGeseaMarkers = 30;
constexpr int kGeseaClassifiers = 10;

// Holds the records of one frame, which refer to each other through raw pointers into these
// vectors. After the constructor no vector may grow and the frame must not be copied, because a
// copy would still point into the original's storage.
struct GeseaBenchFrame {
  std::vector<std::string> texts;
  std::vector<qvpipe_attr_string_t> strings;
  std::vector<void*> string_pointers;
  std::vector<qvpipe_od_object_t> objects;
  qvpipe_output_od_t od{};
  std::vector<qvpipe_attr_sint32_t> verdicts;
  std::vector<void*> verdict_pointers;
  std::vector<qvpipe_oc_object_t> metas;
  std::vector<qvpipe_output_oc_t> ocs;
  qvpipe_per_frame_info_t info{};
  size_t bytes = 0;

  GeseaBenchFrame() {
    const int count = 2 * kGeseaMarkers;
    // The reservation is needed for correctness: attr.text points at the characters of
    // texts.back(), and a two-character string usually keeps them inside the string object, so a
    // reallocation would leave earlier pointers dangling.
    texts.reserve(count);
    strings.resize(count);
    string_pointers.resize(count);
    objects.resize(count);
    for (int i = 0; i < count; ++i) {
      const int marker = i / 2;
      const bool small = i % 2 == 0;
      // Even indices get '-' and odd ones '+', followed by the marker's letter: i = 0 gives "-a",
      // i = 1 gives "+a". Letters repeat after 26 markers, so i = 52 (marker 26) is "-a" again.
      texts.push_back(std::string{small ? '-' : '+', static_cast<char>('a' + marker % 26)});
      qvpipe_attr_string_t& attr = strings[i];
      attr.size = 64;
      attr.struct_type = QVPIPE_ATTR_TYPE_STRING;
      attr.length = 2;
      attr.text_limit = 176;
      attr.text = &texts.back()[0];
      string_pointers[i] = &attr;
      qvpipe_od_object_t& object = objects[i];
      // Markers fill a grid of six columns with a 70 px pitch, and the two objects of a marker
      // start 30 px apart. With a width of 25 px they leave a 5 px gap: the '+' object of marker 7
      // starts at x = 20 + 70 + 30 = 120, y = 90.
      const int x = 20 + (marker % 6) * 70 + (small ? 0 : 30);
      const int y = 20 + (marker / 6) * 70;
      object.rect = {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(x + 25),
                     static_cast<int16_t>(y + 25)};
      // The single slot in string_pointers serves as a one-entry attribute array, which is why
      // attr_num is 1.
      object.attr_array = &string_pointers[i];
      object.attr_num = 1;
      object.ext_values[0] = marker;
    }
    od.objects = objects.data();
    od.num = count;
    verdicts.resize(kGeseaClassifiers);
    verdict_pointers.resize(kGeseaClassifiers);
    metas.resize(kGeseaClassifiers);
    ocs.resize(kGeseaClassifiers);
    for (int i = 0; i < kGeseaClassifiers; ++i) {
      verdicts[i].struct_type = QVPIPE_ATTR_TYPE_SINT32;
      verdicts[i].label = 167;
      verdicts[i].value = 1;
      verdict_pointers[i] = &verdicts[i];
      metas[i].attr_array = &verdict_pointers[i];
      metas[i].attr_num = 1;
      ocs[i].meta_attr = &metas[i];
      ocs[i].obj_num = 1;
      // The service types cycle through 84, 85 and 86, so the ten inputs split into four, three
      // and three.
      ocs[i].service_type = 84 + i % 3;
    }
    // Sums the record sizes by hand, with 64 bytes per string attribute as set in attr.size and 2
    // bytes per text. Pointer arrays and the per-frame info are left out. Keep this in step with
    // the constructor, since it sets the size of the reference copy.
    bytes = sizeof(qvpipe_output_od_t) + count * (sizeof(qvpipe_od_object_t) + 64 + 2) +
            kGeseaClassifiers * (sizeof(qvpipe_output_oc_t) + sizeof(qvpipe_oc_object_t) +
                                 sizeof(qvpipe_attr_sint32_t));
  }
  // The deleters do nothing because the frame owns the records, so it has to outlive every map
  // returned here.
  qvpipe::OperatorDataMap Inputs() {
    qvpipe::OperatorDataMap map;
    map["det.od_out"] = std::shared_ptr<void>(&od, [](void*) {});
    for (int i = 0; i < kGeseaClassifiers; ++i) {
      map["cls" + std::to_string(i) + ".oc_out"] = std::shared_ptr<void>(&ocs[i], [](void*) {});
    }
    map["src.per_frame_info"] = std::shared_ptr<void>(&info, [](void*) {});
    return map;
  }
};

void BM_GeseaFrame60Detections10Classifiers(benchmark::State& state) {
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_ERROR);
  subfunc_gesea::SubfuncGESEA func;
  MedicalTeachingParam param{};
  param.center_x = 200;
  param.center_y = 120;
  param.radius = 60;
  func.Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param);
  // The sub-function hands out this record and takes it back in ReleaseOutputMem after the loop.
  // The output map therefore only borrows it, again with an empty deleter.
  void* record = func.AllocOutputMem();
  GeseaBenchFrame frame;
  const qvpipe::OperatorDataMap input = frame.Inputs();
  qvpipe::OperatorDataMap output = {
      {"node.medical_teaching_out", std::shared_ptr<void>(record, [](void*) {})}};
  std::vector<uint8_t> from(frame.bytes, 1);
  std::vector<uint8_t> to(frame.bytes);
  double process = 0;
  double copy = 0;
  // The reading t1 both ends the frame and starts the copy, so the two spans adjoin. The time that
  // the library itself reports covers both of them.
  for (auto _ : state) {
    const auto t0 = GeseaClock::now();
    benchmark::DoNotOptimize(func.Process(input, output));
    const auto t1 = GeseaClock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t2 = GeseaClock::now();
    process += std::chrono::duration<double>(t1 - t0).count();
    copy += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["bytes_read"] = static_cast<double>(frame.bytes);
  // This is the ratio of the summed times, not a mean of per-iteration ratios; a copy time of zero
  // gives 0 instead of a division by zero.
  state.counters["x_memcpy"] = copy > 0 ? process / copy : 0;
  func.ReleaseOutputMem(record);
}
BENCHMARK(BM_GeseaFrame60Detections10Classifiers);

}  // namespace

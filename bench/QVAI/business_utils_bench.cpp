// The per-picture checks of the input path: a camera's enable word and
// whether its picture geometry changed, for an unchanged picture on two
// cameras, from one and from four host threads sharing the utilities (and
// their camera-map lock), beside a memcpy of the 128 bytes a camera keeps
// of its picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "business_utils/business_utils.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

constexpr size_t kPictureBytes = 536;
constexpr size_t kKeptBytes = 128;

struct BenchPicture {
  BenchPicture() {
    const int32_t fields[] = {1920, 1080, 1920};
    std::memcpy(bytes, fields, sizeof(fields));
    const int32_t fps = 2500;
    std::memcpy(bytes + 44, &fps, sizeof(fps));
  }
  const qvvis_pic_v2_tag& record() const {
    return *reinterpret_cast<const qvvis_pic_v2_tag*>(bytes);
  }
  alignas(8) unsigned char bytes[kPictureBytes] = {};
};

qvai::BusinessUtils& TwoCameraUtils() {
  static qvai::BusinessUtils* utils = [] {
    auto* made = new qvai::BusinessUtils;
    const BenchPicture picture;
    for (int32_t camera : {0, 1}) made->SetImageInfo(picture.record(), camera);
    return made;
  }();
  return *utils;
}

// A batch of pictures per iteration: one check costs tens of nanoseconds, too
// little to time alone.
constexpr int kPicturesPerBatch = 256;

void BM_CheckUnchangedPicture(benchmark::State& state) {
  qvai::BusinessUtils& utils = TwoCameraUtils();
  const BenchPicture picture;
  int64_t unchanged = 0;
  const size_t batch_bytes = kPicturesPerBatch * kKeptBytes;
  qv_bench::RunAgainstMemcpy(state, batch_bytes, batch_bytes, batch_bytes, [&] {
    for (int index = 0; index < kPicturesPerBatch; ++index) {
      const int32_t camera = index & 1;
      const int enable = utils.CheckEnable(camera);
      const int check = utils.CheckImageInfo(picture.record(), camera);
      unchanged += enable == 1 && check == qvai::BusinessUtils::kImageInfoSame;
    }
  });
  if (unchanged != static_cast<int64_t>(state.iterations()) * kPicturesPerBatch) {
    state.SkipWithError("a picture counted as changed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPicturesPerBatch);
}
BENCHMARK(BM_CheckUnchangedPicture)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

// Per-picture cost of the handle's picture input (function check, slot copy
// and hand-over; the stand-in framework runs the per-frame callback on each
// picture) and of the frame release, beside a memcpy of the 536-byte
// record each picture moves.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "adapter/text_recognition/text_adapter.h"
#include "fake_qvai.h"
#include "qv_test/temp_dir.h"
#include "qvivs_vds.h"

namespace {

using Clock = std::chrono::steady_clock;

// A started library with one handle of 64 slots and one text function.
class BenchHandle {
 public:
  BenchHandle() {
    fake_.keep_puts = false;
    mkdir((dir_.path() + "/cfg").c_str(), 0755);
    graph_ = dir_.Write("cfg/graph.json", "{}");
    fake_.conf_path = dir_.Write(
        "cfg/text.json",
        R"({"text_recognition": {"que_length": 64, "text_func": [{"func_type": 5, "op_list": ["ocr"]}]}})");
    QVIVS_VDS_Init();
    qvivs_vds_text_cap_tag cap{};
    cap.cfg_file = graph_.c_str();
    QVIVS_VDS_CreateHandle(&block_, &cap);
    adapter_ = text_adapter::AdapterOfBlock(block_);
  }
  ~BenchHandle() {
    text_adapter::TeardownTextAdapter(adapter_);
    QVIVS_VDS_UnInit();
  }
  bool ok() const { return adapter_ != nullptr; }
  int Process(std::vector<qvvis_pic_v2_tag*>& pictures) {
    return block_->ProcessImageMulti(block_, static_cast<unsigned int>(pictures.size()),
                                     pictures.data(), nullptr);
  }
  int Release() {
    std::vector<void*> slots = fake_.last_put_slots;
    return text_adapter::TextReleaseImage(adapter_, slots.data(), static_cast<int>(slots.size()));
  }

 private:
  vds_test::FakeQvai fake_;
  qv_test::TempDir dir_;
  std::string graph_;
  qvivs_vds_text_handle_tag* block_ = nullptr;
  text_adapter::TextAdapter* adapter_ = nullptr;
};

std::vector<qvvis_pic_v2_tag> MakePictures(int count) {
  std::vector<qvvis_pic_v2_tag> pictures(static_cast<size_t>(count));
  std::memset(pictures.data(), 0, pictures.size() * sizeof(qvvis_pic_v2_tag));
  for (int i = 0; i < count; ++i) {
    pictures[i].camera_id = 1;
    pictures[i].index = i;
    pictures[i].width = 1920;
    pictures[i].height = 1080;
  }
  return pictures;
}

// Times one side (input or release) per picture, the other side untimed,
// and a memcpy of the pictures' records in the same loop.
void RunPictureBench(benchmark::State& state, bool time_release) {
  const int count = static_cast<int>(state.range(0));
  BenchHandle handle;
  if (!handle.ok()) {
    state.SkipWithError("handle creation failed");
    return;
  }
  std::vector<qvvis_pic_v2_tag> pictures = MakePictures(count);
  std::vector<qvvis_pic_v2_tag*> raw;
  for (auto& picture : pictures) raw.push_back(&picture);
  std::vector<uint8_t> from(pictures.size() * sizeof(qvvis_pic_v2_tag), 1), to(from.size());
  double timed = 0.0, copied = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (handle.Process(raw) != 0) state.SkipWithError("process failed");
    auto middle = Clock::now();
    if (handle.Release() != 0) state.SkipWithError("release failed");
    auto end = Clock::now();
    timed += std::chrono::duration<double>(time_release ? end - middle : middle - start).count();
    auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    copied += std::chrono::duration<double>(Clock::now() - copy_start).count();
  }
  const double pictures_done = static_cast<double>(state.iterations()) * count;
  state.counters["ns_per_picture"] = timed * 1e9 / pictures_done;
  if (copied > 0.0) state.counters["x_memcpy"] = timed / copied;
}

void BM_ProcessImageMulti(benchmark::State& state) { RunPictureBench(state, false); }
void BM_TextReleaseImage(benchmark::State& state) { RunPictureBench(state, true); }

BENCHMARK(BM_ProcessImageMulti)->Arg(1)->Arg(32)->UseRealTime();
BENCHMARK(BM_TextReleaseImage)->Arg(1)->Arg(32)->UseRealTime();

}  // namespace

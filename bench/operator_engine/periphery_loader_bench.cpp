// The periphery loaders' per-frame work, each beside a memcpy of the bytes
// it produces (counter "x_memcpy") and beside a copy of as many work
// records made the same way:
// - DataloaderMERGE over four detection records of 64 objects;
// - DataloaderTEXT over 64 wide texts of 16 characters;
// - DataloaderFEATINPUT over 64 detection features of 512 values;
// - the video loader normalising one 224 x 224 x 3 picture, and handing out
//   a full clip (9.6 MB of values).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataloader_inputs.h"
#include "dataloaders/dataloader_video.h"
#include "engine/operator_class_registry.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

// Measures how fast loaders turn a frame's inputs into work records. Merge, text and feature input
// each have a struct that builds the input once, a case that passes it to RunLoader and a case
// that passes it to RunCopy, so both cases of a pair see identical records. The two video cases
// bypass the loader object: one calls its static normalising function, the other performs the clip
// copy directly. Input structs also own the storage their records come from, so they must stay
// alive while a loader runs.
constexpr int kObjects = 64;

// Looks the class up by its full registered name, such as "DataloaderMERGE".
std::shared_ptr<DataloaderBASE> MakeLoader(const char* name) {
  return CreateOperatorInstance<DataloaderBASE>(name, nullptr);
}

// Runs `loader` on `input` against a memcpy of what its records hold.
void RunLoader(benchmark::State& state, DataloaderBASE* loader, const qv_test::LoaderInput& input,
               size_t payload_bytes) {
  // One load outside the timing finds out how many records this input gives; the byte and item
  // counts below depend on it.
  const std::vector<item_in_t> sample = loader->Load(input.map());
  // sizeof covers only the structs. Texts or feature values stored outside them have to be passed
  // in as payload_bytes by the caller.
  const size_t bytes = sample.size() * sizeof(item_in_t) + payload_bytes;
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    std::vector<item_in_t> records = loader->Load(input.map());
    benchmark::DoNotOptimize(records.data());
  });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sample.size()));
}

// Copies the records `loader` makes of `input`, as many as it makes.
void RunCopy(benchmark::State& state, DataloaderBASE* loader, const qv_test::LoaderInput& input) {
  // Loaded once before the loop, so only copying and destroying the vector is timed, including
  // whatever data the records own.
  const std::vector<item_in_t> records = loader->Load(input.map());
  for (auto _ : state) {
    std::vector<item_in_t> copy = records;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(records.size()));
}

struct MergeInput {
  std::shared_ptr<qvvis_pic_v2_t> picture = qv_test::LoaderPicture(1920, 1080, 0);
  qv_test::LoaderInput input;
  // The four records share the key "od_out" and differ in the third argument, "detector0" to
  // "detector3". Together they carry 4 * 64 = 256 detections.
  MergeInput() {
    input.Put("frame", picture);
    for (int producer = 0; producer < 4; ++producer) {
      input.Put("od_out", qv_test::OdRecord(loader_test::Detections(kObjects)),
                "detector" + std::to_string(producer));
    }
  }
};

void BM_MergeLoad(benchmark::State& state) {
  MergeInput made;
  auto loader = MakeLoader("DataloaderMERGE");
  // The payload is 0, so only the record structs count as output.
  RunLoader(state, loader.get(), made.input, 0);
}
BENCHMARK(BM_MergeLoad);

void BM_MergeCopyRecords(benchmark::State& state) {
  MergeInput made;
  auto loader = MakeLoader("DataloaderMERGE");
  RunCopy(state, loader.get(), made.input);
}
BENCHMARK(BM_MergeCopyRecords);

struct TextInput {
  // Declared before input: members are destroyed in reverse order, so the input goes first and the
  // store behind its records last.
  std::shared_ptr<loader_test::RecordStore> store = loader_test::NewStore();
  qv_test::LoaderInput input;
  TextInput() {
    std::vector<std::vector<void*>> objects;
    for (int i = 0; i < kObjects; ++i) {
      // Sixteen copies of one letter, cycling through the alphabet: object 27 gets 'b'. The
      // parentheses matter, as braces would make a two-character string.
      const std::u32string text(16, static_cast<char32_t>(U'a' + i % 26));
      // Each object has a single label-text attribute, whose result holds the text and the four
      // corners of its box, clockwise from the top left.
      objects.push_back({loader_test::CustomAttribute(
          store.get(), QVPIPE_ATTR_LABEL_TEXT,
          loader_test::TextResult(store.get(), loader_test::WideBytes(text),
                                  {{1, 1}, {40, 1}, {40, 12}, {1, 12}}))});
    }
    input.Put("frame", qv_test::LoaderPicture(1920, 1080, 0))
        .Put("func_out", loader_test::FuncWithAttributes(store, objects));
  }
};

void BM_TextLoad(benchmark::State& state) {
  TextInput made;
  auto loader = MakeLoader("DataloaderTEXT");
  // 64 texts * 16 characters * 4 bytes = 4096 bytes of payload.
  RunLoader(state, loader.get(), made.input, kObjects * 16 * 4);
}
BENCHMARK(BM_TextLoad);

void BM_TextCopyRecords(benchmark::State& state) {
  TextInput made;
  auto loader = MakeLoader("DataloaderTEXT");
  RunCopy(state, loader.get(), made.input);
}
BENCHMARK(BM_TextCopyRecords);

struct FeatureInput {
  std::shared_ptr<loader_test::RecordStore> store = loader_test::NewStore();
  qv_test::LoaderInput input;
  FeatureInput() {
    std::vector<qvpipe_feat_map_t> entries;
    for (int i = 0; i < kObjects; ++i) {
      // One entry per detection, each with a single 1 x 1 x 512 tensor. The loop runs kObjects
      // times so that the entries match the kObjects detections they are joined with below.
      entries.push_back(loader_test::FeatureEntry(
          store.get(), {loader_test::Tensor(store.get(), 1, 1, 512,
                                            loader_test::Ramp(512, static_cast<float>(i)))}));
    }
    input.Put("od_out", loader_test::OdWithFeatures(store, loader_test::Detections(kObjects),
                                                    std::move(entries)));
  }
};

void BM_FeatInputLoad(benchmark::State& state) {
  FeatureInput made;
  auto loader = MakeLoader("DataloaderFEATINPUT");
  // 64 * 512 * 4 = 131072 bytes of feature values.
  RunLoader(state, loader.get(), made.input, kObjects * 512 * sizeof(float));
}
BENCHMARK(BM_FeatInputLoad);

void BM_FeatInputCopyRecords(benchmark::State& state) {
  FeatureInput made;
  auto loader = MakeLoader("DataloaderFEATINPUT");
  RunCopy(state, loader.get(), made.input);
}
BENCHMARK(BM_FeatInputCopyRecords);

void BM_VideoNormalisePicture(benchmark::State& state) {
  const size_t plane = static_cast<size_t>(DataloaderVIDEO::kSide) * DataloaderVIDEO::kSide;
  std::vector<uint8_t> bytes(3 * plane);
  // The cast keeps the low eight bits, so index 37 gives 259 - 256 = 3. Since 7 is odd, all 256
  // byte values appear before the pattern repeats.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::vector<float> values;
  // Reserved once for three planes; clear keeps the capacity, so the timed runs do not allocate
  // here.
  values.reserve(3 * plane);
  // Read one byte, write one float per value.
  qv_bench::RunAgainstMemcpy(state, bytes.size(), bytes.size() * sizeof(float),
                             bytes.size() * sizeof(float), [&] {
                               // AppendNormalised adds to the end, so without this the vector
                               // would grow by a whole picture per run.
                               values.clear();
                               for (int p = 0; p < 3; ++p) {
                                 // The bytes are laid out plane after plane, so plane p starts at
                                 // p * plane, and p is also passed on as the channel.
                                 DataloaderVIDEO::AppendNormalised(bytes.data() + p * plane, plane,
                                                                   p, &values);
                               }
                               benchmark::DoNotOptimize(values.data());
                             });
}
BENCHMARK(BM_VideoNormalisePicture);

// The hand-out copies the whole clip into the record.
void BM_VideoClipHandOut(benchmark::State& state) {
  const std::vector<float> clip(DataloaderVIDEO::kClipPictures * DataloaderVIDEO::kPictureValues,
                                0.5f);
  const size_t bytes = clip.size() * sizeof(float);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    std::vector<item_in_t> records;
    // A new record per run means the assignment allocates as well as copies, and the release at
    // the end of the run is timed too.
    records.emplace_back();
    records.back().raw_data = clip;
    benchmark::DoNotOptimize(records.back().raw_data.data());
  });
}
BENCHMARK(BM_VideoClipHandOut);

}  // namespace

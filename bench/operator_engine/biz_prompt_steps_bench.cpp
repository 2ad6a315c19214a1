// The prompt and type-map steps on their per-call loads, each beside a
// memcpy of the bytes it reads and writes (counter "x_memcpy"): tokenising
// 32 prompts of 40 words into 77 ids, the two attribute type maps over 256
// objects of 4 attributes, and cutting 1000 visual prompts into batches of 3.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_text_tokenizer.h"
#include "business_steps/biz_type_map_steps.h"
#include "business_steps/biz_visual_prompt_collect.h"
#include "containers/mem_oc.h"
#include "dataloaders/dataloader_visual_prompt.h"
#include "models/model_none.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

// Prepares a step and its load untimed, then hands a callable for one round to
// qv_bench::RunAgainstMemcpy with the byte counts to compare against. The tokenizer reads a
// vocabulary that is first written to disk. The two type maps change one allocated record in
// place, round after round, with tables chosen so that the values stay usable. The visual prompt
// run refills its list in each round instead.
const char* const kPromptWords[] = {"a",    "person", "running", "with", "red", "bag",
                                    "near", "the",    "door",    "of",   "car", "unaffable"};

// A model file path whose directory holds the vocabulary.
std::string WritePromptVocab() {
  const std::string dir = "/tmp";
  FILE* out = std::fopen((dir + "/qv_biz_prompt_bench_vocab.txt").c_str(), "wb");
  // A failed open is not reported here; the path is returned all the same, and the caller depends
  // on ReadParams to notice.
  if (out != nullptr) {
    // In the usual one-token-per-line layout the id is the line's position from 0: [PAD] is 0,
    // [UNK] is 1 and the first prompt word, "a", is 7.
    std::fputs("[PAD]\n[UNK]\n[CLS]\n[SEP]\nun\n##aff\n##able\n", out);
    for (const char* word : kPromptWords) std::fprintf(out, "%s\n", word);
    std::fclose(out);
  }
  // No file is written under this name; the path matters for its directory.
  return dir + "/qv_biz_prompt_bench_model.nnx";
}

void BM_TokenizerPreProcess32x40Words(benchmark::State& state) {
  auto model = std::make_shared<ModelNONE>();
  model->Load({WritePromptVocab()}, nullptr);
  BizTEXTTOKENIZER step;
  // Set the model before ReadParams: vocab_file is a bare name, and the directory to find it in
  // comes from the model's path.
  step.SetModel(model);
  rapidjson::Document params;
  params.Parse(R"({"max_token_nums": 77, "vocab_file": "qv_biz_prompt_bench_vocab.txt"})");
  if (step.ReadParams(params) != 0) {
    state.SkipWithError("no tokenizer");
    return;
  }
  constexpr size_t kPrompts = 32;
  std::vector<item_in_t> items(kPrompts);
  size_t text_bytes = 0;
  for (size_t p = 0; p < kPrompts; ++p) {
    for (size_t w = 0; w < 40; ++w) {
      // 5 shares no factor with 12, so each prompt passes through all twelve words, and 7 shifts
      // the start. Prompt 0 begins "a bag car with", prompt 1 begins with "the".
      items[p].note += kPromptWords[(p * 7 + w * 5) % 12];
      // Adds a full stop after every sixth word, 6 in 40 words, so there is punctuation to split
      // off as well.
      items[p].note += w % 6 == 5 ? ". " : " ";
    }
    text_bytes += items[p].note.size();
  }
  const size_t id_bytes = kPrompts * 77 * sizeof(float);
  qv_bench::RunAgainstMemcpy(state, text_bytes, id_bytes, text_bytes, [&] {
    // Drops the ids of the last round, so that each round fills empty buffers.
    for (item_in_t& item : items) item.raw_data.clear();
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  });
}
BENCHMARK(BM_TokenizerPreProcess32x40Words);

constexpr int32_t kMapObjects = 256;
constexpr int32_t kMapAttributes = 4;

void BM_TypeMapAiscOutputs256x4(benchmark::State& state) {
  OcRecordShape shape;
  shape.objects = kMapObjects;
  shape.attributes = kMapAttributes;
  // Must go back through FreeOcRecord with the same shape, so a return added before the end has to
  // free it too.
  auto* record = static_cast<qvpipe_output_oc_t*>(AllocOcRecord(shape));
  record->obj_num = kMapObjects;
  for (int32_t i = 0; i < kMapObjects; ++i) {
    for (int32_t a = 0; a < kMapAttributes; ++a) {
      // The shape sets no attr_kind, so this cast relies on the default being the 32-bit integer
      // kind; the string run below sets its kind explicitly.
      auto* attribute = static_cast<qvpipe_attr_sint32_t*>(record->meta_attr[i].attr_array[a]);
      attribute->label = a % 2 == 0 ? QVPIPE_ATTR_LABEL_BOLD_TYPE : QVPIPE_ATTR_LABEL_CLASS;
      attribute->value = (i + a) % 16;
    }
  }
  // Class k becomes k + 1 (15 becomes 0): every value stays in the table.
  BizTYPEMAPAISC step;
  rapidjson::Document params;
  params.Parse(R"({"coarse_type": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0]})");
  step.ReadParams(params);
  std::vector<void*> outputs = {record};
  const size_t bytes =
      kMapObjects * (sizeof(qvpipe_oc_object_t) + kMapAttributes * sizeof(qvpipe_attr_sint32_t));
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    // Nothing is restored between rounds: under the table 14 becomes 15, then 0, then 1, so the
    // values keep circling through the 16 classes.
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(record->meta_attr);
  });
  FreeOcRecord(record, shape);
}
BENCHMARK(BM_TypeMapAiscOutputs256x4);

void BM_TypeMapAttrStringOutputs256x4(benchmark::State& state) {
  constexpr int32_t kText = 16;
  OcRecordShape shape;
  shape.objects = kMapObjects;
  shape.attr_kind = QVPIPE_ATTR_TYPE_STRING;
  shape.attributes = kMapAttributes;
  shape.text_bytes = kText;
  shape.text_length = kText;
  shape.initial_length = kText;
  auto* record = static_cast<qvpipe_output_oc_t*>(AllocOcRecord(shape));
  record->obj_num = kMapObjects;
  for (int32_t i = 0; i < kMapObjects; ++i) {
    auto* first = static_cast<qvpipe_attr_string_t*>(record->meta_attr[i].attr_array[0]);
    // Bytes run from 1 to 200, so no zero ends the text early.
    for (int32_t k = 0; k < kText; ++k) first->text[k] = static_cast<char>(1 + (i + k) % 200);
  }
  // Byte k becomes k + 1: the bytes stay inside the table for many calls.
  BizTYPEMAPATTRSTRING step;
  step.attr_label = 62;
  // Starting at 1 puts k + 1 at index k: index 0 holds 1 and index 65 holds 66.
  for (int k = 1; k <= 255; ++k) step.attr_value += static_cast<char>(k);
  std::vector<void*> outputs = {record};
  // Counts one attribute and its text per object, since only the first attribute is filled.
  const size_t bytes =
      kMapObjects * (sizeof(qvpipe_oc_object_t) + sizeof(qvpipe_attr_string_t) + kText);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    step.PostProcessWithQvpipe(outputs);
    benchmark::DoNotOptimize(record->meta_attr);
  });
  FreeOcRecord(record, shape);
}
BENCHMARK(BM_TypeMapAttrStringOutputs256x4);

void BM_VisualPromptCollect1000By3(benchmark::State& state) {
  constexpr size_t kPromptCount = 1000;
  std::vector<int32_t> prompts(kPromptCount);
  std::vector<void*> entries;
  // Stores addresses of elements of prompts, so that vector must not grow afterwards.
  for (int32_t& prompt : prompts) entries.push_back(&prompt);
  auto data = std::make_shared<VisualPromptData>();
  std::vector<item_in_t> items(1);
  items[0].custom_data = data;
  BizVISUALPROMPTCOLLECT step;
  step.num_batch_collect = 3;
  const size_t bytes = kPromptCount * sizeof(void*);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    // Cuts the list back to the first record, which must still point to data: the refill below
    // reaches the step through it.
    items.resize(1);
    data->obj_info = entries;
    step.PreProcess(items);
    benchmark::DoNotOptimize(items.data());
  });
  // Read after the last round, so it shows the list as the step left it. 1000 prompts in threes
  // make 334 batches, the last with one prompt.
  state.counters["records"] = static_cast<double>(items.size());
}
BENCHMARK(BM_VisualPromptCollect1000By3);

}  // namespace

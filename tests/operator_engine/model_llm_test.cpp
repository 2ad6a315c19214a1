/*
 * Runs the two language-model runners, ModelKITE and ModelVLM, against a table of function
 * pointers instead of a real library. Some tests leave the placeholder table in place to see the
 * failures; the others install FakeRuza, which plays back scripted answers and records what it was
 * called with. A test loads a runner, queues prompts or a chat history as tasks, calls Run and
 * then compares the results, the recorded handles and the log lines. The fake is reached through
 * one static pointer, so only one can be active at a time and it must outlive the runner that uses
 * it.
 */
#include "models/model_llm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "models/ruza_interface.h"
#include "ox_test_fixture.h"

namespace model_llm_test {

using ox_test::LogLine;

// A scripted language-model interface: handles are addresses of its own
// slots, answers come from the script, calls are recorded.
struct FakeRuza {
  char model_slot = 0;
  char param_slot = 0;
  // Task handles are the addresses of these slots in allocation order, so a test can tell which
  // task a call was made on. The last one, slot 31, serves as the output handle of each run.
  char task_slots[32] = {};
  int tasks_allocated = 0;
  bool load_fails = false;
  std::vector<std::string> loaded;
  std::vector<int> device_ids;
  std::vector<std::pair<int, std::string>> adapters;
  std::vector<int> adapter_ids;
  int encode_count = 3;  // token count the encoder reports
  std::vector<int> encode_limits;
  std::vector<std::pair<void*, std::vector<int>>> prompts;  // task, ids
  int prompt_status = 0;
  std::vector<std::pair<void*, std::string>> histories;  // task, content
  // Zero-based index, counted over all history calls since the fake was made, of the call that
  // returns 7. The index -1 matches no call.
  int history_fail_at = -1;
  std::vector<void*> max_token_tasks;
  std::vector<void*> runs;
  std::vector<const char*> answers;  // per run; past the end: null
  std::vector<int> run_status;       // per run; past the end: 0
  int outputs_released = 0;
  std::vector<ruzaRUZ_MultiModal_ChatHistory> multimodal;

  // The table holds plain function pointers, so its lambdas can't capture anything and find the
  // script through this pointer instead. It is valid only while a ScopedFakeRuza exists.
  static FakeRuza* self;
};
FakeRuza* FakeRuza::self = nullptr;

// Starts from the placeholder table, so an entry not replaced below still points to a callable
// function.
RuzaCalls FakeCalls() {
  RuzaCalls c = RuzaPlaceholderCalls();
  c.Init = [] {};
  c.DeInit = [] {};
  c.Parameter_Allocate = []() -> void* { return &FakeRuza::self->param_slot; };
  c.Parameter_Deallocate = [](void*) {};
  c.Parameter_SetDeviceId = [](void*, int id) { FakeRuza::self->device_ids.push_back(id); };
  c.Parameter_SetLoadFromFileSync = [](void*, int) {};
  c.Parameter_SetVisionMaxPatchCnt = [](void*, int) {};
  c.Parameter_SetDecoderMaxTokenCnt = [](void*, int) {};
  c.TaskInput_Allocate = []() -> void* {
    auto* f = FakeRuza::self;
    return &f->task_slots[f->tasks_allocated++];
  };
  c.TaskInput_Deallocate = [](void*) {};
  c.TaskInput_SetProbabilityType = [](void*, int) { return 0; };
  c.TaskInput_SetVerboseDataFlag = [](void*, int) { return 0; };
  c.LoadFromFile = [](const char* path, void*) -> void* {
    auto* f = FakeRuza::self;
    f->loaded.emplace_back(path);
    return f->load_fails ? nullptr : &f->model_slot;
  };
  c.Unload = [](void*) {};
  c.Parameter_SetLowRankAdapter = [](void*, int id, const char* path) {
    FakeRuza::self->adapters.emplace_back(id, path);
  };
  c.TaskInput_SetLowRankAdapterId = [](void*, int id) {
    FakeRuza::self->adapter_ids.push_back(id);
    return 0;
  };
  c.Tokenizer_Encode = [](void*, const char*, int, int* tokens, int limit, int* count, int,
                          int) {
    auto* f = FakeRuza::self;
    f->encode_limits.push_back(limit);
    // Writes from index 1 and leaves index 0 to the caller, which puts the leading id there. With
    // a count of 3 it writes 101 and 102, and the limit keeps the loop inside the caller's buffer.
    for (int i = 1; i < std::min(f->encode_count, limit); ++i) tokens[i] = 100 + i;
    *count = f->encode_count;
    return 0;
  };
  c.Tokenizer_Decode = [](void*, const int*, int, char* text, int, int* length, int) {
    std::strcpy(text, "decoded");
    *length = 7;
    return 0;
  };
  c.TaskInput_SetPromptTokens = [](void* task, int* tokens, int length) {
    auto* f = FakeRuza::self;
    // Copies the ids during the call, because the runner's buffer need not outlive it.
    f->prompts.emplace_back(task, std::vector<int>(tokens, tokens + length));
    return f->prompt_status;
  };
  c.TaskInput_SetChatHistory = [](void* task, ruzaRUZ_ChatHistory history[], int length) {
    auto* f = FakeRuza::self;
    // Each task is expected to get exactly one history entry; passing the whole list at once would
    // make the call fail.
    if (length != 1) return -100;
    f->histories.emplace_back(task, history[0].content);
    // The entry has just been added, so size minus one is the index of this call. The call is
    // recorded even when it is told to fail.
    return static_cast<int>(f->histories.size()) - 1 == f->history_fail_at ? 7 : 0;
  };
  c.TaskInput_SetMultiModal_ChatHistory = [](void*, ruzaRUZ_MultiModal_ChatHistory history[],
                                             int length) {
    FakeRuza::self->multimodal.assign(history, history + length);
    return 0;
  };
  c.TaskInput_SetMaxOutputTokens = [](void* task, int max_tokens) {
    FakeRuza::self->max_token_tasks.push_back(task);
    // Accepts just the limit of 32; another value gets an error status.
    return max_tokens == 32 ? 0 : -5;
  };
  c.Run = [](void*, void* task, void** out) {
    auto* f = FakeRuza::self;
    // Taken before the run is recorded, so the first run reads run_status[0].
    const size_t i = f->runs.size();
    f->runs.push_back(task);
    *out = &f->task_slots[31];
    return i < f->run_status.size() ? f->run_status[i] : 0;
  };
  c.TaskOutput_GetResultText = [](void*) -> const char* {
    auto* f = FakeRuza::self;
    // The text is asked for after Run has recorded itself, hence the minus one. With no run
    // recorded the subtraction wraps to a huge index, and the bounds check then gives null.
    const size_t i = f->runs.size() - 1;
    return i < f->answers.size() ? f->answers[i] : nullptr;
  };
  c.TaskOutput_Deallocate = [](void*) { ++FakeRuza::self->outputs_released; };
  return c;
}

// Installs the fake for the test's scope.
class ScopedFakeRuza {
 public:
  // The static pointer is set before the table is installed, so no entry can be called through the
  // table while it is still null.
  ScopedFakeRuza() : calls_(FakeCalls()) {
    FakeRuza::self = &fake;
    previous_ = InstallRuzaCalls(&calls_);
  }
  // Undoes the steps in reverse: the old table comes back first, then the pointer is cleared.
  // Tests declare this object before the runner, so the runner is destroyed first and its release
  // calls still reach the fake.
  ~ScopedFakeRuza() {
    InstallRuzaCalls(previous_);
    FakeRuza::self = nullptr;
  }
  FakeRuza fake;

 private:
  // A member and not a temporary, because the installed table is used by address until the
  // destructor puts the previous one back.
  RuzaCalls calls_;
  const RuzaCalls* previous_ = nullptr;
};

class ModelLLMTest : public ox_test::OxLogTest {
 protected:
  // The lines other than the placeholders' own.
  std::vector<LogLine> RunnerLines() {
    // Placeholder lines are recognised by their closing words. The call drains the log as
    // TakeLines does, so the dropped lines can't be read afterwards.
    std::vector<LogLine> kept;
    for (auto& line : TakeLines())
      if (line.second.find(" is not implemented!\n") == std::string::npos) kept.push_back(line);
    return kept;
  }
};

TEST_F(ModelLLMTest, LoadFailuresWithThePlaceholders) {
  ModelKITE kite;
  ModelVLM vlm;
  TakeLines();
  EXPECT_EQ(kite.Load({}, nullptr), -1);
  EXPECT_EQ(vlm.Load({}, nullptr), -1);
  EXPECT_EQ(RunnerLines(), (std::vector<LogLine>{{"Fatal", "model path is empty"},
                                                 {"Fatal", "model path is empty"}}));

  // The first path is the one ModelKITE tries to load; the second does not appear in the messages.
  // Without a configuration the device is 0.
  EXPECT_EQ(kite.Load({"dir/m.kllm", "other"}, nullptr), -1);
  EXPECT_EQ(RunnerLines(), (std::vector<LogLine>{{"Debug", "USING DEVICE_ID [0]\n"},
                                                 {"Fatal", "load kite model failed: dir/m.kllm\n "}}));
  EXPECT_EQ(kite.GetBatchSize(), 0);

  // Neither path counts as a base model here: one is an adapter by its _lora name and the other
  // lacks the .kllm ending. Nothing is loaded, no error is logged, and Load still returns 0 with a
  // batch size of 1.
  EXPECT_EQ(vlm.Load({"a/x_lora.kllm", "m.bin"}, nullptr), 0);
  EXPECT_EQ(vlm.GetBatchSize(), 1);
  EXPECT_EQ(RunnerLines(), std::vector<LogLine>{});
  ModelVLM vlm2;
  // The ending is matched by case, so m.KLLM is passed over as well. Were it taken for a model,
  // the load would fail under the placeholders, as it does for dir\m.kllm in the next case.
  EXPECT_EQ(vlm2.Load({"a/notes.txt", "m.KLLM"}, nullptr), 0);
  ModelVLM vlm3;
  EXPECT_EQ(vlm3.Load({"x_lora.kllm", "dir\\m.kllm"}, nullptr), -1);
  EXPECT_EQ(RunnerLines(),
            (std::vector<LogLine>{{"Fatal", "load kite model failed: dir\\m.kllm\n "}}));
  EXPECT_TRUE(kite.GetModelFiles().empty());
}

TEST_F(ModelLLMTest, KitePromptsWithThePlaceholders) {
  ModelKITE kite;
  // Command 1 accepts a null payload, and a run with nothing queued succeeds with no results.
  EXPECT_EQ(kite.Control(1, nullptr), 0);
  EXPECT_EQ(kite.Run(), 0);
  EXPECT_TRUE(kite.GetResultStrings().empty());
  TakeLines();

  TokenizeRequest request;
  request.text = "long";
  request.token_count = 513;  // the placeholder encoder leaves it
  // The limit is inclusive: 513 tokens are refused with -2 before a task is made, while 512 pass
  // the check below and fail only at the next step, with -1. Neither attempt adds to the task
  // count.
  EXPECT_EQ(kite.Control(2, &request), -2);
  EXPECT_EQ(RunnerLines(),
            (std::vector<LogLine>{{"Error", "token_size is too large, max is 512, now [513]\n"},
                                  {"Error", "INPUT_STR:[long]\n"}}));
  EXPECT_EQ(kite.GetTaskCount(), 0);
  request.token_count = 512;
  EXPECT_EQ(kite.Control(2, &request), -1) << "the placeholder slot refuses the tokens";
  EXPECT_EQ(kite.GetTaskCount(), 0);
  // A command the runner does not handle returns 0 and is not an error.
  EXPECT_EQ(kite.Control(7, &request), 0);

  ModelOutput output = kite.GetOutput("x");
  EXPECT_EQ(output.matrix, nullptr);
  EXPECT_EQ(output.type, 0);
  EXPECT_EQ(kite.GetParamText(), "");
}

TEST_F(ModelLLMTest, KiteRefusedHistoryFillsNoSlot) {
  ScopedFakeRuza scoped;
  ModelKITE kite;
  ASSERT_EQ(kite.Load({"m.kllm"}, nullptr), 0);
  // One entry more than the 16 allowed. The size is checked before a slot is filled, so the run
  // afterwards has nothing to do and the fake sees neither a history nor a run.
  std::vector<ruzaRUZ_ChatHistory> history(17, ruzaRUZ_ChatHistory{"user", "c", 1});
  TakeLines();
  EXPECT_EQ(kite.SetChatHistory(history), -1);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Info", "ModelKite historyes size [17]\n"},
                                  {"Error", "chat_histories size is too large, max size is [17/16]"}}));
  EXPECT_EQ(kite.Run(), 0);
  EXPECT_TRUE(scoped.fake.runs.empty());
  EXPECT_TRUE(scoped.fake.histories.empty());
}

TEST_F(ModelLLMTest, KiteHistoryGivesOneEntryPerSlot) {
  ScopedFakeRuza scoped;
  ModelKITE kite;
  ASSERT_EQ(kite.Load({"m.kllm"}, nullptr), 0);
  std::vector<ruzaRUZ_ChatHistory> history{{"user", "first", 5}, {"user", "second", 6}};
  EXPECT_EQ(kite.SetChatHistory(history), 0);
  ASSERT_EQ(scoped.fake.histories.size(), 2u);
  // The entries are spread over tasks in order, one each, and the answers come back in the same
  // order.
  EXPECT_EQ(scoped.fake.histories[0],
            std::make_pair(static_cast<void*>(&scoped.fake.task_slots[0]), std::string("first")));
  EXPECT_EQ(scoped.fake.histories[1],
            std::make_pair(static_cast<void*>(&scoped.fake.task_slots[1]), std::string("second")));
  scoped.fake.answers = {"A", "B"};
  EXPECT_EQ(kite.Run(), 0);
  EXPECT_EQ(kite.GetResultStrings(), (std::vector<std::string>{"A", "B"}));

  // Two history calls have already succeeded as numbers 0 and 1. The next SetChatHistory makes
  // calls 2 and 3, so index 3 hits its second entry, and the message names task_id 1.
  scoped.fake.history_fail_at = 3;
  TakeLines();
  EXPECT_EQ(kite.SetChatHistory(history), -1);
  EXPECT_EQ(RunnerLines(),
            (std::vector<LogLine>{
                {"Info", "ModelKite historyes size [2]\n"},
                {"Error", "ruzaRUZ_TaskInput_SetChatHistory failed, ret [7] in task_id[1]\n"}}));
}

TEST_F(ModelLLMTest, KitePromptsRunInOrder) {
  ScopedFakeRuza scoped;
  FakeRuza& fake = scoped.fake;
  ModelKITE kite;
  ASSERT_EQ(kite.Load({"m.kllm"}, nullptr), 0);
  EXPECT_EQ(kite.GetBatchSize(), 1);
  EXPECT_EQ(fake.loaded, std::vector<std::string>{"m.kllm"});
  TokenizeRequest request;
  request.text = "hello";
  // The same request is used three times; each command 2 queues it again as a new task and sets
  // its token_count to the encoder's 3.
  for (int i = 0; i < 3; ++i) {
    TakeLines();
    EXPECT_EQ(kite.Control(2, &request), 0);
    EXPECT_EQ(request.token_count, 3);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Debug", "INPUT_STR decoded :[decoded]\n"}}));
  }
  EXPECT_EQ(kite.GetTaskCount(), 3);
  EXPECT_EQ(fake.encode_limits, (std::vector<int>{512, 512, 512}));
  ASSERT_EQ(fake.prompts.size(), 3u);
  EXPECT_EQ(fake.prompts[2].first, &fake.task_slots[2]);
  // The leading 1 is the runner's own; 101 and 102 are what the fake encoder wrote behind it.
  EXPECT_EQ(fake.prompts[2].second, (std::vector<int>{1, 101, 102}));

  // A missing answer counts as empty; the last run's status is returned.
  fake.answers = {"one", nullptr, "three"};
  // A failed run does not stop the later ones: statuses 4, 0 and 9 still give three results, and
  // Run returns 9 because that is the last. Had the last been 0, the earlier 4 would show only in
  // the log.
  fake.run_status = {4, 0, 9};
  TakeLines();
  EXPECT_EQ(kite.Run(), 9);
  EXPECT_EQ(kite.GetResultStrings(), (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(fake.runs, (std::vector<void*>{&fake.task_slots[0], &fake.task_slots[1],
                                           &fake.task_slots[2]}));
  EXPECT_EQ(fake.max_token_tasks.size(), 3u);
  // The output is released after each run, the failed ones included.
  EXPECT_EQ(fake.outputs_released, 3);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Fatal", "ruzaRUZ_Run failed, ret [4]\n"},
                                               {"Debug", "Kite LM rspons: one \t len=3 \n"},
                                               {"Debug", "Kite LM rspons:  \t len=0 \n"},
                                               {"Fatal", "ruzaRUZ_Run failed, ret [9]\n"},
                                               {"Debug", "Kite LM rspons: three \t len=5 \n"}}));

  // A refused prompt adds no slot; the status comes back as it is.
  fake.prompt_status = 6;
  EXPECT_EQ(kite.Control(2, &request), 6);
  EXPECT_EQ(kite.GetTaskCount(), 3);
  // Lets prompts through again; the three tasks queued earlier are still in place.
  fake.prompt_status = 0;

  // After command 1 the queue is empty, so the next run does nothing and the old three answers are
  // gone.
  EXPECT_EQ(kite.Control(1, nullptr), 0);
  EXPECT_EQ(kite.Run(), 0);
  EXPECT_TRUE(kite.GetResultStrings().empty());
}

TEST_F(ModelLLMTest, KiteRefusesASeventeenthPrompt) {
  ScopedFakeRuza scoped;
  ModelKITE kite;
  ASSERT_EQ(kite.Load({"m.kllm"}, nullptr), 0);
  TokenizeRequest request;
  request.text = "p";
  // Sixteen prompts fill the queue, the same bound as for a chat history.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(kite.Control(2, &request), 0) << i;
  // The refusal comes before the tokens reach the fake, which is why it has recorded 16 prompts
  // and not 17. The queued ones stay usable, and the run below works through all 16.
  EXPECT_EQ(kite.Control(2, &request), -1);
  EXPECT_EQ(kite.GetTaskCount(), 16);
  EXPECT_EQ(scoped.fake.prompts.size(), 16u);
  EXPECT_EQ(kite.Control(2, nullptr), -1);
  EXPECT_EQ(kite.Run(), 0);
  EXPECT_EQ(scoped.fake.runs.size(), 16u);
}

TEST_F(ModelLLMTest, VlmRegistersAdaptersByPositionAndRuns) {
  ScopedFakeRuza scoped;
  FakeRuza& fake = scoped.fake;
  ModelVLM vlm;
  qvop_nnx_platform_config_t config;
  std::memset(&config, 0, sizeof(config));
  config.ipu_id = 3;
  // Only the .kllm paths matter: one is loaded as the model and the _lora one is registered as an
  // adapter. The adapter is third in the list and gets id 3, so readme.txt takes up a place
  // although it is skipped. The device id is also 3, but that comes from ipu_id.
  EXPECT_EQ(vlm.Load({"d/m.kllm", "readme.txt", "d/a_lora.kllm"}, &config), 0);
  EXPECT_EQ(fake.loaded, std::vector<std::string>{"d/m.kllm"});
  EXPECT_EQ(fake.adapters, (std::vector<std::pair<int, std::string>>{{3, "d/a_lora.kllm"}}));
  EXPECT_EQ(fake.adapter_ids, std::vector<int>{3});
  EXPECT_EQ(fake.device_ids, std::vector<int>{3});
  EXPECT_EQ(vlm.GetBatchSize(), 1);

  int contents = 0;
  EXPECT_EQ(vlm.SetMultiModalChatHistory(
                1, ruzaRUZ_MultiModal_ChatHistory{"user", &contents, 2, 0}),
            0);
  ASSERT_EQ(fake.multimodal.size(), 1u);
  // The contents pointer is handed on as it is; the comparison is by address, and the fake does
  // not read through it.
  EXPECT_EQ(fake.multimodal[0].contents, &contents);
  EXPECT_EQ(fake.multimodal[0].content_count, 2);

  fake.answers = {"a cat"};
  TakeLines();
  EXPECT_EQ(vlm.Run(), 0);
  EXPECT_EQ(vlm.GetResultStrings(), std::vector<std::string>{"a cat"});
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Debug", "Kite LM rspons: a cat\n"}}));
  // Statuses are counted over all runs, so the second entry applies to this second run. No second
  // answer is scripted, and the null text becomes one empty result that replaces the earlier one.
  fake.run_status = {0, -3};
  EXPECT_EQ(vlm.Run(), -3);
  EXPECT_EQ(vlm.GetResultStrings(), std::vector<std::string>{""});
  EXPECT_EQ(fake.outputs_released, 2);
}

}  // namespace model_llm_test

/*
 * Runs each interface function with made-up handles and checks that it only fails: a fixed result,
 * one error log line and untouched caller buffers. A table pairs the prototype text with the
 * expected result and a closure making the call, and the first test walks that table at three log
 * levels. The closures turn results into strings so that functions returning nothing, an int or a
 * pointer share one comparison. The second test swaps the process-wide call table for one with a
 * fake entry and then puts the placeholders back, which must happen while the fake still exists.
 */
#include "models/ruza_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ox_test_fixture.h"

namespace ruza_interface_test {

using ox_test::LogLine;

// Buffers the calls get, filled with marks that must survive.
struct Buffers {
  int tokens[4] = {7, 7, 7, 7};
  int count = 55;
  char text[8] = "keepme";
  int text_length = 66;
  // The address is only compared, never followed. Being non-null, it also exposes a call that
  // stores null through the output pointer.
  void* output = reinterpret_cast<void*>(0x1234);
  ruzaRUZ_ChatHistory history[1] = {{"r", "c", 1}};
  ruzaRUZ_MultiModal_ChatHistory multi[1] = {{"r", nullptr, 0, 0}};
};

// What a call returned: "null", a number, or "nothing".
using Call = std::function<std::string(Buffers&)>;

std::string Num(int value) { return std::to_string(value); }
// Any non-null address becomes the same word, so the comparison with a row's result does not
// depend on where something was allocated.
std::string Ptr(const void* value) { return value == nullptr ? "null" : "pointer"; }

struct Row {
  // More than a label: this text is the start of the expected log line, so its spacing, parameter
  // names and even "()" against "(void)" must match what the function logs.
  const char* prototype;
  const char* result;
  // The buffers come in by reference, so a write made during the call is still visible to the
  // checks after it.
  Call call;
};

// Non-null but pointing at no object. A function that followed it would most likely crash, so
// passing it also shows that the handles are not read.
void* const kH = reinterpret_cast<void*>(0x10);

// The list is built on the first call and then shared, so the size check and the loops see the
// same rows.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"void ruzaRUZ_Init()", "nothing", [](Buffers&) { ruzaRUZ_Init(); return std::string("nothing"); }},
      {"void ruzaRUZ_DeInit()", "nothing", [](Buffers&) { ruzaRUZ_DeInit(); return std::string("nothing"); }},
      {"void *ruzaRUZ_LoadFromFile(const char *file_name, void *param)", "null",
       [](Buffers&) { return Ptr(ruzaRUZ_LoadFromFile("m.kllm", kH)); }},
      {"void ruzaRUZ_Unload(void *handle)", "nothing",
       [](Buffers&) { ruzaRUZ_Unload(kH); return std::string("nothing"); }},
      {"int ruzaRUZ_Run(void *handle, void *task_in, void **task_out)", "-1",
       [](Buffers& b) { return Num(ruzaRUZ_Run(kH, kH, &b.output)); }},
      {"void *ruzaRUZ_TaskInput_Allocate()", "null",
       [](Buffers&) { return Ptr(ruzaRUZ_TaskInput_Allocate()); }},
      {"void ruzaRUZ_TaskInput_Deallocate(void *task_in)", "nothing",
       [](Buffers&) { ruzaRUZ_TaskInput_Deallocate(kH); return std::string("nothing"); }},
      {"int ruzaRUZ_TaskInput_SetPromptTokens(void *task_in, int *tokens, int length)", "-1",
       [](Buffers& b) { return Num(ruzaRUZ_TaskInput_SetPromptTokens(kH, b.tokens, 4)); }},
      {"int ruzaRUZ_TaskInput_SetChatHistory(void *task_in, ruzaRUZ_ChatHistory history[], int length)",
       "-1", [](Buffers& b) { return Num(ruzaRUZ_TaskInput_SetChatHistory(kH, b.history, 1)); }},
      {"int ruzaRUZ_TaskInput_SetMultiModal_ChatHistory(void *task_in, "
       "ruzaRUZ_MultiModal_ChatHistory history[], int length)",
       "-1", [](Buffers& b) { return Num(ruzaRUZ_TaskInput_SetMultiModal_ChatHistory(kH, b.multi, 1)); }},
      {"int ruzaRUZ_TaskInput_SetMaxOutputTokens(void *task_in, int max_tokens)", "-1",
       [](Buffers&) { return Num(ruzaRUZ_TaskInput_SetMaxOutputTokens(kH, 32)); }},
      {"int ruzaRUZ_TaskInput_SetProbabilityType(void *task_in, int type)", "-1",
       [](Buffers&) { return Num(ruzaRUZ_TaskInput_SetProbabilityType(kH, 2)); }},
      {"int ruzaRUZ_TaskInput_SetVerboseDataFlag(void *task_in, int flag)", "-1",
       [](Buffers&) { return Num(ruzaRUZ_TaskInput_SetVerboseDataFlag(kH, 0)); }},
      {"void ruzaRUZ_TaskOutput_Deallocate(void *task_out)", "nothing",
       [](Buffers&) { ruzaRUZ_TaskOutput_Deallocate(kH); return std::string("nothing"); }},
      {"const char *ruzaRUZ_TaskOutput_GetResultText(void *task_out)", "null",
       [](Buffers&) { return Ptr(ruzaRUZ_TaskOutput_GetResultText(kH)); }},
      {"void *ruzaRUZ_Parameter_Allocate(void)", "null",
       [](Buffers&) { return Ptr(ruzaRUZ_Parameter_Allocate()); }},
      {"void ruzaRUZ_Parameter_Deallocate(void *param)", "nothing",
       [](Buffers&) { ruzaRUZ_Parameter_Deallocate(kH); return std::string("nothing"); }},
      {"void ruzaRUZ_Parameter_SetTokenizerOnly(void *param, int value)", "nothing",
       [](Buffers&) { ruzaRUZ_Parameter_SetTokenizerOnly(kH, 1); return std::string("nothing"); }},
      {"void ruzaRUZ_Parameter_SetLoadFromFileSync(void *param, int mode)", "nothing",
       [](Buffers&) { ruzaRUZ_Parameter_SetLoadFromFileSync(kH, 1); return std::string("nothing"); }},
      {"void ruzaRUZ_Parameter_SetVisionMaxPatchCnt(void *param, int max_cnt)", "nothing",
       [](Buffers&) { ruzaRUZ_Parameter_SetVisionMaxPatchCnt(kH, 48000); return std::string("nothing"); }},
      {"void ruzaRUZ_Parameter_SetDecoderMaxTokenCnt(void *param, int max_cnt)", "nothing",
       [](Buffers&) { ruzaRUZ_Parameter_SetDecoderMaxTokenCnt(kH, 12000); return std::string("nothing"); }},
      {"void ruzaRUZ_Parameter_SetDeviceId(void *param, int device_id)", "nothing",
       [](Buffers&) { ruzaRUZ_Parameter_SetDeviceId(kH, 3); return std::string("nothing"); }},
      {"int ruzaRUZ_Tokenizer_Encode(void *handle, const char *text, int text_length, int *tokens, "
       "int max_token_length, int *real_token_length, int add_special_token, int parse_special)",
       "-1", [](Buffers& b) { return Num(ruzaRUZ_Tokenizer_Encode(kH, "hi", 2, b.tokens, 4, &b.count, 0, 1)); }},
      {"int ruzaRUZ_Tokenizer_Decode(void *handle, const int *tokens, int token_length, char *text, "
       "int max_text_length, int *real_text_length, int skip_special_tokens)",
       "-1", [](Buffers& b) { return Num(ruzaRUZ_Tokenizer_Decode(kH, b.tokens, 4, b.text, 8, &b.text_length, 0)); }},
      {"void ruzaRUZ_Parameter_SetLowRankAdapter(void *param, int lora_id, const char *file_name)",
       "nothing",
       [](Buffers&) { ruzaRUZ_Parameter_SetLowRankAdapter(kH, 3, "a_lora.kllm"); return std::string("nothing"); }},
      {"int ruzaRUZ_TaskInput_SetLowRankAdapterId(void *task_in, int lora_id)", "-1",
       [](Buffers&) { return Num(ruzaRUZ_TaskInput_SetLowRankAdapterId(kH, 3)); }},
  };
  return rows;
}

using RuzaInterfaceTest = ox_test::OxLogTest;

// 26 rows at three levels give 78 calls. The results must be the same at every level; only the log
// output may differ.
TEST_F(RuzaInterfaceTest, EveryPlaceholderFailsAndSaysSo) {
  // Stops the test if a row was dropped, since a shorter table would otherwise pass with fewer
  // functions checked. A new function needs its row and a new count here.
  ASSERT_EQ(Rows().size(), 26u);
  for (int level : {ALG_LOG_ERROR, 1, 0}) {
    SetLevel(level);
    for (const auto& row : Rows()) {
      // Fresh marks for each call, so a write is reported under the row that made it and cannot
      // spoil the next one.
      Buffers b;
      EXPECT_EQ(row.call(b), row.result) << row.prototype;
      // The message is expected at ALG_LOG_ERROR alone; at levels 1 and 0 the list must be empty.
      // For the first row the line is "void ruzaRUZ_Init() is not implemented!\n".
      const std::vector<LogLine> expected =
          level == ALG_LOG_ERROR
              ? std::vector<LogLine>{{"Error", std::string(row.prototype) + " is not implemented!\n"}}
              : std::vector<LogLine>{};
      // Whole lists are compared, so a second line fails as much as a missing one. This relies on
      // each take leaving nothing behind for the next row.
      EXPECT_EQ(TakeLines(), expected) << row.prototype << " at level " << level;
      // Nothing written through the caller's pointers.
      EXPECT_EQ(std::vector<int>(b.tokens, b.tokens + 4), (std::vector<int>{7, 7, 7, 7}));
      EXPECT_EQ(b.count, 55) << row.prototype;
      EXPECT_STREQ(b.text, "keepme") << row.prototype;
      EXPECT_EQ(b.text_length, 66) << row.prototype;
      EXPECT_EQ(b.output, reinterpret_cast<void*>(0x1234)) << row.prototype;
    }
  }
}

// Writes kH and returns 5, where the placeholder returns -1 and leaves the output alone, so the
// caller can tell which of the two ran.
int FakeRun(void*, void*, void** out) {
  *out = kH;
  return 5;
}

TEST_F(RuzaInterfaceTest, InstalledCallsReplacePlaceholdersForTheirScope) {
  EXPECT_EQ(Ruza().Run, &ruzaRUZ_Run);
  // Starting from a copy of the placeholders keeps the entries other than Run filled; only Run is
  // replaced.
  RuzaCalls fake = RuzaPlaceholderCalls();
  fake.Run = FakeRun;
  // Installing hands back the table that was in force, here the placeholders, compared by address
  // below.
  const RuzaCalls* previous = InstallRuzaCalls(&fake);
  EXPECT_EQ(previous, &RuzaPlaceholderCalls());
  void* out = nullptr;
  EXPECT_EQ(Ruza().Run(nullptr, nullptr, &out), 5);
  EXPECT_EQ(out, kH);
  // Null brings the placeholders back. It has to come before the end of the test, because the
  // installed table is a local variable and would leave a dangling pointer behind.
  EXPECT_EQ(InstallRuzaCalls(nullptr), &fake);
  EXPECT_EQ(&Ruza(), &RuzaPlaceholderCalls());
}

}  // namespace ruza_interface_test

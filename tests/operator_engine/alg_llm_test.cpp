/*
 * Runs three language-model operators against a scripted fake runner and checks what they send to
 * it, what they store in the results and which log lines they leave. The base fixture starts the
 * SDK and creates the runner; each derived fixture shares that runner with its operator through
 * SetModel. A test scripts the runner's fields, calls Forward or a single stage, then reads the
 * recorded calls. Log comparisons mostly cover the exact list and order, so an added or moved
 * message in an operator breaks them. The last test creates the operators by name through the
 * registry.
 */
#include "algorithms/alg_llm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "text_model_outputs.h"

namespace alg_llm_test {

using ox_test::LogLine;
using Lines = std::vector<LogLine>;
using text_test::FloatTensor;
using Calls = std::vector<engine_test::FakeModelRunner::ControlCall>;

// Leaves custom_data unset, so the operators that take their text from there treat this as an item
// without text.
item_in_t NoteItem(const std::string& note) {
  item_in_t item;
  item.note = note;
  return item;
}

// The text travels as a shared pointer to std::string in custom_data, and note is left alone.
item_in_t TextItem(const std::string& text) {
  item_in_t item;
  item.custom_data = std::make_shared<std::string>(text);
  return item;
}

// Compares command number, presence of a payload and text, in call order. The size check comes
// first because the loop indexes both lists with one counter.
bool SameCalls(const Calls& a, const Calls& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].has_payload != b[i].has_payload || a[i].text != b[i].text) {
      return false;
    }
  }
  return true;
}

// Operators hold the same runner object as the fixture, so a test can change its scripted answers
// after SetModel and the next call sees them.
class LlmTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // A failed ASSERT leaves only this function: a derived SetUp still carries on after the call,
    // and gtest then skips the test body.
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    model_->script_control = true;
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  std::shared_ptr<engine_test::FakeModelRunner> model_ =
      std::make_shared<engine_test::FakeModelRunner>();
};

// ------------------------------------------------------------------ AlgLLM

class AlgLlmTest : public LlmTest {
 protected:
  // The base SetUp goes first so that the SDK is initialised before the operator receives its
  // runner.
  void SetUp() override {
    LlmTest::SetUp();
    alg_.SetModel(model_);
  }
  AlgLLM alg_;
};

// Command 1 without a payload is the reset, followed by one command 2 for each item: four items
// make five control calls, but a single run and a single fetch of the strings.
TEST_F(AlgLlmTest, EveryNoteGoesThroughAControlCallAfterTheReset) {
  // The empty note shows that nothing is skipped: it is still sent as a payload with empty text,
  // which SameCalls tells apart from the reset's missing payload.
  std::vector<item_in_t> items = {NoteItem("one"), NoteItem(""), NoteItem("three"),
                                  NoteItem("four")};
  model_->result_strings = {"first answer", "second answer"};
  std::vector<item_alg_t> results(4);
  ASSERT_EQ(alg_.Forward(items, results), 0);
  EXPECT_TRUE(SameCalls(
      model_->control_calls,
      Calls{
          {1, false, ""}, {2, true, "one"}, {2, true, ""}, {2, true, "three"}, {2, true, "four"}}));
  EXPECT_EQ(model_->runs, 1);
  EXPECT_EQ(model_->result_string_calls, 1);
  ASSERT_NE(results[0].lm_result, nullptr);
  // The whole list, in the runner's order, goes to the first entry.
  EXPECT_EQ(results[0].lm_result->texts,
            (std::vector<std::string>{"first answer", "second answer"}));
  // The later entries get an object with no texts rather than a null pointer, so a reader can
  // dereference lm_result in each entry.
  for (size_t i = 1; i < results.size(); ++i) {
    ASSERT_NE(results[i].lm_result, nullptr);
    EXPECT_TRUE(results[i].lm_result->texts.empty());
  }
  EXPECT_TRUE(TakeLines().empty());
}

// Refused control calls change nothing: their results are not looked at.
TEST_F(AlgLlmTest, ARunnerWithoutStringsLeavesEveryResultEmpty) {
  // Scripted by command number: the reset is refused with -1 and each note with -2, and Forward
  // must still return 0.
  model_->control_results = {{1, -1}, {2, -2}};
  std::vector<item_in_t> items = {NoteItem("a"), NoteItem("b")};
  std::vector<item_alg_t> results(2);
  // Old content in an entry other than the first, to show that Forward clears or replaces what a
  // reused result vector holds.
  results[1].lm_result = std::make_shared<item_lm_out_t>();
  results[1].lm_result->texts = {"stale"};
  ASSERT_EQ(alg_.Forward(items, results), 0);
  // The reset plus two notes: a refusal does not cut the sequence short.
  EXPECT_EQ(model_->control_calls.size(), 3u);
  for (const item_alg_t& entry : results) {
    ASSERT_NE(entry.lm_result, nullptr);
    EXPECT_TRUE(entry.lm_result->texts.empty());
  }
}

// -------------------------------------------------------------- AlgLLMTEXT

class AlgLlmTextTest : public LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    alg_.SetModel(model_);
    // The text must go to the first name; the second is there to show that it is not picked.
    model_->input_names = {"prompt", "other"};
    // The command the language-model runner answers on.
    model_->answer_kind = 2;
  }
  AlgLLMTEXT alg_;
};

// Three items produce a warning, not a failure. Unlike AlgLLM, this operator leaves the lm_result
// of the later entries null.
TEST_F(AlgLlmTextTest, OnlyTheFirstItemsTextIsSentAndAnswered) {
  // Length 9 takes the eight characters of the literal and its closing zero, so the expected
  // eight-character answer also proves that reading stops at the zero.
  model_->control_answer = std::string("blue sky", 9);
  std::vector<item_in_t> items = {TextItem("what colour"), TextItem("second"), TextItem("third")};
  std::vector<item_alg_t> results(3);
  ASSERT_EQ(alg_.Forward(items, results), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "Only support single batch input in LLM\n"},
                                {"Debug", "res_str = [blue sky] from control\n"}}));
  ASSERT_EQ(model_->str_calls.size(), 1u);
  EXPECT_EQ(model_->str_calls[0].blob_name, "prompt");
  EXPECT_EQ(model_->str_calls[0].texts, std::vector<std::string>{"what colour"});
  // There is no reset here. The one command 2 carries a payload that still reads as empty text
  // when the call arrives; the answer comes back through it.
  EXPECT_TRUE(SameCalls(model_->control_calls, Calls{{2, true, ""}}));
  ASSERT_NE(results[0].lm_result, nullptr);
  EXPECT_EQ(results[0].lm_result->texts, std::vector<std::string>{"blue sky"});
  EXPECT_EQ(results[1].lm_result, nullptr);
  EXPECT_EQ(results[2].lm_result, nullptr);
}

// With no answer scripted the buffer keeps its initial content. The outcome is a list holding one
// empty string, not an empty list as AlgLLM gives when the runner has no strings.
TEST_F(AlgLlmTextTest, AnUntouchedBufferIsOneEmptyAnswer) {
  std::vector<item_in_t> items = {TextItem("q")};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg_.Forward(items, results), 0);
  ASSERT_NE(results[0].lm_result, nullptr);
  EXPECT_EQ(results[0].lm_result->texts, std::vector<std::string>{""});
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "res_str = [] from control\n"}}));
}

// A runner may fill the whole buffer without a closing zero: the answer
// stops at the buffer's end.
TEST_F(AlgLlmTextTest, AnAnswerFillingTheBufferIsReadToItsEnd) {
  // Exactly kAnswerBytes characters leave no room for a zero, so the length has to come from the
  // buffer's size. One character lost or added would fail the comparison.
  model_->control_answer = std::string(AlgLLMTEXT::kAnswerBytes, 'x');
  std::vector<item_in_t> items = {TextItem("q")};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg_.Forward(items, results), 0);
  ASSERT_NE(results[0].lm_result, nullptr);
  EXPECT_EQ(results[0].lm_result->texts,
            std::vector<std::string>{std::string(AlgLLMTEXT::kAnswerBytes, 'x')});
}

// Forward returns the failing step's own code. Failures in the input and answer stages log the
// inner call first and then the stage; a failed run logs one line.
TEST_F(AlgLlmTextTest, EachFailingStepStopsForwardWithItsLines) {
  // The three scripted codes stand in the order in which Forward reaches their steps; result is
  // the code expected from Forward.
  struct Case {
    const char* label;
    int32_t str_result;
    int32_t run_result;
    int32_t control_result;
    int32_t result;
    Lines lines;
  };
  const Case cases[] = {
      {"string input",
       -3,
       0,
       0,
       -3,
       {{"Error", "SetInputStr failed, ret = -3\n"}, {"Error", "PreProcess failed, ret = -3\n"}}},
      {"run", 0, -4, 0, -4, {{"Error", "Run failed, ret = -4\n"}}},
      {"answer",
       0,
       0,
       -5,
       -5,
       {{"Error", "AlgBASE::Control failed, ret = -5\n"},
        {"Error", "PostProcess failed, ret = -5\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model_->set_str_result = c.str_result;
    model_->run_result = c.run_result;
    // Keyed by 2 because the answer is fetched with that command.
    model_->control_results = {{2, c.control_result}};
    // An answer is available in each case, so the null lm_result below shows that a failure keeps
    // it out of the results.
    model_->control_answer = std::string("late", 5);
    std::vector<item_in_t> items = {TextItem("q")};
    std::vector<item_alg_t> results(1);
    EXPECT_EQ(alg_.Forward(items, results), c.result);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(results[0].lm_result, nullptr);
  }
}

// Without a text in the first item or an input name to send it to there
// is nothing to send: PreProcess fails before calling the runner.
TEST_F(AlgLlmTextTest, NoTextOrNoInputNameFailsPreProcess) {
  // The second item does have a text, which shows that PreProcess does not fall back to it. The
  // batch warning precedes the error because the item count is checked first.
  std::vector<item_in_t> untexted = {NoteItem("note only"), TextItem("second")};
  EXPECT_EQ(alg_.PreProcess(untexted), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "Only support single batch input in LLM\n"},
                                {"Error", "the first item has no text in custom_data!\n"}}));
  // The operator shares this runner, so clearing the names after SetModel takes effect: they are
  // looked up at call time. With one item there is no batch warning.
  model_->input_names.clear();
  std::vector<item_in_t> items = {TextItem("q")};
  EXPECT_EQ(alg_.PreProcess(items), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "the model has no input name!\n"}}));
  // Covers both halves of the test, as the recorded calls are not cleared in between.
  EXPECT_TRUE(model_->str_calls.empty());
}

// ------------------------------------------------------------- AlgLLMBGEM3

class AlgBgem3Test : public LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    alg_.SetModel(model_);
    // Deliberately different from the fixed names input_ids and attention_mask, so the tests can
    // tell which ones the operator writes to.
    model_->input_names = {"ids_in", "mask_in"};
    model_->tokenize_ids = {101, 7, 9, 102};
    model_->tokenize_mask = {1, 1, 1, 0};
    model_->tokenize_count = 4;
  }
  // A "dense_vecs" output of `rows` rows of 2 x 1 x 3 values: row r holds
  // 10 r + i.
  std::unique_ptr<FloatTensor> DenseVectors(int rows) {
    auto tensor = std::make_unique<FloatTensor>(std::vector<int>{rows, 2, 1, 3});
    for (int r = 0; r < rows; ++r) {
      // i / 3 selects the second dimension and i % 3 the last: r = 1, i = 4 writes 14 to At(1, 1,
      // 0, 1).
      for (int i = 0; i < 6; ++i) tensor->At(r, i / 3, 0, i % 3) = static_cast<float>(10 * r + i);
    }
    return tensor;
  }
  AlgLLMBGEM3 alg_;
};

// Command 1 carries a text for this operator, and the runner replies with ids and mask. Only the
// first item's text is sent.
TEST_F(AlgBgem3Test, TheRunnersTokensGoToTheFixedInputs) {
  std::vector<item_in_t> items = {TextItem("a text"), TextItem("another")};
  ASSERT_EQ(alg_.PreProcess(items), 0);
  EXPECT_TRUE(SameCalls(model_->control_calls, Calls{{1, true, "a text"}}));
  ASSERT_EQ(model_->int_raw_calls.size(), 2u);
  EXPECT_EQ(model_->int_raw_calls[0].blob_name, "input_ids");
  EXPECT_EQ(model_->int_raw_calls[0].rows, (std::vector<std::vector<int32_t>>{{101, 7, 9, 102}}));
  EXPECT_EQ(model_->int_raw_calls[1].blob_name, "attention_mask");
  EXPECT_EQ(model_->int_raw_calls[1].rows, (std::vector<std::vector<int32_t>>{{1, 1, 1, 0}}));
  EXPECT_TRUE(model_->str_calls.empty());
  // Two items, no Warning.
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "AlgLLMBGEM3::PreProcess input_names.size(): 2\n"},
                                {"Debug", "input_name: ids_in\n"},
                                {"Debug", "input_name: mask_in\n"},
                                {"Debug", "input_ids[0]: 101\n"},
                                {"Debug", "input_ids[1]: 7\n"},
                                {"Debug", "input_ids[2]: 9\n"},
                                {"Debug", "input_ids[3]: 102\n"},
                                {"Debug", "attention_mask[0]: 1\n"},
                                {"Debug", "attention_mask[1]: 1\n"},
                                {"Debug", "attention_mask[2]: 1\n"},
                                {"Debug", "attention_mask[3]: 0\n"}}));
}

// A count beyond the vectors must not list past them.
TEST_F(AlgBgem3Test, TheListingsStopAtTheVectorsSizes) {
  // A count of 9 against two ids and one mask value: each listing is limited by its own vector,
  // giving two lines and one line.
  model_->tokenize_ids = {5, 6};
  model_->tokenize_mask = {1};
  model_->tokenize_count = 9;
  // No input name is needed here, unlike in AlgLLMTEXT: the names are only logged, so PreProcess
  // still succeeds.
  model_->input_names.clear();
  std::vector<item_in_t> items = {TextItem("t")};
  ASSERT_EQ(alg_.PreProcess(items), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "AlgLLMBGEM3::PreProcess input_names.size(): 0\n"},
                                {"Debug", "input_ids[0]: 5\n"},
                                {"Debug", "input_ids[1]: 6\n"},
                                {"Debug", "attention_mask[0]: 1\n"}}));
}

// The text is checked before anything else, so neither the tokenizing command nor an input call is
// made.
TEST_F(AlgBgem3Test, WithoutTextPreProcessFails) {
  std::vector<item_in_t> items = {NoteItem("n")};
  EXPECT_EQ(alg_.PreProcess(items), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "the first item has no text in custom_data!\n"}}));
  EXPECT_TRUE(model_->control_calls.empty());
  EXPECT_TRUE(model_->int_raw_calls.empty());
}

TEST_F(AlgBgem3Test, DenseVectorRowsBecomeTheEntriesFeatureMaps) {
  // Owns the matrix. The runner's outputs take only the bare pointer from get(), so this must live
  // until PostProcess has returned.
  std::unique_ptr<FloatTensor> dense = DenseVectors(2);
  model_->output_names = {"sparse", "dense_vecs"};
  model_->outputs["dense_vecs"] = ModelOutput{dense->get(), 0};
  // Not read: a type that would fail if it were.
  model_->outputs["sparse"] = ModelOutput{dense->get(), 7};
  std::vector<item_alg_t> results(2);
  ASSERT_EQ(alg_.PostProcess(results), 0);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    ASSERT_NE(results[static_cast<size_t>(r)].oc_result, nullptr);
    const item_oc_out_t& out = *results[static_cast<size_t>(r)].oc_result;
    EXPECT_TRUE(out.cls.empty());
    ASSERT_EQ(out.feats.size(), 1u);
    EXPECT_EQ(out.feats[0].c, 2);
    EXPECT_EQ(out.feats[0].h, 1);
    EXPECT_EQ(out.feats[0].w, 3);
    std::vector<float> expected;
    for (int i = 0; i < 6; ++i) expected.push_back(static_cast<float>(10 * r + i));
    // Six values are 2 x 1 x 3, read as one contiguous run: entry 1 holds 10 to 15.
    EXPECT_EQ(std::vector<float>(out.feats[0].data.get(), out.feats[0].data.get() + 6), expected);
  }
  Lines expected = {{"Debug", "BGEM3 out_num = 2\n"},
                    {"Debug", "Processing BGEM3 out_name = sparse\n"},
                    {"Debug", "Processing BGEM3 out_name = dense_vecs\n"}};
  // The listing stops at the output's 12 values.
  for (int i = 0; i < 12; ++i) {
    char line[64];
    // Turns a flat index back into row and position: i = 8 gives (8 / 6) * 10 + 8 % 6 = 12.
    std::snprintf(line, sizeof(line), "result[%d] = %f\n", i,
                  static_cast<double>((i / 6) * 10 + i % 6));
    expected.push_back({"Debug", line});
  }
  EXPECT_EQ(TakeLines(), expected);
}

// An output under another name is no error: PostProcess returns 0, and each entry still gets its
// object.
TEST_F(AlgBgem3Test, WithoutDenseVectorsTheObjectsStayEmpty) {
  model_->output_names = {"colbert_vecs"};
  std::vector<item_alg_t> results(2);
  ASSERT_EQ(alg_.PostProcess(results), 0);
  for (const item_alg_t& entry : results) {
    ASSERT_NE(entry.oc_result, nullptr);
    EXPECT_TRUE(entry.oc_result->feats.empty());
  }
}

TEST_F(AlgBgem3Test, RefusedDenseVectorsFailWithEmptyObjects) {
  std::unique_ptr<FloatTensor> one = DenseVectors(1);
  std::unique_ptr<FloatTensor> three = DenseVectors(3);
  // Moves the active range off row 0, so the second case is refused for its start.
  three->SetRange(1, 2);
  // Twelve floats for 2 x 2 x 1 x 3. The matrix gets them as device data with a null host pointer,
  // so asking for host data fails.
  float device[12] = {};
  const int sizes[4] = {2, 2, 1, 3};
  qvop_matrix_t device_only = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&device_only, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, device,
                                QVOP_SYNC_FLAG_HW_DATA),
            0);
  struct Case {
    const char* label;
    qvop_matrix_t matrix;
    int32_t type;
    int32_t result;
    LogLine line;
  };
  // The wrong-type case reuses the one-row tensor, which would also fail the row count for two
  // items; expecting the type message fixes the order of those two checks.
  const Case cases[] = {
      {"one row for two items", one->get(), 0, -1, {"Error", "batchsize 1 != output size 2\n"}},
      {"rows from row 1", three->get(), 0, -1, {"Error", "output range start 1 != 0!\n"}},
      {"wrong type", one->get(), 3, -1, {"Error", "output blob type 3 is not NetResultForward!\n"}},
      {"no host data", device_only, 0, -2, {"Error", "QVOP_Matrix_Ptr2 result Failed!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model_->output_names = {"dense_vecs"};
    model_->outputs["dense_vecs"] = ModelOutput{c.matrix, c.type};
    std::vector<item_alg_t> results(2);
    EXPECT_EQ(alg_.PostProcess(results), c.result);
    const Lines lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, because debug lines about the outputs may come before the
    // error.
    EXPECT_EQ(lines.back(), c.line);
    // The objects exist even after a failure, so callers find an empty result instead of a null
    // pointer.
    for (const item_alg_t& entry : results) {
      ASSERT_NE(entry.oc_result, nullptr);
      EXPECT_TRUE(entry.oc_result->feats.empty());
    }
  }
  // This matrix has no owning wrapper and is destroyed by hand, while the device array it refers
  // to is still in scope.
  QVOP_Matrix_Destroy(device_only);
}

// Runs without the fixture, so creation by name needs neither a model nor an SDK_Init call made
// here. The returned owner is a temporary: the pointer from get() is good only within the
// comparison.
TEST(LlmRegistryTest, TheThreeAreMadeByName) {
  EXPECT_NE(dynamic_cast<AlgLLM*>(CreateOperatorInstance<AlgBASE>("AlgLLM", nullptr).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<AlgLLMTEXT*>(CreateOperatorInstance<AlgBASE>("AlgLLMTEXT", nullptr).get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<AlgLLMBGEM3*>(CreateOperatorInstance<AlgBASE>("AlgLLMBGEM3", nullptr).get()),
      nullptr);
}

}  // namespace alg_llm_test

/*
 * Tests ModelLMNNX, which pairs a network run by the engine with a tokenizer reached through a
 * table of function pointers. The network is a generated one that just copies its inputs to its
 * outputs, so what was written into a blob can be read back after Run, and the tokenizer is
 * scripted by FakeTokenizer. Load must open the network first and the tokenizer second; after
 * that, text or int rows go in, Run executes and, when there is a single output, decodes its ids
 * to text. Control gives access to the encoder with command 1 and to the decoded text with command
 * 2. The fake must be installed before the runner loads and must outlive it, since the runner's
 * destructor calls it too.
 */
#include "models/model_lmnnx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_llm.h"
#include "engine/operator_class_registry.h"
#include "model_runner_fixture.h"
#include "models/ruza_interface.h"
#include "qvop_matrix.h"

namespace model_lmnnx_test {

using model_test::PlatformConfig;
using ox_test::LogLine;

// Number of int32 words in one row, shared by the ids, the mask and the outputs of the test
// network.
constexpr int kRow = 512;

// A scripted tokenizer: handles are addresses of its own slots, calls are
// recorded in order.
struct FakeTokenizer {
  char param_slot = 0;
  char model_slot = 0;
  bool load_fails = false;
  // Only the setup and release entries are noted here; encoding and decoding are kept in the
  // fields below. A test can therefore compare the whole life cycle as one list.
  std::vector<std::string> calls;
  std::vector<std::string> loaded;
  std::vector<int> tokenizer_only;
  // Encode: the ids written after the leading one, and the count reported.
  std::vector<int> encode_ids;
  // Set apart from encode_ids, because the count includes the leading id that the caller writes
  // itself: three ids go with a count of 4.
  int encode_count = 0;
  std::string encoded_text;
  std::vector<int> encode_args;  // limit, add special, parse special
  // Decode: the text written, its reported length and the status.
  std::string decode_text;
  // Independent of decode_text, so a test can report a length that differs from what was written,
  // such as 0 after "stale" or 256 after 255 bytes.
  int decode_length = 0;
  int decode_status = 0;
  // One entry per decode call. A call with no ids leaves an empty entry, which is different from
  // no call at all.
  std::vector<std::vector<int>> decoded_ids;
  std::vector<int> decode_args;  // limit, skip special

  // The way from the captureless lambdas in the table to the current script; null outside the life
  // of a ScopedFakeTokenizer.
  static FakeTokenizer* self;
};
FakeTokenizer* FakeTokenizer::self = nullptr;

// Overrides the entries the tests watch and keeps the placeholders for the rest. The release
// entries note a null handle under a name of its own, so a test can tell a real release from one
// on a runner that never loaded.
RuzaCalls FakeCalls() {
  RuzaCalls c = RuzaPlaceholderCalls();
  c.Init = [] { FakeTokenizer::self->calls.push_back("Init"); };
  c.DeInit = [] { FakeTokenizer::self->calls.push_back("DeInit"); };
  c.Parameter_Allocate = []() -> void* {
    FakeTokenizer::self->calls.push_back("Parameter_Allocate");
    return &FakeTokenizer::self->param_slot;
  };
  c.Parameter_Deallocate = [](void* param) {
    FakeTokenizer::self->calls.push_back(param != nullptr ? "Parameter_Deallocate"
                                                          : "Parameter_Deallocate(null)");
  };
  c.Parameter_SetTokenizerOnly = [](void* param, int value) {
    auto* f = FakeTokenizer::self;
    f->calls.push_back("Parameter_SetTokenizerOnly");
    // The value is kept only if it was set on the parameter this fake handed out; a call on
    // another handle leaves the list empty and the test fails.
    if (param == &f->param_slot) f->tokenizer_only.push_back(value);
  };
  c.LoadFromFile = [](const char* path, void* param) -> void* {
    auto* f = FakeTokenizer::self;
    f->calls.push_back(param == &f->param_slot ? "LoadFromFile" : "LoadFromFile(other param)");
    f->loaded.emplace_back(path);
    return f->load_fails ? nullptr : &f->model_slot;
  };
  c.Unload = [](void* handle) {
    FakeTokenizer::self->calls.push_back(handle != nullptr ? "Unload" : "Unload(null)");
  };
  c.Tokenizer_Encode = [](void*, const char* text, int length, int* tokens, int limit, int* count,
                          int add_special, int parse_special) {
    auto* f = FakeTokenizer::self;
    // Uses the given length and not a terminator, so a text with a zero byte inside is kept whole.
    f->encoded_text.assign(text, static_cast<size_t>(length));
    f->encode_args = {limit, add_special, parse_special};
    // Index 0 belongs to the caller, so {15, 16, 2} land at 1 to 3.
    for (size_t i = 0; i < f->encode_ids.size(); ++i) tokens[i + 1] = f->encode_ids[i];
    *count = f->encode_count;
    return 0;
  };
  c.Tokenizer_Decode = [](void*, const int* tokens, int length, char* text, int limit,
                          int* text_length, int skip_special) {
    auto* f = FakeTokenizer::self;
    f->decoded_ids.emplace_back(tokens, tokens + length);
    // The third value is what the length held on entry, which shows whether the runner cleared it
    // before the call.
    f->decode_args = {limit, skip_special, *text_length};
    // No terminator is written, so the runner has to rely on the reported length to end the
    // string.
    std::memcpy(text, f->decode_text.data(), f->decode_text.size());
    *text_length = f->decode_length;
    return f->decode_status;
  };
  return c;
}

// Installs the fake for the test's scope.
class ScopedFakeTokenizer {
 public:
  // The table is built first and then installed by address, so it has to be a member. The
  // destructor removes it before clearing the pointer its entries depend on.
  ScopedFakeTokenizer() : calls_(FakeCalls()) {
    FakeTokenizer::self = &fake;
    previous_ = InstallRuzaCalls(&calls_);
  }
  ~ScopedFakeTokenizer() {
    InstallRuzaCalls(previous_);
    FakeTokenizer::self = nullptr;
  }
  FakeTokenizer fake;

 private:
  RuzaCalls calls_;
  const RuzaCalls* previous_ = nullptr;
};

// The runtime takes no int32 rows: the blobs are f32 words that carry the
// ids' bits. Small positive ids are subnormal floats, which the echo keeps
// bit for bit.
platform_sim::TensorSpec S32Row(const std::string& name) {
  return platform_sim::F32Nchw(name, 1, 1, 1, static_cast<uint32_t>(kRow));
}

// Inputs "input_ids" and "attention_mask", one row of 512 int32 each.
// "tokens" echoes the ids; with `echo_mask`, "mask" echoes the mask too.
qv_test::NnxContainerWriter TokenContainer(bool echo_mask) {
  platform_sim::ModelBuilder b;
  const int ids = b.AddInput(S32Row("in0"));
  const int mask = b.AddInput(S32Row("in1"));
  // The cast has the same type on both sides, so it acts as a copy and the output shows exactly
  // the bits that went in.
  b.Cast(b.AddOutput(S32Row("out0")), ids);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"input_ids", "attention_mask"};
  // Each pair ties a name the runner uses to a tensor name inside the network. The runner asks for
  // "input_ids" and never sees "in0".
  node.map_input = {"input_ids:in0", "attention_mask:in1"};
  node.tops = {"tokens"};
  node.map_output = {"tokens:out0"};
  // The second output does more than expose the mask: with two outputs Run skips decoding, which
  // lets a test look at the raw rows alone.
  if (echo_mask) {
    b.Cast(b.AddOutput(S32Row("out1")), mask);
    node.tops.push_back("mask");
    node.map_output.push_back("mask:out1");
  }
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
  writer.EncipherWith(model_test::ModelKeyBytes());
  return writer;
}

// Reads the f32 blob back as the int32 words it carries. A null matrix is reported and gives an
// empty vector, so the comparison fails without a crash; count must not exceed what the blob
// holds.
std::vector<int32_t> Words(qvop_matrix_t matrix, size_t count) {
  EXPECT_NE(matrix, nullptr);
  if (matrix == nullptr) return {};
  EXPECT_EQ(QVOP_Matrix_Read(matrix), 0);
  const int32_t* words = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  return std::vector<int32_t>(words, words + count);
}

// Pads head with rest up to 512 words, so Row({4, 5}, 0) is 4, 5 and then 510 zeros.
std::vector<int32_t> Row(std::vector<int32_t> head, int32_t rest) {
  head.resize(kRow, rest);
  return head;
}

// A runner whose single output name the engine does not know.
class UnknownOutputLMNNX : public ModelLMNNX {
 public:
  // One name sends Run into the decoding branch, where fetching the output then fails.
  std::vector<std::string> GetOutputNames() override { return {"nothere"}; }
};

class ModelLMNNXTest : public model_test::ModelRunnerTest {
 protected:
  // The lines other than the placeholders' own.
  std::vector<LogLine> RunnerLines() {
    // Filters out the placeholder messages by their closing words and empties the log in doing so.
    std::vector<LogLine> kept;
    for (auto& line : TakeLines())
      if (line.second.find(" is not implemented!\n") == std::string::npos) kept.push_back(line);
    return kept;
  }
  std::string Network(bool echo_mask = false) {
    return TokenContainer(echo_mask).WriteFile(dir_, "lm.nnx");
  }
  // A runner loaded with the fake tokenizer, its load lines taken.
  std::unique_ptr<ModelLMNNX> Loaded(bool echo_mask = false) {
    // A ScopedFakeTokenizer must already be in place, since the load needs a tokenizer that opens.
    // The path tok.json need not exist because the fake only notes it. EXPECT is used because
    // ASSERT can't return from a function that gives back a value.
    auto model = std::make_unique<ModelLMNNX>();
    const qvop_nnx_platform_config_t config = PlatformConfig(1);
    EXPECT_EQ(model->Load({Network(echo_mask), "tok.json"}, &config), 0);
    TakeLines();
    return model;
  }
};

TEST_F(ModelLMNNXTest, AnyListButTwoPathsIsRefusedBeforeAnythingOpens) {
  ScopedFakeTokenizer scoped;
  const std::string network = Network();
  // No path, one path and three paths: both sides of the required two. The network path is a real
  // file, so the refusal can only come from the count.
  const std::vector<std::vector<std::string>> lists = {
      {}, {network}, {network, "tok.json", "other.json"}};
  for (const auto& files : lists) {
    ModelLMNNX model;
    const qvop_nnx_platform_config_t config = PlatformConfig(1);
    EXPECT_EQ(model.Load(files, &config), -1);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "model_path size must be 2, but get " +
                                                               std::to_string(files.size())}}));
    EXPECT_TRUE(model.GetModelFiles().empty());
    EXPECT_TRUE(model.GetInputNames().empty());
    // Discards lines left by the getters, so the next list starts with an empty log.
    TakeLines();
  }
  // Nothing but the destructors' releases reached the tokenizer.
  for (const std::string& call : scoped.fake.calls) {
    EXPECT_TRUE(call == "Parameter_Deallocate(null)" || call == "Unload(null)" || call == "DeInit")
        << call;
  }
}

TEST_F(ModelLMNNXTest, AnyPathContainingNnxIsTheNetwork) {
  ScopedFakeTokenizer scoped;
  ModelLMNNX model;
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  // The network is found by its name, not its place in the list, and .nnx may stand anywhere in
  // the path. The file does not exist, so the load fails at the engine.
  EXPECT_EQ(model.Load({"dir/tok.json", "dir/m.nnx.bak"}, &config), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Debug", "path_model_nnx: dir/m.nnx.bak\n"},
                                               {"Debug", "path_tokenizer: dir/tok.json\n"},
                                               {"Error", "model num[0] > 1!\n"},
                                               {"Error", "NNX MODEL LOAD FAILED\n"}}));
  EXPECT_EQ(model.GetModelFiles(), std::vector<std::string>{"dir/m.nnx.bak"});
  // The network is opened first, and its failure ends the load before the tokenizer is touched.
  // The runner is still alive here, so its destructor has not added release calls yet.
  EXPECT_TRUE(scoped.fake.calls.empty());
}

TEST_F(ModelLMNNXTest, PlaceholderTokenizerFailsTheLoadAfterTheNetworkOpened) {
  const std::string network = Network();
  const std::string tokenizer = dir_.path() + "/tok.json";
  ModelLMNNX model;
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  // The network comes second this time and is still recognised. It opens properly, so the failure
  // is the tokenizer's alone.
  EXPECT_EQ(model.Load({tokenizer, network}, &config), -1);
  const std::vector<LogLine> lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // The interface is closed after the failure.
  EXPECT_NE(lines.back().second.find("ruzaRUZ_DeInit"), std::string::npos) << lines.back().second;
  std::vector<LogLine> runner;
  for (const auto& line : lines)
    if (line.second.find(" is not implemented!\n") == std::string::npos) runner.push_back(line);
  EXPECT_EQ(runner,
            (std::vector<LogLine>{{"Debug", "path_model_nnx: " + network + "\n"},
                                  {"Debug", "path_tokenizer: " + tokenizer + "\n"},
                                  {"Error", "ruzaRUZ_LoadFromFile [" + tokenizer + "] failed\n"}}));
  EXPECT_EQ(model.GetModelFiles(), std::vector<std::string>{network});
  // The names are known although Load returned -1: a tokenizer failure does not undo the opened
  // network.
  EXPECT_EQ(model.GetInputNames(), (std::vector<std::string>{"input_ids", "attention_mask"}));
}

TEST_F(ModelLMNNXTest, TokenizerLoadsTokenizerOnlyAndIsReleasedInOrder) {
  ScopedFakeTokenizer scoped;
  {
    // The runner lives in an inner scope so that its destructor has run, and its release calls are
    // recorded, before the list is compared.
    auto model = std::make_unique<ModelLMNNX>();
    const qvop_nnx_platform_config_t config = PlatformConfig(1);
    ASSERT_EQ(model->Load({Network(), "tok.json"}, &config), 0);
    EXPECT_EQ(RunnerLines().back(),
              (LogLine{"Debug", "ruzaRUZ_LoadFromFile [tok.json] success\n"}));
    EXPECT_EQ(scoped.fake.loaded, std::vector<std::string>{"tok.json"});
    // The flag is set to 1 once, and the call list below shows that this happens before the file
    // is loaded.
    EXPECT_EQ(scoped.fake.tokenizer_only, std::vector<int>{1});
  }
  EXPECT_EQ(scoped.fake.calls,
            (std::vector<std::string>{"Init", "Parameter_Allocate", "Parameter_SetTokenizerOnly",
                                      "LoadFromFile", "Parameter_Deallocate", "Unload", "DeInit"}));

  // Starts a fresh record for the failing load; the fake itself stays installed.
  scoped.fake.calls.clear();
  scoped.fake.load_fails = true;
  {
    ModelLMNNX model;
    const qvop_nnx_platform_config_t config = PlatformConfig(1);
    EXPECT_EQ(model.Load({Network(), "tok.json"}, &config), -1);
  }
  // A failed load closes the interface at once. The destructor then releases the parameter,
  // unloads a null model and closes again, which is why DeInit appears twice.
  EXPECT_EQ(scoped.fake.calls,
            (std::vector<std::string>{"Init", "Parameter_Allocate", "Parameter_SetTokenizerOnly",
                                      "LoadFromFile", "DeInit", "Parameter_Deallocate",
                                      "Unload(null)", "DeInit"}));
}

TEST_F(ModelLMNNXTest, TokenizeWithThePlaceholderMarksTheCallersCount) {
  struct Case {
    int32_t token_count;
    int32_t marked;
  };
  // The mask has 512 entries whatever count is claimed.
  const Case cases[] = {{0, 0}, {3, 3}, {512, 512}, {513, 512}, {100000, 512}, {-4, 0}};
  ModelLMNNX model;
  for (const Case& c : cases) {
    TokenizeRequest request;
    request.text = "hello";
    // Stale contents of the wrong size, to show that both vectors are replaced by full rows of 512
    // and not added to.
    request.input_ids = {9, 9};
    request.attention_mask = {9};
    request.token_count = c.token_count;
    // Encoding works on a runner that was never loaded. The placeholder leaves the count alone, so
    // the caller's own number decides how much of the mask is marked.
    EXPECT_EQ(model.Control(1, &request), 0);
    EXPECT_EQ(request.token_count, c.token_count) << "the placeholder writes nothing";
    EXPECT_EQ(request.input_ids, Row({1}, 0)) << c.token_count;
    std::vector<int32_t> mask(kRow, 0);
    // The expected marks are limited to 0 to 512: a count of 513 marks 512 entries and -4 marks
    // none, while token_count itself is handed back unchanged.
    std::fill(mask.begin(), mask.begin() + c.marked, 1);
    EXPECT_EQ(request.attention_mask, mask) << c.token_count;
  }
}

TEST_F(ModelLMNNXTest, TokenizeHandsTheTextToTheEncoder) {
  ScopedFakeTokenizer scoped;
  auto model = Loaded();
  scoped.fake.encode_ids = {15, 16, 2};
  scoped.fake.encode_count = 4;
  TokenizeRequest request;
  // Built with an explicit length; without it the string would end at the zero byte and hold just
  // "a".
  request.text = std::string("a\0b", 3);
  EXPECT_EQ(model->Control(1, &request), 0);
  EXPECT_EQ(scoped.fake.encoded_text, std::string("a\0b", 3));
  // The encoder is told the row width of 512, to add special tokens, and not to parse any in the
  // text.
  EXPECT_EQ(scoped.fake.encode_args, (std::vector<int>{512, 1, 0}));
  EXPECT_EQ(request.token_count, 4);
  EXPECT_EQ(request.input_ids, Row({1, 15, 16, 2}, 0));
  // The count of 4 covers the leading 1 and the three encoded ids, so four mask entries are set.
  EXPECT_EQ(request.attention_mask, Row({1, 1, 1, 1}, 0));
}

TEST_F(ModelLMNNXTest, OtherCommandsWarnAndEveryCommandGivesZero) {
  ModelLMNNX model;
  TakeLines();
  EXPECT_EQ(model.Control(0, nullptr), 0);
  EXPECT_EQ(model.Control(3, nullptr), 0);
  EXPECT_EQ(model.Control(-1, nullptr), 0);
  // Commands 1 and 2 are the supported ones: with a null payload they do nothing and log nothing,
  // while the others warn. The return value is 0 either way, so it can't be used to detect an
  // unsupported command.
  EXPECT_EQ(model.Control(1, nullptr), 0);
  EXPECT_EQ(model.Control(2, nullptr), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Warning", "ModelLMNNX not cuppoert Control cmd = 0\n"},
                                  {"Warning", "ModelLMNNX not cuppoert Control cmd = 3\n"},
                                  {"Warning", "ModelLMNNX not cuppoert Control cmd = -1\n"}}));
}

TEST_F(ModelLMNNXTest, TextsBecomeTheFixedPromptRowAndItsMask) {
  ScopedFakeTokenizer scoped;
  auto model = Loaded(/*echo_mask=*/true);
  // The texts are logged but do not reach the encoder: each one writes the same fixed prompt row
  // and its mask. That makes two rows per text, hence the repeated size lines, and the second text
  // simply overwrites the first.
  EXPECT_EQ(model->SetInputStr("input_ids", {"first", "second"}), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Info", "MODEL_LMNNX::SetInputStr Size: [2]\n"},
                             {"Debug", "MODEL_LMNNX::SetInputStr [first]\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size:1\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size_1:512\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size:1\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size_1:512\n"},
                             {"Debug", "MODEL_LMNNX::SetInputStr [second]\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size:1\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size_1:512\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size:1\n"},
                             {"Debug", "MODEL_LMNNX::SetInputRawdataImpl input_size_1:512\n"}}));
  int start = -1, length = -1;
  // Along dimension 0 a single row is active although two texts were given.
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(model->GetInput("attention_mask"), 0, &start, &length), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 1);
  // Two outputs: nothing is decoded.
  EXPECT_EQ(model->Run(), 0);
  EXPECT_TRUE(scoped.fake.decoded_ids.empty());
  // The prompt is six ids followed by ones up to the full width. The mask covers just those six,
  // so the filling is not attended to.
  EXPECT_EQ(Words(model->GetOutput("tokens").matrix, kRow), Row({0, 6, 67329, 575, 11939, 2}, 1));
  EXPECT_EQ(Words(model->GetOutput("mask").matrix, kRow), Row({1, 1, 1, 1, 1, 1}, 0));
}

TEST_F(ModelLMNNXTest, IntRowsAreClearedToTheBlobWidthAndOverlongRowsRefused) {
  ScopedFakeTokenizer scoped;
  auto model = Loaded(/*echo_mask=*/true);
  // Fills the row with sevens first. If the shorter row that follows did not clear the rest,
  // sevens would remain behind the 4 and 5.
  ASSERT_EQ(model->SetInputRawdata("attention_mask", std::vector<std::vector<int32_t>>{Row({}, 7)}),
            0);
  ASSERT_EQ(model->SetInputRawdata("attention_mask", std::vector<std::vector<int32_t>>{{4, 5}}), 0);
  EXPECT_EQ(TakeLines(), std::vector<LogLine>{});
  // A row wider than the blob, or more rows than it holds, writes nothing.
  EXPECT_EQ(
      model->SetInputRawdata("attention_mask", std::vector<std::vector<int32_t>>{Row({}, 8), {8}}),
      -1);
  // 513 words, one more than the blob is wide. Both the public setter and the Impl function are
  // tried, as each has to refuse it.
  std::vector<int32_t> wide = Row({}, 8);
  wide.push_back(8);
  EXPECT_EQ(model->SetInputRawdata("attention_mask", std::vector<std::vector<int32_t>>{wide}), -1);
  EXPECT_EQ(model->SetInputRawdataImpl("attention_mask", {wide}), -1);
  EXPECT_EQ(model->SetInputRawdata("nothere", std::vector<std::vector<int32_t>>{{1}}), -1);
  const std::vector<LogLine> refused = TakeLines();
  // Four refused calls leave six lines, so a refusal may be logged at more than one level. Only
  // the first and the last are compared word for word.
  EXPECT_EQ(refused.size(), 6u);
  EXPECT_EQ(refused[0], (LogLine{"Error", "[SetInputRawdata] input size out of range\n"}));
  EXPECT_EQ(refused.back(), (LogLine{"Error", "get input blob nothere failed!\n"}));
  EXPECT_EQ(model->Run(), 0);
  // No 8 appears anywhere: the refusals came before a single word was written, so the last
  // accepted row is what the network saw.
  EXPECT_EQ(Words(model->GetOutput("mask").matrix, kRow), Row({4, 5}, 0));
}

TEST_F(ModelLMNNXTest, RunDecodesTheIdsBeforeTheFirstZero) {
  ScopedFakeTokenizer scoped;
  auto model = Loaded();
  scoped.fake.decode_text = "hello";
  scoped.fake.decode_length = 5;
  scoped.fake.decode_status = 3;
  // The zero at index 3 ends the sequence: 7, 8 and 70000 are decoded and the 5 behind it is
  // ignored. The id 70000 does not fit in 16 bits and so also shows that full words get through.
  ASSERT_EQ(
      model->SetInputRawdata("input_ids", std::vector<std::vector<int32_t>>{{7, 8, 70000, 0, 5}}),
      0);
  TakeLines();
  // The decoder's status is returned as it is, and the text is kept even though the status is not
  // 0.
  EXPECT_EQ(model->Run(), 3) << "the decoder's result";
  ASSERT_EQ(scoped.fake.decoded_ids.size(), 1u);
  EXPECT_EQ(scoped.fake.decoded_ids[0], (std::vector<int>{7, 8, 70000}));
  // A text limit of 256, special tokens skipped, and a length that was zero before the call.
  EXPECT_EQ(scoped.fake.decode_args, (std::vector<int>{256, 1, 0}));
  EXPECT_EQ(model->GetDecodedText(), "hello");
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Info", "output num is 1,  Using decoder to get string\n"},
                                  {"Debug", "output_token_valid_size = 3\n"},
                                  {"Debug", "decoder str len = 5\n"},
                                  {"Debug", "decode_str = hello\n"}}));

  // The caller's buffer gets the five bytes and nothing else.
  std::vector<char> buffer(16, 'x');
  // No terminator is added, so the receiver must know the length by other means or clear its
  // buffer beforehand; here the 11 bytes after "hello" keep their x.
  EXPECT_EQ(model->Control(2, buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "helloxxxxxxxxxxx");
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Debug", "Control cmd = 2, params = hello, strlen = 5\n"}}));
}

// The text algorithm asks this runner for its answer on the command the
// runner answers: the decoded text comes through whole.
TEST_F(ModelLMNNXTest, TheTextAlgorithmGetsTheDecodedAnswer) {
  ScopedFakeTokenizer scoped;
  // Loaded gives a unique_ptr, which is turned into a shared_ptr because it is handed to the
  // algorithm as well as used here.
  std::shared_ptr<ModelLMNNX> model = Loaded();
  scoped.fake.decode_text = "a red car";
  scoped.fake.decode_length = 9;
  ASSERT_EQ(model->SetInputRawdata("input_ids", std::vector<std::vector<int32_t>>{{7, 8, 9}}), 0);
  ASSERT_EQ(model->Run(), 0);
  // The runner has already run, so PostProcess only has to fetch the text and put it in the first
  // result.
  AlgLLMTEXT alg;
  alg.SetModel(model);
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg.PostProcess(results), 0);
  ASSERT_NE(results[0].lm_result, nullptr);
  EXPECT_EQ(results[0].lm_result->texts, std::vector<std::string>{"a red car"});
}

TEST_F(ModelLMNNXTest, RunScansAtMost256Ids) {
  ScopedFakeTokenizer scoped;
  auto model = Loaded();
  // A full row of fours has no zero to stop at, so the scan ends at its own bound of 256, half of
  // the row.
  ASSERT_EQ(model->SetInputRawdata("input_ids", std::vector<std::vector<int32_t>>{Row({}, 4)}), 0);
  EXPECT_EQ(model->Run(), 0);
  ASSERT_EQ(scoped.fake.decoded_ids.size(), 1u);
  EXPECT_EQ(scoped.fake.decoded_ids[0], std::vector<int>(256, 4));
}

TEST_F(ModelLMNNXTest, AnOutputStartingWithZeroDecodesNothing) {
  ScopedFakeTokenizer scoped;
  auto model = Loaded();
  scoped.fake.decode_text = "stale";
  scoped.fake.decode_length = 0;
  // The fixed prompt row begins with 0 and the network echoes it, so the very first output word
  // ends the sequence.
  EXPECT_EQ(model->SetInputStr("input_ids", {"any"}), 0);
  TakeLines();
  EXPECT_EQ(model->Run(), 0);
  // The decoder is still called, with no ids. It writes "stale" but reports length 0, and the
  // empty result shows that the runner goes by the reported length.
  ASSERT_EQ(scoped.fake.decoded_ids.size(), 1u);
  EXPECT_TRUE(scoped.fake.decoded_ids[0].empty());
  EXPECT_EQ(model->GetDecodedText(), "");
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Info", "output num is 1,  Using decoder to get string\n"},
                                  {"Debug", "output_token_valid_size = 0\n"},
                                  {"Debug", "decoder str len = 0\n"},
                                  {"Debug", "decode_str = \n"}}));
}

TEST_F(ModelLMNNXTest, AnOverlongDecodeIsRefused) {
  ScopedFakeTokenizer scoped;
  auto model = Loaded();
  ASSERT_EQ(model->SetInputRawdata("input_ids", std::vector<std::vector<int32_t>>{{5}}), 0);
  scoped.fake.decode_text = "ok";
  scoped.fake.decode_length = 2;
  // A successful run first, so that there is a good text which the refused one could overwrite.
  ASSERT_EQ(model->Run(), 0);
  TakeLines();
  // The fake writes 255 bytes, which fits the limit of 256, yet reports 256. A reported length
  // equal to the buffer size is already refused, and Run returns -1.
  scoped.fake.decode_text = std::string(255, 'a');
  scoped.fake.decode_length = 256;
  EXPECT_EQ(model->Run(), -1);
  EXPECT_EQ(RunnerLines().back(),
            (LogLine{"Error", "decode_str_length [256] > k_buffer_size_[256]\n"}));
  EXPECT_EQ(model->GetDecodedText(), "ok") << "the last good text stays";
}

TEST_F(ModelLMNNXTest, RunGivesTheCodeWhenTheOutputCannotBeFetched) {
  ScopedFakeTokenizer scoped;
  UnknownOutputLMNNX model;
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  ASSERT_EQ(model.Load({Network(), "tok.json"}, &config), 0);
  TakeLines();
  // The code comes from the engine and its value is not fixed here. The test asks only that it is
  // nonzero and that the log names the same number.
  const int32_t ret = model.Run();
  EXPECT_NE(ret, 0);
  // Without an output there is nothing to decode, so the run ends before the tokenizer is called.
  EXPECT_TRUE(scoped.fake.decoded_ids.empty());
  EXPECT_EQ(
      TakeLines(),
      (std::vector<LogLine>{
          {"Info", "output num is 1,  Using decoder to get string\n"},
          {"Error", "QVOP_NNX_Engine_GetResult failed, ret = " + std::to_string(ret) + "\n"}}));
}

TEST_F(ModelLMNNXTest, TheRegistryMakesTheRunner) {
  // The registry creates runners by class name and returns them as ModelBASE, so the cast is
  // needed to show that the name led to the right class.
  auto model = CreateOperatorInstance<ModelBASE>("ModelLMNNX", nullptr);
  ASSERT_NE(model, nullptr);
  EXPECT_NE(dynamic_cast<ModelLMNNX*>(model.get()), nullptr);
}

}  // namespace model_lmnnx_test

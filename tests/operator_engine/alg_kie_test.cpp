/*
 * Exercises key-information extraction without a network: a prompt runner holds input tensors that
 * the tests read back and an output tensor that they fill with emissions. A decoding test first
 * makes the output, because ReadParams checks it, then reads the parameters, adds the inputs, and
 * runs PreProcess before PostProcess, which relies on the items kept by the former. The tag
 * grouping, box and separator helpers are called directly with tables of cases. Refusals are
 * checked by return value and by the exact log text, so log lines are taken out between steps.
 */
#include "algorithms/alg_kie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/kie_char_table.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "prompt_model_runner.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "rapidjson/document.h"

namespace alg_kie_test {

using ox_test::LogLine;
using prompt_test::PromptModelRunner;

// Width of a one-hot row: ids 0 to 5569 are the table's characters, 5570 stands for a character
// outside the table, 5571 fills the rows after the text and 5572 is the separator.
constexpr int kVocabulary = 5573;
// The same value as sep_code 47 in kParams; the two have to change together.
constexpr int32_t kSlash = 0x2F;

// Transitions that never decide (all zero), three labels O, B-1, I-1.
const char kParams[] = R"({"transitions_net":[0,0,0,0,0,0,0,0,0],"start_transitions":[0,0,0],)"
                       R"("end_transitions":[0,0,0],"bio_dict":["O","B-1","I-1"],"sep_code":47})";

// An item of `text` with one box per character given as its eight values.
item_in_t TextItem(const std::u32string& text, const std::vector<std::vector<float>>& boxes = {},
                   int32_t width = 100, int32_t height = 50) {
  item_in_t item;
  item.text.assign(text.begin(), text.end());
  for (const std::vector<float>& box : boxes) {
    // Eight values become four corners, so character p's box starts at polygon[4 * p]. The bound v
    // + 1 keeps an empty box from being read and drops an odd last value.
    for (size_t v = 0; v + 1 < box.size(); v += 2) item.polygon.push_back({box[v], box[v + 1]});
  }
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  return item;
}

// Keeps the messages of the error lines, so a test can compare them without listing the parameter
// and warning lines logged around them.
std::vector<std::string> Errors(const std::vector<LogLine>& lines) {
  std::vector<std::string> errors;
  for (const LogLine& line : lines) {
    if (line.first == "Error") errors.push_back(line.second);
  }
  return errors;
}

// Holds the model, the algorithm, the output tensor and the last batch. Output has to run before
// Read, and Read before PreProcess or Decode.
class AlgKieTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    model_->output_names = {"out"};
    // PostProcess compares this with the output's first dimension, so a test whose Output has
    // another batch count must set it again.
    model_->SetBatchSize(2);
    alg_ = std::make_unique<AlgKIE>();
    alg_->SetModel(model_);
  }
  void TearDown() override {
    // The model's output entry holds the same handle as output_, so the model goes before the
    // matrix is destroyed, and the SDK is closed last.
    alg_.reset();
    model_.reset();
    if (output_ != nullptr) QVOP_Matrix_Destroy(output_);
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // The model's output {batch, length, classes, last}, value k of row j at
  // k x `step` bytes after the row's start (dense for 4).
  std::vector<float>& Output(int batch, int length, int classes, int last = 1, int step = 4) {
    // The old matrix lies over emission_, whose storage the assign below may move, so it is
    // destroyed first.
    if (output_ != nullptr) QVOP_Matrix_Destroy(output_);
    const int values = length * classes * last;
    const int row = values * step;
    // row counts bytes and the vector counts floats: {2, 8, 3, 1} with step 12 has rows of 288
    // bytes, so 2 * 288 / 4 = 144 floats.
    emission_.assign(static_cast<size_t>(batch * row / 4), 0.0f);
    const int sizes[4] = {batch, length, classes, last};
    // Byte distances from the outermost dimension inwards. For {2, 8, 3, 1} with step 12 they are
    // 288, 36, 12 and 12, which leaves two unused floats after each value.
    const int steps[4] = {row, classes * last * step, last * step, step};
    // The matrix uses emission_'s own memory, so values written later through the returned
    // reference reach the algorithm. The vector must not be resized while the matrix lives.
    EXPECT_EQ(QVOP_Matrix_Create2(&output_, 4, sizes, step == 4 ? nullptr : steps, QVOP_MATRIX_32F,
                                  emission_.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    // The 0 is the output type that ReadParams and PostProcess accept; tests overwrite it to
    // provoke a refusal.
    model_->outputs["out"] = ModelOutput{output_, 0};
    return emission_;
  }
  int32_t Read(const std::string& json = kParams) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return alg_->ReadParams(doc);
  }
  // Runs PreProcess and PostProcess over `items`.
  int32_t Decode(std::vector<item_in_t> items) {
    // The items move into the fixture so that they outlive both calls, and the results start empty
    // so that nothing of an earlier decode can pass for a new one.
    batch_ = std::move(items);
    results_.assign(batch_.size(), item_alg_t());
    EXPECT_EQ(alg_->PreProcess(batch_), 0);
    return alg_->PostProcess(results_);
  }
  // The row of input `name` ({B, 1, R, V}) of item `item` and row `r`.
  std::vector<float> Row(const std::string& name, int rows, int width, int item, int r) {
    const std::vector<float>& values = model_->Values(name);
    // Items lie one after another, `rows` rows each: item 1, row 2 of an 8-row input starts at (8
    // + 2) * width. rows and width must match the shape given to AddInput.
    const size_t at = (static_cast<size_t>(item) * rows + r) * width;
    return std::vector<float>(values.begin() + at, values.begin() + at + width);
  }
  // The one hot column of a row, -1 when the row is not one single 1.0.
  static int HotColumn(const std::vector<float>& row) {
    int column = -1;
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c] == 0.0f) continue;
      // A value other than 1.0 or a second non-zero value spoils the row: {0, 1, 0} gives 1, {0,
      // 1, 1} gives -1. An all-zero row also ends at -1.
      if (row[c] != 1.0f || column != -1) return -1;
      column = static_cast<int>(c);
    }
    return column;
  }
  std::u32string Text(size_t entry) const {
    const item_tu_out_t& out = *results_.at(entry).tu_result;
    return std::u32string(out.text, out.text + out.text_count);
  }
  // Compares the label and the two inclusive positions of an entity; its quad is left out and
  // checked separately.
  struct Entity {
    int32_t type, first, last;
    bool operator==(const Entity& o) const {
      return type == o.type && first == o.first && last == o.last;
    }
  };
  std::vector<Entity> Entities(size_t entry) const {
    std::vector<Entity> entities;
    for (const item_tu_entity_t& e : results_.at(entry).tu_result->entities) {
      entities.push_back({e.type, e.first, e.last});
    }
    return entities;
  }

  std::shared_ptr<PromptModelRunner> model_ = std::make_shared<PromptModelRunner>();
  std::unique_ptr<AlgKIE> alg_;
  // A raw handle owned by the fixture; Output replaces it and TearDown destroys it.
  qvop_matrix_t output_ = nullptr;
  std::vector<float> emission_;
  std::vector<item_in_t> batch_;
  std::vector<item_alg_t> results_;
};

TEST(KieCharTableTest, HoldsDistinctCodePointsInTheirPlaces) {
  const std::set<uint32_t> distinct(kie_char_table, kie_char_table + kKieCharTableSize);
  // A repeated code point would make the set smaller, leaving two ids for one character. 5570 is
  // also the first of the special ids, so the table's size and those ids hang together.
  EXPECT_EQ(distinct.size(), 5570u);
  std::u32string ascii = U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  ascii += U".,:;!?'_\"(){}[]<>|&~+-*/=\\@#$%^`";
  // 10 digits, 52 letters and 32 signs. The order fixes ids used in later tests: 'a' is 10 + 26 =
  // 36 and '/' is 62 + 23 = 85.
  ASSERT_EQ(ascii.size(), 94u);
  for (size_t id = 0; id < ascii.size(); ++id) {
    EXPECT_EQ(kie_char_table[id], static_cast<uint32_t>(ascii[id])) << id;
  }
  // Pins the seams between the blocks: 62 and 93 are the ends of the signs, 94 and 3848 those of
  // the ideographs checked below. An entry added or dropped earlier would shift these and show
  // here.
  EXPECT_EQ(kie_char_table[62], 0x2Eu);
  EXPECT_EQ(kie_char_table[93], 0x60u);
  EXPECT_EQ(kie_char_table[94], 0x554Au);
  EXPECT_EQ(kie_char_table[3848], 0x5EA7u);
  EXPECT_EQ(kie_char_table[3849], 0x7116u);
  EXPECT_EQ(kie_char_table[3850], 0x6771u);
  EXPECT_EQ(kie_char_table[3851], 0x8299u);
  EXPECT_EQ(kie_char_table[3852], 0x5457u);
  EXPECT_EQ(kie_char_table[3853], 0x9806u);
  // The level-1 block is all CJK ideographs.
  for (size_t id = 94; id <= 3848; ++id) {
    EXPECT_TRUE(kie_char_table[id] >= 0x4E00 && kie_char_table[id] <= 0x9FFF) << id;
  }
}

TEST_F(AlgKieTest, IsMadeByName) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgKIE", nullptr);
  // dynamic_cast gives null for a wrong type and for a null pointer alike, so this one check also
  // covers a name that makes nothing.
  EXPECT_NE(dynamic_cast<AlgKIE*>(made.get()), nullptr);
}

TEST_F(AlgKieTest, ReadParamsLogsEveryListValueAndTheSeparator) {
  // Two classes go with the 2 x 2 = 4 transition values and the two start and end values below.
  Output(2, 8, 2);
  ASSERT_EQ(Read(R"({"transitions_net":[0,1,-2,0.5],"start_transitions":[1.5,2],)"
                 R"("end_transitions":[0,0],"bio_dict":["O","B-3"],"sep_code":47})"),
            0);
  // The whole log is compared, so an extra, missing or reordered line fails. List numbers are
  // printed as reals with six decimals, the separator as an integer.
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Warning",
                              "ModelBASE::Control api will be deprecated in future! Use "
                              "ModelBASE::GetPlatformConfig get platform!\n"},
                             {"Info", "param transitions_net_0 : 0.000000\n"},
                             {"Info", "param transitions_net_1 : 1.000000\n"},
                             {"Info", "param transitions_net_2 : -2.000000\n"},
                             {"Info", "param transitions_net_3 : 0.500000\n"},
                             {"Info", "param start_transitions_0 : 1.500000\n"},
                             {"Info", "param start_transitions_1 : 2.000000\n"},
                             {"Info", "param end_transitions_0 : 0.000000\n"},
                             {"Info", "param end_transitions_1 : 0.000000\n"},
                             {"Info", "param bio_dict_0 : O\n"},
                             {"Info", "param bio_dict_1 : B-3\n"},
                             {"Info", "param sep_code : 47\n"},
                         }));
}

TEST_F(AlgKieTest, ARealSeparatorCodeKeepsNoSeparator) {
  Output(2, 8, 3);
  // JSON's 2.0 parses as a real, not an integer. The error is logged but ReadParams still returns
  // 0 and goes on without a separator.
  ASSERT_EQ(Read(R"({"bio_dict":["O","B-1","I-1"],"sep_code":2.0})"), 0);
  std::vector<LogLine> lines = TakeLines();
  EXPECT_EQ(Errors(lines), std::vector<std::string>{"node name sep_code is not a int!\n"});
  // The missing lists are reported; "/" stays an ordinary character.
  std::vector<std::string> warnings;
  for (const LogLine& line : lines) {
    if (line.first == "Warning") warnings.push_back(line.second);
  }
  // Three for the missing lists and one for the deprecated call, which a complete parameter set
  // logs as well.
  EXPECT_EQ(warnings.size(), 4u);
  model_->input_names = {"tok"};
  model_->AddInput("tok", {2, 1, 2, kVocabulary});
  std::vector<item_in_t> items = {TextItem(U"/")};
  ASSERT_EQ(alg_->PreProcess(items), 0);
  // 85 is the table id of "/"; with a separator set to 47 the same character would give 5572.
  EXPECT_EQ(HotColumn(Row("tok", 2, kVocabulary, 0, 0)), 85);
}

// The rows of the memory report named `name`: (debug flag, memory type).
std::vector<std::pair<int, int>> MemoryRows(const std::string& name) {
  int count = 0;
  // The first call passes no buffer and fetches the row count; the second fills a vector of that
  // size.
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count), 0);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count), 0);
  std::vector<std::pair<int, int>> found;
  for (int i = 0; i < count; ++i) {
    // The name is tested for null first, because comparing a std::string with a null pointer is
    // undefined.
    if (rows[static_cast<size_t>(i)].name != nullptr && name == rows[static_cast<size_t>(i)].name) {
      found.emplace_back(rows[static_cast<size_t>(i)].debug, rows[static_cast<size_t>(i)].memType);
    }
  }
  return found;
}

TEST_F(AlgKieTest, ItsOwnMemoryHandleLivesWithTheAlgorithm) {
  Output(2, 8, 3);
  // No row exists yet, so it is the first ReadParams that makes the handle, not the constructor.
  EXPECT_TRUE(MemoryRows("kie_alg_mem").empty());
  ASSERT_EQ(Read(), 0);
  // A second reading keeps the one handle.
  ASSERT_EQ(Read(), 0);
  // One accounted handle of any type: a row for its host and its device
  // memory.
  EXPECT_EQ(MemoryRows("kie_alg_mem"), (std::vector<std::pair<int, int>>{{1, 0}, {1, 2}}));
  // Destroyed here rather than in TearDown, so that the report can be read afterwards and show the
  // handle gone.
  alg_.reset();
  EXPECT_TRUE(MemoryRows("kie_alg_mem").empty());
}

TEST_F(AlgKieTest, ReadParamsRefusesAModelWithoutOnePlainOutput) {
  Output(2, 8, 3);
  // "other" has no entry in outputs; the count of names is enough for the refusal.
  model_->output_names = {"out", "other"};
  EXPECT_EQ(Read(), -1);
  EXPECT_EQ(Errors(TakeLines()), std::vector<std::string>{"output num 2 != 1!\n"});
  // One name again, so that the check gets past the count and reaches the type.
  model_->output_names = {"out"};
  model_->outputs["out"].type = 1;
  EXPECT_EQ(Read(), -1);
  EXPECT_EQ(Errors(TakeLines()),
            std::vector<std::string>{"output blob type 1 is not NetResultForward!\n"});
}

// Ids of the dictionary and the three special ids, one row each, per item.
TEST_F(AlgKieTest, PreProcessWritesOneHotRowsAndBoxesPerItem) {
  Output(2, 8, 3);
  ASSERT_EQ(Read(), 0);
  // The order matters: the first input takes the ids and the second the boxes.
  model_->input_names = {"tok", "box"};
  model_->AddInput("tok", {2, 1, 8, kVocabulary});
  model_->AddInput("box", {2, 1, 8, 4});
  const std::vector<float> box0 = {0.1f, 0.2f, 0.3f, 0.2f, 0.3f, 0.4f, 0.1f, 0.4f};
  const std::vector<float> box1 = {0.5f, 0.6f, 0.7f, 0.6f, 0.7f, 0.8f, 0.5f, 0.8f};
  // The accented letter is outside the table, so item 0 covers an ordinary, an unknown and a
  // separator character. Item 1 has two characters but one box, which leaves its second box row
  // empty.
  std::vector<item_in_t> items = {TextItem(U"a\u00e9/", {box0, box1, box0}),
                                  TextItem(U"12", {box1})};
  ASSERT_EQ(alg_->PreProcess(items), 0);
  struct Case {
    int item, row, id;
  };
  const Case cases[] = {{0, 0, 36}, {0, 1, 5570}, {0, 2, 5572}, {0, 3, 5571}, {0, 7, 5571},
                        {1, 0, 1},  {1, 1, 2},    {1, 2, 5571}, {1, 7, 5571}};
  for (const Case& c : cases) {
    EXPECT_EQ(HotColumn(Row("tok", 8, kVocabulary, c.item, c.row)), c.id) << c.item << " " << c.row;
  }
  // Of the four corners a box row keeps the first and the third, values 0, 1, 4 and 5 of box0:
  // 0.1, 0.2, 0.3, 0.4.
  EXPECT_EQ(Row("box", 8, 4, 0, 0), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(Row("box", 8, 4, 0, 1), (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f}));
  EXPECT_EQ(Row("box", 8, 4, 1, 0), (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f}));
  // A character without a box and the rows after the text are zero.
  for (const Case& c : std::vector<Case>{{0, 3, 0}, {0, 7, 0}, {1, 1, 0}, {1, 7, 0}}) {
    // The id of these cases is unused; item and row alone pick the box row.
    EXPECT_EQ(Row("box", 8, 4, c.item, c.row), std::vector<float>(4, 0.0f)) << c.item << c.row;
  }
}

TEST_F(AlgKieTest, PreProcessRefusesOtherInputs) {
  Output(2, 8, 3);
  ASSERT_EQ(Read(), 0);
  TakeLines();
  model_->AddInput("tok", {2, 1, 8, kVocabulary});
  model_->AddInput("box", {2, 1, 8, 3});
  std::vector<item_in_t> items = {TextItem(U"a")};
  // The box input is already one column short here, yet the count error is the one logged, so the
  // count is checked first.
  model_->input_names = {"tok", "box", "tok"};
  EXPECT_EQ(alg_->PreProcess(items), -1);
  EXPECT_EQ(Errors(TakeLines()), std::vector<std::string>{"input num 3 !=1 or 2!\n"});
  model_->input_names = {"tok", "box"};
  EXPECT_EQ(alg_->PreProcess(items), -1);
  EXPECT_EQ(Errors(TakeLines()),
            std::vector<std::string>{"The last dimension of the second input layer is 3 !=4\n"});
}

// Rows of a narrower vocabulary still come from one-hot rows 5573 apart.
TEST_F(AlgKieTest, ANarrowerInputTakesTheStartOfEachIdRow) {
  Output(2, 8, 3);
  ASSERT_EQ(Read(), 0);
  model_->input_names = {"tok"};
  // Ten columns hold ids 0 to 9, the digits. Row 2 lies after the text and its id 5571 is past the
  // last column, so it reads as all zero.
  model_->AddInput("tok", {1, 1, 4, 10});
  std::vector<item_in_t> items = {TextItem(U"01")};
  ASSERT_EQ(alg_->PreProcess(items), 0);
  EXPECT_EQ(HotColumn(Row("tok", 4, 10, 0, 0)), 0);
  EXPECT_EQ(HotColumn(Row("tok", 4, 10, 0, 1)), 1);
  EXPECT_EQ(Row("tok", 4, 10, 0, 2), std::vector<float>(10, 0.0f));
}

// A text longer than the model's sequence (and than the id rows) is cut to
// it; the result keeps the whole text.
TEST_F(AlgKieTest, ALongTextIsCutToTheSequenceLength) {
  Output(1, 16, 3);
  model_->SetBatchSize(1);
  ASSERT_EQ(Read(), 0);
  model_->input_names = {"tok"};
  // 40 columns are enough to show 'a' at 36, and 32 rows are twice the output's length of 16, so
  // the place of the cut can be seen.
  model_->AddInput("tok", {1, 1, 32, 40});
  const std::u32string text(800, U'a');
  batch_ = {TextItem(text)};
  results_.assign(1, item_alg_t());
  ASSERT_EQ(alg_->PreProcess(batch_), 0);
  // Row 15 is the last that carries text. Had the text run on, row 16 would also be hot at 36
  // instead of zero.
  EXPECT_EQ(HotColumn(Row("tok", 32, 40, 0, 15)), 36);
  EXPECT_EQ(Row("tok", 32, 40, 0, 16), std::vector<float>(40, 0.0f));
  ASSERT_EQ(alg_->PostProcess(results_), 0);
  EXPECT_EQ(Text(0), text);
}

using KieSpanTest = ox_test::OxLogTest;

TEST_F(KieSpanTest, TagsGroupIntoLabelledSpans) {
  struct Case {
    const char* label;
    std::vector<std::string> tags;
    std::vector<std::vector<int32_t>> spans;  // label, start, end
    int warnings;
  };
  // The label is the number from the third character on, 0 when there is none. Start and end are
  // inclusive. A continuing tag moves the end on by one rather than to its own position, so in
  // "B-1", "X", "I-1" the span ends at 1 although the I-1 stands at 2.
  const Case cases[] = {
      {"TwoSpans", {"O", "B-1", "I-1", "I-1", "O", "B-2"}, {{1, 1, 3}, {2, 5, 5}}, 0},
      {"ANewLabelOpensASpan", {"B-1", "I-2"}, {{1, 0, 0}, {2, 1, 1}}, 0},
      {"InsideWithoutBegin", {"I-4", "I-4"}, {{4, 0, 1}}, 0},
      {"UnknownTagChangesNothing", {"B-1", "X", "I-1"}, {{1, 0, 1}}, 1},
      {"ContinuationsExtend", {"B-1", "u", "u"}, {{1, 0, 2}}, 0},
      {"ContinuationAlone", {"u"}, {}, 0},
      {"TwoDigits", {"B-12"}, {{12, 0, 0}}, 0},
      {"EmptyNumber", {"B-"}, {{0, 0, 0}}, 0},
      {"NoNumber", {"Bx"}, {{0, 0, 0}}, 0},
      {"OneCharacter", {"B", "I"}, {{0, 0, 1}}, 0},
      {"EmptyTag", {"B-1", ""}, {{1, 0, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // There are no boxes here, and the comparison below leaves the spans' points out.
    const std::vector<KieSpan> spans = bio_tags_to_spans(c.tags, {}, 10, 10);
    std::vector<std::vector<int32_t>> got;
    for (const KieSpan& span : spans) got.push_back({span.label, span.start, span.end});
    EXPECT_EQ(got, c.spans);
    // Taking the lines also empties the log, so a case counts its own warnings and none from the
    // case before.
    EXPECT_EQ(TakeLines(),
              std::vector<LogLine>(static_cast<size_t>(c.warnings),
                                   LogLine{"Warning", "bio_tags_to_spans is warning!\n"}));
  }
}

TEST_F(KieSpanTest, SpanPointsTakeTheFirstNonZeroBoxBeforeTheLast) {
  const std::vector<float> boxes = {0,    0,     0,     0,     0,     0,    0,    0,  // box 0: zero
                                    0.5f, 0.25f, 0.75f, 0.25f, 0.75f, 0.5f, 0.5f, 0.5f};
  struct Case {
    const char* label;
    int32_t start, end;
    std::vector<int16_t> points;
  };
  // Box 1 in a 100 x 50 picture gives 0.5 * 100 = 50 and 0.25 * 50 = 12.5, cut to 12. The search
  // stops before the end position unless start and end are equal, and positions without a box give
  // zeros.
  const Case cases[] = {
      {"SearchesPastAZeroBox", 0, 3, {50, 12, 75, 12, 75, 25, 50, 25}},
      {"TheLastPositionIsNotSearched", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"OneCharacter", 1, 1, {50, 12, 75, 12, 75, 25, 50, 25}},
      {"PastTheBoxes", 5, 7, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    int16_t points[8];
    SpanPoints(boxes, c.start, c.end, 100, 50, points);
    EXPECT_EQ(std::vector<int16_t>(points, points + 8), c.points);
  }
  // Truncation toward zero, then the low 16 bits.
  const std::vector<float> far = {-0.019f, 1.5f, 700.0f, 0, 0, 0, 0, 0};
  int16_t points[8];
  // -0.019 * 100 = -1.9 becomes -1, not -2, and 700 * 100 = 70000 does not fit 16 bits and wraps
  // to 4464.
  SpanPoints(far, 0, 0, 100, 100, points);
  EXPECT_EQ(points[0], -1);
  EXPECT_EQ(points[1], 150);
  EXPECT_EQ(points[2], static_cast<int16_t>(70000 - 65536));
}

TEST_F(KieSpanTest, SeparatorsAreRemovedAndSpansFollow) {
  const std::vector<int32_t> text = {'a', 'b', kSlash, 'c', 'd'};
  struct Case {
    const char* label;
    int32_t separator;
    std::vector<int32_t> span;
    std::vector<int32_t> text;
    std::vector<int32_t> moved;
  };
  // The separator is at index 2. Span 3 to 4 moves down to 2 to 3, and a span ending on the
  // separator pulls its end back to 1. Separator 0 does not occur in the text, so nothing changes.
  const Case cases[] = {
      {"AfterTheSeparator", kSlash, {1, 3, 4}, {'a', 'b', 'c', 'd'}, {1, 2, 3}},
      {"OverTheSeparator", kSlash, {1, 1, 2}, {'a', 'b', 'c', 'd'}, {1, 1, 1}},
      {"NoSeparator", 0, {1, 3, 4}, text, {1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<int32_t> kept = text;
    std::vector<KieSpan> spans = {KieSpan{c.span[0], c.span[1], c.span[2], {}}};
    // Changes both vectors in place, since the spans must keep pointing at the same characters in
    // the shorter text.
    RemoveSeparators(c.separator, &kept, &spans);
    EXPECT_EQ(kept, c.text);
    EXPECT_EQ((std::vector<int32_t>{spans[0].label, spans[0].start, spans[0].end}), c.moved);
  }
}

TEST_F(AlgKieTest, PostProcessChecksTheOutputInOrder) {
  struct Case {
    const char* label;
    std::vector<int> shape;  // batch, length, classes, last
    std::string params;
    const char* error;
  };
  // Each case breaks a single check and satisfies the others, so its one error names that check.
  // In the first message, 2 is the output's batch and 3 the model's.
  const Case cases[] = {
      {"BatchSize", {2, 8, 3, 1}, kParams, "batchsize 2 != output size 3\n"},
      {"LastDimension", {3, 8, 3, 2}, kParams, "The last dimension of the output is 2 !=1\n"},
      {"StartLength",
       {3, 8, 3, 1},
       R"({"transitions_net":[0,0,0,0,0,0,0,0,0],"start_transitions":[0,0],)"
       R"("end_transitions":[0,0,0],"bio_dict":["O","B-1","I-1"]})",
       "viterbi start length is not equal cls num!\n"},
      {"ShortTransitions",
       {3, 8, 3, 1},
       R"({"transitions_net":[0,0,0,0,0,0,0,0],"start_transitions":[0,0,0],)"
       R"("end_transitions":[0,0,0],"bio_dict":["O","B-1","I-1"]})",
       "transitions_net has 8 values < 9!\n"},
      {"ShortEnd",
       {3, 8, 3, 1},
       R"({"transitions_net":[0,0,0,0,0,0,0,0,0],"start_transitions":[0,0,0],)"
       R"("end_transitions":[0,0],"bio_dict":["O","B-1","I-1"]})",
       "end_transitions has 2 values < 3!\n"},
      {"ShortDictionary",
       {3, 8, 3, 1},
       R"({"transitions_net":[0,0,0,0,0,0,0,0,0],"start_transitions":[0,0,0],)"
       R"("end_transitions":[0,0,0],"bio_dict":["O","B-1"]})",
       "bio_dict has 2 tags < 3!\n"},
  };
  model_->SetBatchSize(3);
  model_->input_names = {"tok"};
  model_->AddInput("tok", {3, 1, 8, 10});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Output(c.shape[0], c.shape[1], c.shape[2], c.shape[3]);
    ASSERT_EQ(Read(c.params), 0);
    // Drops what ReadParams logged, so that the errors compared below come from the decode.
    TakeLines();
    EXPECT_EQ(Decode({TextItem(U"ab"), TextItem(U"c"), TextItem(U"d")}), -1);
    EXPECT_EQ(Errors(TakeLines()), std::vector<std::string>{c.error});
    for (const item_alg_t& entry : results_) {
      // Even a refused decode gives its entries a result without entities, so a caller can read
      // them after the error.
      ASSERT_NE(entry.tu_result, nullptr);
      EXPECT_TRUE(entry.tu_result->entities.empty());
    }
  }
  // The same name twice still counts as two outputs.
  model_->output_names = {"out", "out"};
  EXPECT_EQ(Decode({TextItem(U"ab"), TextItem(U"c"), TextItem(U"d")}), -1);
  EXPECT_EQ(Errors(TakeLines()), std::vector<std::string>{"output num 2 != 1!\n"});
  model_->output_names = {"out"};
  model_->outputs["out"].type = 2;
  EXPECT_EQ(Decode({TextItem(U"ab"), TextItem(U"c"), TextItem(U"d")}), -1);
  EXPECT_EQ(Errors(TakeLines()),
            std::vector<std::string>{"output blob type 2 is not NetResultForward!\n"});

  // An output of the tensor's own 16-bit type and the same shape holds half
  // the bytes the emissions would read.
  Output(3, 8, 3);
  ASSERT_EQ(Read(), 0);
  TakeLines();
  // 72 values take 144 bytes here, where floats would take 288. The shape passes the checks on
  // dimensions, so the element type has to be checked to stop a read past the end.
  std::vector<int16_t> narrow(3 * 8 * 3);
  const int sizes[4] = {3, 8, 3, 1};
  qvop_matrix_t half = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&half, 4, sizes, nullptr, QVOP_MATRIX_16S, narrow.data(), nullptr,
                                QVOP_SYNC_FLAG_HOST_DATA),
            0);
  model_->outputs["out"] = ModelOutput{half, 0};
  EXPECT_EQ(Decode({TextItem(U"ab"), TextItem(U"c"), TextItem(U"d")}), -1);
  EXPECT_EQ(Errors(TakeLines()), std::vector<std::string>{"output element type 3 is not float!\n"});
  // Owned by this test, since TearDown destroys output_ alone.
  QVOP_Matrix_Destroy(half);
}

// Entries without the items PreProcess keeps are refused, not read.
TEST_F(AlgKieTest, PostProcessNeedsAnItemPerEntry) {
  Output(2, 8, 3);
  ASSERT_EQ(Read(), 0);
  TakeLines();
  // The entries are set up without PreProcess, so the algorithm holds no items to pair them with.
  results_.assign(2, item_alg_t());
  EXPECT_EQ(alg_->PostProcess(results_), -1);
  EXPECT_EQ(Errors(TakeLines()), std::vector<std::string>{"2 entries for 0 items!\n"});
  ASSERT_NE(results_[1].tu_result, nullptr);
}

// Emissions that favour one label per position: the decoded tags give the
// spans, separators go, and a padded output decodes like a dense one.
TEST_F(AlgKieTest, PostProcessDecodesEveryItemIntoSpans) {
  // Step 4 is the dense layout; step 12 spreads the values out, so reading them as if dense would
  // find the wrong labels.
  for (int step : {4, 12}) {
    SCOPED_TRACE(step);
    model_->SetBatchSize(2);
    std::vector<float>& values = Output(2, 8, 3, 1, step);
    ASSERT_EQ(Read(), 0);
    model_->input_names = {"tok"};
    model_->AddInput("tok", {2, 1, 8, 10});
    // Item 0 "ab/cd": O B-1 O B-1 I-1; item 1 "xy": B-1 I-1.
    const int best[2][5] = {{0, 1, 0, 1, 2}, {1, 2, -1, -1, -1}};
    // Floats per item, not bytes: 24 for step 4 and 72 for step 12.
    const size_t row = 8 * 3 * static_cast<size_t>(step) / 4;
    for (int j = 0; j < 2; ++j) {
      for (int p = 0; p < 5; ++p) {
        if (best[j][p] < 0) continue;
        // With step 12, position 4 and label 2 of item 0 land at (4 * 3 + 2) * 12 / 4 = 42. As all
        // transitions are zero, the 10 alone decides the label of its position.
        values[j * row + (static_cast<size_t>(p) * 3 + best[j][p]) * step / 4] = 10.0f;
      }
    }
    const std::vector<float> box = {0.1f, 0.2f, 0.3f, 0.2f, 0.3f, 0.4f, 0.1f, 0.4f};
    ASSERT_EQ(Decode({TextItem(U"ab/cd", {box, box, box, box, box}), TextItem(U"xy")}), 0);
    EXPECT_EQ(Text(0), U"abcd");
    // The tags give spans 1 to 1 and 3 to 4 over "ab/cd"; taking out the separator at 2 moves the
    // second to 2 to 3.
    EXPECT_EQ(Entities(0), (std::vector<Entity>{{1, 1, 1}, {1, 2, 3}}));
    EXPECT_EQ(Text(1), U"xy");
    EXPECT_EQ(Entities(1), (std::vector<Entity>{{1, 0, 1}}));
    // The points of the span's box in pixels of the 100 x 50 picture.
    const item_tu_entity_t& first = results_[0].tu_result->entities[0];
    // A corner is packed with x in the low and y in the high 16 bits: 0.1 * 100 = 10 and 0.2 * 50
    // = 10, then 30 and 20 for the third corner.
    EXPECT_EQ(first.quad[0], 10 | (10 << 16));
    EXPECT_EQ(first.quad[2], 30 | (20 << 16));
    // An empty text has no spans.
    ASSERT_EQ(Decode({TextItem(U""), TextItem(U"xy")}), 0);
    // The emissions for item 0 still favour labels, so the number of positions decoded follows the
    // text and not the tensor.
    EXPECT_TRUE(Entities(0).empty());
    EXPECT_EQ(Text(0), U"");
  }
}

}  // namespace alg_kie_test

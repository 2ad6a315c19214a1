/*
 * Tests a detection operator whose prompts come either from a built-in embedding file or from
 * features queried in databases, and whose three model outputs become scaled, filtered boxes. The
 * fixture's helpers follow the order the operator needs: Read sets the parameters, Control
 * commands give a camera its database interface and id list, SetRows scripts the outputs, and
 * Forward gathers prompts, runs the model and decodes. A camera needs an id list, even an empty
 * one, before its prompts can be gathered. Parameters, id lists and the threshold stay in the
 * operator between calls, so looping tests set them again for each case.
 */
#include "algorithms/alg_mtrex_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/frame_follow_up.h"
#include "control_actions/control_actions_fixed.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "prompt_alg_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/qbic_host.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "records/qvpipe_per_frame_info.h"
#include "text_model_outputs.h"

namespace alg_mtrex_decoder_test {

using ox_test::LogLine;
using prompt_test::ActiveDbPayload;
using prompt_test::Feature;
using prompt_test::PromptModelRunner;
using prompt_test::QbicHandlePayload;
using prompt_test::Reply;
using prompt_test::Sensity;
using qv_test::QbicHost;
using text_test::FloatTensor;

// Gives the raw bytes of the floats for writing to a file. The length is passed explicitly because
// the bytes contain zeros: {1, 2} becomes 8 bytes.
std::string Floats(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// Sets only size and camera id. The default 1280 x 1280 equals the operator's default input size,
// so boxes come out at scale 1.
item_in_t Picture(int32_t camera, int32_t width = 1280, int32_t height = 1280) {
  item_in_t item;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  item.image.image_info.camera_id = camera;
  return item;
}


// One candidate row of the three outputs.
struct Row {
  float score;
  // A float in the output tensor. The operator truncates it and, with database prompts, uses it as
  // an index into the prompt labels.
  float label;
  float x1, y1, x2, y2;
};

// A detection as the result holds it.
struct Box {
  int32_t label;
  float confidence;
  int x1, y1, x2, y2;
  // Exact comparison, floats included: a score has to reach the result unchanged.
  bool operator==(const Box& o) const {
    return label == o.label && confidence == o.confidence && x1 == o.x1 && y1 == o.y1 &&
           x2 == o.x2 && y2 == o.y2;
  }
};
// gtest finds this by argument-dependent lookup and prints readable boxes when a comparison fails.
void PrintTo(const Box& b, std::ostream* os) {
  *os << "{" << b.label << ", " << b.confidence << ", " << b.x1 << ", " << b.y1 << ", " << b.x2
      << ", " << b.y2 << "}";
}

// The per-frame chain of a frame follow-up that names database ids.
struct FollowUp {
  // Storage for the entries that active_db points to; the vector must not be resized once the
  // constructor has taken its data pointer.
  std::vector<qvivs_compare_db_entry_t> entries;
  qvivs_compare_db_info_t active_db = {};
  frame_follow_up_t block = {};
  qvpipe_per_frame_ext_tag ext = {};
  // Links the chain from the inside out: entries, active_db, block, ext. AttachTo adds the last
  // link, from the item to ext.
  FollowUp(int32_t camera, const std::vector<int32_t>& ids) : entries(ids.size()) {
    for (size_t i = 0; i < ids.size(); ++i) {
      entries[i] = qvivs_compare_db_entry_t{};
      entries[i].db_id = ids[i];
    }
    active_db.db = entries.data();
    active_db.db_num = static_cast<int32_t>(ids.size());
    active_db.channel = camera;
    block.active_db = &active_db;
    // The field is declared with another type, so whoever reads the chain has to cast the pointer
    // back to frame_follow_up_t.
    ext.vlm = reinterpret_cast<const qvpipe_vlm_per_frame_tag*>(&block);
  }
  // A copy's pointers would still lead to the members of the original, hence no copying.
  FollowUp(const FollowUp&) = delete;
  FollowUp& operator=(const FollowUp&) = delete;
  // Only a pointer to ext ends up in the item, so this object must outlive each use of the item
  // and of its copies.
  void AttachTo(item_in_t* item) const {
    qvpipe_per_frame_info_t info = {};
    info.ext = &ext;
    // The item keeps the per-frame info as plain bytes, so the structure is copied in bytewise.
    std::memcpy(item->frame_info.bytes, &info, sizeof(info));
  }
};

class AlgMtrexDecoderTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    model_->input_names = {"img", "prompt_embeddings", "logits_attn_mask"};
    model_->output_names = {"boxes", "det_labels", "cls_logits"};
    // Four prompt rows of two values, with one mask value per row below. Both pointers lead to the
    // runner's input storage, where tests read what the operator wrote.
    prompts_ = &model_->AddInput("prompt_embeddings", {1, 4, 2});
    mask_ = &model_->AddInput("logits_attn_mask", {1, 4});
    alg_.SetModel(model_);
  }
  // The operator lets go of the runner first, then the runner and the output tensors are released,
  // all before the SDK is shut down.
  void TearDown() override {
    alg_.SetModel(nullptr);
    model_.reset();
    tensors_.clear();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // Takes all pending lines and keeps the errors, so the other messages are gone for a later
  // TakeLines.
  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    for (const LogLine& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line.second);
    }
    return errors;
  }
  // The files are loaded into the runner before ReadParams because the built-in embedding is read
  // from them. Without a file, enabling it makes ReadParams fail.
  int32_t Read(const std::string& json, const std::vector<std::string>& files = {}) {
    model_->Load(files, nullptr);
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    return alg_.ReadParams(doc);
  }
  // The extra keys are pasted in behind the first one, so a non-empty string has to begin with a
  // comma. The log lines of the setup are dropped.
  void UseBuiltIn(const std::vector<float>& embedding, const std::string& keys = "") {
    ASSERT_EQ(
        Read(R"({"enable_built_in_feat":1)" + keys + "}", {dir_.Write("e.dat", Floats(embedding))}),
        0);
    TakeLines();
  }
  // Database prompts of two values; the camera's interface and databases
  // set through Control.
  void UseDatabase(int32_t camera, const std::vector<int32_t>& ids) {
    // A feature_size of 8 bytes is two floats, the width of one prompt row in this fixture.
    ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0})"), 0);
    // 48 is feature_size 8 plus 40, the same margin as the record size of 56 that the parameter
    // test finds for a feature_size of 16.
    host_.SetBufferBytes(48);
    // Command 2005 gives the camera its database interface and 2006 its ids. Both payloads are
    // locals that end with this helper, so later gatherings must work from what Control took out
    // of them.
    QbicHandlePayload handle(host_.Interface(), camera);
    ASSERT_EQ(alg_.Control(2005, handle.bytes), 0);
    ActiveDbPayload dbs(camera, ids);
    ASSERT_EQ(alg_.Control(2006, &dbs.info), 0);
    TakeLines();
  }
  // The three outputs over `rows`; `score_rows` (when set) cuts the score
  // output shorter, the values after it being 0.9.
  void SetRows(const std::vector<Row>& rows, int score_rows = -1) {
    const int n = static_cast<int>(rows.size());
    const int scores = score_rows >= 0 ? score_rows : n;
    // Frees the previous tensors while the runner's outputs still point to them; the assignments
    // below replace those pointers, so no Forward may come in between.
    tensors_.clear();
    auto boxes = std::make_unique<FloatTensor>(std::vector<int>{1, n, 4, 1});
    auto labels = std::make_unique<FloatTensor>(std::vector<int>{1, n, 1, 1});
    auto logits = std::make_unique<FloatTensor>(std::vector<int>{1, scores, 1, 1}, 0, 0.9f);
    for (int j = 0; j < n; ++j) {
      const Row& row = rows[static_cast<size_t>(j)];
      // The four corners lie along the third dimension, one candidate per index of the second.
      boxes->At(0, j, 0, 0) = row.x1;
      boxes->At(0, j, 1, 0) = row.y1;
      boxes->At(0, j, 2, 0) = row.x2;
      boxes->At(0, j, 3, 0) = row.y2;
      labels->At(0, j, 0, 0) = row.label;
      if (j < scores) logits->At(0, j, 0, 0) = row.score;
    }
    model_->outputs["boxes"] = ModelOutput{boxes->get(), 0};
    model_->outputs["det_labels"] = ModelOutput{labels->get(), 0};
    model_->outputs["cls_logits"] = ModelOutput{logits->get(), 0};
    tensors_.push_back(std::move(boxes));
    tensors_.push_back(std::move(labels));
    tensors_.push_back(std::move(logits));
  }
  // Keeps the batch and the results in members so that a test can inspect them afterwards. The
  // results start out fresh, with one entry per picture, and printed text goes to stdout_.
  int32_t Forward(const std::vector<item_in_t>& pictures) {
    batch_ = pictures;
    results_.assign(batch_.size(), item_alg_t());
    testing::internal::CaptureStdout();
    const int32_t ret = alg_.Forward(batch_, results_);
    stdout_ = testing::internal::GetCapturedStdout();
    return ret;
  }
  // Runs the prompt stage alone, so a test needs neither outputs nor a model run.
  int32_t Gather(const item_in_t& item) {
    testing::internal::CaptureStdout();
    const int32_t ret = alg_.gatherPromptFeature(item);
    stdout_ = testing::internal::GetCapturedStdout();
    return ret;
  }
  // Needs a non-null od_result in the entry, which holds after a Forward that got as far as
  // decoding, even if decoding failed.
  std::vector<Box> Boxes(size_t entry) const {
    std::vector<Box> boxes;
    for (const item_od_obj_t& obj : results_.at(entry).od_result->objs) {
      boxes.push_back(
          {obj.label, obj.confidence, obj.rect.ul.x, obj.rect.ul.y, obj.rect.lr.x, obj.rect.lr.y});
    }
    return boxes;
  }

  qv_test::TempDir dir_;
  QbicHost host_;
  std::shared_ptr<PromptModelRunner> model_ = std::make_shared<PromptModelRunner>();
  std::vector<float>* prompts_ = nullptr;
  std::vector<float>* mask_ = nullptr;
  // Owners of the matrices that the runner's outputs refer to by bare pointer.
  std::vector<std::unique_ptr<FloatTensor>> tensors_;
  AlgMTREXDECODER alg_;
  std::vector<item_in_t> batch_;
  std::vector<item_alg_t> results_;
  std::string stdout_;
};

TEST_F(AlgMtrexDecoderTest, IsMadeByName) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgMTREXDECODER", nullptr);
  EXPECT_NE(dynamic_cast<AlgMTREXDECODER*>(made.get()), nullptr);
}

TEST_F(AlgMtrexDecoderTest, ReadParamsLogsTheSevenKeysThenTheDatabaseTail) {
  EXPECT_FLOAT_EQ(alg_.Threshold(), 0.3f);
  EXPECT_EQ(alg_.Scale(), 1.0f);
  const std::string dat = dir_.Write("e.dat", Floats({1, 2}));
  // The keys are written in the reverse of the order they are logged in, so the log order comes
  // from the operator and not from the JSON text.
  ASSERT_EQ(Read(R"({"inference_h":640,"inference_w":320,"enable_built_in_feat":1,)"
                 R"("max_obj_num_indb":5,"max_prompt_num":6,"feature_version":2,)"
                 R"("feature_size":16})",
                 {dat}),
            0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Info", "param feature_size : 16\n"},
                             {"Info", "param feature_version : 2\n"},
                             {"Info", "param max_prompt_num : 6\n"},
                             {"Info", "param max_obj_num_indb : 5\n"},
                             {"Info", "param enable_built_in_feat : 1\n"},
                             {"Info", "param inference_w : 320\n"},
                             {"Info", "param inference_h : 640\n"},
                             {"Info", "Use built-in base feat, read empty embedding success!\n"},
                         }));
  EXPECT_EQ(alg_.PromptDB().RecordSize(), 56);
  // The prepared query asks for as many features as max_obj_num_indb allows, here 5.
  EXPECT_EQ(alg_.PromptDB().Query()->feat_num, 5);
  // The database tail's failure ends ReadParams.
  EXPECT_EQ(Read(R"({"enable_built_in_feat":1})"), -1009);
}

TEST_F(AlgMtrexDecoderTest, DefaultsAreA1280SquareInputAnd128Candidates) {
  UseBuiltIn({1, 2});
  ActiveDbPayload none(0, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  // 130 candidates side by side: none overlaps another.
  std::vector<Row> rows;
  for (int j = 0; j < 130; ++j) {
    // Boxes 4 wide at steps of 10: box 0 covers x from 0 to 4 and box 1 starts at 10. Overlap
    // removes none, so only the limit brings 130 down to 128.
    rows.push_back({0.9f, 1.0f, 10.0f * j, 0.0f, 10.0f * j + 4, 4.0f});
  }
  SetRows(rows);
  // The width gives 2560 / 1280 = 2 and the height 640 / 1280 = 0.5; the larger ratio is used.
  ASSERT_EQ(Forward({Picture(0, 2560, 640)}), 0);
  EXPECT_EQ(alg_.Scale(), 2.0f);
  EXPECT_EQ(Boxes(0).size(), 128u);
}

// Camera 5 never receives an id list: the first round sends none at all, the second only one for
// camera 3. The failure comes before the model runs, hence runs stays at 0.
TEST_F(AlgMtrexDecoderTest, ACameraWithoutDatabaseIdsIsUnknownEvenWithTheBuiltInEmbedding) {
  for (int built_in : {1, 0}) {
    SCOPED_TRACE(built_in);
    if (built_in != 0) {
      UseBuiltIn({1, 2});
    } else {
      UseDatabase(3, {4});
    }
    EXPECT_EQ(Forward({Picture(5)}), -1041);
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "[gatherPromptFeature]camera_id:5 cannot be found in alg db_ids "
                            "memorizer!\n",
                            "[Forward]alg gatherPromptFeature failed!\n"}));
    EXPECT_EQ(model_->runs, 0);
    EXPECT_EQ(stdout_, "");
    // Asking for an unknown camera must not register it as a side effect.
    EXPECT_FALSE(alg_.PromptDB().HasCamera(5));
  }
}

// An empty list makes a camera known, which differs from never having sent one: database mode then
// fails with -2 instead of -1041, and the built-in embedding works.
TEST_F(AlgMtrexDecoderTest, AnEmptyListFailsTheDatabaseButNotTheBuiltInEmbedding) {
  UseDatabase(3, {4});
  ActiveDbPayload none(3, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  EXPECT_EQ(Gather(Picture(3)), -2);
  EXPECT_EQ(Errors(),
            (std::vector<std::string>{"[gatherPromptFeature]camera_id:3 has no db info!\n"}));
  UseBuiltIn({1, 2});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  EXPECT_EQ(Gather(Picture(3)), 0);
  // The size counts floats, not bytes, and the prompt input's shape follows it.
  EXPECT_EQ(stdout_, "empty_embedding_size = 2, [1, 4, 2] \n");
}

// The follow-up's ids overwrite the camera's own list before the query, and stay in force for
// later frames without a follow-up.
TEST_F(AlgMtrexDecoderTest, AFrameFollowUpReplacesTheCamerasDatabasesFirst) {
  UseDatabase(3, {4});
  host_.SetReply(12, Reply({Feature(7, {1, 2})}));
  // Camera 6 was never given ids: the follow-up names them.
  for (int32_t camera : {3, 6}) {
    SCOPED_TRACE(camera);
    // Camera 6 still needs a database interface of its own; the follow-up brings only ids.
    QbicHandlePayload handle(host_.Interface(), camera);
    ASSERT_EQ(alg_.Control(2005, handle.bytes), 0);
    TakeLines();
    FollowUp follow_up(camera, {12});
    item_in_t item = Picture(camera);
    follow_up.AttachTo(&item);
    // Counting from here shows that exactly one query follows, for database 12; camera 3's earlier
    // id 4 is not asked for.
    const size_t queries = host_.Queries().size();
    ASSERT_EQ(Gather(item), 0);
    EXPECT_EQ(TakeLines(),
              (std::vector<LogLine>{
                  {"Info", "[gatherPromptFeature]Frame follow-up information is currently used!\n"},
                  {"Debug", "[gatherPromptFeature]query feat_num:1 in database\n"}}));
    ASSERT_EQ(host_.Queries().size(), queries + 1);
    EXPECT_EQ(host_.Queries().back().db_id, 12);
    EXPECT_EQ(alg_.PromptLabels(), std::vector<int32_t>{7});
    // The list stays after the frame.
    ASSERT_EQ(Gather(Picture(camera)), 0);
    EXPECT_EQ(host_.Queries().back().db_id, 12);
  }
  // A follow-up without active databases changes nothing.
  FollowUp empty(3, {});
  // Here the chain is present but its pointer to the active databases is null, which is not the
  // same as a list with no ids.
  empty.block.active_db = nullptr;
  item_in_t item = Picture(3);
  empty.AttachTo(&item);
  TakeLines();
  ASSERT_EQ(Gather(item), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>());
  EXPECT_EQ(host_.Queries().back().db_id, 12);
}

// A mask value is 1 only when its whole row of two floats is filled: three floats give one marked
// row, and the half-filled second row stays 0.
TEST_F(AlgMtrexDecoderTest, TheBuiltInEmbeddingMarksTheRowsItFillsWhole) {
  struct Case {
    std::vector<float> embedding;
    std::vector<float> mask;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, {1, 1, 1, 0}},
      {{1, 2, 3}, {1, 0, 0, 0}},
      {{1}, {0, 0, 0, 0}},
      {{}, {0, 0, 0, 0}},
      // Larger than the input: cut to it.
      {std::vector<float>(12, 1.0f), {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.embedding.size());
    UseBuiltIn(c.embedding);
    // Camera 0 has to be known before gathering, even though no database is used.
    ActiveDbPayload none(0, {});
    ASSERT_EQ(alg_.Control(2006, &none.info), 0);
    ASSERT_EQ(Gather(Picture(0)), 0);
    EXPECT_EQ(*mask_, c.mask);
  }
}

// Features are laid out in the order of the id list: two rows from database 4, then one from
// database 5. The fourth row stays zero and unmarked.
TEST_F(AlgMtrexDecoderTest, DatabaseRowsAreMarkedAndEveryEntryLeavesItsLabel) {
  UseDatabase(3, {4, 5});
  host_.SetReply(4, Reply({Feature(7, {1, 2}), Feature(8, {3, 4})}));
  host_.SetReply(5, Reply({Feature(9, {5, 6})}));
  ASSERT_EQ(Gather(Picture(3)), 0);
  EXPECT_EQ(*prompts_, (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(*mask_, (std::vector<float>{1, 1, 1, 0}));
  EXPECT_EQ(alg_.PromptLabels(), (std::vector<int32_t>{7, 8, 9}));
  // An entry whose analysis fails still leaves its label; the gathering
  // ends there, the labels of the gathering before are gone.
  host_.SetReply(5, Reply({Feature(10, {5, 6}), Feature(11, {7, 8}, 2)}));
  ASSERT_EQ(Gather(Picture(3)), -11004);
  EXPECT_EQ(alg_.PromptLabels(), (std::vector<int32_t>{7, 8, 10, 11}));
  // Only the two rows of database 4 are marked. Entry 10 has no mark although its own data is
  // complete, because another entry of the same database failed.
  EXPECT_EQ(*mask_, (std::vector<float>{1, 1, 0, 0}));
}

// Width and height are each divided by their own input side and the larger ratio wins: 1000 / 1280
// = 0.781 beats 700 / 999 = 0.701. Pictures smaller than the input give a scale below 1.
TEST_F(AlgMtrexDecoderTest, TheScaleIsTheLargerSideRatioRoundedToFloat) {
  UseBuiltIn({1, 2}, R"(,"inference_w":1280,"inference_h":999)");
  ActiveDbPayload none(0, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  ASSERT_EQ(Gather(Picture(0, 1000, 700)), 0);
  EXPECT_EQ(alg_.Scale(), static_cast<float>(1000.0 / 1280.0));
  // Now the height decides: 1998 / 999 = 2 against 0.781 for the width.
  ASSERT_EQ(Gather(Picture(0, 1000, 999 * 2)), 0);
  EXPECT_EQ(alg_.Scale(), 2.0f);
  ASSERT_EQ(Gather(Picture(0, 333, 700)), 0);
  EXPECT_EQ(alg_.Scale(), static_cast<float>(700.0 / 999.0));
}

TEST_F(AlgMtrexDecoderTest, PostProcessTurnsCandidatesIntoDetections) {
  struct Case {
    const char* what;
    bool built_in;
    // A positive value sends sensitivity 80; a negative one sends 80 and then 0.
    int32_t sensity;  // 0: none sent
    std::vector<Row> rows;
    // Expected order is by falling score, not by candidate row.
    std::vector<Box> boxes;
    int picture_width = 1280;
  };
  // Overlaps count both corner pixels: 0, 0, 9, 4 is 10 x 5 = 50 pixels of the other box's 100, so
  // 0.5 exceeds the default 0.3 and the weaker box goes, while 20 of 100 stays. At sensitivity 80
  // the limit is 0.2, and 30 of 100 goes. Corners are scaled before truncation: 10.7 * 2 = 21.4
  // gives 21. Then they are clamped: 1300 * 2 = 2600 becomes the picture's 2560. With prompt
  // labels {7, 9}, a row label of 1 yields 9, and 2 or -1 has no entry.
  const Case cases[] = {
      {"overlap 0.5: only the better",
       true,
       0,
       {{0.8f, 1, 0, 0, 9, 4}, {0.9f, 2, 0, 0, 9, 9}},
       {{2, 0.9f, 0, 0, 9, 9}}},
      {"overlap 0.2: both",
       true,
       0,
       {{0.8f, 1, 0, 0, 9, 1}, {0.9f, 2, 0, 0, 9, 9}},
       {{2, 0.9f, 0, 0, 9, 9}, {1, 0.8f, 0, 0, 9, 1}}},
      {"a score at the threshold is dropped",
       true,
       0,
       {{0.3f, 1, 0, 0, 9, 9}, {0.30001f, 2, 20, 20, 29, 29}},
       {{2, 0.30001f, 20, 20, 29, 29}}},
      {"sensitivity 80: threshold 0.2 for scores",
       true,
       80,
       {{0.25f, 1, 0, 0, 9, 9}, {0.2f, 2, 20, 20, 29, 29}},
       {{1, 0.25f, 0, 0, 9, 9}}},
      {"sensitivity 80: threshold 0.2 for overlaps",
       true,
       80,
       {{0.8f, 1, 0, 0, 9, 2}, {0.9f, 2, 0, 0, 9, 9}},
       {{2, 0.9f, 0, 0, 9, 9}}},
      {"sensitivity 0 restores 0.3", true, -1, {{0.25f, 1, 0, 0, 9, 9}}, {}},
      {"boxes scaled by 2 and truncated",
       true,
       0,
       {{0.9f, 3.7f, 10.7f, 20.2f, 30.9f, 40.6f}},
       {{3, 0.9f, 21, 40, 61, 81}},
       2560},
      {"negative corners become 0, far ones the picture's size",
       true,
       0,
       {{0.9f, 0, -5.5f, -0.4f, 1300, 700}},
       {{0, 0.9f, 0, 0, 2560, 1280}},
       2560},
      {"database labels from the prompts",
       false,
       0,
       {{0.9f, 1, 0, 0, 9, 9}, {0.8f, 0, 20, 20, 29, 29}},
       {{9, 0.9f, 0, 0, 9, 9}, {7, 0.8f, 20, 20, 29, 29}}},
      {"a label outside the prompts drops the candidate",
       false,
       0,
       {{0.9f, 2, 0, 0, 9, 9}, {0.8f, -1, 20, 20, 29, 29}, {0.7f, 1, 40, 40, 49, 49}},
       {{9, 0.7f, 40, 40, 49, 49}}},
      {"built-in labels are the truncated row",
       true,
       0,
       {{0.9f, 5.9f, 0, 0, 9, 9}, {0.8f, -2.5f, 20, 20, 29, 29}},
       {{5, 0.9f, 0, 0, 9, 9}, {-2, 0.8f, 20, 20, 29, 29}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.built_in) {
      UseBuiltIn({1, 2});
      ActiveDbPayload none(0, {});
      ASSERT_EQ(alg_.Control(2006, &none.info), 0);
    } else {
      // Two features give the prompt labels {7, 9}, so the valid row labels are 0 and 1.
      UseDatabase(0, {4});
      host_.SetReply(4, Reply({Feature(7, {1, 2}), Feature(9, {3, 4})}));
    }
    if (c.sensity != 0) {
      const SensityControlRecord first = Sensity(80);
      ASSERT_EQ(alg_.Control(7, &first), 0);
      // Sending 80 first is what makes this case meaningful: it shows that 0 brings back the
      // default threshold rather than leaving 0.2.
      if (c.sensity < 0) {
        const SensityControlRecord zero = Sensity(0);
        ASSERT_EQ(alg_.Control(7, &zero), 0);
      }
    }
    SetRows(c.rows);
    // The height is half the width, so the width ratio sets the scale: 1 for 1280 and 2 for 2560.
    ASSERT_EQ(Forward({Picture(0, c.picture_width, c.picture_width / 2)}), 0);
    EXPECT_EQ(Boxes(0), c.boxes);
    // The threshold outlives the case, so it is put back to its default for the next one.
    const SensityControlRecord zero = Sensity(0);
    ASSERT_EQ(alg_.Control(7, &zero), 0);
  }
}

// Results are not divided among the pictures; the second entry only receives an empty object.
TEST_F(AlgMtrexDecoderTest, EveryDetectionOfABatchLandsInTheFirstEntry) {
  UseBuiltIn({1, 2});
  ActiveDbPayload none(0, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  SetRows({{0.9f, 1, 0, 0, 9, 9}, {0.8f, 2, 20, 20, 29, 29}});
  ASSERT_EQ(Forward({Picture(0), Picture(0)}), 0);
  EXPECT_EQ(Boxes(0).size(), 2u);
  ASSERT_NE(results_[1].od_result, nullptr);
  EXPECT_TRUE(results_[1].od_result->objs.empty());
}

TEST_F(AlgMtrexDecoderTest, CandidatesEndWithTheShortestOutput) {
  UseBuiltIn({1, 2});
  ActiveDbPayload none(0, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  // Four boxes and labels, two scores; the score memory after them holds
  // 0.9.
  SetRows({{0.9f, 1, 0, 0, 9, 9},
           {0.8f, 2, 20, 20, 29, 29},
           {0.0f, 3, 40, 40, 49, 49},
           {0.0f, 4, 60, 60, 69, 69}},
          2);
  ASSERT_EQ(Forward({Picture(0)}), 0);
  // Reading on would add labels 3 and 4, because the score memory there reads 0.9. The 0.0f in
  // their rows is never written to the shortened tensor.
  EXPECT_EQ(Boxes(0), (std::vector<Box>{{1, 0.9f, 0, 0, 9, 9}, {2, 0.8f, 20, 20, 29, 29}}));
}

TEST_F(AlgMtrexDecoderTest, AnOutputThatCannotBeReadFailsWithEmptyResults) {
  UseBuiltIn({1, 2});
  ActiveDbPayload none(0, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  SetRows({{0.9f, 1, 0, 0, 9, 9}});
  // Each output is taken away in turn and put back afterwards, so exactly one is missing per
  // round.
  for (const char* name : {"boxes", "det_labels", "cls_logits"}) {
    SCOPED_TRACE(name);
    const ModelOutput kept = model_->outputs[name];
    model_->outputs.erase(name);
    EXPECT_EQ(Forward({Picture(0), Picture(0)}), -1);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"QVOP_Matrix_GetActiveRange Failed!\n",
                                                  "[Forward]alg gatherOutput failed!\n"}));
    // Every entry already has its object when decoding fails, so callers see no detections instead
    // of a null pointer.
    for (const item_alg_t& entry : results_) {
      ASSERT_NE(entry.od_result, nullptr);
      EXPECT_TRUE(entry.od_result->objs.empty());
    }
    model_->outputs[name] = kept;
  }
}

// Forward passes on the runner's own code, here -9 from the run and -5 from setting the picture.
TEST_F(AlgMtrexDecoderTest, ForwardReportsAFailedRun) {
  UseBuiltIn({1, 2});
  ActiveDbPayload none(0, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  model_->run_result = -9;
  EXPECT_EQ(Forward({Picture(0)}), -9);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[Forward]model run failed!\n"}));
  // A refused picture ends Forward before any prompt.
  model_->run_result = 0;
  model_->set_image_result = -5;
  EXPECT_EQ(Forward({Picture(0)}), -5);
  // Gathering with the built-in embedding prints a line to stdout, so empty output shows that it
  // was not reached.
  EXPECT_EQ(stdout_, "");
}

TEST_F(AlgMtrexDecoderTest, ADisabledSensitivityChangesNothingAndNoCommandTouchesTheModel) {
  // The second argument marks the setting as disabled: the command is accepted with 0, but the
  // threshold keeps its 0.3.
  const SensityControlRecord disabled = Sensity(80, 1);
  EXPECT_EQ(alg_.Control(7, &disabled), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "sensity is disabled! skip!\n"}}));
  EXPECT_FLOAT_EQ(alg_.Threshold(), 0.3f);
  const SensityControlRecord eighty = Sensity(80);
  EXPECT_EQ(alg_.Control(7, &eighty), 0);
  // Computed in double and then rounded to float, as the operator does, so the exact comparison
  // holds: 80 gives 0.2.
  EXPECT_EQ(alg_.Threshold(), static_cast<float>(1.0 - 80 / 100.0));
  EXPECT_TRUE(model_->node_commands.empty());
  // An unknown command succeeds, even without a payload.
  EXPECT_EQ(alg_.Control(99, nullptr), 0);
}

TEST_F(AlgMtrexDecoderTest, AModelWithoutTheMaskInputFailsTheGathering) {
  UseBuiltIn({1, 2});
  ActiveDbPayload none(0, {});
  ASSERT_EQ(alg_.Control(2006, &none.info), 0);
  auto bare = std::make_shared<PromptModelRunner>();
  bare->AddInput("prompt_embeddings", {1, 4, 2});
  // Replaces the fixture's runner. The camera's id list was set before the change and still
  // counts, so gathering gets as far as looking for the mask input.
  alg_.SetModel(bare);
  EXPECT_EQ(Gather(Picture(0)), -1);
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "[gatherPromptFeature]prompt input logits_attn_mask not found!\n"}));
}

}  // namespace alg_mtrex_decoder_test

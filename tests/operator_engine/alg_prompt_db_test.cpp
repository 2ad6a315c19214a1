/*
 * Tests how PromptFeatureDB turns its JSON parameters, an embedding file and a host's query
 * replies into the values of a model input. Data takes one of two paths: with the built-in switch
 * on, an embedding read from a ".dat" file is copied into the input; otherwise the host is queried
 * for the camera's active databases and the returned vectors become rows. The second path depends
 * on an order that the fixture follows: read the parameters, give the camera its interface, set
 * its database list, then gather. The fake host and the model runner outlive individual
 * gatherings, so their recorded queries and input values show what each step did. Seeded rounds at
 * the end vary sizes, counts and buffers around the same path.
 */
#include "algorithms/alg_prompt_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ox_test_fixture.h"
#include "prompt_alg_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/qbic_host.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"

namespace alg_prompt_db_test {

using ox_test::LogLine;
using prompt_test::ActiveDbPayload;
using prompt_test::PromptModelRunner;
using prompt_test::QbicHandlePayload;
using prompt_test::Reply;
using qv_test::QbicFeature;
using qv_test::QbicHost;
using qv_test::QbicReply;

constexpr int32_t kCamera = 3;

// A parse failure is reported with the text itself, but the document is still returned, so the
// calling test goes on and may report further failures that stem from the bad text.
rapidjson::Document Json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  EXPECT_FALSE(doc.HasParseError()) << text;
  return doc;
}

// Copies the floats in the machine's own byte order, so the bytes match what a plain binary read
// into floats expects. The empty case skips the copy, because an empty vector may have no storage
// to copy from.
std::string FloatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  if (!values.empty()) std::memcpy(&bytes[0], values.data(), bytes.size());
  return bytes;
}

// The gathering finds the interface and the database list by this camera id, so it is the one
// field the tests set; the rest keep their defaults.
item_in_t CameraItem(int32_t camera) {
  item_in_t item;
  item.image.image_info.camera_id = camera;
  return item;
}

// Keeps the order in which the lines were logged and drops their level, so a test can compare one
// level without listing the others.
std::vector<std::string> Messages(const std::vector<LogLine>& lines, const std::string& level) {
  std::vector<std::string> messages;
  for (const LogLine& line : lines) {
    if (line.first == level) messages.push_back(line.second);
  }
  return messages;
}

// Holds one database, one model runner and one fake host per test. Tests that query the host start
// with MakeDb, then SetDbs and Gather; tests of the built-in embedding call Make and go straight
// to Gather.
class PromptDbTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  // The database and the model are released before the SDK is shut down. Left to the fixture's
  // destructor, they would be destroyed only after QVIVS_SDK_DeInit.
  void TearDown() override {
    db_.reset();
    model_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // A database of `json` keys over `files` (max_prompt_num and
  // max_obj_num_indb 256 before the keys); the read's result.
  int32_t Make(const std::string& json, const std::vector<std::string>& files = {}) {
    // A new database for each call means that interfaces, active lists and buffers of an earlier
    // one do not carry over. The object is kept even when the reading fails, so a test can check
    // that Query() then gives null.
    db_ = std::make_unique<PromptFeatureDB>(256, 256);
    return db_->ReadParams(Json(json), files);
  }
  // A database of vectors of `stored` floats and a table of `entries`,
  // asking the host (feature version 5), with the camera's interface set.
  void MakeDb(int32_t stored, int32_t entries, int32_t offered = 256) {
    // The feature_size key counts bytes, hence four per stored float: two floats give 8. A failed
    // assertion here leaves this helper but not the calling test, since gtest assertions return
    // only from the current function.
    ASSERT_EQ(
        Make(R"({"feature_size":)" + std::to_string(stored * 4) +
             R"(,"feature_version":5,"max_prompt_num":)" + std::to_string(offered) +
             R"(,"max_obj_num_indb":)" + std::to_string(entries) + R"(,"enable_built_in_feat":0})"),
        0);
    // The host's buffers must be as large as one record, which is feature_size plus 40 bytes: 8
    // bytes of values give 48. The size is known only after the parameters have been read.
    host_.SetBufferBytes(static_cast<size_t>(db_->RecordSize()));
    QbicHandlePayload handle(host_.Interface(), kCamera);
    // Command 2005 carries the interface together with the camera it belongs to; without it a
    // gathering for that camera returns -7002.
    ASSERT_EQ(db_->Control(2005, handle.bytes), 0);
    // Drops the parameter and interface lines, so that a test's own log checks see just what
    // follows.
    TakeLines();
  }
  // Command 2006 replaces the camera's whole list; an empty vector leaves it with no databases.
  void SetDbs(int32_t camera, const std::vector<int32_t>& ids) {
    ActiveDbPayload payload(camera, ids);
    EXPECT_EQ(db_->Control(2006, &payload.info), 0);
  }
  // The shape is batch, rows, values per row. A newly added input starts filled with -7, so zeros
  // found later were written by the gathering.
  std::vector<float>& Texts(int batch, int num, int size) {
    return model_->AddInput("texts", {batch, num, size});
  }
  int32_t Gather(int32_t camera = kCamera) {
    return db_->gatherPromptFeature(model_.get(), "texts", CameraItem(camera));
  }

  qv_test::TempDir dir_;
  QbicHost host_;
  std::shared_ptr<PromptModelRunner> model_ = std::make_shared<PromptModelRunner>();
  std::unique_ptr<PromptFeatureDB> db_;
};

// The default version equals the feature_version that MakeDb configures, so such a feature is
// accepted; any other value is a way to have it refused.
QbicFeature Feature(int32_t label, const std::vector<float>& values, uint16_t version = 5) {
  QbicFeature feature;
  feature.label = label;
  feature.values = values;
  feature.version = version;
  return feature;
}


// The version is kept in 16 bits: 70000 - 65536 = 4464, although the log prints the number as it
// was given. The record size is the feature size plus 40, so 64 gives 104.
TEST_F(PromptDbTest, KeysAreReadInOrderAndTheVersionKeepsItsLowSixteenBits) {
  // This database has not read any parameters, so the checks below see its starting values:
  // version 0 and a record of 2048 + 40 bytes.
  db_ = std::make_unique<PromptFeatureDB>(256, 256);
  EXPECT_EQ(db_->FeatureVersion(), 0);
  EXPECT_EQ(db_->RecordSize(), 2088);
  // The built-in switch is on in the JSON below, and reading then fails without an embedding file,
  // so one value is supplied.
  const std::string dat = dir_.Write("e.dat", FloatBytes({1.0f}));
  ASSERT_EQ(Make(R"({"feature_size":64,"feature_version":70000,"max_prompt_num":4,)"
                 R"("max_obj_num_indb":3,"enable_built_in_feat":1})",
                 {dat}),
            0);
  EXPECT_EQ(db_->FeatureVersion(), 4464);
  EXPECT_EQ(db_->RecordSize(), 104);
  EXPECT_TRUE(db_->BuiltIn());
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Info", "param feature_size : 64\n"},
                             {"Info", "param feature_version : 70000\n"},
                             {"Info", "param max_prompt_num : 4\n"},
                             {"Info", "param max_obj_num_indb : 3\n"},
                             {"Info", "param enable_built_in_feat : 1\n"},
                             {"Info", "Use built-in base feat, read empty embedding success!\n"},
                         }));
}

TEST_F(PromptDbTest, TheLastDatFileIsReadToItsLastWholeValue) {
  // If the first file won, or if the two were joined, 9.0 would show up in the embedding.
  const std::string first = dir_.Write("a.dat", FloatBytes({9.0f, 9.0f}));
  // Two values and a 3-byte tail.
  const std::string second = dir_.Write("b.dat", FloatBytes({1.5f, -2.0f}) + std::string(3, 'x'));
  const std::string model = dir_.Write("m.nnx", "x");
  // The embedding is read with the switch off as well: a file that is present is loaded, and the
  // same success line is logged either way.
  for (int32_t built_in : {1, 0}) {
    SCOPED_TRACE(built_in);
    ASSERT_EQ(Make(R"({"enable_built_in_feat":)" + std::to_string(built_in) + "}",
                   {first, second, model, dir_.path() + "/missing.txt"}),
              0);
    EXPECT_EQ(db_->EmptyEmbedding(), (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(Messages(TakeLines(), "Info").back(),
              "Use built-in base feat, read empty embedding success!\n");
    EXPECT_NE(db_->Query(), nullptr);
  }
}

TEST_F(PromptDbTest, AMissingEmbeddingFailsOnlyWithTheBuiltInSwitch) {
  const std::string model = dir_.Write("m.nnx", "x");
  // A listed ".dat" that is not there is as missing as none.
  for (const auto& files : {std::vector<std::string>{model},
                            std::vector<std::string>{model, dir_.path() + "/gone.dat"}}) {
    // The switch makes the file mandatory: its absence gives -1009 and no query record is built.
    EXPECT_EQ(Make(R"({"enable_built_in_feat":1})", files), -1009);
    EXPECT_EQ(db_->Query(), nullptr);
    EXPECT_EQ(Messages(TakeLines(), "Error"),
              (std::vector<std::string>{
                  "[ReadParams]Unable to open file for reading, please check if the file has "
                  "been added or updated!\n "}));
    // With the switch off the same files are enough: the embedding stays empty, the record is
    // built, and gathering will depend on the host.
    EXPECT_EQ(Make(R"({"enable_built_in_feat":0})", files), 0);
    EXPECT_NE(db_->Query(), nullptr);
    EXPECT_TRUE(db_->EmptyEmbedding().empty());
    EXPECT_EQ(Messages(TakeLines(), "Info").back(), "Use non built-in base feat!\n");
  }
}

TEST_F(PromptDbTest, NegativeSizesFailBeforeAnythingIsMade) {
  for (const char* key : {"feature_size", "max_prompt_num", "max_obj_num_indb"}) {
    SCOPED_TRACE(key);
    // Builds for example {"enable_built_in_feat":0,"feature_size":-1}. The switch is off so that
    // the missing embedding cannot be what fails the reading; that would give -1009 rather than
    // -1.
    EXPECT_EQ(Make(std::string(R"({"enable_built_in_feat":0,")") + key + R"(":-1})"), -1);
    EXPECT_EQ(db_->Query(), nullptr);
    const std::vector<std::string> errors = Messages(TakeLines(), "Error");
    // Exactly one error is expected, so the reading stops at the negative size. Its text is only
    // checked for the number, since the wording may differ from key to key.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("-1"), std::string::npos) << errors[0];
  }
}

// The record and its table by byte offset, as the host reads them.
TEST_F(PromptDbTest, TheQueryRecordHoldsAZeroedTableOfZeroedBuffers) {
  // The two limits differ on purpose: the count found in the record must be 3, from
  // max_obj_num_indb, and not 2, from max_prompt_num.
  ASSERT_EQ(Make(R"({"feature_size":24,"max_prompt_num":2,"max_obj_num_indb":3,)"
                 R"("enable_built_in_feat":0})"),
            0);
  const auto* record = reinterpret_cast<const uint8_t*>(db_->Query());
  ASSERT_NE(record, nullptr);
  // Copies the first 128 bytes of the record into words. Words 4 and 5 hold the table's pointer,
  // which has no fixed value, so they are left out of the checks and read separately from byte 16.
  int32_t words[32];
  std::memcpy(words, record, sizeof(words));
  EXPECT_EQ(words[0], 4);
  // The JSON above names no feature_version, yet the word at byte 8 is 5, so this word is
  // independent of that key.
  EXPECT_EQ(words[2], 5);
  EXPECT_EQ(words[6], 3);
  for (int w : {1, 3, 7, 8, 31}) EXPECT_EQ(words[w], 0) << w;
  const uint8_t* table = nullptr;
  // Pointers are taken out with memcpy, because the record is seen here as raw bytes and a cast
  // would assume a type and an alignment.
  std::memcpy(&table, record + 16, sizeof(table));
  ASSERT_NE(table, nullptr);
  std::vector<const uint8_t*> seen;
  for (size_t j = 0; j < 3; ++j) {
    // Each entry takes 24 bytes: 8 zero-offset bytes first, then two 8-byte pointers, to the
    // feature buffer at 8 and to the info buffer at 16. Entry 2 thus starts at byte 48.
    const uint8_t* entry = table + 24 * j;
    const uint8_t* feature = nullptr;
    const uint8_t* info = nullptr;
    std::memcpy(&feature, entry + 8, sizeof(feature));
    std::memcpy(&info, entry + 8 + sizeof(feature), sizeof(info));
    ASSERT_NE(feature, nullptr);
    ASSERT_NE(info, nullptr);
    // Reading each buffer whole: the sanitizer checks its size.
    EXPECT_EQ(std::vector<uint8_t>(feature, feature + 64), std::vector<uint8_t>(64, 0));
    // The info buffer has 128 bytes whatever the feature size is; the feature buffer above has 24
    // + 40 = 64.
    EXPECT_EQ(std::vector<uint8_t>(info, info + 128), std::vector<uint8_t>(128, 0));
    seen.push_back(feature);
    seen.push_back(info);
  }
  // Sorting puts equal pointers side by side, which std::unique needs to find them. No removal
  // means the six buffers are distinct, so the host can fill one entry without touching another.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST_F(PromptDbTest, TheInterfaceIsStoredPerCameraAndANullOneFailsEveryGathering) {
  MakeDb(2, 4);
  Texts(1, 4, 2);
  SetDbs(kCamera, {4});
  host_.SetReply(4, Reply({Feature(1, {1.0f, 2.0f})}));
  // A null interface is refused with -7002 but still takes the place of the good one that MakeDb
  // stored, which is why the gatherings below fail until a valid one is sent.
  QbicHandlePayload none(nullptr, kCamera);
  EXPECT_EQ(db_->Control(2005, none.bytes), -7002);
  // The first line is logged before the pointer is checked, so it appears even for a null
  // interface.
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{
                {"Always", "[Control]camera_id:3,the QBIC interface has been issued.\n"},
                {"Error", "[Control]qbic interface is nullptr!\n"}}));
  // Two rounds show that a failed gathering leaves the state as it was: the second fails in the
  // same way, with the same single error, and the host is not asked in either.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Gather(), -7002);
    EXPECT_EQ(Messages(TakeLines(), "Error"),
              (std::vector<std::string>{"[gatherPromptFeature]qbic interface is nullptr!\n"}));
  }
  EXPECT_TRUE(host_.Queries().empty());
  QbicHandlePayload good(host_.Interface(), kCamera);
  // The database list survived the null interface, so sending a valid one is enough to gather
  // again, with no new command 2006.
  EXPECT_EQ(db_->Control(2005, good.bytes), 0);
  EXPECT_EQ(Gather(), 0);
  EXPECT_EQ(host_.Queries().size(), 1u);
  // Another camera's interface is its own.
  SetDbs(kCamera + 1, {4});
  // This camera has a list but no interface. The list is given first because a camera without one
  // is refused earlier, with -2, and the missing interface would not be reached.
  EXPECT_EQ(Gather(kCamera + 1), -7002);
}

TEST_F(PromptDbTest, ActiveDatabasesReplaceTheCamerasList) {
  MakeDb(1, 4);
  Texts(1, 4, 1);
  SetDbs(kCamera, {4, 9});
  EXPECT_EQ(Gather(), 0);
  // Were the new list appended to the old one, the second gathering would ask 4, 9 and 5, making
  // five queries in total instead of three.
  SetDbs(kCamera, {5});
  EXPECT_EQ(Gather(), 0);
  const std::vector<QbicHost::Query> queries = host_.Queries();
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0].db_id, 4);
  EXPECT_EQ(queries[1].db_id, 9);
  EXPECT_EQ(queries[2].db_id, 5);
  for (const QbicHost::Query& query : queries) {
    // The host receives the record itself, so these are the same words at bytes 0 and 8 that the
    // record test reads directly.
    EXPECT_EQ(query.word0, 4);
    EXPECT_EQ(query.word8, 5);
  }
  TakeLines();
  // A missing payload is logged but is not an error for the caller: the command still returns 0.
  EXPECT_EQ(db_->Control(2006, nullptr), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "[setDBInfo]active db is nullptr!\n"}}));
  // An empty list after a command with count 0.
  SetDbs(kCamera, {});
  // A camera with an empty list is treated like one that never got a list.
  EXPECT_EQ(Gather(), -2);
  // Other kinds change nothing.
  for (int32_t kind : {1, 7, 9, 16, 1012, 1013, 2004, 2007}) {
    EXPECT_EQ(db_->Control(kind, nullptr), 0) << kind;
  }
  TakeLines();
  SetDbs(kCamera, {5});
  // The interface is still in place after the empty list and the ignored commands, so a new list
  // alone brings gathering back.
  EXPECT_EQ(Gather(), 0);
}

// The cases fix the layout of a returned buffer: data size at byte 0, protocol at 4, feature
// version at 32 and the vector from byte 40. Each failing case breaks a single condition, so the
// code and the message identify the check that refused it.
TEST_F(PromptDbTest, AnalyzeQueryFeatureChecksSizeProtocolAndVersion) {
  MakeDb(2, 2);
  struct Case {
    const char* label;
    bool null;
    int32_t size, protocol;
    uint16_t version;
    int32_t result;
    const char* error;
  };
  const Case cases[] = {
      {"Null", true, 48, 1, 5, -7002, "[analyzeQueryFeature]feature is nullptr!\n"},
      {"SizeBelow32", false, 31, 1, 5, -2,
       "[analyzeQueryFeature]The data size is incorrect:31(< 32)\n"},
      {"Protocol2", false, 48, 2, 5, -11004,
       "[analyzeQueryFeature]The version of the data protocol is incorrect: 2[!=1]\n"},
      {"FeatureVersion3", false, 48, 1, 3, -11004,
       "[analyzeQueryFeature]The version of the data protocol is incorrect: 3[!=5]\n"},
      {"Size32", false, 32, 1, 5, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    uint8_t buffer[48] = {};
    std::memcpy(buffer, &c.size, 4);
    std::memcpy(buffer + 4, &c.protocol, 4);
    std::memcpy(buffer + 32, &c.version, 2);
    // The list starts with one entry to show that a good buffer is appended after what is there,
    // and that a refused buffer leaves the list as it was.
    std::vector<const float*> vectors = {nullptr};
    EXPECT_EQ(db_->analyzeQueryFeature(c.null ? nullptr : buffer, &vectors), c.result);
    const std::vector<LogLine> lines = TakeLines();
    if (c.error == nullptr) {
      EXPECT_TRUE(lines.empty());
      ASSERT_EQ(vectors.size(), 2u);
      // The stored pointer leads into the buffer itself, so the vector is not copied here and
      // lives only as long as the buffer does.
      EXPECT_EQ(static_cast<const void*>(vectors[1]), static_cast<const void*>(buffer + 40));
    } else {
      EXPECT_EQ(lines, (std::vector<LogLine>{{"Error", c.error}}));
      EXPECT_EQ(vectors.size(), 1u);
    }
  }
}

TEST_F(PromptDbTest, TheBuiltInEmbeddingFillsTheInputFromItsFirstValue) {
  // The five values are fewer than the input's 1 x 4 x 3 = 12, so they spread over the row borders
  // and the remaining seven places become zero.
  const std::string dat = dir_.Write("e.dat", FloatBytes({1, 2, 3, 4, 5}));
  ASSERT_EQ(Make(R"({"enable_built_in_feat":1})", {dat}), 0);
  Texts(1, 4, 3);
  // The sizes are printed to standard output rather than logged, so they have to be captured. The
  // capture must be ended by reading it before another one may start.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Gather(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "empty_embedding_size = 5, [1, 4, 3] \n");
  EXPECT_EQ(model_->Values("texts"), (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}));
  // No camera needs a command; the database is never asked.
  EXPECT_TRUE(host_.Queries().empty());
}

// The embedding and the rows are cut to the input (a file or table larger
// than the input would write past it).
TEST_F(PromptDbTest, AnEmbeddingLargerThanTheInputIsCutToIt) {
  // Forty values meet an input of 2 x 2 x 3 = 12, so only the first twelve may be copied.
  const std::string dat = dir_.Write("e.dat", FloatBytes(std::vector<float>(40, 2.5f)));
  ASSERT_EQ(Make(R"({"enable_built_in_feat":1})", {dat}), 0);
  Texts(2, 2, 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Gather(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "empty_embedding_size = 40, [2, 2, 3] \n");
  EXPECT_EQ(model_->Values("texts"), std::vector<float>(12, 2.5f));
}

// The table has 3 entries and the input 4 rows, so the last row stays zero even when the databases
// offer four features. Failing cases also check what the input holds afterwards: zeros, or the
// rows of the databases that had already succeeded.
TEST_F(PromptDbTest, GatheringWritesRowsInDatabaseOrderUpToTheTable) {
  struct Case {
    const char* label;
    int32_t camera;
    std::vector<int32_t> ids;
    std::vector<QbicReply> replies;  // for ids 4, 9
    int32_t result;
    std::vector<float> texts;
    std::vector<std::string> errors;
  };
  // The host's own status is handed back unchanged as the gathering's result, so an unusual value
  // is used to recognise it.
  QbicReply failing;
  failing.status = 7;
  // In the two-database case the first reply takes 2 of the 3 entries, so just {5, 6} of the
  // second fits. In the bad-feature case the second reply's first feature is valid, yet {5, 6} is
  // not written: a reply is checked as a whole before its rows are copied.
  const Case cases[] = {
      {"CameraWithoutIds",
       kCamera + 1,
       {4},
       {Reply({Feature(1, {1, 1})})},
       -2,
       std::vector<float>(8, 0.0f),
       {"[gatherPromptFeature]camera_id:4 has no db info!\n"}},
      {"NoFeatures", kCamera, {4}, {Reply({})}, 0, std::vector<float>(8, 0.0f), {}},
      {"TwoDatabasesStopAtTheTable",
       kCamera,
       {4, 9},
       {Reply({Feature(1, {1, 2}), Feature(2, {3, 4})}),
        Reply({Feature(3, {5, 6}), Feature(4, {7, 8})})},
       0,
       {1, 2, 3, 4, 5, 6, 0, 0},
       {}},
      {"QueryStatus",
       kCamera,
       {4, 9},
       {Reply({Feature(1, {1, 2})}), failing},
       7,
       {1, 2, 0, 0, 0, 0, 0, 0},
       {"[gatherPromptFeature]get db info failed, status:7 \n"}},
      {"BadFeatureKeepsEarlierRows",
       kCamera,
       {4, 9},
       {Reply({Feature(1, {1, 2})}), Reply({Feature(3, {5, 6}), Feature(4, {7, 8}, 6)})},
       -11004,
       {1, 2, 0, 0, 0, 0, 0, 0},
       {"[analyzeQueryFeature]The version of the data protocol is incorrect: 6[!=5]\n",
        "[gatherPromptFeature]Analyze query db feature failed, status:-11004 \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host_.SetReply(4, c.replies[0]);
    // The host keeps its replies from case to case, so database 9 gets a default reply when the
    // case has none of its own.
    host_.SetReply(9, c.replies.size() > 1 ? c.replies[1] : QbicReply());
    MakeDb(2, 3);
    Texts(1, 4, 2);
    SetDbs(kCamera, c.ids);
    EXPECT_EQ(Gather(c.camera), c.result);
    EXPECT_EQ(model_->Values("texts"), c.texts);
    EXPECT_EQ(Messages(TakeLines(), "Error"), c.errors);
  }
}

TEST_F(PromptDbTest, EachQueryIsLoggedWithItsCount) {
  MakeDb(2, 3);
  Texts(1, 4, 2);
  SetDbs(kCamera, {4});
  host_.SetReply(4, Reply({Feature(1, {1, 2}), Feature(2, {3, 4})}));
  EXPECT_EQ(Gather(), 0);
  // The count logged is the one for this query, two features here, and not the size of the table.
  EXPECT_EQ(Messages(TakeLines(), "Debug"),
            (std::vector<std::string>{"[gatherPromptFeature]query feat_num:2 in database\n"}));
}

// The host is offered at most the table's entries, and a count it reports
// above them is cut to them.
TEST_F(PromptDbTest, TheHostIsOfferedAtMostTheTableAndItsCountIsCut) {
  // The configured offer of 8 is above the 3 entries that really have buffers, so the host must be
  // told 3.
  MakeDb(2, 3, /*offered=*/8);
  Texts(1, 8, 2);
  SetDbs(kCamera, {4});
  QbicReply reply = Reply({Feature(1, {1, 1}), Feature(2, {2, 2}), Feature(3, {3, 3}),
                           Feature(4, {4, 4}), Feature(5, {5, 5})});
  // The reply claims 10 features, more than it holds and more than the table has. Reading by that
  // count would run past the table's third entry.
  reply.count = 10;
  host_.SetReply(4, reply);
  EXPECT_EQ(Gather(), 0);
  ASSERT_EQ(host_.Queries().size(), 1u);
  EXPECT_EQ(host_.Queries()[0].offered, 3);
  std::vector<float> want(16, 0.0f);
  // Row r holds r + 1 twice, giving 1, 1, 2, 2, 3, 3 and then ten zeros.
  for (int r = 0; r < 3; ++r) want[2 * r] = want[2 * r + 1] = static_cast<float>(r + 1);
  EXPECT_EQ(model_->Values("texts"), want);
  // A smaller offer stays as configured.
  reply.count = -1;
  host_.SetReply(4, reply);
  MakeDb(2, 3, /*offered=*/2);
  Texts(1, 8, 2);
  SetDbs(kCamera, {4});
  EXPECT_EQ(Gather(), 0);
  // Queries() also holds the first gathering's query, so the latest one is looked at.
  EXPECT_EQ(host_.Queries().back().offered, 2);
}

TEST_F(PromptDbTest, RowsStopAtTheInputsRowsAndCopyAtMostTheStoredVector) {
  // Three features of two stored values into an input of two rows of three.
  MakeDb(2, 4);
  Texts(1, 2, 3);
  SetDbs(kCamera, {4});
  host_.SetReply(4, Reply({Feature(1, {1, 2}), Feature(2, {3, 4}), Feature(3, {5, 6})}));
  EXPECT_EQ(Gather(), 0);
  // The third value of each row is beyond the stored two and stays zero, and the third feature
  // finds no row. Copying three values per row would read past the stored vector.
  EXPECT_EQ(model_->Values("texts"), (std::vector<float>{1, 2, 0, 3, 4, 0}));
}

TEST_F(PromptDbTest, RowsFollowTheInputsSteps) {
  MakeDb(2, 4);
  // {1, 2, 2} with rows 16 bytes apart: each row is followed by two
  // padding values, which the gathering zeroes but never fills.
  model_->AddSteppedInput("texts", {1, 2, 2}, {32, 16, 4}, 32);
  SetDbs(kCamera, {4});
  host_.SetReply(4, Reply({Feature(1, {1, 2}), Feature(2, {3, 4})}));
  EXPECT_EQ(Gather(), 0);
  // Values() shows the whole 32-byte block, padding included. Had the rows been written one after
  // the other, 3 and 4 would stand at places 2 and 3.
  EXPECT_EQ(model_->Values("texts"), (std::vector<float>{1, 2, 0, 0, 3, 4, 0, 0}));
}

TEST_F(PromptDbTest, AModelWithoutThePromptInputEndsTheGathering) {
  MakeDb(2, 4);
  SetDbs(kCamera, {4});
  model_->AddInput("other", {1, 2, 2});
  // The input is looked up before the host is asked, so a wrong input name costs no query.
  EXPECT_EQ(Gather(), -1);
  EXPECT_EQ(Messages(TakeLines(), "Error"),
            (std::vector<std::string>{"[gatherPromptFeature]prompt input texts not found!\n"}));
  EXPECT_TRUE(host_.Queries().empty());
  // The value -7 is what the runner filled the input with, so inputs with other names are left
  // alone.
  EXPECT_EQ(model_->Values("other"), std::vector<float>(4, -7.0f));
  EXPECT_EQ(db_->gatherPromptFeature(nullptr, "texts", CameraItem(kCamera)), -1);
}

// Seeded replies (counts, sizes, versions, null buffers) against random
// tables and inputs: every row is a stored vector or zero, nothing is read
// or written out of bounds (the sanitizer watches), the result is one of
// the documented codes.
TEST_F(PromptDbTest, SeededRepliesStayInsideTheTableAndTheInput) {
  // The seed is fixed and the numbers are used directly with a modulus, so a failing round can be
  // repeated.
  std::mt19937 random(138);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    // Zero is a possible size here: vectors without values, a table without entries and an offer
    // of none must be handled too.
    const int32_t stored = static_cast<int32_t>(random() % 5);
    const int32_t entries = static_cast<int32_t>(random() % 6);
    const int32_t offered = static_cast<int32_t>(random() % 8);
    MakeDb(stored, entries, offered);
    const int batch = static_cast<int>(random() % 2) + 1;
    const int num = static_cast<int>(random() % 4) + 1;
    const int size = static_cast<int>(random() % 5) + 1;
    Texts(batch, num, size);
    std::vector<int32_t> ids;
    for (uint32_t i = 0, n = random() % 3 + 1; i < n; ++i) ids.push_back(static_cast<int32_t>(i));
    // One to three databases, numbered from 0, so that a table can fill up in the middle of a
    // list.
    SetDbs(kCamera, ids);
    for (int32_t id : ids) {
      QbicReply reply;
      const uint32_t features = random() % 8;
      for (uint32_t f = 0; f < features; ++f) {
        QbicFeature feature =
            Feature(static_cast<int32_t>(f), std::vector<float>(random() % 7, 1.0f),
                    random() % 10 == 0 ? 4 : 5);
        // Sizes from 0 to 39 fall on both sides of the least accepted size, 32, and need not agree
        // with the number of values in the feature.
        if (random() % 10 == 0) feature.data_size = static_cast<int32_t>(random() % 40);
        if (random() % 12 == 0) feature.protocol = 2;
        feature.null_buffer = random() % 12 == 0;
        reply.features.push_back(feature);
      }
      // Counts run from -5 to 14, so they can be negative or exceed both the features in the reply
      // and the table.
      if (random() % 4 == 0) reply.count = static_cast<int32_t>(random() % 20) - 5;
      if (random() % 15 == 0) reply.status = 3;
      host_.SetReply(id, reply);
    }
    // The host's record of queries grows over the rounds, so only those from this index on belong
    // to this gathering.
    const size_t asked = host_.Queries().size();
    const int32_t result = Gather();
    // Here -2 comes from a data size below 32, -7002 from a null buffer, -11004 from a protocol or
    // version that does not match, and 3 is the status set above.
    EXPECT_TRUE(result == 0 || result == -2 || result == -7002 || result == -11004 || result == 3)
        << result;
    // Stored vectors consist of 1.0 alone, so any value other than 0 or 1 would have come from
    // outside them, or would be the fill value -7 left in place.
    for (float value : model_->Values("texts")) EXPECT_TRUE(value == 0.0f || value == 1.0f);
    const std::vector<QbicHost::Query> queries = host_.Queries();
    for (size_t q = asked; q < queries.size(); ++q) {
      EXPECT_LE(queries[q].offered, std::min(offered, entries));
    }
    // Empties the log so that lines do not pile up over the rounds.
    TakeLines();
  }
}

TEST_F(PromptDbTest, RandomEmbeddingLengthsKeepTheirWholeValues) {
  std::mt19937 random(1380);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Lengths from 0 to 69 cover an empty file, one shorter than a float and every remainder; 11
    // bytes, for example, keep 2 values.
    const size_t length = random() % 70;
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    const std::string dat = dir_.Write("r.dat", bytes);
    ASSERT_EQ(Make(R"({"enable_built_in_feat":1})", {dat}), 0);
    ASSERT_EQ(db_->EmptyEmbedding().size(), length / 4);
    std::string kept(length / 4 * 4, '\0');
    // Compared as bytes, because random bits can form a NaN, which is unequal even to itself.
    if (!kept.empty()) std::memcpy(&kept[0], db_->EmptyEmbedding().data(), kept.size());
    EXPECT_EQ(kept, bytes.substr(0, kept.size()));
    Texts(1, 2, 3);
    // The printed size line is captured and dropped to keep it out of the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Gather(), 0);
    testing::internal::GetCapturedStdout();
    const std::vector<float>& texts = model_->Values("texts");
    // The input holds 1 x 2 x 3 = 6 values. A file of 11 bytes fills two and leaves four zeros;
    // one of 69 bytes has 17 values and is cut to six.
    const size_t copied = std::min<size_t>(length / 4, 6);
    EXPECT_EQ(std::memcmp(texts.data(), bytes.data(), copied * 4), 0);
    for (size_t i = copied; i < 6; ++i) EXPECT_EQ(texts[i], 0.0f);
  }
}

}  // namespace alg_prompt_db_test

// AlgVPSA: parameters, scratch matrices, the empty embedding and the query
// record; the control commands and the camera tables they fill; gathering
// the prompt features from the host's databases or from local files.
#include "algorithms/alg_vpsa.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/frame_follow_up.h"
#include "engine/operator_class_registry.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "records/qvpipe_per_frame_info.h"
#include "vpsa_fixture.h"

namespace alg_vpsa_test {

using ox_test::LogLine;
using qv_test::QbicFeature;
using qv_test::QbicReply;
using vpsa_test::CfgPayload;
using vpsa_test::DbPayload;
using vpsa_test::Example;
using vpsa_test::Examples;
using vpsa_test::Picture;

// The bytes of an empty-embedding file: the 16-bit version, the floats and
// `tail` further bytes.
std::string EmbeddingBytes(uint16_t version, const std::vector<float>& values, size_t tail = 0) {
  // The filler is not zero, so tail bytes taken for a value by mistake would show up in the
  // embedding.
  std::string bytes(2 + values.size() * 4 + tail, '\x11');
  std::memcpy(&bytes[0], &version, 2);
  // An empty vector may have a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!values.empty()) std::memcpy(&bytes[2], values.data(), values.size() * 4);
  return bytes;
}

// The "Default" row of the utility SDK's accounting.
struct DefaultRow {
  // Both counters only grow, so tests compare differences. The blocks still held are alloc_cnt
  // minus free_cnt.
  uint32_t alloc_cnt = 0;
  uint32_t free_cnt = 0;
  uint32_t using_bytes = 0;
};
DefaultRow DefaultAllocations() {
  int count = 0;
  // With no array the call gives only the number of rows. The second call fills the array made to
  // that size.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  DefaultRow row;
  for (int i = 0; i < count; ++i) {
    const qvivs_sdk_utils_mem_debug_stats_s& r = rows[static_cast<size_t>(i)];
    // Rows without a name are passed over before the comparison, since a std::string must not be
    // built from null. If no row matches, all three numbers stay 0.
    if (r.name == nullptr || std::string(r.name) != "Default") continue;
    row.alloc_cnt = r.allocCnt;
    row.free_cnt = r.freeCnt;
    row.using_bytes = r.usingBytes;
  }
  return row;
}

// The float values of a scratch matrix.
std::vector<float> FloatValues(qvop_matrix_t matrix) {
  // The matrix is read back before its pointer is taken. The number of values is the product of
  // all dimensions, so {1, 4, 512, 512} gives 1048576.
  EXPECT_EQ(QVOP_Matrix_Read(matrix), 0);
  const auto* first = static_cast<const float*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  size_t count = 1;
  for (int d = 0; d < QVOP_Matrix_Ndims(matrix); ++d) {
    count *= static_cast<size_t>(QVOP_Matrix_Size(matrix, d));
  }
  // A null pointer gives an empty vector, so the caller's comparison fails instead of the test
  // crashing.
  return first != nullptr ? std::vector<float>(first, first + count) : std::vector<float>();
}

std::vector<int> Sizes(qvop_matrix_t matrix) {
  std::vector<int> sizes;
  for (int d = 0; d < QVOP_Matrix_Ndims(matrix); ++d) sizes.push_back(QVOP_Matrix_Size(matrix, d));
  return sizes;
}

class AlgVpsaTest : public vpsa_test::VpsaTest {};

TEST_F(AlgVpsaTest, IsMadeByName) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgVPSA", nullptr);
  // The registry returns the base type, so the cast proves which class was made. It also gives
  // null if nothing was made.
  EXPECT_NE(dynamic_cast<AlgVPSA*>(made.get()), nullptr);
}

// ------------------------------------------------------------------ params

TEST_F(AlgVpsaTest, ReadParamsLogsTheThirteenKeysInOrder) {
  // The keys stand here in the reverse of the expected order, which shows that the log follows the
  // reader's order and not the document's. The version 70000 does not fit 16 bits and becomes
  // 70000 - 65536 = 4464.
  ASSERT_EQ(Read(R"({"default_score":0.25,"enable_two_stage":1,"enable_local_debug":0,)"
                 R"("blob_width":8,"blob_height":6,"max_class_num":2,"enable_built_in_feat":0,)"
                 R"("enable_filter_score":1,"resize_longest_side":1,"max_obj_num_indb":3,)"
                 R"("max_prompt_num":5,"feature_version":70000,"feature_size":16})"),
            0);
  // The version keeps its low 16 bits, and the log shows what is kept.
  const std::vector<LogLine> expected = {
      {"Info", "param feature_size : 16\n"},        {"Info", "param feature_version : 4464\n"},
      {"Info", "param max_prompt_num : 5\n"},       {"Info", "param max_obj_num_indb : 3\n"},
      {"Info", "param resize_longest_side : 1\n"},  {"Info", "param enable_filter_score : 1\n"},
      {"Info", "param enable_built_in_feat : 0\n"}, {"Info", "param max_class_num : 2\n"},
      {"Info", "param blob_height : 6\n"},          {"Info", "param blob_width : 8\n"},
      {"Info", "param enable_local_debug : 0\n"},   {"Info", "param enable_two_stage : 1\n"},
      {"Info", "param default_score : 0.250000\n"}, {"Info", "Use non built-in base feat!\n"},
  };
  // The whole log is compared, so a warning about a missing key would fail the test too.
  EXPECT_EQ(TakeLines(), expected);
  EXPECT_EQ(alg_->DefaultScore(), 0.25f);
  // The resized mask has one plane per class, here 2. The score matrix has one more for the
  // background, and the argmax mask has a single plane of bytes.
  EXPECT_EQ(Sizes(alg_->ResizedMask()), (std::vector<int>{1, 2, 6, 8}));
  EXPECT_EQ(Sizes(alg_->ClassScores()), (std::vector<int>{1, 3, 6, 8}));
  EXPECT_EQ(Sizes(alg_->ArgmaxMask()), (std::vector<int>{1, 6, 8}));
  EXPECT_EQ(QVOP_Matrix_Type(alg_->ArgmaxMask()), QVOP_MATRIX_8U);
  ASSERT_NE(alg_->Query(), nullptr);
  // The record offers as many entries as max_obj_num_indb, not the 5 of max_prompt_num.
  EXPECT_EQ(alg_->Query()->feat_num, 3);
}

TEST_F(AlgVpsaTest, OnlyMaxClassNumGivesFourScorePlanesWithTheBackgroundAtATenth) {
  // The file carries version 0 because the parameters give no feature_version and the default it
  // is compared with is 0.
  const std::string dat = dir_.Write("e.dat", EmbeddingBytes(0, {1.0f, 2.0f}));
  ASSERT_EQ(Read(R"({"max_class_num":3})", {dir_.Write("m.nnx", "x"), dat}), 0);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_TRUE(Has(lines, "Warning", "node name feature_size not found!\n"));
  EXPECT_TRUE(Has(lines, "Info", "param max_class_num : 3\n"));
  EXPECT_TRUE(Has(lines, "Info", "Use built-in base feat, read empty embedding success!\n"));
  ASSERT_EQ(Sizes(alg_->ClassScores()), (std::vector<int>{1, 4, 512, 512}));
  const std::vector<float> scores = FloatValues(alg_->ClassScores());
  // The blob is 512 x 512 when no size is given. Plane 0 is the background, so the first 262144
  // values must be 0.1 and no later one may be.
  const size_t plane = 512 * 512;
  size_t background = 0;
  size_t tenths_elsewhere = 0;
  for (size_t i = 0; i < scores.size(); ++i) {
    // Counting matches keeps a failure to one line instead of one for each of a million values.
    if (i < plane) {
      background += scores[i] == 0.1f ? 1 : 0;
    } else {
      tenths_elsewhere += scores[i] == 0.1f ? 1 : 0;
    }
  }
  EXPECT_EQ(background, plane);
  EXPECT_EQ(tenths_elsewhere, 0u);
  EXPECT_EQ(Sizes(alg_->ResizedMask()), (std::vector<int>{1, 3, 512, 512}));
  EXPECT_EQ(Sizes(alg_->ArgmaxMask()), (std::vector<int>{1, 512, 512}));
  EXPECT_EQ(alg_->EmptyEmbedding(), (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(AlgVpsaTest, DefaultScoreMustBeWrittenAsARealNumber) {
  struct Case {
    const char* json;
    float score;
    std::vector<LogLine> lines;
  };
  // The 0 is an integer in JSON and is refused with an error line, but the reading itself still
  // returns 0. The score is then 0.0 because that is what it holds when nothing is accepted.
  const Case cases[] = {
      {R"({"default_score":0,"enable_built_in_feat":0})",
       0.0f,
       {{"Error", "node name default_score is not a float!\n"}}},
      {R"({"default_score":0.5,"enable_built_in_feat":0})",
       0.5f,
       {{"Info", "param default_score : 0.500000\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new instance for each case, so that no score is carried over from the case before.
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetModel(model_);
    ASSERT_EQ(Read(c.json), 0);
    EXPECT_EQ(alg_->DefaultScore(), c.score);
    const std::vector<LogLine> lines = TakeLines();
    for (const LogLine& line : c.lines) EXPECT_TRUE(Has(lines, line.first, line.second));
  }
}

TEST_F(AlgVpsaTest, TheEmbeddingFileCarriesTheFeatureVersion) {
  struct Case {
    const char* label;
    std::string bytes;
    int32_t ret;
    std::vector<float> embedding;
  };
  // A single byte cannot hold the 16-bit version and counts as a mismatch. A file with the version
  // and nothing after it is accepted and gives an empty embedding.
  const Case cases[] = {
      // A tail shorter than a value is dropped.
      {"Matching", EmbeddingBytes(3, {1.5f, -2.0f, 4.0f}, 2), 0, {1.5f, -2.0f, 4.0f}},
      {"OtherVersion", EmbeddingBytes(4, {1.5f}), -11004, {}},
      {"NoRoomForTheVersion", std::string(1, '\x03'), -11004, {}},
      {"VersionAlone", EmbeddingBytes(3, {}), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetModel(model_);
    // Each case writes the same file name again, so the bytes of the case before are gone.
    const std::string dat = dir_.Write("e.dat", c.bytes);
    // The last ".dat" of the list is the embedding.
    EXPECT_EQ(Read(R"({"feature_version":3})", {dir_.Write("a.dat", ""), dat, dir_.path() + "/m"}),
              c.ret);
    EXPECT_EQ(alg_->EmptyEmbedding(), c.embedding);
    const std::vector<LogLine> lines = TakeLines();
    if (c.ret != 0) {
      EXPECT_TRUE(
          Has(lines, "Error",
              "[ReadParams]feature version is not match! You need to update empty feat!\n"));
      // The version is checked before the query record is made, so a refused file leaves no record
      // behind.
      EXPECT_EQ(alg_->Query(), nullptr);
    } else {
      EXPECT_NE(alg_->Query(), nullptr);
    }
  }
}

TEST_F(AlgVpsaTest, AMissingEmbeddingFailsOnlyWithTheBuiltInSwitchOn) {
  // The list holds a model but no ".dat" file, so with the switch on there is no embedding to
  // open. The second half reads the same kind of list with the switch off and succeeds.
  EXPECT_EQ(Read(R"({"enable_built_in_feat":1})", {dir_.Write("m.nnx", "x")}), -1009);
  EXPECT_TRUE(Has(TakeLines(), "Error",
                  "[ReadParams]Unable to open file for reading, please check if the file has been "
                  "added or updated!\n "));
  EXPECT_EQ(alg_->Query(), nullptr);
  alg_ = std::make_unique<AlgVPSA>();
  alg_->SetModel(model_);
  EXPECT_EQ(Read(R"({"enable_built_in_feat":0})", {dir_.Write("m.nnx", "x")}), 0);
  EXPECT_TRUE(Has(TakeLines(), "Info", "Use non built-in base feat!\n"));
}

TEST_F(AlgVpsaTest, TheQueryRecordIsTheHostsAndAllOfItGoesBackThroughTheSdk) {
  const std::string fixed = R"("enable_built_in_feat":0,"blob_height":4,"blob_width":4})";
  // Without the engine's memory handle, whose own records would count too.
  alg_ = std::make_unique<AlgVPSA>();
  alg_->SetModel(model_);
  // The counts are taken once the new instance exists and before it has read anything, so all
  // later differences come from ReadParams.
  const DefaultRow before = DefaultAllocations();
  // A table of no entries: the record alone (and what the scratch
  // matrices cost the SDK).
  ASSERT_EQ(Read(R"({"feature_size":24,"max_obj_num_indb":0,)" + fixed), 0);
  const DefaultRow empty_table = DefaultAllocations();
  // The assignment destroys the first reader, and the memory in use must then be back at the
  // starting level before the second one reads.
  alg_ = std::make_unique<AlgVPSA>();
  alg_->SetModel(model_);
  EXPECT_EQ(DefaultAllocations().using_bytes, before.using_bytes);
  ASSERT_EQ(Read(R"({"feature_size":24,"max_obj_num_indb":3,)" + fixed), 0);
  const qbic_db_query_t* query = alg_->Query();
  ASSERT_NE(query, nullptr);
  // The first 128 bytes are looked at by offset and not by field name, so the test fixes the
  // layout that the host sees: 128 at offset 0, 5 at offset 8 and the number of entries at offset
  // 24.
  uint8_t bytes[128];
  std::memcpy(bytes, query, sizeof(bytes));
  int32_t word0 = 0, word8 = 0, count = 0;
  std::memcpy(&word0, bytes, 4);
  std::memcpy(&word8, bytes + 8, 4);
  std::memcpy(&count, bytes + 24, 4);
  EXPECT_EQ(word0, 128);
  EXPECT_EQ(word8, 5);
  EXPECT_EQ(count, 3);
  ASSERT_NE(query->table, nullptr);
  // Each entry has two buffers of its own. The last byte of each is read to show that it is zeroed
  // to the end: 24 + 40 = 64 bytes for the feature and 128 for the info block.
  for (int j = 0; j < 3; ++j) {
    EXPECT_NE(query->table[j].feature, nullptr);
    EXPECT_NE(query->table[j].info, nullptr);
    EXPECT_EQ(query->table[j].feature[63], 0);
    EXPECT_EQ(query->table[j].info[127], 0);
  }
  // The table, three feature buffers of 64 bytes, three info blocks.
  const DefaultRow three = DefaultAllocations();
  // The second reader made what the first made, and seven blocks more.
  EXPECT_EQ(three.alloc_cnt - empty_table.alloc_cnt, empty_table.alloc_cnt - before.alloc_cnt + 7);
  // The row counts usable sizes: at least what was asked for.
  EXPECT_GE(three.using_bytes - empty_table.using_bytes, 3u * 24 + 3 * 64 + 3 * 128);
  // A second reading replaces the first record.
  ASSERT_EQ(Read(R"({"max_obj_num_indb":1})"), 0);
  const DefaultRow one = DefaultAllocations();
  // The blocks still held are compared here, since the first record's were freed in between. One
  // entry needs three blocks more than an empty table: the table, one feature buffer and one info
  // block.
  EXPECT_EQ((one.alloc_cnt - one.free_cnt) - (empty_table.alloc_cnt - empty_table.free_cnt), 3u);
  alg_.reset();
  const DefaultRow after = DefaultAllocations();
  EXPECT_EQ(after.using_bytes, before.using_bytes);
  // Equal differences mean that every block allocated since the start was also freed, whatever its
  // size.
  EXPECT_EQ(after.alloc_cnt - before.alloc_cnt, after.free_cnt - before.free_cnt);
}

TEST_F(AlgVpsaTest, SizesNoAllocationCanTakeFailBeforeAnythingIsMade) {
  struct Case {
    const char* json;
    int32_t ret;
  };
  // The large feature_size is refused because the 40 bytes added to it would pass 2147483647, the
  // largest 32-bit int. A blob of 65536 x 65536 has 2^32 cells, which 32 bits cannot hold. At the
  // upper end of the classes 254 fails and 253 passes.
  const Case cases[] = {
      {R"({"feature_size":-1})", -1},
      {R"({"feature_size":2147483640})", -1},
      {R"({"max_obj_num_indb":-1})", -1},
      {R"({"blob_height":-4})", -1},
      {R"({"blob_width":-4})", -1},
      {R"({"blob_width":0})", -1},
      {R"({"max_class_num":0})", -1},
      {R"({"max_class_num":254})", -1},
      {R"({"blob_height":65536,"blob_width":65536})", -1},
      // The most the 8-bit class mask can index.
      {R"({"max_class_num":253,"blob_height":2,"blob_width":2})", 0},
      {R"({"max_obj_num_indb":0})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    rapidjson::Document doc;
    doc.Parse(c.json);
    // The embedding is switched off in every case, so a missing file cannot be the reason for a
    // failure.
    doc.AddMember("enable_built_in_feat", 0, doc.GetAllocator());
    const DefaultRow before = DefaultAllocations();
    TakeLines();
    EXPECT_EQ(alg_->ReadParams(doc), c.ret);
    if (c.ret != 0) {
      EXPECT_EQ(alg_->ClassScores(), nullptr);
      EXPECT_EQ(alg_->Query(), nullptr);
      // The total number of allocations is compared, not the bytes in use, so a block made and
      // freed again before the failure would be noticed as well.
      EXPECT_EQ(DefaultAllocations().alloc_cnt, before.alloc_cnt);
      // The log was emptied just before ReadParams, so this one error line is its own.
      EXPECT_EQ(LinesAt("Error").size(), 1u);
    } else {
      EXPECT_NE(alg_->ClassScores(), nullptr);
      EXPECT_NE(alg_->Query(), nullptr);
    }
  }
}

// ----------------------------------------------------------------- control

TEST_F(AlgVpsaTest, EveryKindLogsTheStartAndEndLines) {
  ReadDatabaseParams();
  // The payloads all name camera 3, and the two lists of ids are empty.
  prompt_test::QbicHandlePayload handle(host_.Interface(), 3);
  DbPayload dbs(3, {}, {});
  CfgPayload cfg(3, {}, {}, {});
  struct Case {
    int32_t kind;
    const void* payload;
  };
  // Kinds 7, 2005 and 0 are not answered, yet they return 0 and log the same first and last line
  // as the three known kinds.
  const Case cases[] = {{7, nullptr},      {1013, handle.bytes}, {1012, &dbs.info},
                        {1014, &cfg.info}, {2005, handle.bytes}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(alg_->Control(c.kind, c.payload), 0);
    const std::vector<LogLine> lines = TakeLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(),
              LogLine("Always", "[Control]VPSA Update Algorithm Information,Control start!\n"));
    EXPECT_EQ(lines.back(), LogLine("Always", "[Control]Control end!\n"));
  }
  // Kinds the algorithm does not answer change nothing.
  EXPECT_EQ(alg_->DbIds().count(3), 1u);
  EXPECT_TRUE(alg_->DbIds().at(3).empty());
}

TEST_F(AlgVpsaTest, ANullInterfaceIsStoredAndRefused) {
  ReadDatabaseParams();
  // A working interface is stored first, so the test can show that a null one replaces it instead
  // of being dropped.
  prompt_test::QbicHandlePayload first(host_.Interface(), 3);
  ASSERT_EQ(alg_->Control(1013, first.bytes), 0);
  TakeLines();
  prompt_test::QbicHandlePayload none(nullptr, 3);
  EXPECT_EQ(alg_->Control(1013, none.bytes), -7002);
  const std::vector<LogLine> expected = {
      {"Always", "[Control]VPSA Update Algorithm Information,Control start!\n"},
      {"Always", "[Control]camera_id:3,the QBIC interface has been issued.\n"},
      {"Error", "[Control]qbic interface is nullptr!\n"},
  };
  // The refusal returns early, so the log has no end line.
  EXPECT_EQ(TakeLines(), expected);
  ASSERT_EQ(alg_->QbicHandles().count(3), 1u);
  // The stored null makes later gatherings fail with -7002 instead of using the interface from
  // before.
  EXPECT_EQ(alg_->QbicHandles().at(3), nullptr);
  // A null payload names no camera.
  EXPECT_EQ(alg_->Control(1013, nullptr), -7002);
  EXPECT_TRUE(Has(TakeLines(), "Error", "[Control]qbic interface is nullptr!\n"));
}

TEST_F(AlgVpsaTest, SimilaritiesAtOrBelowZeroAreStoredAsZeroAndLoggedAsGiven) {
  ReadDatabaseParams();
  // One value above zero, one below and one at zero. The log shows -0.30 as it was sent, while the
  // table keeps 0 for it.
  DbPayload dbs(3, {4, 5, 6}, {0.8f, -0.3f, 0.0f});
  ASSERT_EQ(alg_->Control(1012, &dbs.info), 0);
  const std::vector<LogLine> expected = {
      {"Always", "[Control]VPSA Update Algorithm Information,Control start!\n"},
      {"Always", "[setDBInfo]VPSA update DB Info!\n"},
      {"Always", "[setDBInfo]camera_id[3],db_num[3]\n"},
      {"Always", "[setDBInfo]db_id[4],similarity[0.80]\n"},
      {"Always", "[setDBInfo]db_id[5],similarity[-0.30]\n"},
      {"Always", "[setDBInfo]db_id[6],similarity[0.00]\n"},
      {"Always", "[Control]Control end!\n"},
  };
  EXPECT_EQ(TakeLines(), expected);
  EXPECT_EQ(alg_->DbIds().at(3), (std::vector<int32_t>{4, 5, 6}));
  // The scores keep one entry per id, so the replaced values stay at their places and database 6
  // still finds its own.
  EXPECT_EQ(alg_->DbScores().at(3), (std::vector<float>{0.8f, 0.0f, 0.0f}));
  // A later payload replaces the lists.
  DbPayload later(3, {9}, {0.5f});
  ASSERT_EQ(alg_->Control(1012, &later.info), 0);
  EXPECT_EQ(alg_->DbIds().at(3), (std::vector<int32_t>{9}));
  EXPECT_EQ(alg_->DbScores().at(3), (std::vector<float>{0.5f}));
}

TEST_F(AlgVpsaTest, ACompareConfigurationReplacesTheIdsAndClearsTheSemanticTables) {
  ReadDatabaseParams();
  Configure(3, {118}, {7}, {4}, {0.9f});
  host_.SetReply(4, Examples({Example(1, 7, {1, 2})}));
  // The gathering fills the semantic tables first. Otherwise the checks for empty tables at the
  // end would prove nothing.
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  ASSERT_EQ(alg_->SemNum().at(3), 1);
  // This payload leaves two ids and two scores. The configuration after it brings three ids and no
  // scores.
  DbPayload dbs(3, {4, 5}, {0.9f, 0.4f});
  ASSERT_EQ(alg_->Control(1012, &dbs.info), 0);
  TakeLines();
  CfgPayload cfg(3, {118, 118}, {7, 9}, {11, 12, 13});
  ASSERT_EQ(alg_->Control(1014, &cfg.info), 0);
  const std::vector<LogLine> expected = {
      {"Always", "[Control]VPSA Update Algorithm Information,Control start!\n"},
      {"Always", "[setOBJInfo]VPSA update Object Info!\n"},
      {"Always", "[setOBJInfo]camera_id[3],db_num[3],obj_type_num[2]\n"},
      {"Always", "[setOBJInfo]obj_type[118],obj_subtype[7]\n"},
      {"Always", "[setOBJInfo]obj_type[118],obj_subtype[9]\n"},
      {"Always", "[setOBJInfo]db_id[11]\n"},
      {"Always", "[setOBJInfo]db_id[12]\n"},
      {"Always", "[setOBJInfo]db_id[13]\n"},
      {"Always", "[Control]Control end!\n"},
  };
  EXPECT_EQ(TakeLines(), expected);
  EXPECT_EQ(alg_->DbIds().at(3), (std::vector<int32_t>{11, 12, 13}));
  EXPECT_EQ(alg_->ObjTypes().at(3), (std::vector<int32_t>{118, 118}));
  EXPECT_EQ(alg_->ObjSubtypes().at(3), (std::vector<int32_t>{7, 9}));
  // The scores are not touched by a configuration, so two of them now stand beside three ids. The
  // gathering uses the default score for the missing one.
  EXPECT_EQ(alg_->DbScores().at(3), (std::vector<float>{0.9f, 0.4f}));
  // The camera's entries are emptied, not removed: at() would throw if the key were gone.
  EXPECT_EQ(alg_->SemNum().at(3), 0);
  EXPECT_TRUE(alg_->SubtypeSemIds().at(3).empty());
  EXPECT_TRUE(alg_->SemObjTypes().at(3).empty());
  EXPECT_TRUE(alg_->SemObjSubtypes().at(3).empty());
  EXPECT_TRUE(alg_->SubtypeDbScores().at(3).empty());
}

TEST_F(AlgVpsaTest, NullPayloadsAndMissingArraysChangeNothingTheyCannotName) {
  ReadDatabaseParams();
  // A null payload is logged as an error but Control still returns 0, unlike the null interface of
  // kind 1013.
  EXPECT_EQ(alg_->Control(1012, nullptr), 0);
  EXPECT_TRUE(Has(TakeLines(), "Error", "[setDBInfo]active db is nullptr!\n"));
  EXPECT_EQ(alg_->Control(1014, nullptr), 0);
  EXPECT_TRUE(Has(TakeLines(), "Error", "[setOBJInfo]obj cfg is nullptr!\n"));
  // Neither null payload gave a camera id, so no camera may have been entered.
  EXPECT_TRUE(alg_->DbIds().empty());
  // Counts whose arrays are missing name nothing.
  DbPayload dbs(2, {}, {});
  dbs.info.db_num = 5;
  ASSERT_EQ(alg_->Control(1012, &dbs.info), 0);
  CfgPayload cfg(2, {}, {}, {});
  cfg.info.obj_num = 4;
  cfg.info.db_num = 6;
  ASSERT_EQ(alg_->Control(1014, &cfg.info), 0);
  // The camera itself was named, so its entries exist. The counts 5, 4 and 6 without arrays add
  // nothing to them.
  EXPECT_TRUE(alg_->DbIds().at(2).empty());
  EXPECT_TRUE(alg_->DbScores().at(2).empty());
  EXPECT_TRUE(alg_->ObjTypes().at(2).empty());
}

TEST_F(AlgVpsaTest, PrintInfoCutsAt256BytesAndLogsInfoOnlyAboveLevelThree) {
  // 300 characters are longer than the 256-byte buffer. With its closing zero byte, 255 of them
  // are left.
  const std::string long_text(300, 'x');
  struct Case {
    int32_t mode;
    int level;
    std::vector<LogLine> lines;
  };
  // Mode 0 is written as "Always" even at the silent level. The other modes are written as "Info"
  // and need the level to be at least ALG_LOG_INFO, so a warning level gives no line.
  const Case cases[] = {
      {0, ALG_LOG_SILENT, {{"Always", std::string(255, 'x')}}},
      {0, ALG_LOG_INFO, {{"Always", std::string(255, 'x')}}},
      {1, ALG_LOG_INFO, {{"Info", std::string(255, 'x')}}},
      {2, ALG_LOG_DEBUG, {{"Info", std::string(255, 'x')}}},
      {1, ALG_LOG_WARNING, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.level);
    SetLevel(c.level);
    alg_->printInfo(c.mode, "%s", long_text.c_str());
    EXPECT_EQ(TakeLines(), c.lines);
  }
  // Through setDBInfo in mode 1.
  SetLevel(ALG_LOG_INFO);
  DbPayload dbs(1, {4}, {0.5f});
  // Control logs the same texts as "Always". Calling setDBInfo with mode 1, as the frame follow-up
  // does, turns them into "Info" lines.
  alg_->setDBInfo(&dbs.info, 1);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Info", "[setDBInfo]VPSA update DB Info!\n"},
                                  {"Info", "[setDBInfo]camera_id[1],db_num[1]\n"},
                                  {"Info", "[setDBInfo]db_id[4],similarity[0.50]\n"}}));
}

// --------------------------------------------------------------- gathering

// One camera's databases as the host answers them, and what the gathering
// makes of them. The prompt input is {B, 2, 2}; features are 2 values; the
// input starts at -7 everywhere (no embedding).
struct GatherCase {
  const char* label;
  // The prompt input's first dimension: how many categories the model takes. It limits the
  // semantic ids together with max_class_num, and the smaller one decides.
  int b = 2;
  int32_t max_class_num = 2;
  std::vector<int32_t> types = {118};
  // Subtype 0 accepts every subtype, so cases that are not about the configuration can leave this
  // as it is.
  std::vector<int32_t> subtypes = {0};
  std::vector<int32_t> ids;
  std::vector<float> similarities;
  // Ids without an entry here are answered with an empty reply.
  std::map<int32_t, QbicReply> replies;
  int32_t ret = 0;
  // Lines (level, message) the gathering must log.
  std::vector<LogLine> lines;
  std::map<int32_t, int32_t> sem_ids;                    // subtype -> semantic id
  int32_t sem_num = -1;                                  // -1: not checked
  std::vector<float> prompt;                             // empty: not checked
  std::map<int32_t, std::vector<float>> subtype_scores;  // empty: not checked
  bool databases_first = false;                          // see Configure
};

std::vector<GatherCase> GatherCases() {
  std::vector<GatherCase> cases;
  {
    GatherCase c;
    c.label = "TwoDatabasesTwoCategories";
    c.subtypes = {7, 9};
    c.types = {118, 118};
    c.ids = {4, 5};
    c.similarities = {0.8f, 0.6f};
    // Each new positive subtype gets the next semantic id. Subtype 7 takes category 1 and leaves
    // its second slot at -7, subtype 9 takes category 2 and fills both slots: {1, 2, -7, -7} and
    // {3, 4, 5, 6}.
    c.replies[4] = Examples({Example(1, 7, {1, 2})});
    c.replies[5] = Examples({Example(1, 9, {3, 4}), Example(1, 9, {5, 6})});
    c.lines = {
        {"Info", "[gatherPromptFeature]Multi object segmentation mode is supported [max:2]!\n"},
        {"Info", "[gatherPromptFeature]camera_id:3, db_id:5, db_score:0.600\n"},
        {"Info",
         "[gatherPromptFeature]sem_id:2, subtype:9, db_feat_num_end_idx:0, "
         "query_feat_num:2\n"},
        {"Info",
         "[gatherPromptFeature]Number of semantic categories(excluding "
         "background):2\n"}};
    c.sem_ids = {{7, 1}, {9, 2}};
    c.sem_num = 2;
    c.prompt = {1, 2, -7, -7, 3, 4, 5, 6};
    c.subtype_scores = {{7, {0.8f}}, {9, {0.6f}}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "TwoPositiveSubtypesInOneDatabase";
    c.ids = {4};
    c.similarities = {0.8f};
    // A database stands for one category, so two different positive subtypes in it end the whole
    // gathering.
    c.replies[4] = Examples({Example(1, 7, {1, 2}), Example(1, 8, {3, 4})});
    c.ret = -2;
    c.lines = {
        {"Error", "[analyzeQueryFeature]The positive example of the current base is not unique!\n"},
        {"Error", "[gatherPromptFeature]Analyze query db feature failed, status:-2 \n"}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "OnlyNegativesInOneDatabase";
    c.ids = {4, 5};
    c.similarities = {0.8f, 0.6f};
    // A database without a positive example is skipped with a warning and uses up no semantic id,
    // so subtype 9 of the next database becomes category 1. The negative there has subtype 7 but
    // is stored under the category of its database's positive.
    c.replies[4] = Examples({Example(2, 7, {1, 2})});
    c.replies[5] = Examples({Example(1, 9, {3, 4}), Example(2, 7, {5, 6})});
    c.lines = {{"Warning",
                "[gatherPromptFeature]There are no positive object in the "
                "database[camera_id:3, db_id:4]\n"}};
    c.sem_ids = {{9, 1}};
    c.sem_num = 1;
    // The negative of database 5 fills its category's second slot.
    c.prompt = {3, 4, 5, 6, -7, -7, -7, -7};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "NoPositiveAnywhere";
    c.ids = {4};
    c.similarities = {0.8f};
    // The same warning case as above, but now no other database is left, and so the gathering
    // fails with -2.
    c.replies[4] = Examples({Example(2, 7, {1, 2})});
    c.ret = -2;
    c.lines = {{"Error",
                "[gatherPromptFeature]There are no valid database(no positive) in the "
                "camera_id:3\n"}};
    c.sem_num = -1;
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "AnEmptyReply";
    // No reply is scripted, so the database answers with no features. That counts as having no
    // positive example.
    c.ids = {4};
    c.similarities = {0.8f};
    c.ret = -2;
    c.lines = {{"Warning",
                "[gatherPromptFeature]There are no positive object in the "
                "database[camera_id:3, db_id:4]\n"}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "AllowedSubtypeZeroAcceptsAll";
    c.types = {0};
    c.subtypes = {0};
    c.ids = {4};
    c.similarities = {0.8f};
    // A subtype that no configuration lists is accepted because the allowed subtype is 0.
    c.replies[4] = Examples({Example(1, 12345, {1, 2})});
    c.sem_ids = {{12345, 1}};
    c.sem_num = 1;
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "SubtypeNotConfigured";
    c.types = {118};
    c.subtypes = {7};
    c.ids = {4};
    c.similarities = {0.8f};
    // Only subtype 7 is allowed and the example has 9. The number in the expected message is that
    // subtype, although the text calls it obj_type.
    c.replies[4] = Examples({Example(1, 9, {1, 2})});
    c.ret = -2;
    c.lines = {{"Error", "[matchOBJAttrbutes]There are no compare obj_type[9] in the db_id:4\n"},
               {"Error", "[gatherPromptFeature]Analyze query db feature failed, status:-2 \n"}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "SemanticIdBeyondTheModelsBatch";
    // max_class_num would allow three categories, but the model's batch is 2, so the third
    // database's id 3 is refused.
    c.max_class_num = 3;
    c.ids = {4, 5, 6};
    c.similarities = {0.8f, 0.6f, 0.5f};
    c.replies[4] = Examples({Example(1, 7, {1, 2})});
    c.replies[5] = Examples({Example(1, 9, {3, 4})});
    c.replies[6] = Examples({Example(1, 11, {5, 6})});
    c.ret = -2;
    c.lines = {{"Error",
                "[gatherPromptFeature]camera_id:3 have 3 positive object in database greater "
                "than[alg_conf:3,model:2], exceeding algorithm capability, please update "
                "algorithm or check the database!\n"}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "SemanticIdBeyondMaxClassNum";
    // The opposite limit: the model has room for three categories, but max_class_num is 1, so id 2
    // is refused.
    c.b = 3;
    c.max_class_num = 1;
    c.ids = {4, 5};
    c.similarities = {0.8f, 0.6f};
    c.replies[4] = Examples({Example(1, 7, {1, 2})});
    c.replies[5] = Examples({Example(1, 9, {3, 4})});
    c.ret = -2;
    c.lines = {{"Error",
                "[gatherPromptFeature]camera_id:3 have 2 positive object in database greater "
                "than[alg_conf:1,model:3], exceeding algorithm capability, please update "
                "algorithm or check the database!\n"}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "MoreFeaturesThanSlots";
    c.ids = {4};
    c.similarities = {0.8f};
    // The category has two slots. The third feature is dropped with a warning, and the gathering
    // still succeeds.
    c.replies[4] = Examples({Example(1, 7, {1, 2}), Example(1, 7, {3, 4}), Example(1, 7, {5, 6})});
    c.lines = {{"Warning",
                "The number of valid object in database is greater than the number "
                "supported by alg!\n"}};
    c.sem_num = 1;
    c.prompt = {1, 2, 3, 4, -7, -7, -7, -7};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "TwoDatabasesShareACategoryUpToItsSlots";
    c.ids = {4, 5};
    // Both databases belong to subtype 7, so their scores are kept side by side, and the value
    // above 1 is kept as it is. Database 5 goes on at slot 1, where {3, 4} fits and {5, 6} does
    // not.
    c.similarities = {1.5f, 0.7f};
    c.replies[4] = Examples({Example(1, 7, {1, 2})});
    c.replies[5] = Examples({Example(1, 7, {3, 4}), Example(1, 7, {5, 6})});
    c.lines = {{"Info",
                "[gatherPromptFeature]sem_id:1, subtype:7, db_feat_num_end_idx:1, "
                "query_feat_num:2\n"},
               {"Warning",
                "The number of valid object in database is greater than the number "
                "supported by alg!\n"}};
    c.sem_num = 1;
    c.prompt = {1, 2, 3, 4, -7, -7, -7, -7};
    c.subtype_scores = {{7, {1.5f, 0.7f}}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "FewerScoresThanDatabases";
    c.max_class_num = 3;
    c.b = 3;
    // Three databases but only two scores. The third falls back to the default score, the 0.25
    // that the test passes for every case.
    c.ids = {4, 5, 6};
    c.similarities = {0.8f, 0.6f};
    c.databases_first = true;
    c.replies[4] = Examples({Example(1, 7, {1, 2})});
    c.replies[5] = Examples({Example(1, 9, {3, 4})});
    c.replies[6] = Examples({Example(1, 11, {5, 6})});
    c.lines = {{"Warning",
                "[gatherPromptFeature]camera_id:3 db score num:2 does't match db "
                "num:3, alg set default score!\n"}};
    c.sem_num = 3;
    c.subtype_scores = {{7, {0.8f}}, {9, {0.6f}}, {11, {0.25f}}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "AnotherObjectTypeOnlyWarns";
    c.types = {0};
    c.ids = {4};
    c.similarities = {0.8f};
    // The last argument sets the example's object type to 5. This gives a warning, and the example
    // is still used.
    c.replies[4] = Examples({Example(1, 7, {1, 2}, 5)});
    c.lines = {
        {"Warning", "[analyzeQueryFeature]obj_type:[5] is not QVIVS_OBJ_TYPE_PRO_RP[118]!\n"}};
    c.sem_num = 1;
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "QueryFails";
    c.ids = {4};
    c.similarities = {0.8f};
    // The host's own status is handed on as the result, not turned into one of the algorithm's.
    c.replies[4].status = -9;
    c.ret = -9;
    c.lines = {{"Error", "[gatherPromptFeature]get db info failed, status:-9 \n"}};
    cases.push_back(c);
  }
  {
    GatherCase c;
    c.label = "ReplyCountBeyondTheTable";
    c.ids = {4};
    c.similarities = {0.8f};
    // The table's four entries written, a count far beyond them: read are
    // the four.
    c.replies[4] = Examples({Example(1, 7, {1, 2}), Example(1, 7, {3, 4}), Example(2, 7, {5, 6}),
                             Example(1, 7, {7, 8})});
    // The debug line shows the claimed 1000, while the work goes on with the four entries offered.
    // Of those the first two fill the category's slots and the others find none free.
    c.replies[4].count = 1000;
    c.lines = {{"Debug", "[gatherPromptFeature]query feat_num:1000 in database\n"},
               {"Info",
                "[gatherPromptFeature]sem_id:1, subtype:7, db_feat_num_end_idx:0, "
                "query_feat_num:4\n"}};
    c.sem_num = 1;
    c.prompt = {1, 2, 3, 4, -7, -7, -7, -7};
    cases.push_back(c);
  }
  return cases;
}

TEST_F(AlgVpsaTest, GatheringFromTheHostsDatabases) {
  for (const GatherCase& c : GatherCases()) {
    SCOPED_TRACE(c.label);
    // A new instance for each case, so no semantic ids or scores are left from the case before.
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    SetPromptShape(c.b, 2, 2);
    ReadDatabaseParams(R"(,"default_score":0.25,"max_class_num":)" +
                       std::to_string(c.max_class_num));
    // The host is shared by all cases. Emptying each id's reply first removes what an earlier case
    // scripted, and then the case's own replies go in.
    for (const int32_t id : c.ids) host_.SetReply(id, QbicReply());
    for (const auto& reply : c.replies) host_.SetReply(reply.first, reply.second);
    Configure(3, c.types, c.subtypes, c.ids, c.similarities, c.databases_first);
    EXPECT_EQ(alg_->gatherPromptFeature(Picture(3)), c.ret);
    const std::vector<LogLine> lines = TakeLines();
    // Only the listed lines have to appear. Other lines may stand between them, and their order is
    // not checked.
    for (const LogLine& line : c.lines) {
      EXPECT_TRUE(Has(lines, line.first, line.second)) << line.second;
    }
    // An empty expectation means that nothing is compared, which the failing cases use.
    if (!c.sem_ids.empty()) {
      EXPECT_EQ(alg_->SubtypeSemIds().at(3), c.sem_ids);
    }
    if (c.sem_num >= 0) {
      EXPECT_EQ(alg_->SemNum().at(3), c.sem_num);
    }
    if (!c.prompt.empty()) {
      EXPECT_EQ(Prompt(), c.prompt);
    }
    if (!c.subtype_scores.empty()) {
      EXPECT_EQ(alg_->SubtypeDbScores().at(3), c.subtype_scores);
    }
  }
}

TEST_F(AlgVpsaTest, SemanticIdsStayFromCallToCallAndScoresAreReplaced) {
  ReadDatabaseParams(R"(,"max_class_num":2)");
  host_.SetReply(4, Examples({Example(1, 7, {1, 2})}));
  host_.SetReply(5, Examples({Example(1, 9, {3, 4})}));
  Configure(3, {118, 118}, {7, 9}, {4, 5}, {0.8f, 0.6f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  // The databases in the other order: the categories keep their ids.
  DbPayload swapped(3, {5, 4}, {0.6f, 0.8f});
  ASSERT_EQ(alg_->Control(1012, &swapped.info), 0);
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  EXPECT_EQ(alg_->SubtypeSemIds().at(3), (std::map<int32_t, int32_t>{{7, 1}, {9, 2}}));
  EXPECT_EQ(alg_->SemNum().at(3), 2);
  EXPECT_EQ(alg_->SemObjSubtypes().at(3), (std::map<int32_t, int32_t>{{0, 0}, {1, 7}, {2, 9}}));
  EXPECT_EQ(alg_->SemObjTypes().at(3), (std::map<int32_t, int32_t>{{0, 118}, {1, 118}, {2, 118}}));
  // The prompts lie by semantic id, not by the order of the databases. Database 4 is now queried
  // second, yet its {1, 2} stays in category 1.
  EXPECT_EQ(Prompt(), (std::vector<float>{1, 2, -7, -7, 3, 4, -7, -7}));
  // One score per database and subtype, however many calls ran.
  EXPECT_EQ(alg_->SubtypeDbScores().at(3),
            (std::map<int32_t, std::vector<float>>{{7, {0.8f}}, {9, {0.6f}}}));
  // The query record: the database id and the entries offered.
  const std::vector<qv_test::QbicHost::Query> queries = host_.Queries();
  // Three gatherings with two databases each. Index 2 is the first query after the swap, so it
  // must name database 5.
  ASSERT_EQ(queries.size(), 6u);
  EXPECT_EQ(queries[2].db_id, 5);
  EXPECT_EQ(queries[2].offered, 4);
  EXPECT_EQ(queries[2].word0, 128);
  EXPECT_EQ(queries[2].word8, 5);
}

TEST_F(AlgVpsaTest, TheOfferNeverExceedsTheTable) {
  // The number offered to the host is the smaller of max_prompt_num and the table's size. The
  // table has four entries, so 2 gives 2, and the 50 below gives 4.
  ReadDatabaseParams(R"(,"max_prompt_num":2)");
  host_.SetReply(4,
                 Examples({Example(1, 7, {1, 2}), Example(1, 7, {3, 4}), Example(1, 7, {5, 6})}));
  Configure(3, {118}, {7}, {4}, {0.8f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  alg_ = std::make_unique<AlgVPSA>();
  alg_->SetModel(model_);
  ReadDatabaseParams(R"(,"max_prompt_num":50)");
  // The camera's tables belong to the instance, so the new one has to be configured again. The
  // host keeps recording, and the query of each instance ends up in one list.
  Configure(3, {118}, {7}, {4}, {0.8f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  const std::vector<qv_test::QbicHost::Query> queries = host_.Queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].offered, 2);
  EXPECT_EQ(queries[1].offered, 4);
}

TEST_F(AlgVpsaTest, FeatureChecksEndTheGathering) {
  struct Case {
    const char* label;
    QbicFeature feature;
    int32_t ret;
    std::string line;
  };
  QbicFeature short_size = Example(1, 7, {1, 2});
  // With a feature size of 8 the data must be at least 24 + 8 = 32 bytes, so 31 is the largest
  // size that is refused.
  short_size.data_size = 31;
  QbicFeature protocol = Example(1, 7, {1, 2});
  protocol.protocol = 2;
  QbicFeature version = Example(1, 7, {1, 2});
  version.version = 9;
  QbicFeature null_buffer = Example(1, 7, {1, 2});
  null_buffer.null_buffer = true;
  // The null buffer first: later queries must find the table whole again.
  const Case cases[] = {
      {"NullBuffer", null_buffer, -7002, "[analyzeQueryFeature]feature is nullptr!\n"},
      {"DataSize", short_size, -2, "[analyzeQueryFeature]The data size is incorrect:31(< 32)\n"},
      {"Protocol", protocol, -11004,
       "[analyzeQueryFeature]The version of the data protocol is incorrect: 2[!=1]\n"},
      {"FeatureVersion", version, -11004,
       "[analyzeQueryFeature]The version of the data protocol is incorrect: 9[!=0]\n"},
  };
  ReadDatabaseParams();
  // One instance and one configuration serve all cases, which also shows that a failed gathering
  // leaves the algorithm usable.
  Configure(3, {118}, {7}, {4}, {0.8f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host_.SetReply(4, Examples({c.feature}));
    EXPECT_EQ(alg_->gatherPromptFeature(Picture(3)), c.ret);
    const std::vector<std::string> errors = LinesAt("Error");
    // The first error names the fault in the feature. The second comes from the caller, which
    // reports the failed analysis.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], c.line);
  }
}

TEST_F(AlgVpsaTest, ACameraMustBeKnownAndConfigured) {
  ReadDatabaseParams();
  // The steps below remove one obstacle at a time and so fix the order of the checks: known
  // camera, object configuration, databases, interface.
  EXPECT_EQ(alg_->gatherPromptFeature(Picture(8)), -1041);
  EXPECT_EQ(LinesAt("Error"), (std::vector<std::string>{
                                  "[gatherPromptFeature]camera_id:8 cannot be found in alg db_ids "
                                  "memorizer!\n"}));
  // Databases without an object configuration.
  DbPayload dbs(8, {4}, {0.5f});
  ASSERT_EQ(alg_->Control(1012, &dbs.info), 0);
  // The lines of Control are dropped, so that only the gathering's own errors are compared.
  TakeLines();
  EXPECT_EQ(alg_->gatherPromptFeature(Picture(8)), -2);
  EXPECT_EQ(LinesAt("Error"),
            (std::vector<std::string>{"[gatherPromptFeature]camera_id:8 has no obj info!\n"}));
  // An object configuration without databases.
  CfgPayload cfg(8, {118}, {7}, {});
  ASSERT_EQ(alg_->Control(1014, &cfg.info), 0);
  TakeLines();
  EXPECT_EQ(alg_->gatherPromptFeature(Picture(8)), -2);
  EXPECT_EQ(LinesAt("Error"),
            (std::vector<std::string>{"[gatherPromptFeature]camera_id:8 has no db info!\n"}));
  // Databases but no interface.
  DbPayload again(8, {4}, {0.5f});
  ASSERT_EQ(alg_->Control(1012, &again.info), 0);
  TakeLines();
  EXPECT_EQ(alg_->gatherPromptFeature(Picture(8)), -7002);
  EXPECT_EQ(LinesAt("Error"),
            (std::vector<std::string>{"[gatherPromptFeature]qbic interface is nullptr!\n"}));
}

TEST_F(AlgVpsaTest, TheEmbeddingFillsEverySlotFirstAndMustMatchTheFeatureSize) {
  // Version 0 matches the default, and the two values are exactly one slot.
  const std::string dat = dir_.Write("e.dat", EmbeddingBytes(0, {0.5f, 1.5f}));
  ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":4,"max_class_num":2,)"
                 R"("blob_height":4,"blob_width":4})",
                 {dir_.Write("m.nnx", "x"), dat}),
            0);
  host_.SetReply(4, Examples({Example(1, 7, {1, 2})}));
  Configure(3, {118}, {7}, {4}, {0.8f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  // The embedding is written to all four slots, and then the one feature overwrites the first of
  // them.
  EXPECT_EQ(Prompt(), (std::vector<float>{1, 2, 0.5f, 1.5f, 0.5f, 1.5f, 0.5f, 1.5f}));
  // Three values per slot: the embedding of two does not fit.
  SetPromptShape(2, 2, 3);
  TakeLines();
  EXPECT_EQ(alg_->gatherPromptFeature(Picture(3)), -12003);
  EXPECT_EQ(LinesAt("Error"),
            (std::vector<std::string>{
                "[gatherPromptFeature]The built-in empty prompt feature size is error!\n"}));
  // All 2 * 2 * 3 = 12 values are still -7, so the size is checked before anything is written to
  // the input.
  EXPECT_EQ(Prompt(), std::vector<float>(12, -7.0f));
}

TEST_F(AlgVpsaTest, AFeatureRowCopiesAtMostTheStoredValues) {
  // 4 bytes per stored feature, 3 values per slot: one value is copied.
  SetPromptShape(1, 1, 3);
  ASSERT_EQ(Read(R"({"feature_size":4,"max_obj_num_indb":2,"enable_built_in_feat":0,)"
                 R"("blob_height":4,"blob_width":4})"),
            0);
  host_.SetBufferBytes(44);
  // The example has three values, but a feature size of 4 bytes covers only the first. The other
  // two places of the slot keep the -7 they started with.
  host_.SetReply(4, Examples({Example(1, 7, {9, 8, 7})}));
  Configure(3, {118}, {7}, {4}, {0.8f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  EXPECT_EQ(Prompt(), (std::vector<float>{9, -7, -7}));
}

TEST_F(AlgVpsaTest, AMissingPromptInputIsRefused) {
  ReadDatabaseParams();
  // The new runner has no "visual_prompt" input. Camera 3 is not known here either, so the -1
  // shows that the input is looked up before the camera.
  alg_->SetModel(std::make_shared<prompt_test::PromptModelRunner>());
  EXPECT_EQ(alg_->gatherPromptFeature(Picture(3)), -1);
  EXPECT_EQ(
      LinesAt("Error"),
      (std::vector<std::string>{"[gatherPromptFeature]prompt input visual_prompt not found!\n"}));
}

// A frame's follow-up block as the host hangs it on the per-frame
// information: information -> extension -> block -> the two payloads.
struct FollowUp {
  // The payloads live inside the struct, and the block below points at their records. They are
  // declared first so that they exist before the constructor takes those addresses.
  DbPayload dbs;
  CfgPayload cfg;
  frame_follow_up_t block = {};
  qvpipe_per_frame_ext_tag ext = {};
  qvpipe_per_frame_info_t info = {};
  FollowUp(int32_t camera, bool with_dbs, bool with_cfg)
      : dbs(camera, {5}, {0.9f}), cfg(camera, {118}, {9}, {5, 6}) {
    // A null pointer stands for a payload that the frame does not bring. The block itself is
    // always there.
    block.active_db = with_dbs ? &dbs.info : nullptr;
    block.compare_cfg = with_cfg ? &cfg.info : nullptr;
    ext.vlm = reinterpret_cast<const qvpipe_vlm_per_frame_tag*>(&block);
    info.ext = &ext;
  }
  // The members point at each other. A copy would still point into the original, so copying is
  // ruled out.
  FollowUp(const FollowUp&) = delete;
  FollowUp& operator=(const FollowUp&) = delete;
  item_in_t Item(int32_t camera) const {
    item_in_t item = Picture(camera);
    // Only the outer record is copied into the item. Its pointers still lead into this object,
    // which must therefore outlive the gathering.
    std::memcpy(item.frame_info.bytes, &info, sizeof(info));
    return item;
  }
};

TEST_F(AlgVpsaTest, AFrameFollowUpReplacesTheCamerasTablesForTheGathering) {
  ReadDatabaseParams();
  host_.SetReply(4, Examples({Example(1, 7, {1, 2})}));
  host_.SetReply(5, Examples({Example(1, 9, {3, 4})}));
  // Database 6 has only a negative example. It is in the list of ids but adds no category.
  host_.SetReply(6, Examples({Example(2, 9, {5, 6})}));
  // The camera first works with database 4 and subtype 7, so the test can see that nothing of it
  // is left after the follow-up.
  Configure(3, {118}, {7}, {4}, {0.8f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  ASSERT_EQ(alg_->SubtypeSemIds().at(3), (std::map<int32_t, int32_t>{{7, 1}}));
  // The follow-up logs in the mode that needs the info level, so without this the expected lines
  // might be missing.
  SetLevel(ALG_LOG_INFO);
  TakeLines();
  const FollowUp both(3, true, true);
  ASSERT_EQ(alg_->gatherPromptFeature(both.Item(3)), 0);
  const std::vector<LogLine> lines = TakeLines();
  const std::vector<LogLine> applied = {
      {"Info", "[gatherPromptFeature]Frame follow-up information is currently used!\n"},
      {"Info", "[setDBInfo]VPSA update DB Info!\n"},
      {"Info", "[setDBInfo]camera_id[3],db_num[1]\n"},
      {"Info", "[setDBInfo]db_id[5],similarity[0.90]\n"},
      {"Info", "[gatherPromptFeature]Frame follow-up information is currently used!\n"},
      {"Info", "[setOBJInfo]VPSA update Object Info!\n"},
      {"Info", "[setOBJInfo]camera_id[3],db_num[2],obj_type_num[1]\n"},
      {"Info", "[setOBJInfo]obj_type[118],obj_subtype[9]\n"},
      {"Info", "[setOBJInfo]db_id[5]\n"},
      {"Info", "[setOBJInfo]db_id[6]\n"},
  };
  // The first ten lines are cut out below, which is only valid if there are that many.
  ASSERT_GE(lines.size(), applied.size());
  EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + 10), applied);
  // The configuration came last: its ids stand, the similarities are the
  // databases' payload's; the semantic tables started again.
  EXPECT_EQ(alg_->DbIds().at(3), (std::vector<int32_t>{5, 6}));
  // One score stands beside two ids, because the configuration brings ids but no scores.
  EXPECT_EQ(alg_->DbScores().at(3), (std::vector<float>{0.9f}));
  // Subtype 9 has id 1 and not 2. The configuration cleared the tables in which subtype 7 had held
  // id 1.
  EXPECT_EQ(alg_->SubtypeSemIds().at(3), (std::map<int32_t, int32_t>{{9, 1}}));
  EXPECT_EQ(alg_->SemNum().at(3), 1);
  // Database 6 holds no positive example: its negative fills nothing.
  EXPECT_EQ(Prompt(), (std::vector<float>{3, 4, -7, -7, -7, -7, -7, -7}));
  // The tables stay for the frames after.
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  EXPECT_EQ(alg_->DbIds().at(3), (std::vector<int32_t>{5, 6}));
}

TEST_F(AlgVpsaTest, AFollowUpWithTheDatabasesAloneKeepsTheConfiguration) {
  ReadDatabaseParams();
  host_.SetReply(4, Examples({Example(1, 7, {1, 2})}));
  host_.SetReply(5, Examples({Example(1, 7, {3, 4})}));
  Configure(3, {118}, {7}, {4}, {0.8f});
  // The follow-up brings database 5 and no configuration. Its example has subtype 7, which the
  // earlier configuration still allows.
  const FollowUp dbs_only(3, true, false);
  ASSERT_EQ(alg_->gatherPromptFeature(dbs_only.Item(3)), 0);
  EXPECT_EQ(alg_->DbIds().at(3), (std::vector<int32_t>{5}));
  EXPECT_EQ(alg_->ObjSubtypes().at(3), (std::vector<int32_t>{7}));
  EXPECT_EQ(Prompt(), (std::vector<float>{3, 4, -7, -7, -7, -7, -7, -7}));
  // A block without payloads changes nothing.
  const FollowUp neither(3, false, false);
  TakeLines();
  ASSERT_EQ(alg_->gatherPromptFeature(neither.Item(3)), 0);
  EXPECT_EQ(alg_->DbIds().at(3), (std::vector<int32_t>{5}));
  for (const std::string& line : LinesAt("Info")) {
    EXPECT_EQ(line.find("Frame follow-up"), std::string::npos) << line;
  }
}

// -------------------------------------------------------------- local files

class AlgVpsaLocalTest : public vpsa_test::VpsaTest {
 protected:
  void SetUp() override {
    VpsaTest::SetUp();
    // Only the folder is made. Each test writes its own list, and the one about a missing list
    // relies on there being none.
    ASSERT_EQ(::mkdir((dir_.path() + "/feat_data").c_str(), 0755), 0);
  }
  // The files hold plain floats with no version in front, unlike the empty embedding that
  // EmbeddingBytes makes.
  static std::string Floats(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(&bytes[0], values.data(), bytes.size());
    return bytes;
  }
  // The folder with the features lies beside the first path, m.nnx. The second path is in a folder
  // that the test never creates, so the files must not be looked for there.
  int32_t ReadLocal() {
    return Read(R"({"feature_size":8,"enable_built_in_feat":0,"enable_local_debug":1,)"
                R"("max_class_num":2,"blob_height":4,"blob_width":4})",
                {dir_.path() + "/m.nnx", dir_.path() + "/other/n.nnx"});
  }
};

TEST_F(AlgVpsaLocalTest, MoreNamesThanTheModelTakesFillItsCategories) {
  dir_.Write("feat_data/feat.list", "a.bin\nb.bin\nc.bin\n");
  // Three values: one slot of two; six values: two slots (P is 2).
  dir_.Write("feat_data/a.bin", Floats({1, 2, 3}));
  // Six values would fill three slots of two, but a category has two, so 8 and 9 are left out. The
  // two bytes at the end are no whole value and are dropped.
  dir_.Write("feat_data/b.bin", Floats({4, 5, 6, 7, 8, 9}) + "xy");
  dir_.Write("feat_data/c.bin", Floats({10, 11}));
  ASSERT_EQ(ReadLocal(), 0);
  TakeLines();
  // Three names meet a batch of 2. The third is dropped with a warning, and the gathering still
  // succeeds.
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(5)), 0);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_TRUE(Has(lines, "Warning",
                  "The number of class[3] is greater than the maximum[2] supported by the "
                  "model!\n"));
  EXPECT_TRUE(Has(lines, "Debug", "Use built-in base feat, read prompt embedding success!\n"));
  EXPECT_EQ(Prompt(), (std::vector<float>{1, 2, -7, -7, 4, 5, 6, 7}));
  // Camera 0's tables, whatever the item's camera.
  EXPECT_EQ(alg_->SemNum().at(0), 2);
  // The local tables are kept under camera 0. The picture's own camera 5 gets no entry.
  EXPECT_EQ(alg_->SemNum().count(5), 0u);
  // Local files have no subtype of their own, so they get 65536 plus their semantic id: 65537 and
  // 65538.
  EXPECT_EQ(alg_->SemObjSubtypes().at(0),
            (std::map<int32_t, int32_t>{{0, 0}, {1, 65537}, {2, 65538}}));
  EXPECT_EQ(alg_->SemObjTypes().at(0), (std::map<int32_t, int32_t>{{0, 0}, {1, 0}, {2, 0}}));
  // One score per category, however many calls ran.
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(5)), 0);
  EXPECT_EQ(alg_->SubtypeDbScores().at(0),
            (std::map<int32_t, std::vector<float>>{{65537, {0.0f}}, {65538, {0.0f}}}));
}

TEST_F(AlgVpsaLocalTest, AMissingListNamesNothing) {
  ASSERT_EQ(ReadLocal(), 0);
  TakeLines();
  // A missing list logs an error but is no failure: the result is 0, camera 0 has no categories
  // and the input is left untouched.
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(0)), 0);
  EXPECT_EQ(LinesAt("Error"), (std::vector<std::string>{"could not open file!\n"}));
  EXPECT_EQ(alg_->SemNum().at(0), 0);
  EXPECT_EQ(Prompt(), std::vector<float>(8, -7.0f));
}

TEST_F(AlgVpsaLocalTest, ANameWhoseFileIsMissingGivesNoList) {
  // Two names, the first missing: only one list exists.
  dir_.Write("feat_data/feat.list", "gone.bin\nb.bin");
  dir_.Write("feat_data/b.bin", Floats({4, 5}));
  ASSERT_EQ(ReadLocal(), 0);
  TakeLines();
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(0)), 0);
  EXPECT_EQ(LinesAt("Error"), (std::vector<std::string>{"could not open file!\n"}));
  // The missing file takes no category, so the values of b.bin land in category 1 and its subtype
  // is 65537, not 65538.
  EXPECT_EQ(Prompt(), (std::vector<float>{4, 5, -7, -7, -7, -7, -7, -7}));
  EXPECT_EQ(alg_->SemObjSubtypes().at(0), (std::map<int32_t, int32_t>{{0, 0}, {1, 65537}}));
}

}  // namespace alg_vpsa_test

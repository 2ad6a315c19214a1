/*
 * Feeds Config small JSON texts, written as op.json in a temporary directory, and checks the class
 * names, model paths, parameters and log lines it answers with. The fixture's Load drops what
 * construction logged, so the lines a test takes afterwards come from the calls it makes itself.
 * Tables pair each input shape with its expected answers, covering missing levels, wrong types and
 * text that does not parse. The merge tests check that a model's own parameters fill gaps without
 * replacing what the file has. The last test runs the getters and the merge on randomly damaged
 * texts.
 */
#include "engine/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"

namespace config_test {

const char kModelDefault[] = "model type is not found! use default model type ModelSINGLE.\n";
// The three loader messages tell apart a param without dataloader_type, a param that is missing or
// no object, and a dataloader_type that is not a string. All three cases end in DataloaderCOMMON.
const char kNoLoaderType[] =
    "no dataloader_type field in json! use default model type DataloaderCOMMON.\n";
const char kNoParamLoader[] = "no param field in json! use default model type DataloaderCOMMON.\n";
const char kLoaderNotString[] =
    "model type is not a string! use default model type DataloaderCOMMON.\n";

class ConfigTest : public ox_test::OxLogTest {
 protected:
  // A configuration read from `text`, its construction lines dropped.
  std::unique_ptr<Config> Load(const std::string& text) {
    // Config logs in its constructor, so the lines must be taken here, before a test calls a
    // getter whose own lines it compares.
    auto config = std::make_unique<Config>(dir_.Write("op.json", text));
    TakeLines();
    return config;
  }
  qv_test::TempDir dir_;
};

qvpipe_scene_block_t Scene(int32_t func, int32_t scene, int32_t sub_scene) {
  qvpipe_scene_block_t block;
  std::memset(&block, 0, sizeof(block));
  block.size = QVPIPE_SCENE_BLOCK_SIZE;
  block.func = func;
  block.scene = scene;
  block.sub_scene = sub_scene;
  block.sub_func = 2;
  return block;
}

// Expected names carry the prefix Config puts before the JSON type, so YOLO becomes AlgYOLO. An
// empty string means no class was named.
struct ClassCase {
  const char* label;
  const char* file;
  const char* model;
  const char* loader;
  const char* alg;
  const char* mem;
  int32_t steps;
  // Messages of the four type getters, in the order model, loader, alg, mem.
  std::vector<std::string> messages;
};

// GetModelType looks in the section first, then in param, then falls back: general's MULTI beats
// param's BATCH, while a section model_type of 1 is passed over for param's KITE. An empty step
// still counts, so two biz entries give 2, but a biz that is an object gives 0. A missing mem_que,
// or one whose type is no string, gives an empty name without a message.
const ClassCase kClassCases[] = {
    {"ParamOnlyAlgAndContainer",
     R"({"param": {"alg": {"type": "YOLO"}, "mem_que": {"type": "OD"}},
         "general": {"models": ["det.nnx"]}})",
     "ModelSINGLE",
     "DataloaderCOMMON",
     "AlgYOLO",
     "MemOD",
     0,
     {kModelDefault, kNoLoaderType}},
    {"SectionModelTypeBeatsParam",
     R"({"param": {"model_type": "BATCH", "dataloader_type": "TEXT", "alg": {"type": "DB"},
                   "mem_que": {"type": "TEXT"}, "biz": [{"type": "BOXFILTER"}, {}]},
         "general": {"model_type": "MULTI"}})",
     "ModelMULTI",
     "DataloaderTEXT",
     "AlgDB",
     "MemTEXT",
     2,
     {}},
    {"ParamModelTypeWhenTheSectionHasNone",
     R"({"param": {"model_type": "NONE", "dataloader_type": "LLM", "alg": {"type": "LLM"}},
         "general": {"models": []}})",
     "ModelNONE",
     "DataloaderLLM",
     "AlgLLM",
     "",
     0,
     {}},
    {"WrongTypesCountAsAbsent",
     R"({"param": {"model_type": "KITE", "dataloader_type": 5, "alg": {"type": 3},
                   "mem_que": {"type": ["OD"]}, "biz": {"type": "BOXFILTER"}},
         "general": {"model_type": 1}})",
     "ModelKITE",
     "DataloaderCOMMON",
     "",
     "",
     0,
     {kLoaderNotString, "alg type is not string!\n"}},
    {"AlgorithmWithoutType",
     R"({"param": {"alg": {"param": {}}, "dataloader_type": "COMMON"}})",
     "ModelSINGLE",
     "DataloaderCOMMON",
     "",
     "",
     0,
     {kModelDefault, "no alg type param in json!\n"}},
    {"NoAlgorithm",
     R"({"param": {"dataloader_type": "COMMON"}})",
     "ModelSINGLE",
     "DataloaderCOMMON",
     "",
     "",
     0,
     {kModelDefault, "no alg field in json!\n"}},
    {"InvalidJson",
     R"({"param": {"alg": {"type": "YOLO"})",
     "ModelSINGLE",
     "DataloaderCOMMON",
     "",
     "",
     0,
     {kModelDefault, kNoParamLoader, "no param field in json!\n"}},
    {"RootIsNoObject",
     R"([{"param": {"alg": {"type": "YOLO"}}}])",
     "ModelSINGLE",
     "DataloaderCOMMON",
     "",
     "",
     0,
     {kModelDefault, kNoParamLoader, "no param field in json!\n"}},
    {"ParamIsNoObject",
     R"({"param": 7})",
     "ModelSINGLE",
     "DataloaderCOMMON",
     "",
     "",
     0,
     {kModelDefault, kNoParamLoader, "no param field in json!\n"}},
};

TEST_F(ConfigTest, ClassNamesWithTheirDefaultsAndMessages) {
  for (const ClassCase& c : kClassCases) {
    SCOPED_TRACE(c.label);
    auto config = Load(c.file);
    // Valid means the file could be read, not that its JSON parsed: the InvalidJson row passes
    // here too.
    EXPECT_TRUE(config->IsValid());
    EXPECT_EQ(config->GetModelType("general"), c.model);
    EXPECT_EQ(config->GetDataloaderType(), c.loader);
    EXPECT_EQ(config->GetAlgType(), c.alg);
    EXPECT_EQ(config->GetMemType(), c.mem);
    EXPECT_EQ(config->GetBizCount(), c.steps);
    EXPECT_EQ(TakeMessages(), c.messages);
  }
}

// Elements that are no string are skipped and the rest keep their order, so 3 and null drop out. A
// models value that is a bare string and a section that is absent both give an empty list, and
// none of this is logged.
TEST_F(ConfigTest, ModelFilesAreTheSectionsStringsBesideTheFile) {
  auto config = Load(R"({"general": {"models": ["det.nnx", 3, "rec.nnx", null]},
                         "night": {"models": "det.nnx"}})");
  EXPECT_EQ(config->GetModelFiles("general"),
            (std::vector<std::string>{dir_.path() + "/det.nnx", dir_.path() + "/rec.nnx"}));
  EXPECT_TRUE(config->GetModelFiles("night").empty());
  EXPECT_TRUE(config->GetModelFiles("day").empty());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(ConfigTest, StepsReadTheirTypeAndParameterOrNothing) {
  auto config = Load(R"({"param": {"biz": [{"type": "BOXFILTER", "param": {"min": 4}},
                                           {"param": 2}, 5, {"type": 7, "param": null}]}})");
  ASSERT_EQ(config->GetBizCount(), 4);
  EXPECT_EQ(config->GetBizType(0), "BizBOXFILTER");
  EXPECT_TRUE(config->GetBizParam(0).IsObject());
  EXPECT_EQ(config->GetBizParam(0)["min"].GetInt(), 4);
  EXPECT_EQ(config->GetBizType(1), "");
  EXPECT_EQ(config->GetBizParam(1).GetInt(), 2);
  // Index 2 is the bare number 5, 3 has a type that is no string and a null param, 4 is one past
  // the end of the four steps, and -1 lies before the start.
  for (int32_t index : {2, 3, 4, -1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(config->GetBizType(index), "");
    EXPECT_TRUE(config->GetBizParam(index).IsNull());
  }
  EXPECT_TRUE(TakeLines().empty());
}

struct AlgParamCase {
  const char* label;
  const char* file;
  const char* error;  // null: the value is found
};

// The first three rows each get one level deeper, and the error names the first level that is
// missing.
const AlgParamCase kAlgParamCases[] = {
    {"NoParam", R"({"general": {}})", "no param field in json!\n"},
    {"NoAlg", R"({"param": {}})", "no alg field in json!\n"},
    {"NoAlgParam", R"({"param": {"alg": {"type": "YOLO"}}})", "no alg param in json!\n"},
    {"AlgParam", R"({"param": {"alg": {"type": "YOLO", "param": {"thresh": 0.5}}}})", nullptr},
};

TEST_F(ConfigTest, AlgorithmParameterOrNullWithTheMissingLevel) {
  for (const AlgParamCase& c : kAlgParamCases) {
    SCOPED_TRACE(c.label);
    auto config = Load(c.file);
    const rapidjson::Value& param = config->GetAlgParam();
    if (c.error == nullptr) {
      ASSERT_TRUE(param.IsObject());
      EXPECT_DOUBLE_EQ(param["thresh"].GetDouble(), 0.5);
      EXPECT_TRUE(TakeLines().empty());
    } else {
      EXPECT_TRUE(param.IsNull());
      EXPECT_EQ(TakeLines(), (std::vector<ox_test::LogLine>{{"Error", c.error}}));
    }
  }
}

// GetAlgParam returns the param inside alg, but GetMemParam returns mem_que itself, so depth is
// read beside type. A file without mem_que gives null and no log line.
TEST_F(ConfigTest, ContainerParameterIsTheWholeContainerObject) {
  auto with = Load(R"({"param": {"mem_que": {"type": "OD", "depth": 3}}})");
  ASSERT_TRUE(with->GetMemParam().IsObject());
  EXPECT_EQ(with->GetMemParam()["depth"].GetInt(), 3);
  auto without = Load(R"({"param": {}})");
  EXPECT_TRUE(without->GetMemParam().IsNull());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(ConfigTest, MissingFileIsInvalidAndEmpty) {
  const std::string path = dir_.path() + "/absent.json";
  // Built directly and not through Load, so that the constructor's lines are still there to
  // compare.
  Config config(path);
  EXPECT_FALSE(config.IsValid());
  EXPECT_EQ(TakeLines(),
            (std::vector<ox_test::LogLine>{{"Error", "can not open config file " + path + "!\n"},
                                           {"Debug", "conf str:\n\n"}}));
  EXPECT_EQ(config.GetMemType(), "");
  EXPECT_EQ(config.GetBizCount(), 0);
}

TEST_F(ConfigTest, ReadFileIsLoggedAtDebug) {
  const std::string text = R"({"param": {}})";
  Config config(dir_.Write("op.json", text));
  EXPECT_EQ(TakeLines(), (std::vector<ox_test::LogLine>{{"Debug", "conf str:\n" + text + "\n"}}));
}

// directory() is worked out from the path text, so no file is needed. The last slash is dropped
// too: in /c.json it is the first character, which leaves an empty string. A path without a slash
// comes back whole.
TEST(ConfigDirectoryTest, DirectoryIsThePathUpToItsLastSlash) {
  EXPECT_EQ(Config("/a/b/c.json").directory(), "/a/b");
  EXPECT_EQ(Config("c.json").directory(), "c.json");
  EXPECT_EQ(Config("/c.json").directory(), "");
}

struct MergeCase {
  const char* label;
  const char* file;
  const char* model_text;
  int32_t result;
  const char* alg;
  int32_t steps;
};

// The empty biz matters: in the row FileWithAlgKeepsIt the count stays 1, which shows that the
// file's own steps were not replaced.
const char kModelParams[] = R"({"alg": {"type": "DB"}, "biz": []})";

// Of these rows only the empty text returns -1. A model text that does not parse or whose root is
// no object returns 0 and adds nothing, and the same holds for a file that did not parse or whose
// param is no object. A file that merely lacks param gets one, and AlgDB then comes from the
// model's text.
const MergeCase kMergeCases[] = {
    {"FileWithoutAlg", R"({"param": {"mem_que": {"type": "OD"}}})", kModelParams, 0, "AlgDB", 0},
    {"FileWithAlgKeepsIt", R"({"param": {"alg": {"type": "YOLO"}, "biz": [{"type": "A"}]}})",
     kModelParams, 0, "AlgYOLO", 1},
    {"FileWithoutParamGainsOne", R"({"general": {}})", kModelParams, 0, "AlgDB", 0},
    {"EmptyText", R"({"param": {}})", "", -1, "", 0},
    {"BadJson", R"({"param": {}})", R"({"alg": {"type": "DB"})", 0, "", 0},
    {"RootIsNoObject", R"({"param": {}})", R"([{"alg": {"type": "DB"}}])", 0, "", 0},
    {"FileThatDidNotParse", R"({"param": )", kModelParams, 0, "", 0},
    {"ParamIsNoObject", R"({"param": []})", kModelParams, 0, "", 0},
};

TEST_F(ConfigTest, MergeAddsOnlyWhatTheFileLacks) {
  for (const MergeCase& c : kMergeCases) {
    SCOPED_TRACE(c.label);
    auto config = Load(c.file);
    EXPECT_EQ(config->MergeModelParams(c.model_text), c.result);
    EXPECT_EQ(config->GetAlgType(), c.alg);
    EXPECT_EQ(config->GetBizCount(), c.steps);
  }
}

TEST_F(ConfigTest, ValuesMergedEarlierOutliveALaterMerge) {
  auto config = Load(R"({"param": {"mem_que": {"type": "OD"}}})");
  // At 27 characters the dictionary name is too long for rapidjson to keep inside the value
  // itself, so the value points to bytes held elsewhere. A short name would not show whether those
  // bytes outlive the next merge.
  ASSERT_EQ(config->MergeModelParams(
                R"({"alg": {"type": "DB", "param": {"dict": "a long dictionary file name"}}})"),
            0);
  // The second text reuses the model document; the first one's values must
  // not live in its storage.
  ASSERT_EQ(config->MergeModelParams(R"({"alg": {"type": "XX"}, "mem_que": {}, "extra": 1})"), 0);
  // The second text brings its own alg and mem_que, but both keys exist by now, so DB and OD stay.
  EXPECT_EQ(config->GetAlgType(), "AlgDB");
  EXPECT_STREQ(config->GetAlgParam()["dict"].GetString(), "a long dictionary file name");
  EXPECT_EQ(config->GetMemType(), "MemOD");
}

struct SceneCase {
  const char* label;
  int32_t func;
  int32_t scene;
  std::vector<ox_test::LogLine> lines;
};

// The key is the same in all three cases; what differs is the log. With func and scene both
// nonzero the scene number is looked up as a key, and 7 is not in this file, hence the warning. A
// zero in either leaves just the two debug lines.
TEST_F(ConfigTest, SceneKeyIsGeneralForEveryScene) {
  const SceneCase cases[] = {
      {"FuncAndScene",
       3,
       7,
       {{"Debug", "scene: 7 sub_scene: 5\n"},
        {"Debug", "func: 3 sub_func: 2\n"},
        {"Info", "use scene 7 and sub_scene 5\n"},
        {"Warning", "cannot find key 7!\n"}}},
      {"NoFunc", 0, 7, {{"Debug", "scene: 7 sub_scene: 5\n"}, {"Debug", "func: 0 sub_func: 2\n"}}},
      {"NoScene", 3, 0, {{"Debug", "scene: 0 sub_scene: 5\n"}, {"Debug", "func: 3 sub_func: 2\n"}}},
  };
  auto config = Load(R"({"general": {}})");
  for (const SceneCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(config->GetSceneKey(Scene(c.func, c.scene, 5)), "general");
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// Mutations of configuration files and model parameter texts: truncated,
// with values of wrong types, deeply nested. Every getter and a merge must
// answer without a fault.
std::string Mutate(std::mt19937& random, const std::string& text) {
  // Nine replacements, a count that the remainder by 9 below relies on.
  static const char* const kValues[] = {
      "null", "1", "\"s\"", "[]", "{}", "[1, \"a\"]", "{\"type\": 3}", "-1e999", "\"\\u0000\""};
  // The text must not be empty, because three of the four cases take a remainder by its length.
  std::string mutated = text;
  switch (random() % 4) {
    case 0:
      mutated.resize(random() % (mutated.size() + 1));
      break;
    case 1: {
      // Replace the value after a random colon.
      size_t colon = mutated.find(':', random() % mutated.size());
      if (colon != std::string::npos) {
        // The value is taken to end at the next comma or closing brace, so nested values are cut
        // inside: putting null after the param of {"param": {"a": [1, 2]}} gives {"param":null,
        // 2]}}.
        size_t end = mutated.find_first_of(",}", colon + 1);
        if (end == std::string::npos) end = mutated.size();
        mutated = mutated.substr(0, colon + 1) + kValues[random() % 9] + mutated.substr(end);
      }
      break;
    }
    case 2: {
      const size_t depth = 1 + random() % 3000;
      // Opening and closing runs are drawn apart, so brackets may be opened and never closed. An
      // empty open does not leave a lone closing run: the branch below then nests objects and
      // replaces close.
      std::string open = random() % 2 ? std::string(depth, '[') : "";
      std::string close = random() % 2 ? std::string(depth, ']') : "";
      if (open.empty()) {
        for (size_t i = 0; i < depth; ++i) open += "{\"param\":";
        close = std::string(random() % 2 ? depth : depth / 2, '}');
      }
      size_t at = random() % mutated.size();
      mutated = mutated.substr(0, at) + open + close + mutated.substr(at);
      break;
    }
    default:
      mutated[random() % mutated.size()] = static_cast<char>(random() % 256);
      break;
  }
  return mutated;
}

TEST_F(ConfigTest, MutatedFilesAndModelTextsAreAnsweredWithoutAFault) {
  const unsigned seed = 0x0C0F16u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The seed is fixed and each draw is a plain remainder, so a failing round can be repeated.
  // Adding or removing a draw changes the texts that follow.
  std::mt19937 random(seed);
  const std::string file =
      R"({"param": {"model_type": "SINGLE", "dataloader_type": "COMMON",
          "alg": {"type": "YOLO", "param": {"a": [1, 2]}}, "mem_que": {"type": "OD"},
          "biz": [{"type": "BOXFILTER", "param": {}}, {"type": "TYPEMAP"}]},
          "general": {"model_type": "SINGLE", "models": ["a.nnx", "b.nnx"]}})";
  const std::string model_text = R"({"alg": {"type": "DB"}, "biz": [{"type": "X"}], "z": {}})";
  SetLevel(ALG_LOG_SILENT);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto config = Load(Mutate(random, file));
    // The first pass reads the damaged file alone and ends with a merge; the second reads what
    // that merge left and merges another damaged text into it. No answer is compared.
    for (int pass = 0; pass < 2; ++pass) {
      config->GetModelType("general");
      config->GetModelFiles("general");
      config->GetDataloaderType();
      config->GetAlgType();
      config->GetAlgParam();
      config->GetMemType();
      config->GetMemParam();
      // Goes one index past each end: with two steps it asks for -1, 0, 1 and 2.
      for (int32_t i = -1; i <= config->GetBizCount(); ++i) {
        config->GetBizType(i);
        config->GetBizParam(i);
      }
      config->GetSceneKey(Scene(3, 7, 1));
      config->MergeModelParams(Mutate(random, model_text));
    }
  }
}

}  // namespace config_test

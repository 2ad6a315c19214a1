/*
 * Checks how creation blocks are built from an operator's category, type and JSON document, and
 * how they are given back. Most tests describe operators to Create, ask for a block with Param,
 * and read the result at raw byte offsets, so they pin the memory layout as well as the values. A
 * block is a shared_ptr<void> whose deleter frees the block and every piece it points to. Later
 * tests count allocations through BusinessMemCounts, or hook the allocator and the free function
 * on op_, to show that failed requests and released blocks leave nothing behind. Hooks and fields
 * set on op_ stay in force until changed.
 */
#include "distribute/tarn_alg_create_func.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "distribute_fixture.h"
#include "qv_test/utility_log_capture.h"

namespace {

using dist_test::AllZero;
using dist_test::At;
using dist_test::BusinessMemCounts;
using dist_test::DistributeTest;
using dist_test::OpDesc;
using dist_test::SlotAt;
using nlohmann::json;

// True when `block` was built as a block of type T.
template <typename T>
bool IsBlockOf(const std::shared_ptr<void>& block) {
  // The pointer is a shared_ptr<void>, so the deleter's type is what still tells which block was
  // built. get_deleter gives null unless the stored deleter is exactly BlockDeleter<T>, so a block
  // of another type with the same size is told apart too.
  return std::get_deleter<qvai::BlockDeleter<T>>(block) != nullptr;
}
using BlockCheck = bool (*)(const std::shared_ptr<void>&);

// The base part a block points to.
const void* BaseOf(const void* block, size_t offset = 8) { return SlotAt(block, offset); }

TEST_F(DistributeTest, EachCategoryGetsItsOwnBlock) {
  struct Case {
    const char* category;
    BlockCheck is_expected;
    size_t size;
    size_t base_at;  // 0: the block is the base
  };
  // The last two columns are the size stored in the block's first word and the byte offset of its
  // base pointer. Most blocks keep the base at 8; ot has it at 136 and tba at 16, because other
  // data comes first.
  const std::vector<Case> cases = {
      {"od", &IsBlockOf<qvpipe_create_od_tag>, 128, 8},
      {"oc", &IsBlockOf<qvpipe_create_oc_tag>, 128, 8},
      {"sp", &IsBlockOf<qvpipe_create_sp_tag>, 128, 8},
      {"keypoint", &IsBlockOf<qvpipe_create_keypoint_tag>, 128, 8},
      {"adapter_tarn", &IsBlockOf<qvpipe_create_tba_pre_filter_tag>, 128, 8},
      {"func_ocr", &IsBlockOf<qvpipe_create_func_ocr_tag>, 128, 8},
      {"image_cache", &IsBlockOf<qvpipe_create_cache_tag>, 128, 8},
      {"os", &IsBlockOf<qvpipe_create_os_tag>, 128, 8},
      {"md", &IsBlockOf<qvpipe_md_create_tag>, 128, 8},
      {"text_understand", &IsBlockOf<qvpipe_create_tu_tag>, 128, 8},
      {"regional_proportion", &IsBlockOf<qvpipe_create_rpc_tag>, 128, 8},
      {"integration_op_result_tarn", &IsBlockOf<qvpipe_create_base_tag>, 128, 0},
      {"ot", &IsBlockOf<qvpipe_create_mot_tag>, 256, 136},
      {"tba", &IsBlockOf<qvpipe_create_tba_tag>, 128, 16},
      {"C3D", &IsBlockOf<qvpipe_create_c3d_tag>, 128, 8},
      {"image_generate", &IsBlockOf<qvpipe_create_ig_tag>, 128, 8},
  };
  std::vector<OpDesc> ops;
  // All operators share the type "T", which is why the model path checked below is "/models/T" for
  // every category.
  for (const Case& c : cases) ops.push_back({std::string("op_") + c.category, "T", c.category});
  ASSERT_TRUE(Create(ops).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    auto block = Param(std::string("op_") + c.category);
    ASSERT_TRUE(block.ok()) << block.status().ToString();
    ASSERT_NE(*block, nullptr);
    EXPECT_TRUE(c.is_expected(*block));
    EXPECT_EQ(At<uint32_t>(block->get(), 0), c.size);
    const void* base = c.base_at == 0 ? block->get() : BaseOf(block->get(), c.base_at);
    ASSERT_NE(base, nullptr);
    // Offset 8 of the base holds max_obj_num, which is 100 when the document gives no value.
    EXPECT_EQ(At<int32_t>(base, 8), 100);
    EXPECT_STREQ(static_cast<const char*>(SlotAt(base, 16)), "/models/T");
  }
}

TEST_F(DistributeTest, TheCategoryMustMatchExactly) {
  ASSERT_TRUE(Create({{"a", "T", "od"}}).ok());
  const qvai::PipeInfo::OpInfo info = Info("a");
  // Each of these is a near miss: wrong case, a trailing space, nothing at all, and a mere prefix
  // of "od".
  for (const char* category : {"OD", "od ", "", "o"}) {
    log().Clear();
    // GetParam is called directly so that the category can differ from the one the operator was
    // created with. An unknown category is not an error status: the result is ok with a null block
    // and one log line, so a caller has to test the pointer as well.
    auto block = op_->GetParam(category, info, nullptr);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(*block, nullptr);
    EXPECT_EQ(log().Texts(),
              std::vector<std::string>{std::string(" can not find alg op category:  ") + category +
                                       "  create param func!\n"});
  }
}

TEST_F(DistributeTest, RemoteSensingTakesTheFirstKeyFoundInTheType) {
  struct Case {
    const char* fragment;
    BlockCheck is_expected;
  };
  // Some type names contain a shorter fragment of another row: "tile_compose" contains the letters
  // "os", yet it must give the tile_compose block. A bare search for "os" made before it would
  // pick the wrong one, so take care when changing the keys or their order.
  const std::vector<Case> cases = {
      {"func", &IsBlockOf<qvpipe_create_rsi_func_t>},
      {"os", &IsBlockOf<qvpipe_create_rsi_os_t>},
      {"tile_generate", &IsBlockOf<qvpipe_create_rsi_tile_generate_t>},
      {"cd", &IsBlockOf<qvpipe_create_rsi_cd_t>},
      {"match", &IsBlockOf<qvpipe_create_rsi_match_t>},
      {"od", &IsBlockOf<qvpipe_create_od_tag>},
      {"obj_location", &IsBlockOf<qvpipe_create_rsi_obj_location_t>},
      {"tile_select", &IsBlockOf<qvpipe_create_rsi_tile_select_t>},
      {"tile_compose", &IsBlockOf<qvpipe_create_rsi_tile_compose_t>},
      {"vector_region_transform", &IsBlockOf<qvpipe_create_rsi_vector_region_transform_t>},
      {"vector_dissolve", &IsBlockOf<qvpipe_create_rsi_vector_dissolve_t>},
      {"vector_overlay", &IsBlockOf<qvpipe_create_rsi_vector_overlay_t>},
      {"calibrate", &IsBlockOf<qvpipe_create_uav_calibrate_t>},
      {"image_buffer", &IsBlockOf<qvpipe_create_uav_image_buffer_t>},
      {"vo", &IsBlockOf<qvpipe_create_uav_vo_t>},
      {"dom", &IsBlockOf<qvpipe_create_uav_dom_t>},
  };
  std::vector<OpDesc> ops;
  for (const Case& c : cases) {
    // Every fragment must work with both family names, so a uav type can yield an rsi block and
    // the other way round.
    for (const char* family : {"rsi", "uav"}) {
      const std::string type = std::string("x_tarn_") + family + "_" + c.fragment + "_y";
      ops.push_back({type, type, "remote_sensing"});
    }
  }
  ops.push_back({"plain", "x_tarn_xyz", "remote_sensing"});
  ASSERT_TRUE(Create(ops).ok());
  for (const Case& c : cases) {
    for (const char* family : {"rsi", "uav"}) {
      const std::string type = std::string("x_tarn_") + family + "_" + c.fragment + "_y";
      SCOPED_TRACE(type);
      auto block = Param(type);
      ASSERT_TRUE(block.ok()) << block.status().ToString();
      ASSERT_NE(*block, nullptr);
      EXPECT_TRUE(c.is_expected(*block));
    }
  }
  log().Clear();
  auto none = Param("plain");
  ASSERT_TRUE(none.ok());
  // A remote_sensing type with neither family in it gives a null block with an ok status, and
  // unlike an unknown category it logs nothing.
  EXPECT_EQ(*none, nullptr);
  EXPECT_TRUE(log().Texts().empty()) << log().AllText();
}

TEST_F(DistributeTest, ABlockWithoutABaseObjectKeepsTheComputedBase) {
  // Neither document has a "base" object; "sensity" sits at the top level and belongs to the block
  // itself.
  ASSERT_TRUE(Create({{"det", "T_det", "od", json{{"sensity", 5}}, false, {}, "det.json"},
                      {"motion", "T_md", "md", json{{"sensity", -4}}}})
                  .ok());
  auto motion = Param("motion");
  ASSERT_TRUE(motion.ok());
  EXPECT_EQ(At<int32_t>(motion->get(), 16), -4);

  auto block = Param("det");
  ASSERT_TRUE(block.ok());
  const void* tag = block->get();
  EXPECT_EQ(At<uint32_t>(tag, 0), 128u);
  EXPECT_EQ(At<int32_t>(tag, 16), 5);
  EXPECT_TRUE(AllZero(tag, 128, 20));
  const void* base = BaseOf(tag);
  // The base's own size word stays 0 because it is set only when the document has a "base" object;
  // with one it is 128, as the integer key test checks. The computed fields after it are filled
  // either way.
  EXPECT_EQ(At<uint32_t>(base, 0), 0u);
  EXPECT_EQ(At<int32_t>(base, 8), 100);
  EXPECT_EQ(At<int32_t>(base, 12), 4);
  EXPECT_STREQ(static_cast<const char*>(SlotAt(base, 16)), "/models/T_det");
  EXPECT_STREQ(static_cast<const char*>(SlotAt(base, 24)), "det.json");
  // The configuration at 32 and the scene at 40 are allocated even with nothing to read into them,
  // and stay zeroed.
  ASSERT_NE(SlotAt(base, 32), nullptr);
  ASSERT_NE(SlotAt(base, 40), nullptr);
  EXPECT_TRUE(AllZero(SlotAt(base, 32), 128));
  EXPECT_TRUE(AllZero(SlotAt(base, 40), 256));
  EXPECT_TRUE(AllZero(base, 128, 48));
}

TEST_F(DistributeTest, TheFrameDepthFollowsTheCategoryAndTheCameras) {
  struct Case {
    const char* category;
    bool multicam;
    int depth;
    int32_t expected;
    bool sp_record;
  };
  // For sp the depth is one less than the async depth but at least 1, so 0, 1 and 2 give 1 and 4
  // gives 3, and the cameras do not count. Other categories use the async depth as it is, times
  // the 4 cameras when the operator is multi-camera: 3 * 4 = 12, while 0 stays 0 with no lower
  // limit.
  const std::vector<Case> cases = {
      {"sp", false, 0, 1, true}, {"sp", false, 1, 1, true},  {"sp", false, 2, 1, true},
      {"sp", false, 4, 3, true}, {"od", true, 3, 12, false}, {"od", false, 3, 3, false},
      {"sp", true, 4, 3, true},  {"oc", true, 0, 0, false},
  };
  ASSERT_TRUE(Create({{"one", "T_one", "od", nullptr, false},
                      {"all", "T_all", "od", nullptr, true},
                      {"stream", "T_sp", "sp", nullptr, false},
                      {"stream_all", "T_sp2", "sp", nullptr, true},
                      {"cls_all", "T_cls", "oc", nullptr, true}},
                     4, 3)
                  .ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " depth " + std::to_string(c.depth));
    // The operator is picked by category and camera flag, since both were fixed when it was
    // created.
    const std::string name =
        c.category == std::string("sp")
            ? (c.multicam ? "stream_all" : "stream")
            : (c.category == std::string("oc") ? "cls_all" : (c.multicam ? "all" : "one"));
    // The depth is read when the block is requested, not at Create, so one set of operators serves
    // all cases.
    op_->async_depth_ = c.depth;
    log().Clear();
    auto block = Param(name);
    ASSERT_TRUE(block.ok());
    const void* base = BaseOf(block->get());
    EXPECT_EQ(At<int32_t>(base, 12), c.expected);
    // Comparing with sp_record checks both ways: the sp line must appear for sp and must be absent
    // for the others.
    EXPECT_EQ(Logged(" Create sp: set max_frame_depth: " + std::to_string(c.expected) + "\n"),
              c.sp_record)
        << log().AllText();
    EXPECT_TRUE(Logged(" max_frame_depth " + std::to_string(c.expected) + "\n"));
    EXPECT_TRUE(Logged(" FillParam " + name + "\n"));
  }
}

TEST_F(DistributeTest, TheTrackingBlockHoldsItsInitialRecordAndCapability) {
  // The three operators cover a missing capability, a complete one, and one that is a number
  // instead of an object.
  ASSERT_TRUE(Create({{"plain", "T_a", "tba"},
                      {"capable", "T_b", "tba",
                       json{{"pcapability",
                             {{"max_ruleno", 3},
                              {"max_alarmno", 4},
                              {"max_od_objno", 5},
                              {"max_ot_objno", 6}}}}},
                      {"odd", "T_c", "tba", json{{"pcapability", 7}}}})
                  .ok());
  auto plain = Param("plain");
  ASSERT_TRUE(plain.ok());
  const void* tag = plain->get();
  EXPECT_EQ(At<uint32_t>(tag, 0), 128u);
  ASSERT_NE(BaseOf(tag, 16), nullptr);
  EXPECT_EQ(At<int32_t>(BaseOf(tag, 16), 8), 100);
  // A tba block points to its initial record at 8, its base at 16 and its capability at 24.
  const void* init = SlotAt(tag, 8);
  ASSERT_NE(init, nullptr);
  std::vector<int32_t> words(32);
  std::memcpy(words.data(), init, 128);
  // Comparing all 32 words shows that the ones not named here are zero. Word index times 4 is the
  // byte offset, so defaults[11] lies at byte 44.
  std::vector<int32_t> defaults(32, 0);
  defaults[0] = 1920;
  defaults[1] = 1080;
  defaults[2] = 1920;
  defaults[4] = 12;
  defaults[11] = 2500;
  EXPECT_EQ(words, defaults);
  // Without a "pcapability" key even the size word of the capability stays 0.
  EXPECT_TRUE(AllZero(SlotAt(tag, 24), 128));

  auto capable = Param("capable");
  ASSERT_TRUE(capable.ok());
  const void* capability = SlotAt(capable->get(), 24);
  EXPECT_EQ(At<uint32_t>(capability, 0), 128u);
  EXPECT_EQ(At<int32_t>(capability, 8), 3);
  EXPECT_EQ(At<int32_t>(capability, 12), 4);
  EXPECT_EQ(At<int32_t>(capability, 16), 5);
  EXPECT_EQ(At<int32_t>(capability, 20), 6);

  auto odd = Param("odd");
  ASSERT_TRUE(odd.ok());
  capability = SlotAt(odd->get(), 24);
  // A "pcapability" that is not an object is not refused: the key's presence sets the size word to
  // 128, and the rest stays zero.
  EXPECT_EQ(At<uint32_t>(capability, 0), 128u);
  EXPECT_TRUE(AllZero(capability, 128, 4));

  // A given initial record is copied in place of the defaults.
  int32_t given[32];
  // Every word gets a different value, 1000 to 1031, so a shifted or partial copy would show.
  for (int i = 0; i < 32; ++i) given[i] = 1000 + i;
  auto copied = Param("plain", given);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(std::memcmp(SlotAt(copied->get(), 8), given, sizeof(given)), 0);
}

TEST_F(DistributeTest, TheMotBlockEmbedsItsInitialRecord) {
  ASSERT_TRUE(Create({{"mot", "T_mot", "ot",
                       json{{"sln_type", 9},
                            {"mota_param",
                             {{"obj_class_num", 1},
                              {"max_det_obj_num", 2},
                              {"max_trk_obj_num", 3},
                              {"max_active_trk_obj_num", 4},
                              {"sensity", 5}}}}},
                      {"bare", "T_bare", "ot"}})
                  .ok());
  auto block = Param("mot");
  ASSERT_TRUE(block.ok());
  const void* tag = block->get();
  EXPECT_EQ(At<uint32_t>(tag, 0), 256u);
  EXPECT_EQ(At<int32_t>(tag, 4), 9);
  // Here the 128-byte initial record lies inside the block from byte 8, where tba only points to
  // one. It ends at 8 + 128 = 136, which is where the base pointer follows. The offsets added to 8
  // are those of the tba defaults, such as 8 + 44 for word 11.
  EXPECT_EQ(At<int32_t>(tag, 8), 1920);
  EXPECT_EQ(At<int32_t>(tag, 8 + 4), 1080);
  EXPECT_EQ(At<int32_t>(tag, 8 + 8), 1920);
  EXPECT_EQ(At<int32_t>(tag, 8 + 16), 12);
  EXPECT_EQ(At<int32_t>(tag, 8 + 44), 2500);
  EXPECT_EQ(At<int32_t>(BaseOf(tag, 136), 8), 100);
  const void* mota = SlotAt(tag, 144);
  EXPECT_EQ(At<uint32_t>(mota, 0), 128u);
  // The document gives the five keys the values 1 to 5 in field order, so word i must hold i; word
  // 0 is the size.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(At<int32_t>(mota, 4 * i), i);
  EXPECT_TRUE(AllZero(tag, 256, 152));

  auto bare = Param("bare");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(At<int32_t>(bare->get(), 4), 0);
  // The mota_param piece is allocated without its key too, but nothing is written to it, not even
  // a size.
  EXPECT_TRUE(AllZero(SlotAt(bare->get(), 144), 128));
}

TEST_F(DistributeTest, TheBaseTagReadsTheWholeDocument) {
  ASSERT_TRUE(Create({{"res", "T_res", "integration_op_result_tarn",
                       json{{"max_obj_num", 7},
                            {"scene", {{"scene", 1}}},
                            {"platform_config_ptr", {{"batch_size", 2}}}}}})
                  .ok());
  auto block = Param("res");
  ASSERT_TRUE(block.ok());
  const void* base = block->get();
  EXPECT_EQ(At<uint32_t>(base, 0), 128u);
  // For this category the block is the base, so max_obj_num is read from the top level of the
  // document and not from a "base" object.
  EXPECT_EQ(At<int32_t>(base, 8), 7);
  // The scene and configuration slots stay null although the document has both keys; other
  // categories allocate these pieces.
  EXPECT_EQ(SlotAt(base, 32), nullptr);
  EXPECT_EQ(SlotAt(base, 40), nullptr);
  EXPECT_STREQ(static_cast<const char*>(SlotAt(base, 24)), "conf.json");
}

// A calibration handle whose three functions record their calls.
struct FakeCalibration {
  qvpipe_cali_handle_t handle{};
  // The callbacks are plain function pointers and cannot carry state, so their calls go into one
  // static list. All instances share it, and the test clears it before each step that counts
  // calls.
  static std::vector<std::pair<int, void*>>& Calls() {
    static std::vector<std::pair<int, void*>> calls;
    return calls;
  }
  static int Fill0(void* h, void* block) { return Record(0, h, block); }
  static int Fill1(void* h, void* block) { return Record(1, h, block); }
  static int Fill2(void* h, void* block) { return Record(2, h, block); }
  static int Record(int which, void* h, void* block) {
    Calls().emplace_back(which, h);
    // The first four bytes get a pattern naming the writer, so Fill1 leaves 0x11111111. The test
    // can then tell which function filled which piece.
    std::memset(block, 0x10 + which, 4);
    return 0;
  }
};

TEST_F(DistributeTest, TheCalibrationBlocksComeFromTheCalibrationHandle) {
  ASSERT_TRUE(Create({{"c3d", "T_c3d", "C3D"}}).ok());
  {
    // No calibration handle is set yet. The request still succeeds: the three pieces are allocated
    // and left zeroed, and only an error line tells of it. The scope gives each step its own log
    // capture.
    qv_test::UtilityLogCapture sdk_log;
    auto block = Param("c3d");
    ASSERT_TRUE(block.ok());
    EXPECT_TRUE(
        sdk_log.HasLineLike("[business_integration] ERROR  (fillexcept|%d): cali_ptr_ is NULL\n"))
        << sdk_log.Text();
    for (size_t offset : {16u, 24u, 32u}) ASSERT_NE(SlotAt(block->get(), offset), nullptr);
    EXPECT_TRUE(AllZero(SlotAt(block->get(), 16), 608));
    EXPECT_TRUE(AllZero(SlotAt(block->get(), 24), 84));
    EXPECT_TRUE(AllZero(SlotAt(block->get(), 32), 136));
  }
  FakeCalibration calibration;
  // Only two of the three functions are set. They are checked together before the first call, so a
  // partly filled handle gives no calls at all rather than a block with some pieces filled.
  calibration.handle.fill_calib0 = &FakeCalibration::Fill0;
  calibration.handle.fill_calib1 = &FakeCalibration::Fill1;
  op_->cali_ptr_ = &calibration.handle;
  {
    qv_test::UtilityLogCapture sdk_log;
    FakeCalibration::Calls().clear();
    auto block = Param("c3d");
    ASSERT_TRUE(block.ok());
    EXPECT_TRUE(sdk_log.HasLineLike(
        "[business_integration] ERROR  (fillexcept|%d): cali_ptr_ Func is NULL , Init Handle "
        "Cali failed .\n"))
        << sdk_log.Text();
    EXPECT_TRUE(FakeCalibration::Calls().empty());
    EXPECT_TRUE(AllZero(SlotAt(block->get(), 24), 84));
  }
  calibration.handle.fill_calib2 = &FakeCalibration::Fill2;
  FakeCalibration::Calls().clear();
  auto block = Param("c3d");
  ASSERT_TRUE(block.ok());
  void* h = &calibration.handle;
  // The calls come in the order 1, 2, 0, each with the handle itself as first argument. The order
  // differs from the layout: Fill0 writes the piece at 16, Fill1 the one at 24 and Fill2 the one
  // at 32.
  EXPECT_EQ(FakeCalibration::Calls(), (std::vector<std::pair<int, void*>>{{1, h}, {2, h}, {0, h}}));
  EXPECT_EQ(At<uint32_t>(SlotAt(block->get(), 16), 0), 0x10101010u);
  EXPECT_EQ(At<uint32_t>(SlotAt(block->get(), 24), 0), 0x11111111u);
  EXPECT_EQ(At<uint32_t>(SlotAt(block->get(), 32), 0), 0x12121212u);
  EXPECT_TRUE(AllZero(SlotAt(block->get(), 16), 608, 4));
}

// Integer keys of a creation document take only integers of their field:
// a number past 32 bits is refused (never wrapped), so is a fraction, even
// 8.0, and a bool; the request fails with the library's error id.
TEST_F(DistributeTest, IntegerKeysTakeOnlyIntegersOfTheirField) {
  struct Case {
    const char* what;
    json value;
    int32_t expected;  // when read
    int id;            // 0: read
  };
  // Id 406 is the JSON library's number out of range and 302 its wrong type. Wrapping would go
  // unnoticed without these rows: 2^33 + 5 cut to 32 bits is 5, and 2^32 + 8 is 8, both plausible
  // counts. The two limits of int32 itself must still be read.
  const std::vector<Case> cases = {
      {"-3", -3, -3, 0},
      {"largest", 2147483647, 2147483647, 0},
      {"smallest", -2147483648, INT32_MIN, 0},
      {"2^33 + 5", (int64_t{1} << 33) + 5, 0, 406},
      {"unsigned 2^32 + 8", uint64_t{(uint64_t{1} << 32) + 8}, 0, 406},
      {"below 32 bits", int64_t{-2147483649}, 0, 406},
      {"7.9", 7.9, 0, 406},
      {"8.0", 8.0, 0, 406},
      {"1e12", 1e12, 0, 406},
      {"true", true, 0, 302},
      {"text", "8", 0, 302},
  };
  std::vector<OpDesc> ops;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Operators of one type share the first one's document.
    ops.push_back({"op" + std::to_string(i), "T" + std::to_string(i), "od",
                   json{{"base", {{"max_obj_num", cases[i].value}}}}});
  }
  // 4294967304 is 2^32 + 8, so a wrapped max_ruleno would pass as 8. This checks that the
  // capability's keys follow the same rule as those of the base.
  ops.push_back({"tba", "T_tba", "tba",
                 json{{"pcapability", {{"max_ruleno", 4294967304}, {"max_alarmno", 1}}}}});
  ASSERT_TRUE(Create(ops).ok());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto block = Param("op" + std::to_string(i));
    if (cases[i].id != 0) {
      ASSERT_FALSE(block.ok());
      EXPECT_NE(block.status().message().find("id " + std::to_string(cases[i].id)),
                std::string::npos)
          << block.status().message();
      continue;
    }
    ASSERT_TRUE(block.ok()) << block.status().ToString();
    EXPECT_EQ(At<int32_t>(BaseOf(block->get()), 8), cases[i].expected);
    // A document with a "base" object also sets the base's size word.
    EXPECT_EQ(At<uint32_t>(BaseOf(block->get()), 0), 128u);
  }
  auto tba = Param("tba");
  ASSERT_FALSE(tba.ok()) << "a capability past 32 bits is refused";
  EXPECT_NE(tba.status().message().find("id 406"), std::string::npos) << tba.status().message();
}

// A document the block cannot be read from fails the request with the
// library's error id, and nothing of the block stays allocated.
TEST_F(DistributeTest, ABadDocumentIsReportedAndLeavesNothingAllocated) {
  struct Case {
    const char* category;
    json create;
    int id;
  };
  // Id 302 is a value of the wrong type, 403 a missing key, and 305 a string key used on a value
  // that is not an object. So a count of 1 with no "obj_type" list gives 403, while a list that is
  // the number 4 gives 302.
  const std::vector<Case> cases = {
      {"od", json{{"base", {{"max_obj_num", "7"}}}}, 302},
      {"od", json{{"sensity", json::array()}}, 302},
      {"tba", json{{"pcapability", {{"max_ruleno", nullptr}}}}, 302},
      {"ot", json{{"mota_param", {{"sensity", "x"}}}}, 302},
      {"ot", json{{"sln_type", json::object()}}, 302},
      {"C3D", json{{"base", {{"scene", {{"obj_type_num", 1}}}}}}, 403},
      {"sp", json{{"base", {{"scene", {{"obj_type_num", 1}, {"obj_type", 4}}}}}}, 302},
      {"integration_op_result_tarn", json{{"max_obj_num", "x"}}, 302},
      {"md", json{{"platform_config_ptr", 5}}, 305},
  };
  std::vector<OpDesc> ops;
  for (size_t i = 0; i < cases.size(); ++i) {
    ops.push_back(
        {"op" + std::to_string(i), "T" + std::to_string(i), cases[i].category, cases[i].create});
  }
  ASSERT_TRUE(Create(ops).ok());
  op_->device_id_ = 1;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].create.dump());
    const dist_test::MemCounts before = BusinessMemCounts();
    auto block = Param("op" + std::to_string(i));
    ASSERT_FALSE(block.ok());
    EXPECT_EQ(block.status().code(), -3);
    EXPECT_NE(block.status().message().find("op" + std::to_string(i)), std::string::npos);
    EXPECT_NE(block.status().message().find("id " + std::to_string(cases[i].id)), std::string::npos)
        << block.status().message();
    const dist_test::MemCounts after = BusinessMemCounts();
    // Something must have been allocated before the failure; otherwise the balance checked next
    // would hold trivially as 0 = 0.
    EXPECT_GT(after.alloc_cnt, before.alloc_cnt);
    EXPECT_EQ(after.alloc_cnt - before.alloc_cnt, after.free_cnt - before.free_cnt);
    EXPECT_EQ(after.using_bytes, 0u);
  }
  // An operator the node file does not know has no document at all.
  qvai::PipeInfo::OpInfo unknown = Info("op0");
  // Only the name is changed, so the category and the rest of the info are valid and the failure
  // comes from the lookup by name.
  unknown.op_name = "ghost";
  auto block = op_->GetParam("od", unknown, nullptr);
  EXPECT_EQ(block.status().code(), -3);
  EXPECT_NE(block.status().message().find("ghost"), std::string::npos);
  EXPECT_EQ(BusinessMemCounts().using_bytes, 0u);
}

// An empty object-type list with a count of 1 is the standard library's
// range error, reported the same way.
TEST_F(DistributeTest, AnEmptyListWithACountOfOneIsRefused) {
  ASSERT_TRUE(
      Create(
          {{"a", "T", "od",
            json{{"base", {{"scene", {{"obj_action_num", 1}, {"obj_action", json::array()}}}}}}}})
          .ok());
  auto block = Param("a");
  EXPECT_EQ(block.status().code(), -3);
  EXPECT_EQ(BusinessMemCounts().using_bytes, 0u);
}

// Every allocation of a block may fail: the request fails and whatever was
// allocated before goes back.
TEST_F(DistributeTest, AFailedAllocationLeavesNothingAllocated) {
  const std::vector<OpDesc> ops = {{"od", "T", "od"},
                                   {"tba", "T", "tba"},
                                   {"mot", "T", "ot"},
                                   {"c3d", "T", "C3D"},
                                   {"res", "T", "integration_op_result_tarn"}};
  ASSERT_TRUE(Create(ops).ok());
  for (const OpDesc& desc : ops) {
    int pieces = 0;
    // Each round fails one allocation later, until a request needs fewer than fail_at and
    // succeeds. For od, rounds 1 to 6 fail and round 7 succeeds with calls at 6, which is then the
    // number of pieces.
    for (int fail_at = 1;; ++fail_at) {
      SCOPED_TRACE(desc.name + " failing allocation " + std::to_string(fail_at));
      int calls = 0;
      // The hook refers to calls and fail_at, which are local to the loop, so it is set anew in
      // each round and removed after the loop before anything else allocates.
      op_->SetCallocForTest([&](qvivs_sdk_utils_mem_hdl handle, size_t size) -> void* {
        if (++calls == fail_at) return nullptr;
        return QVIVS_SDK_Utils_Mem_CallocCpu(handle, size);
      });
      const dist_test::MemCounts before = BusinessMemCounts();
      auto block = Param(desc.name);
      const dist_test::MemCounts after = BusinessMemCounts();
      if (block.ok()) {
        pieces = calls;
        break;
      }
      // A failed allocation has its own code, -8, apart from the -3 of a document that cannot be
      // read.
      EXPECT_EQ(block.status().code(), -8);
      EXPECT_EQ(after.alloc_cnt - before.alloc_cnt, after.free_cnt - before.free_cnt);
      EXPECT_EQ(after.using_bytes, 0u);
    }
    op_->SetCallocForTest(nullptr);
    // Pieces: the block, the base with its configuration, scene and two
    // texts, and the block's own (the base tag: itself and its texts).
    const std::map<std::string, int> expected = {
        {"od", 6}, {"tba", 8}, {"mot", 7}, {"c3d", 9}, {"res", 3}};
    EXPECT_EQ(pieces, expected.at(desc.name)) << desc.name;
  }
}

TEST_F(DistributeTest, ReleasingABlockGivesEveryPieceBackOnce) {
  ASSERT_TRUE(Create({{"od", "T", "od"},
                      {"tba", "T", "tba"},
                      {"mot", "T", "ot"},
                      {"c3d", "T", "C3D"},
                      {"res", "T", "integration_op_result_tarn"}})
                  .ok());
  const std::map<std::string, uint32_t> pieces = {
      {"od", 6}, {"tba", 8}, {"mot", 7}, {"c3d", 9}, {"res", 3}};
  for (const auto& entry : pieces) {
    SCOPED_TRACE(entry.first);
    const dist_test::MemCounts before = BusinessMemCounts();
    auto block = Param(entry.first);
    ASSERT_TRUE(block.ok());
    // A second owner is kept so that dropping the first can be seen to free nothing; the pieces go
    // back only with the last owner.
    std::shared_ptr<void> copy = *block;
    EXPECT_EQ(BusinessMemCounts().alloc_cnt - before.alloc_cnt, entry.second);
    *block = nullptr;
    EXPECT_EQ(BusinessMemCounts().free_cnt, before.free_cnt);
    copy.reset();
    const dist_test::MemCounts after = BusinessMemCounts();
    EXPECT_EQ(after.free_cnt - before.free_cnt, entry.second);
    EXPECT_EQ(after.using_bytes, 0u);
  }
}

// The deleter gives the pieces back from the inside out: the base's texts,
// its scene and configuration, the base, the block's own pieces, the block.
TEST_F(DistributeTest, ThePiecesGoBackInTheirOrder) {
  ASSERT_TRUE(Create({{"tba", "T", "tba"}, {"res", "T_res", "integration_op_result_tarn"}}).ok());
  std::vector<void*> freed;
  // The hook notes the pointer and then really frees it, so memory accounting stays right while
  // the order is recorded.
  op_->SetFreeForTest([&](qvivs_sdk_utils_mem_hdl handle, void* piece) {
    freed.push_back(piece);
    return QVIVS_SDK_Utils_Mem_FreeCpu(handle, piece);
  });
  auto block = Param("tba");
  ASSERT_TRUE(block.ok());
  void* tag = block->get();
  void* base = SlotAt(tag, 16);
  // The pointers are collected while the block is alive, since its slots cannot be read after the
  // release. Slot 40, the scene, goes before slot 32, the configuration. The base and the block
  // come after what they point to, because their slots are needed to find those pieces.
  const std::vector<void*> expected = {SlotAt(base, 16),
                                       SlotAt(base, 24),
                                       SlotAt(base, 40),
                                       SlotAt(base, 32),
                                       base,
                                       SlotAt(tag, 8),
                                       SlotAt(tag, 24),
                                       tag};
  *block = nullptr;
  EXPECT_EQ(freed, expected);

  freed.clear();
  auto own = Param("res");
  ASSERT_TRUE(own.ok());
  base = own->get();
  // The base tag has null scene and configuration slots, and the free function is not called for
  // them: just the two texts and the tag go back.
  const std::vector<void*> own_expected = {SlotAt(base, 16), SlotAt(base, 24), base};
  *own = nullptr;
  EXPECT_EQ(freed, own_expected);
  // The hook refers to the local list, so it is removed before the list goes out of scope.
  op_->SetFreeForTest(nullptr);
}

// Seeded random creation documents through every filler give a block or a
// status, never a crash or a leak.
TEST_F(DistributeTest, RandomDocumentsGiveABlockOrAStatus) {
  const std::vector<std::string> categories = {"od",
                                               "oc",
                                               "sp",
                                               "keypoint",
                                               "adapter_tarn",
                                               "func_ocr",
                                               "image_cache",
                                               "os",
                                               "md",
                                               "text_understand",
                                               "regional_proportion",
                                               "integration_op_result_tarn",
                                               "ot",
                                               "tba",
                                               "C3D",
                                               "image_generate"};
  // Keys are drawn from names the fillers read, so that random values reach the parsing code
  // instead of being ignored as unknown.
  const std::vector<std::string> keys = {"base",
                                         "max_obj_num",
                                         "scene",
                                         "platform_config_ptr",
                                         "sensity",
                                         "pcapability",
                                         "mota_param",
                                         "sln_type",
                                         "obj_type_num",
                                         "obj_type",
                                         "obj_action_num",
                                         "obj_action",
                                         "device",
                                         "chip_id",
                                         "NPU",
                                         "type",
                                         "core",
                                         "batch_size",
                                         "QVOP_NNX_GPP_CPU",
                                         "max_ruleno",
                                         "sub_scene"};
  // A fixed seed: some seeds make no document the blocks refuse, and a run
  // must not depend on the draw.
  const uint32_t seed = 110;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // The lambda calls itself, which needs a named std::function captured by reference. Past depth 3
  // only cases 0 to 5 can be drawn, all of them scalars, so the nesting always ends.
  std::function<json(int)> random_value = [&](int depth) -> json {
    switch (rng() % (depth > 3 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return static_cast<bool>(rng() % 2);
      case 2:
        // This spans exactly the int32 range, from -2147483648 to 2147483647.
        return static_cast<int64_t>(rng()) - (int64_t{1} << 31);
      case 3:
        // The factor reaches 2^79, so many of these doubles lie far outside any integer field.
        return std::ldexp(static_cast<double>(rng()) - 2e9, static_cast<int>(rng() % 80));
      case 4:
        return std::string(1 + rng() % 3, 'x');
      case 5:
        // A shift of at most 32 keeps the 32-bit draw within 64 bits while giving many values past
        // 32 bits.
        return static_cast<uint64_t>(rng()) << (rng() % 33);
      case 6: {
        json array = json::array();
        for (uint32_t n = rng() % 3; n > 0; --n) array.push_back(random_value(depth + 1));
        return array;
      }
      default: {
        json object = json::object();
        // Up to four entries are written; a key drawn twice overwrites the earlier one, so the
        // object may end up smaller.
        for (uint32_t n = rng() % 5; n > 0; --n) {
          object[keys[rng() % keys.size()]] = random_value(depth + 1);
        }
        return object;
      }
    }
  };
  int blocks = 0;
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<OpDesc> ops;
    for (const std::string& category : categories) {
      // Each category gets a type of its own, because operators of one type would share the first
      // one's document.
      ops.push_back({"op_" + category, "T_" + category, category, random_value(0)});
    }
    ASSERT_TRUE(Create(ops).ok());
    op_->device_id_ = rng() % 2 == 0 ? -2 : 1;
    // Without a calibration handle the C3D request takes the path that leaves its calibration
    // pieces zeroed.
    op_->cali_ptr_ = nullptr;
    for (const std::string& category : categories) {
      auto block = Param("op_" + category);
      if (block.ok()) {
        ASSERT_NE(*block, nullptr);
        ++blocks;
      } else {
        // Refusals must come from the document, code -3; any other code fails the test.
        EXPECT_EQ(block.status().code(), -3) << block.status().ToString();
        ++refused;
      }
    }
    // Each block went out of scope with its loop turn, so any bytes still in use here are a leak
    // from this round.
    EXPECT_EQ(BusinessMemCounts().using_bytes, 0u);
    ASSERT_TRUE(op_->Destroy().ok());
  }
  // Both outcomes must occur among the 20 * 16 requests, or the run would have exercised only one
  // of the two paths.
  EXPECT_GT(blocks, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace

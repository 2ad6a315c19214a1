// The input path over a real pipe: checks, distribution, packets, frame
// extraction, the mask hook, synchronous retrieval and the host's records.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "input_fixture.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qvai.h"
#include "qvai_control.h"
#include "qvai_input.h"
#include "qvai_object.h"
#include "qvai_result.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_osa_sem.h"

namespace qvai {
namespace {

using qvai_input_test::CreateOption;
using qvai_input_test::InputPipelines;
using qvai_input_test::Picture;
using qvai_input_test::Processed;
using qvai_input_test::Script;
using qvai_input_test::TheReleases;
using qvai_test::WaitUntil;

// Runs the input entries of handles made from the "input" graph. Script() decides what the
// business operator answers and records its calls, and TheReleases() counts the pictures given
// back. Handles in tables_ are destroyed in TearDown, so a test that destroys its own clears the
// list.
class InputTest : public qvai_test::QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    Script().Reset();
    TheReleases().Reset();
    // The count is shared by the tests, and the test of failing steps expects it to stay at 0.
    Processed() = 0;
    RegisterSolutionModules(&qvai_input_test::InputSolutions);
  }
  void TearDown() override {
    for (qvai_interface_tag* table : tables_) EXPECT_EQ(QVAI_Destroy(table), 0) << log().AllText();
    RegisterSolutionModules(nullptr);
    SetResultSemCreateForTest(nullptr);
    Script().Reset();
    QvaiTest::TearDown();
  }
  qvai_interface_tag* Create(const InputPipelines& file, int32_t disable_lock = 0) {
    qvai_create_tag create{};
    create.pipeline_file = file.path().c_str();
    create.graph_name = "input";
    create.caller_flag = 1;
    create.disable_lock = disable_lock;
    qvai_interface_tag* table = nullptr;
    EXPECT_EQ(QVAI_Create(&table, &create), 0) << log().AllText();
    if (table != nullptr) tables_.push_back(table);
    return table;
  }
  static QVAI& ObjectOf(qvai_interface_tag* table) { return *QvaiOfTable(table); }
  bool LogHas(const std::string& text) { return log().AllText().find(text) != std::string::npos; }
  // Takes every detect result the handle has (waiting for `count`), checks
  // each packet with `check`, and releases them.
  template <typename Check>
  void TakeDetectResults(qvai_interface_tag* table, size_t count, Check check) {
    QVAI& object = ObjectOf(table);
    // A failed ASSERT in this helper leaves the helper and not the calling test, which goes on
    // after the failure is recorded.
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(object.result_que_mutex);
      return object.result_que.size() >= count;
    })) << log().AllText();
    std::vector<void*> results(count);
    unsigned int n = static_cast<unsigned int>(count);
    int all_taken = 0;
    ASSERT_EQ(table->GetDetectResult(table, &n, results.data(), &all_taken), 0);
    ASSERT_EQ(n, count);
    {
      // The pointers refer to packets inside result_packet_map, so check runs under the map's lock
      // and must not keep them: the release below ends these results.
      std::lock_guard<std::mutex> lock(object.result_map_mutex);
      std::vector<const qvpipe::Packet*> packets;
      for (void* result : results) packets.push_back(&object.result_packet_map.at(result));
      check(packets);
    }
    ASSERT_EQ(table->ReleaseDetectResult(table, static_cast<int>(n), results.data()), 0);
  }

  std::vector<qvai_interface_tag*> tables_;
};

// The entries in order, for each input kind: the V2 check, the first-version
// check, the post-create-list step, then the distribution; the frame reaches
// the operator and the picture comes back once.
TEST_F(InputTest, EachEntryChecksThenDistributesAndPutsOnePacketPerRecord) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  qvvis_pic_v2_tag picture = Picture(0, 5);
  const qvvis_pic_v2_tag* pictures[] = {&picture};
  const void* data[] = {&picture};
  struct Case {
    const char* kind;
    std::function<int()> put;
  };
  const Case cases[] = {
      {"picture 1", [&] { return table->PutImage(table, &picture); }},
      {"picture 1", [&] { return table->PutMultiImage(table, 1, pictures); }},
      {"data 1", [&] { return table->PutData(table, &picture); }},
      {"data 1", [&] { return table->PutMultiData(table, 1, data); }},
  };
  // The activation stays scripted for all four rounds, which is why each round, and not just the
  // first, shows "PostCreateList 1".
  Script().check_actives = {CreateOption(0).op_active};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(round);
    Script().calls.clear();
    ASSERT_EQ(c.put(), 0) << log().AllText();
    const std::string kind = c.kind;
    EXPECT_EQ(Script().Calls(),
              (std::vector<std::string>{"CheckInputV2 " + kind, "CheckInput " + kind,
                                        "PostCreateList 1", "DistributeInput " + kind}));
    // The result must be taken and released before the picture can come back, because its packet
    // still holds the frame.
    TakeDetectResults(table, 1, [](const std::vector<const qvpipe::Packet*>&) {});
    ++round;
    // The same picture is put in each round, so its total equals the number of rounds so far: one
    // release per put.
    EXPECT_TRUE(WaitUntil([&] { return TheReleases().Of(&picture) == round; }));
  }
  EXPECT_EQ(ObjectOf(table).api_running_cnt.load(), 0);
}

TEST_F(InputTest, OptionsFromTheCheckReplaceTheFirstVersionCheck) {
  InputPipelines file;
  // Creation attaches camera 0. A picture of camera 1 can therefore pass only if the option
  // returned by the check is carried out before the put.
  Script().create_options = {CreateOption(0)};
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  Script().check_use_options = true;
  Script().check_options = {CreateOption(1)};
  Script().calls.clear();
  qvvis_pic_v2_tag picture = Picture(1, 1);
  // Camera 1 is attached by the option the check returned.
  ASSERT_EQ(table->PutImage(table, &picture), 0) << log().AllText();
  // There is no "CheckInput picture 1" between the first two steps, as the options take its place.
  // "PostCreateList 1" belongs to the one option.
  EXPECT_EQ(Script().Calls(),
            (std::vector<std::string>{"CheckInputV2 picture 1", "PostCreateList 1",
                                      "DistributeInput picture 1"}));
  TakeDetectResults(table, 1, [](const std::vector<const qvpipe::Packet*>&) {});
}

TEST_F(InputTest, ACountOfZeroHandsEmptyListsAndPutsNothing) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  Script().calls.clear();
  // A null list is accepted with a count of 0, and the checks and the distribution still run on
  // empty lists. With a count of 2 the same null is refused with -3, as the last line shows.
  EXPECT_EQ(table->PutMultiImage(table, 0, nullptr), 0) << log().AllText();
  EXPECT_EQ(table->PutMultiData(table, 0, nullptr), 0) << log().AllText();
  // Nothing was activated, so there is no post-create-list step in either sequence.
  EXPECT_EQ(Script().Calls(),
            (std::vector<std::string>{"CheckInputV2 picture 0", "CheckInput picture 0",
                                      "DistributeInput picture 0", "CheckInputV2 data 0",
                                      "CheckInput data 0", "DistributeInput data 0"}));
  EXPECT_TRUE(ObjectOf(table).input_camera_set.empty());
  EXPECT_EQ(table->PutMultiImage(table, 2, nullptr), -3);
}

// A failure anywhere ends the entry with its code and ERROR text; the
// counter and the mutex are back, and the host's records come back once
// each, none after a failed check.
TEST_F(InputTest, AFailingStepReturnsItsCodeAndGivesEveryRecordBack) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int want;
    // Tells how far the distribution came: 0 when a step before it failed, 1 when just the first
    // record was made, 2 when both were.
    int released;  // of the two pictures
    const char* text;
  };
  const qvpipe::Status unavailable(qvpipe::StatusCode::kUnavailable, "not now");
  // Each status comes out as its negative code: kUnavailable as -14, kAborted as -10. With
  // list_limit = 1 the distribution stops after the first record, so one picture comes back,
  // whereas a status returned after both records gives back two.
  const Case cases[] = {
      {"v2 check", [&] { Script().check_v2_status = unavailable; }, -14, 0, "not now"},
      {"check", [&] { Script().check_status = qvpipe::Status(qvpipe::StatusCode::kAborted, "no"); },
       -10, 0, "no"},
      {"activation",
       [&] {
         BusinessOpOption option = CreateOption(0);
         option.op_active.op_name = "nope";
         Script().check_actives = {option.op_active};
       },
       -13, 0, "find node nope failed!"},
      {"distribution after one record", [&] { Script().list_limit = 1; }, -14, 1,
       "frame pre process failed"},
      {"distribution after both", [&] { Script().distribute_status = unavailable; }, -14, 2,
       "not now"},
      {"record without payload", [&] { Script().null_from = 1; }, -13, 1,
       "without an operator input record"},
      {"mask hook", [&] { Script().entry_name = "frame"; }, -13, 2, "there are no inputs info"},
      {"refused put", [&] { Script().stream_names = {"nowhere"}; }, -13, 2, "invalid input_stream"},
  };
  // The mask hook needs a registered callback to run at all. In the "mask hook" case the entry is
  // named "frame", without a dot, and the hook refuses it before the callback is reached.
  table->RegMaskAlgFuncCallBack(table, [](void*, qvai_mask_alg_info_tag*) { return 0; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script().Reset();
    TheReleases().Reset();
    c.arrange();
    qvvis_pic_v2_tag first = Picture(0, 1);
    qvvis_pic_v2_tag second = Picture(1, 2);
    const qvvis_pic_v2_tag* pictures[] = {&first, &second};
    log().Clear();
    EXPECT_EQ(table->PutMultiImage(table, 2, pictures), c.want);
    EXPECT_TRUE(LogHas(c.text)) << log().AllText();
    EXPECT_EQ(object.api_running_cnt.load(), 0);
    // A mutex kept by a failed entry would block the next caller, so it is taken and handed back
    // here to show that it is free.
    EXPECT_TRUE(object.mutex.try_lock());
    object.mutex.unlock();
    // The total and the two limits work together: a total of 2 with at most 1 per picture means
    // one release each, not two of the same picture.
    EXPECT_EQ(TheReleases().Total(), c.released);
    EXPECT_LE(TheReleases().Of(&first), 1);
    EXPECT_LE(TheReleases().Of(&second), 1);
    EXPECT_EQ(Processed().load(), 0);
  }
  // One picture the business operator rejects with its record made.
  Script().Reset();
  TheReleases().Reset();
  Script().distribute_status = unavailable;
  qvvis_pic_v2_tag picture = Picture(0, 3);
  EXPECT_EQ(table->PutImage(table, &picture), -14);
  EXPECT_EQ(TheReleases().Of(&picture), 1);
  Script().distribute_status = qvpipe::OkStatus();
  // From record 0 on there is no payload, so the single put fails with -13 just as the pair did
  // when its record 1 had none.
  Script().null_from = 0;
  EXPECT_EQ(table->PutData(table, &picture), -13);
}

TEST_F(InputTest, WithoutTheLockTwoCallersOverlap) {
  for (int32_t disable_lock : {0, 1}) {
    SCOPED_TRACE(disable_lock);
    InputPipelines file;
    qvai_interface_tag* table = Create(file, disable_lock);
    ASSERT_NE(table, nullptr);
    // Both counters are shared pointers because the hook holding them is stored in Script(),
    // beyond this round's scope.
    auto inside = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    // Unlocked, the other caller must come in, however late its thread
    // starts; locked, it is given a while to show that it cannot.
    const std::chrono::milliseconds wait_for_other =
        disable_lock == 1 ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(300);
    Script().on_check = [inside, most, wait_for_other] {
      const int now = ++*inside;
      int seen = most->load();
      // Raises most to the number of callers now inside. A failed exchange reloads seen, so the
      // loop ends as soon as another thread has stored a value that is at least as large.
      while (now > seen && !most->compare_exchange_weak(seen, now)) {
      }
      // Keeps this caller inside so that the other can join it. With the lock in place nobody
      // comes, the wait runs out after 300 ms and most stays at 1.
      WaitUntil([&] { return most->load() >= 2; }, wait_for_other);
      --*inside;
    };
    qvvis_pic_v2_tag a = Picture(0, 1);
    qvvis_pic_v2_tag b = Picture(1, 1);
    std::thread other([&] { EXPECT_EQ(table->PutImage(table, &a), 0); });
    EXPECT_EQ(table->PutImage(table, &b), 0);
    other.join();
    EXPECT_EQ(most->load(), disable_lock == 1 ? 2 : 1);
    // Both callers have returned by now, so the hook can be replaced without one of them still
    // running it.
    Script().on_check = nullptr;
    TakeDetectResults(table, 2, [](const std::vector<const qvpipe::Packet*>&) {});
  }
}

// Batch groups 7, 0, 7: one id for the group, count 2, indexes 0 and 1; the
// ungrouped record its own id; the other fields from the record.
TEST_F(InputTest, PacketsCarryTheRecordFieldsAndTheirBatch) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  // The keys are positions in the call: p0 and p2 form group 7, and p1 has no group.
  Script().batch_groups = {{0, 7}, {2, 7}};
  Script().priority = 3;
  qvvis_pic_v2_tag p0 = Picture(0, 10);
  qvvis_pic_v2_tag p1 = Picture(1, 11);
  qvvis_pic_v2_tag p2 = Picture(0, 12);
  const qvvis_pic_v2_tag* pictures[] = {&p0, &p1, &p2};
  ASSERT_EQ(table->PutMultiImage(table, 3, pictures), 0) << log().AllText();
  EXPECT_EQ(ObjectOf(table).input_camera_set, (std::set<int32_t>{0, 1}));
  TakeDetectResults(table, 3, [](const std::vector<const qvpipe::Packet*>& packets) {
    // Results may arrive in a different order from the put, so the packets are looked up by their
    // frame ids 10, 11 and 12.
    std::map<uint32_t, const qvpipe::Packet*> by_frame;
    for (const qvpipe::Packet* packet : packets) by_frame[packet->frame_id()] = packet;
    ASSERT_EQ(by_frame.size(), 3u);
    const qvpipe::Packet& a = *by_frame.at(10);
    const qvpipe::Packet& b = *by_frame.at(11);
    const qvpipe::Packet& c = *by_frame.at(12);
    EXPECT_EQ(a.camera_id(), 0);
    EXPECT_EQ(b.camera_id(), 1);
    EXPECT_EQ(a.priority(), 3);
    EXPECT_EQ(a.batch_id(), c.batch_id());
    EXPECT_NE(a.batch_id(), b.batch_id());
    EXPECT_EQ(a.batch_num(), 2u);
    EXPECT_EQ(c.batch_num(), 2u);
    EXPECT_EQ(a.batch_index(), 0u);
    // The index counts within the batch and not within the call: p2 is third in the list but
    // second in its group, so it gets 1.
    EXPECT_EQ(c.batch_index(), 1u);
    EXPECT_EQ(b.batch_num(), 1u);
    EXPECT_EQ(b.batch_index(), 0u);
    // Timestamps follow the order of the list across batches, so p1 lies between the two members
    // of the group.
    EXPECT_LT(a.timestamp(), b.timestamp());
    EXPECT_LT(b.timestamp(), c.timestamp());
  });
  EXPECT_TRUE(LogHas(" DistributeInput camera: 0 frame: 12 set batch id:")) << log().AllText();
  EXPECT_TRUE(LogHas(" num: 2 index: 1\n")) << log().AllText();
}

TEST(ExtractFrameTakesTest, TakesOutOfEveryRunEvenly) {
  struct Case {
    int32_t in_cnt;
    int32_t out_cnt;
    // Element n - 1 holds the expected answer for frame ordinal n, as ordinals start at 1.
    std::vector<bool> ordinals_1_to_6;
  };
  // With {3, 2} two of every three frames are taken and ordinals 1 and 4 are dropped. An out count
  // of 0 takes none. An out count equal to or above the in count, a negative one, or an in count
  // of 0 takes every frame.
  const Case cases[] = {
      {3, 2, {false, true, true, false, true, true}},
      {2, 0, {false, false, false, false, false, false}},
      {2, 2, {true, true, true, true, true, true}},
      {2, 5, {true, true, true, true, true, true}},
      {4, -1, {true, true, true, true, true, true}},
      {0, 0, {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= 6; ++n) {
      EXPECT_EQ(ExtractFrameTakes(n, c.in_cnt, c.out_cnt), c.ordinals_1_to_6[n - 1])
          << c.in_cnt << "/" << c.out_cnt << " frame " << n;
    }
  }
  // 5 out of 25 must come evenly spaced, one at the end of every run of five, and not as five
  // frames in a row.
  std::vector<int> taken;
  for (int n = 1; n <= 25; ++n) {
    if (ExtractFrameTakes(n, 25, 5)) taken.push_back(n);
  }
  EXPECT_EQ(taken, (std::vector<int>{5, 10, 15, 20, 25}));
}

// A camera that has run for billions of frames keeps the same pattern.
TEST(ExtractFrameTakesTest, LongRunsKeepThePattern) {
  // The first base is 2147483645, so the ordinals pass the 32-bit limit at the third frame. The
  // bases need not be multiples of 5, since the expectation uses n itself: 2^40 leaves a remainder
  // of 1, so its first taken frame is base + 4.
  for (int64_t base : {int64_t{INT32_MAX} / 5 * 5, int64_t{3000000000}, int64_t{1} << 40}) {
    for (int64_t n = base + 1; n <= base + 25; ++n) {
      EXPECT_EQ(ExtractFrameTakes(n, 25, 5), n % 5 == 0) << n;
    }
  }
}

TEST_F(InputTest, FrameExtractionBypassesTheOpTypesThatDropTheFrame) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  // Set by hand, so that the expected sets do not depend on which operators the graph has.
  object.op_type_set = {"od", "oc"};
  auto config = [](bool enable, int32_t in_cnt, int32_t out_cnt) {
    qvpipe::ExtractFrameConfig c;
    c.set_enable(enable);
    c.set_in_cnt(in_cnt);
    c.set_out_cnt(out_cnt);
    return c;
  };
  // Runs one frame through the extraction with a fresh record and returns the op types it has to
  // bypass. Each call advances the camera's ordinal when that camera has an entry.
  auto run = [&](int32_t camera, int32_t frame) {
    qvpipe::OperatorIO io;
    io.camera_id = camera;
    io.frame_id = frame;
    EXPECT_TRUE(ExtractFrameProcess(object, io).ok());
    return io.bypass_op_types;
  };
  using Types = std::set<std::string>;
  // No entry of its own and none for -1: nothing counted.
  object.extract_frame_table[5].frame_ordinal = 0;
  EXPECT_EQ(run(0, 1), Types{});
  // The lookup must not leave an empty entry behind. Camera 0 would then have one of its own and
  // would not pick up the -1 entry added next.
  EXPECT_EQ(object.extract_frame_table.count(0), 0u);
  // A copy of the -1 entry starts at its ordinal.
  object.extract_frame_table[-1].frame_ordinal = 3;
  object.extract_frame_table[-1].op_type_configs[""] = config(true, 3, 2);
  log().Clear();
  EXPECT_EQ(run(0, 9), (Types{"oc", "od"}));  // ordinal 4 of (3, 2) drops
  EXPECT_TRUE(Logged(" bypass frame, CID: 0 FID: 9 all op_type\n")) << log().AllText();
  // The copy counts on its own from the ordinal it was given: 3 + 1 = 4. The next frame has
  // ordinal 5, which (3, 2) takes, so nothing is bypassed.
  EXPECT_EQ(object.extract_frame_table.at(0).frame_ordinal, 4);
  EXPECT_EQ(run(0, 10), Types{});
  // Only "" and disabled: nothing.
  object.extract_frame_table[1].op_type_configs[""] = config(false, 2, 0);
  // Camera 1 has an entry of its own, so the -1 entry is not used. A copy of it would have started
  // at ordinal 4 and dropped this frame for both types.
  EXPECT_EQ(run(1, 1), Types{});
  // "" beside od: only od is evaluated.
  object.extract_frame_table[1].op_type_configs["od"] = config(true, 2, 0);
  log().Clear();
  EXPECT_EQ(run(1, 4), Types{"od"});
  EXPECT_TRUE(Logged(" bypass frame, CID: 1 FID: 4 op_type: od\n")) << log().AllText();
  // A long-running camera: no overflow in the rule.
  object.extract_frame_table[1].op_type_configs["od"] = config(true, 25, 5);
  // The ordinal starts at 2147483649. The first frame makes it 2147483650, a multiple of 5, which
  // is taken; the next one, 2147483651, is bypassed.
  object.extract_frame_table[1].frame_ordinal = int64_t{INT32_MAX} / 5 * 5 + 4;
  EXPECT_EQ(run(1, 7), Types{});
  EXPECT_EQ(run(1, 8), Types{"od"});
}

// Entries named "....frame" and "....frame_rect": the callback gets the
// first as the frame and both entries; the names it writes (bounded) enter
// the record; everything is cleared afterwards.
TEST_F(InputTest, TheMaskHookShowsTheEntriesAndKeepsTheNamesWritten) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  // What the callback saw, together with two settings for it: report is the name count it writes
  // back, and unterminated makes it fill a name buffer without a closing zero.
  struct Seen {
    void* user = nullptr;
    void* frame = nullptr;
    int32_t offered = 0;
    int32_t entries = 0;
    std::vector<std::string> names;
    int32_t report = 2;
    bool unterminated = false;
  };
  // Static, because the callback must convert to a plain function pointer and so cannot capture a
  // local.
  static Seen seen;
  // Set back explicitly, since a static keeps its values when the test is repeated in one process.
  seen = Seen();
  ASSERT_EQ(table->RegMaskAlgFuncCallBack(table,
                                          [](void* user, qvai_mask_alg_info_tag* info) {
                                            seen.user = user;
                                            seen.frame = info->frame;
                                            seen.offered = info->name_count;
                                            seen.entries = info->entry_count;
                                            for (int i = 0; i < info->entry_count; ++i) {
                                              seen.names.push_back(info->entries[i].name);
                                            }
                                            std::strcpy(info->names[0], "od");
                                            std::strcpy(info->names[1], "oc");
                                            if (seen.unterminated) {
                                              std::memset(info->names[2], 'z', 128);
                                            }
                                            info->name_count = seen.report;
                                            return 0;
                                          }),
            0);
  auto frame = std::make_shared<int>(1);
  qvpipe::OperatorIO io;
  io.entries.emplace_back("integration_io_distribute.frame", frame);
  io.entries.emplace_back("integration_io_distribute.frame_rect", std::make_shared<int>(2));
  ASSERT_TRUE(MaskAlgFuncCallBack(object, io).ok());
  EXPECT_EQ(seen.user, table);
  EXPECT_EQ(seen.frame, frame.get());
  // name_count works in both directions: it arrives as the number of name buffers on offer and
  // goes back as the number the callback filled.
  EXPECT_EQ(seen.offered, 64);
  EXPECT_EQ(seen.entries, 2);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"integration_io_distribute.frame",
                                                  "integration_io_distribute.frame_rect"}));
  EXPECT_EQ(io.names.size(), 2u);
  EXPECT_EQ(io.names.count("od"), 1u);
  // mask_info belongs to the object and outlives the call. Clearing it keeps pointers to a
  // finished frame, and names from it, out of the next one.
  const qvai_mask_alg_info_tag& info = *object.mask_info;
  EXPECT_EQ(info.frame, nullptr);
  EXPECT_EQ(info.name_count, 0);
  EXPECT_EQ(info.entry_count, 0);
  EXPECT_EQ(info.entries, nullptr);
  EXPECT_EQ(info.names[0][0], 0);

  // A count beyond the buffers and a name without its end: bounded.
  seen.report = 1000;
  seen.unterminated = true;
  qvpipe::OperatorIO wide;
  wide.entries.emplace_back("a.frame", frame);
  ASSERT_TRUE(MaskAlgFuncCallBack(object, wide).ok());
  // The name takes up its whole buffer of 128 characters, so reading has to stop at the end of the
  // buffer instead of looking for a zero.
  EXPECT_EQ(wide.names.count(std::string(128, 'z')), 1u);
  // The reported 1000 is cut to the 64 buffers. Three of them hold names and the other 61 are
  // empty, which the set folds into one element: 3 + 1 = 4.
  EXPECT_EQ(wide.names.size(), 4u);  // od, oc, the long one and ""

  // No entries: a WARN and no call.
  seen = Seen();
  qvpipe::OperatorIO empty;
  log().Clear();
  ASSERT_TRUE(MaskAlgFuncCallBack(object, empty).ok());
  EXPECT_TRUE(Logged(" there is no frame in metabuf pls check\n")) << log().AllText();
  // The whole of seen was set back before this call, so a null user shows that the callback was
  // not run.
  EXPECT_EQ(seen.user, nullptr);
  // A name without ".": refused, nothing called.
  qvpipe::OperatorIO plain;
  plain.entries.emplace_back("frame", frame);
  const qvpipe::Status status = MaskAlgFuncCallBack(object, plain);
  EXPECT_EQ(status.code(), static_cast<int>(qvpipe::StatusCode::kInternal));
  EXPECT_EQ(status.message(), " there are no inputs info \n");
  EXPECT_EQ(seen.user, nullptr);
}

TEST_F(InputTest, ProcessImageIsRefusedAndTheProcessGoesOn) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->ProcessImage(table), -12);
  EXPECT_TRUE(Logged(" fixme\n")) << log().AllText();
}

// ProcessData waits for one custom result per item; from then on results
// wake only the waiting caller.
TEST_F(InputTest, ProcessDataWaitsForEachItemsResultAndTakesOverTheNotices) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  std::atomic<int> notices{0};
  qvai_callback_block_tag block{};
  block.size = 64;
  block.process_data = [](void* user, unsigned int) {
    ++*static_cast<std::atomic<int>*>(user);
    return 0;
  };
  block.user_data = &notices;
  ASSERT_EQ(table->RegProcessDataCallBack(table, &block), 0);
  qvvis_pic_v2_tag a = Picture(0, 1);
  qvvis_pic_v2_tag b = Picture(1, 2);
  void* inputs[] = {&a, &b};
  void* results[2] = {};
  // Goes in as the number of items and comes back as the number of results.
  unsigned int count = 2;
  ASSERT_EQ(table->ProcessData(table, &count, inputs, results), 0) << log().AllText();
  EXPECT_EQ(count, 2u);
  EXPECT_NE(results[0], nullptr);
  EXPECT_NE(results[1], nullptr);
  EXPECT_EQ(*static_cast<int*>(results[0]), 2);  // the custom result
  // ProcessData switches this on and it stays on after the call. That is why the later PutImage,
  // an asynchronous entry, brings no notice either.
  EXPECT_TRUE(object.sync_get);
  EXPECT_TRUE(LogHas(" wait for result! now get result num :[ 0 ] remain result num :[ 2 ]\n"))
      << log().AllText();
  EXPECT_EQ(table->ReleaseCustomResult(table, 2, results), 0);
  EXPECT_EQ(notices.load(), 0);
  // A later picture: its result is queued, the processing-done thread stays
  // silent.
  ASSERT_EQ(table->PutImage(table, &a), 0);
  TakeDetectResults(table, 1, [](const std::vector<const qvpipe::Packet*>&) {});
  EXPECT_EQ(notices.load(), 0);
  // The picture was put twice, once through ProcessData and once through PutImage, so it comes
  // back twice.
  EXPECT_TRUE(WaitUntil([&] { return TheReleases().Of(&a) == 2; }));
}

// Results whose notice the semaphore dropped are still taken: the caller
// looks before it waits.
TEST_F(InputTest, ProcessDataTakesResultsWhoseNoticeWasLost) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  // The distribution makes no record; the results are already queued.
  for (int i = 0; i < 2; ++i) {
    auto* io = new qvpipe::OperatorIO();
    // The values 0 and 1 mark the order in the queue, which the results must keep.
    io->entries.emplace_back("x.custom_result", std::make_shared<int>(i));
    qvpipe::Packet packet = qvpipe::Adopt(io);
    packet.mutable_output_indices()->insert(0);
    std::lock_guard<std::mutex> lock(object.result_que_mutex);
    // Queued directly, without a post on policy_sem; that is how the queue looks after a notice
    // has been dropped.
    object.result_que.push_back(packet);
  }
  // With no record from the distribution, no further result or notice arrives during the call.
  Script().empty_lists = true;
  qvvis_pic_v2_tag a = Picture(0, 1);
  void* inputs[] = {&a, &a};
  void* results[2] = {};
  unsigned int count = 2;
  // Runs on a thread of its own, so that a caller stuck in its wait is seen as a time-out here.
  auto done = std::async(std::launch::async,
                         [&] { return table->ProcessData(table, &count, inputs, results); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Wakes the stuck caller before the test is failed. The future from std::async waits in its
    // destructor, so leaving without this would hang the whole run.
    for (int i = 0; i < 4; ++i) QVIVS_SDK_Osa_SemPost(object.policy_sem);
    done.wait();
    FAIL() << "ProcessData waited for notices that never come";
  }
  EXPECT_EQ(done.get(), 0);
  ASSERT_NE(results[1], nullptr);
  EXPECT_EQ(*static_cast<int*>(results[0]), 0);
  EXPECT_EQ(*static_cast<int*>(results[1]), 1);
  EXPECT_EQ(table->ReleaseCustomResult(table, 2, results), 0);
}

// In sync mode the asynchronous entries are refused (the process goes on)
// and ProcessData finds its results without waiting.
TEST_F(InputTest, SyncModeRefusesTheAsynchronousEntriesAndProcessDataDoesNotWait) {
  InputPipelines file(R"(, "exec_mode": "no_thread")");
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(ObjectOf(table).sync_mode, 1);
  qvvis_pic_v2_tag a = Picture(0, 1);
  const qvvis_pic_v2_tag* pictures[] = {&a};
  const void* data[] = {&a};
  const std::string text =
      " execution mode is sync_mode, can not uses async interface, only use sync interface\n";
  EXPECT_EQ(table->PutImage(table, &a), -9);
  EXPECT_EQ(table->PutMultiImage(table, 1, pictures), -9);
  EXPECT_EQ(table->PutData(table, &a), -9);
  EXPECT_EQ(table->PutMultiData(table, 1, data), -9);
  // One record for each of the four refused entries.
  EXPECT_EQ(LogCount(text), 4) << log().AllText();
  // No check and no distribution ran: if there are calls in the script at all, the last is still
  // the one from creation.
  EXPECT_TRUE(Script().Calls().empty() || Script().Calls().back().rfind("PostCreateList", 0) == 0);
  // The pictures were never taken over, so there is nothing to give back.
  EXPECT_EQ(TheReleases().Total(), 0);
  void* inputs[] = {&a};
  void* results[1] = {};
  unsigned int count = 1;
  ASSERT_EQ(table->ProcessData(table, &count, inputs, results), 0) << log().AllText();
  ASSERT_NE(results[0], nullptr);
  EXPECT_EQ(table->ReleaseCustomResult(table, 1, results), 0);
  EXPECT_TRUE(WaitUntil([&] { return TheReleases().Of(&a) == 1; }));
}

// Two host threads put pictures of two cameras; every result is announced,
// taken and released, and every picture comes back once. Teardown waits for
// a put in progress and refuses while a result is held.
TEST_F(InputTest, PicturesFromTwoThreadsComeBackOnceThroughTheResults) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  std::atomic<int> notices{0};
  qvai_callback_block_tag block{};
  block.size = 64;
  block.process_data = [](void* user, unsigned int) {
    ++*static_cast<std::atomic<int>*>(user);
    return 0;
  };
  block.user_data = &notices;
  ASSERT_EQ(table->RegProcessDataCallBack(table, &block), 0);
  constexpr int kPerThread = 40;
  // kPerThread has to be a multiple of this. feed moves on by whole batches and reads i + 0 to i +
  // 3, so a remainder would run past the thread's share: 40 / 4 gives 10 puts per thread.
  constexpr int kBatch = 4;
  std::vector<qvvis_pic_v2_tag> pictures;
  // The vector is filled before the first address is taken, as growing it later would move the
  // pictures. Even positions belong to camera 0 and odd ones to camera 1.
  for (int i = 0; i < 2 * kPerThread; ++i) pictures.push_back(Picture(i % 2, i));
  std::atomic<int> taken{0};
  std::atomic<bool> putting{true};
  std::thread collector([&] {
    // Goes on until the feeding has ended and all 80 results are taken; either condition alone
    // could stop it too early.
    while (putting.load() || taken.load() < 2 * kPerThread) {
      void* results[8];
      // Set anew in each pass, because the call overwrites the room of 8 with the number it
      // delivered.
      unsigned int n = 8;
      int all = 0;
      if (table->GetDetectResult(table, &n, results, &all) == 0) {
        EXPECT_EQ(table->ReleaseDetectResult(table, static_cast<int>(n), results), 0);
        taken += static_cast<int>(n);
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!putting.load() && taken.load() >= 2 * kPerThread) break;
    }
  });
  auto feed = [&](int first) {
    for (int i = first; i < first + kPerThread; i += kBatch) {
      const qvvis_pic_v2_tag* batch[kBatch];
      for (int j = 0; j < kBatch; ++j) batch[j] = &pictures[static_cast<size_t>(i + j)];
      EXPECT_EQ(table->PutMultiImage(table, kBatch, batch), 0);
    }
  };
  // This thread feeds pictures 40 to 79 while the test's own thread feeds 0 to 39, so no picture
  // is put twice.
  std::thread other(feed, kPerThread);
  feed(0);
  other.join();
  putting = false;
  ASSERT_TRUE(WaitUntil([&] { return taken.load() >= 2 * kPerThread; })) << taken.load();
  collector.join();
  EXPECT_EQ(taken.load(), 2 * kPerThread);
  // The collector polls and does not wait for notices, so the last of them may arrive after the
  // last result has been taken.
  EXPECT_TRUE(WaitUntil([&] { return notices.load() == 2 * kPerThread; })) << notices.load();
  EXPECT_TRUE(WaitUntil([&] { return TheReleases().Total() == 2 * kPerThread; }));
  // The total alone would not do: one picture released twice could hide another that never came
  // back.
  for (const qvvis_pic_v2_tag& picture : pictures) EXPECT_EQ(TheReleases().Of(&picture), 1);
  EXPECT_EQ(ObjectOf(table).input_camera_set, (std::set<int32_t>{0, 1}));

  // A result held: teardown refuses at once; released: it goes.
  qvvis_pic_v2_tag last = Picture(0, 99);
  ASSERT_EQ(table->PutImage(table, &last), 0);
  ASSERT_TRUE(WaitUntil([&] { return notices.load() == 2 * kPerThread + 1; }));
  void* held = nullptr;
  unsigned int one = 1;
  int all = 0;
  ASSERT_EQ(table->GetDetectResult(table, &one, &held, &all), 0);
  // The refusal leaves the handle working; the release and the further put below still use it.
  EXPECT_EQ(QVAI_Destroy(table), -14);
  EXPECT_EQ(table->ReleaseDetectResult(table, 1, &held), 0);

  // Teardown during a put returns after it.
  auto inside = std::make_shared<std::atomic<bool>>(false);
  auto go = std::make_shared<std::atomic<bool>>(false);
  // Holds the put inside its check, where it counts as a running entry that teardown has to wait
  // for.
  Script().on_check = [inside, go] {
    *inside = true;
    WaitUntil([&] { return go->load(); });
  };
  qvvis_pic_v2_tag during = Picture(1, 100);
  const qvvis_pic_v2_tag* one_picture[] = {&during};
  auto put = std::async(std::launch::async,
                        [&] { return table->PutMultiImage(table, 1, one_picture); });
  ASSERT_TRUE(WaitUntil([&] { return inside->load(); }));
  auto destroyed = std::async(std::launch::async, [&] { return QVAI_Destroy(table); });
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Wait for other API run end! running api cnt:  1"); }));
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  *go = true;
  // The put still succeeds although teardown was already waiting when it went on.
  EXPECT_EQ(put.get(), 0);
  EXPECT_EQ(destroyed.get(), 0);
  tables_.clear();
  // Nobody took the result of this picture, and still the picture comes back when the handle goes.
  EXPECT_TRUE(WaitUntil([&] { return TheReleases().Of(&during) == 1; }));
  EXPECT_EQ(TheReleases().Of(&last), 1);
}

// Seeded random host input: cameras attached or not (negative too), batch
// groups, counts, a mask callback reporting any count with unterminated
// names. Every call gives a status, and every picture comes back once.
TEST_F(InputTest, RandomHostInputGivesStatusesAndEveryPictureBackOnce) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  // The fixed seed gives the same input from one run to the next, so a failing round can be
  // repeated.
  static std::mt19937 random(113);
  // Static, because the mask callback is a lambda without captures and has no other way to reach
  // the value.
  static std::atomic<int> mask_report{0};
  auto mask = [](void*, qvai_mask_alg_info_tag* info) {
    for (int i = 0; i < 3; ++i) std::memset(info->names[i], 'a' + i, 128);
    info->name_count = mask_report.load();
    return 0;
  };
  const int32_t cameras[] = {-3, -1, 0, 1, 2, 7};
  const std::set<int> statuses = {0, -2, -3, -13};
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    TheReleases().Reset();
    const int count = static_cast<int>(random() % 6);
    std::vector<qvvis_pic_v2_tag> pictures;
    for (int i = 0; i < count; ++i) {
      pictures.push_back(Picture(cameras[random() % 6], static_cast<int32_t>(random())));
    }
    // Built after the pictures are complete, since growing their vector would move them and leave
    // these pointers dangling.
    std::vector<const qvvis_pic_v2_tag*> list;
    for (const qvvis_pic_v2_tag& picture : pictures) list.push_back(&picture);
    Script().batch_groups.clear();
    for (int i = 0; i < count; ++i) Script().batch_groups[static_cast<size_t>(i)] = random() % 3;
    // Gives -20 to 179, so the callback also reports negative counts and counts above its number
    // of name buffers. The cast comes first because the subtraction would wrap around in unsigned
    // arithmetic.
    mask_report = static_cast<int>(random() % 200) - 20;
    // The plus turns the lambda into a function pointer; without it the two branches of the
    // conditional have no common type.
    table->RegMaskAlgFuncCallBack(table, random() % 2 == 0 ? nullptr : +mask);
    const int ret = random() % 2 == 0
                        ? table->PutMultiImage(table, static_cast<unsigned int>(count), list.data())
                        : table->PutMultiData(table, static_cast<unsigned int>(count),
                                              reinterpret_cast<const void* const*>(list.data()));
    EXPECT_EQ(statuses.count(ret), 1u) << ret << log().AllText();
    // Take what reached the graph until every picture is back.
    ASSERT_TRUE(WaitUntil([&] {
      void* results[8];
      unsigned int n = 8;
      int all = 0;
      // A failure just means that nothing is ready yet, or that the put got no frame into the
      // graph, so its code is not checked.
      if (table->GetDetectResult(table, &n, results, &all) == 0) {
        table->ReleaseDetectResult(table, static_cast<int>(n), results);
      }
      // Holds after a refused put as well, so the wait does not depend on ret. With a count of 0
      // it is met on the first pass.
      return TheReleases().Total() == count;
    })) << TheReleases().Total() << " of " << count;
    for (const qvvis_pic_v2_tag& picture : pictures) EXPECT_EQ(TheReleases().Of(&picture), 1);
    log().Clear();
  }
}

}  // namespace
}  // namespace qvai

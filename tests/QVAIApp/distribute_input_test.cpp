// Pictures and data records entering the text solution's business
// operator: the checks before the graph sees them and the operator inputs
// handed to the framework.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "distribute/distribute.h"
#include "distribute_fixture.h"
#include "packet/operator_io.h"
#include "records/qvivs_input_frames.h"

namespace dist_test {
namespace {

using qvai::BusinessOpOption;
using qvai::InputDistribution;

// Host-side release bookkeeping: every item handed back, in order.
struct HostReturns {
  // Kept in hand-back order, so comparing the whole vector checks both which items came back and
  // when.
  std::vector<void*> items;
  int calls = 0;
  // Counts hand-backs of anything but a single item. Tests expect it to stay 0, because inputs are
  // released one by one and not in batches.
  int bad_counts = 0;
};

// Serves as the release callback for pictures and for data records alike. `user` must point to a
// HostReturns that is still alive when the last reference to an input goes, since the release runs
// at that moment and not when the input is built.
int RecordRelease(void* user, void** items, int count) {
  auto* returned = static_cast<HostReturns*>(user);
  ++returned->calls;
  if (count != 1) ++returned->bad_counts;
  for (int i = 0; i < count; ++i) returned->items.push_back(items[i]);
  return 0;
}

// The geometry fields get differing values, so that a swapped pair in the video info shows up as a
// mismatch. Width is the one geometry size a caller can vary, and it is how the tests provoke a
// change.
qvvis_pic_v2_tag MakePicture(int32_t camera, int32_t index, int32_t width = 640) {
  qvvis_pic_v2_tag picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.width = width;
  picture.height = 480;
  picture.stride = 704;
  picture.word3 = 3;
  picture.color_space = 5;
  picture.uv_stride = 352;
  picture.camera_id = camera;
  picture.rotate_flags = 2;
  picture.start_x = 7;
  picture.start_y = -9;
  // The timestamp words are not part of the geometry sent to operators; these values would stand
  // out if one landed there.
  picture.timestamp_low = 0xdead;
  picture.timestamp_hight = 0xbeef;
  picture.fps = 25;
  picture.index = index;
  return picture;
}

// A data record over its frame entries.
struct DataRecord {
  // `input.data` points into `entries`, so a record must be used where it was built: a copy would
  // still point at the entries of its source, and resizing `entries` later would leave the pointer
  // dangling.
  DataRecord(int32_t data_type, std::vector<std::pair<int32_t, void*>> frames) {
    std::memset(&input, 0, sizeof(input));
    input.data_type = static_cast<uint32_t>(data_type);
    entries.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      std::memset(&entries[i], 0, sizeof(entries[i]));
      entries[i].type = frames[i].first;
      // The slot carries the pointer as a 64-bit integer whatever the frame kind; a null pointer
      // becomes 0.
      entries[i].text_slot = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frames[i].second));
    }
    input.num_frame = static_cast<int32_t>(frames.size());
    input.data = entries.empty() ? nullptr : entries.data();
  }
  qvivs_input_tag input;
  std::vector<qvivs_input_data_tag> entries;
};

// Keeps the order of the entries, which the tests compare as well as the names.
std::vector<std::string> EntryNames(const qvpipe::OperatorIO& io) {
  std::vector<std::string> names;
  for (const auto& entry : io.entries) names.push_back(entry.first);
  return names;
}

class DistributeInputTest : public DistributeTest {
 protected:
  // The options are members of the test object and would otherwise stay alive, with the parameters
  // they hold, until after the base fixture has torn down.
  void TearDown() override {
    options_.clear();
    DistributeTest::TearDown();
  }
  // Operators of three types, two answering the geometry command: "v_b"
  // and "v_a" on camera 1, "n_1" (no such command) on camera 1.
  void CreateOps() {
    // "v_b" stands before "v_a" so that a result in name order cannot be mistaken for creation
    // order. "v_c" also answers the command, but is not reported created below.
    const std::vector<OpDesc> ops = {{"v_b", "T_vb", "od", nullptr, false, {1}},
                                     {"v_a", "T_va", "od", nullptr, false, {1}},
                                     {"v_c", "T_vc", "od", nullptr, false, {1}},
                                     {"n_1", "T_n", "od", nullptr, false, {1}}};
    ASSERT_TRUE(Create(ops).ok());
    // The node file again, now with the command lists, and read anew.
    nlohmann::json conf = nlohmann::json::object();
    for (const OpDesc& op : ops) {
      nlohmann::json controls = nlohmann::json::array();
      if (op.name != "n_1") controls.push_back(QVIVS_CMD_VIDEO_INFO);
      conf[op.name] = {{"op_type", op.type}, {"control", controls}};
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before SetPipeInfo reads it.
    std::ofstream(ConfDir() + "/alg_conf.json", std::ios::binary) << conf.dump();
    ASSERT_EQ(op_->business_utils_->SetPipeInfo(pipe_info_), 0);
    // "v_c" is left out on purpose: it stays configured but not created, which is the state the
    // geometry test expects to be skipped with a log line.
    for (const char* name : {"v_b", "v_a", "n_1"}) {
      BusinessOpOption::OpActive active;
      active.op_name = name;
      active.camera_id = 1;
      std::vector<BusinessOpOption> ignored;
      bool use_options = false;
      ASSERT_TRUE(op_->PostCreateV2(active, ignored, use_options).ok());
    }
  }
  // Clears `options_` first, so what a test finds there comes from this picture alone.
  // `use_options` starts false and must come back true even when the picture is refused.
  qvpipe::Status Check(const qvvis_pic_v2_tag& picture) {
    options_.clear();
    bool use_options = false;
    const qvpipe::Status status = op_->CheckInputV2(&picture, options_, use_options);
    EXPECT_TRUE(use_options);
    return status;
  }
  qvpipe::Status CheckData(const qvivs_input_tag& input) {
    options_.clear();
    bool use_options = false;
    // The untyped pointer selects the data record overload; a picture pointer, as passed in Check,
    // selects the picture one.
    const qvpipe::Status status =
        op_->CheckInputV2(static_cast<const void*>(&input), options_, use_options);
    EXPECT_TRUE(use_options);
    return status;
  }
  // Checks type and command of the options on the way, so a caller comparing the names also pins
  // that nothing but geometry commands was made.
  std::vector<std::string> CtrlNames() const {
    std::vector<std::string> names;
    for (const BusinessOpOption& option : options_) {
      EXPECT_EQ(option.type, BusinessOpOption::kOpCtrl);
      EXPECT_EQ(option.op_ctrl.cmd, QVIVS_CMD_VIDEO_INFO);
      names.push_back(option.op_ctrl.op_name);
    }
    return names;
  }
  // Pictures and data records get separate bookkeeping, so a test can tell through which callback
  // an item came back.
  void UseReleases() {
    op_->release_pic_cb_ = &RecordRelease;
    op_->release_pic_user_ = &pictures_back_;
    op_->release_data_cb_ = &RecordRelease;
    op_->release_data_user_ = &data_back_;
  }

  std::vector<BusinessOpOption> options_;
  HostReturns pictures_back_;
  HostReturns data_back_;
};

TEST_F(DistributeInputTest, PicturesOfCamerasNotReadyAreRefused) {
  CreateOps();
  // Camera 1 has operators but was not attached. Both refusals in this test share code -14, so the
  // message is what tells them apart.
  const qvpipe::Status unattached = Check(MakePicture(1, 0));
  EXPECT_EQ(unattached.code(), -14);
  EXPECT_EQ(unattached.message(), "please attach first!");
  // The second argument is the enable state: with 0, camera 3 is attached but disabled, and is
  // still refused.
  ASSERT_EQ(op_->business_utils_->AttachCameraId(3, 0), 0);
  const qvpipe::Status disabled = Check(MakePicture(3, 0));
  EXPECT_EQ(disabled.code(), -14);
  EXPECT_EQ(disabled.message(), "please enable camera:3first!");
  EXPECT_TRUE(options_.empty());
}

// A changed geometry reaches every created operator answering the command
// on the camera, in name order, with the picture's geometry words.
TEST_F(DistributeInputTest, AChangedGeometryIsSentToTheCreatedOperators) {
  CreateOps();
  ASSERT_EQ(op_->business_utils_->AttachCameraId(1, 1), 0);
  const qvvis_pic_v2_tag first = MakePicture(1, 0, 640);
  // Stores width 640 as the known geometry of camera 1, so that checking the same picture next
  // counts as no change and makes no options.
  ASSERT_EQ(op_->business_utils_->SetImageInfo(first, 1), 0);
  ASSERT_TRUE(Check(first).ok());
  EXPECT_TRUE(options_.empty());

  log().Clear();
  const qvvis_pic_v2_tag wider = MakePicture(1, 1, 800);
  ASSERT_TRUE(Check(wider).ok());
  EXPECT_EQ(CtrlNames(), (std::vector<std::string>{"v_a", "v_b"}));
  EXPECT_TRUE(Logged(" camid :  1 info change\n"));
  EXPECT_TRUE(Logged(" CheckInputV2: v_c not created !\n"));
  ASSERT_FALSE(options_.empty());
  const void* info = options_[0].op_ctrl.op_param.get();
  ASSERT_NE(info, nullptr);
  // The words in struct order; the seventh is the camera id, 1. The ninth holds two 16-bit start
  // values at bytes 32 and 34, so its 0 here is a filler that the loop skips.
  const int32_t expected[10] = {800, 480, 704, 3, 5, 352, 1, 2, 0, 25};
  for (size_t word = 0; word < 10; ++word) {
    if (word == 8) continue;  // the start pair, below
    EXPECT_EQ(At<int32_t>(info, word * 4), expected[word]) << "word " << word + 1;
  }
  EXPECT_EQ(At<int16_t>(info, 32), 7);
  EXPECT_EQ(At<int16_t>(info, 34), -9);
  EXPECT_TRUE(AllZero(info, sizeof(qvivs_video_info_tag), 40));
  // The new geometry is kept: the same picture again changes nothing.
  ASSERT_TRUE(Check(wider).ok());
  EXPECT_TRUE(options_.empty());
}

TEST_F(DistributeInputTest, ArraysStopAtTheFirstRefusalKeepingEarlierOptions) {
  CreateOps();
  ASSERT_EQ(op_->business_utils_->AttachCameraId(1, 1), 0);
  ASSERT_EQ(op_->business_utils_->SetImageInfo(MakePicture(1, 0, 640), 1), 0);
  // Three pictures: a change on camera 1, one on camera 0, which is not attached, and another
  // change on camera 1. Were the third one checked, "v_a" and "v_b" would appear twice in the
  // options.
  const qvvis_pic_v2_tag changed = MakePicture(1, 1, 320);
  const qvvis_pic_v2_tag unattached = MakePicture(0, 1);
  const qvvis_pic_v2_tag later = MakePicture(1, 2, 1024);
  options_.clear();
  bool use_options = false;
  const qvpipe::Status status =
      op_->CheckInputV2(qvai::BusinessBase::PictureList{&changed, &unattached, &later}, options_,
                        use_options);
  EXPECT_EQ(status.code(), -14);
  EXPECT_EQ(CtrlNames(), (std::vector<std::string>{"v_a", "v_b"}));

  // The first list left 320 as the kept width of camera 1, so 1024 is a change here and gives
  // options again. It would give none if the first list had gone on past the refusal and kept
  // `later`.
  DataRecord good(1, {{1, const_cast<qvvis_pic_v2_tag*>(&later)}});
  DataRecord bad(1, {{1, const_cast<qvvis_pic_v2_tag*>(&unattached)}});
  options_.clear();
  const qvpipe::Status data_status = op_->CheckInputV2(
      qvai::BusinessBase::DataList{&good.input, &bad.input, &good.input}, options_, use_options);
  EXPECT_EQ(data_status.code(), -14);
  EXPECT_EQ(CtrlNames(), (std::vector<std::string>{"v_a", "v_b"}));
}

TEST_F(DistributeInputTest, DataRecordsAreCheckedThroughTheirPrimePicture) {
  CreateOps();
  ASSERT_EQ(op_->business_utils_->AttachCameraId(1, 1), 0);
  qvvis_pic_v2_tag unattached = MakePicture(0, 0);
  // The 0x100 entry is passed over and the type 1 entry decides, so the picture of unattached
  // camera 0 brings the refusal.
  DataRecord prime(1, {{0x100, nullptr}, {1, &unattached}});
  EXPECT_EQ(CheckData(prime.input).code(), -14);

  // With data type 2 the picture is not looked at: the same unattached camera that was refused
  // above now passes, with just a log line.
  DataRecord other_type(2, {{1, &unattached}});
  log().Clear();
  EXPECT_TRUE(CheckData(other_type.input).ok());
  EXPECT_TRUE(Logged(" data type unknown\n"));

  // Neither entry type supplies a prime picture, so there is no camera to check and the record
  // passes although its pictures belong to an unattached one.
  DataRecord none(1, {{0x100, &unattached}, {0x103, &unattached}});
  log().Clear();
  EXPECT_TRUE(CheckData(none.input).ok());
  EXPECT_TRUE(Logged(" qvivs_input_t num_frame 2 , no prime frame! return null\n"));
  EXPECT_TRUE(options_.empty());
}

TEST_F(DistributeInputTest, ThePrimePictureIsTheFirstDecidingEntry) {
  qvvis_pic_v2_tag a = MakePicture(0, 1);
  qvvis_pic_v2_tag b = MakePicture(0, 2);
  qvivs_uav_frame_tag uav;
  std::memset(&uav, 0, sizeof(uav));
  uav.picture = &b;
  struct Case {
    std::vector<std::pair<int32_t, void*>> frames;
    const qvvis_pic_v2_tag* prime;
  };
  // Types 1 and 0x101 decide as soon as they are met, even with a null pointer: {1, null} followed
  // by {0x101, &a} gives null, not `a`. Type 0xc00 decides when its frame is set, giving the
  // picture inside it, and is passed over when null. Types 0x100, 0x103 and 0x900 do not decide,
  // even with a pointer.
  const Case cases[] = {
      {{{0xc00, nullptr}, {0x101, &a}}, &a},
      {{{0x100, &b}, {1, &a}}, &a},
      {{{0xc00, &uav}, {1, &a}}, &b},
      {{{1, nullptr}, {0x101, &a}}, nullptr},
      {{{0x103, &a}, {0x900, &b}}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    DataRecord record(1, c.frames);
    EXPECT_EQ(qvai::Business_Integration::TransInputToV2(&record.input), c.prime);
  }
  DataRecord negative(1, {{1, &a}});
  // A negative count is treated as no frames, although the array holds an entry that would decide.
  negative.input.num_frame = -5;
  EXPECT_EQ(qvai::Business_Integration::TransInputToV2(&negative.input), nullptr);
}

// Added against name order, so "alpha" ahead of "zeta" in the finished input shows that the
// entries are sorted by name.
int TwoEntries(void*, const void*, qvai_frame_cfg_map_t* entries) {
  (*entries)["zeta"] = std::make_shared<int>(2);
  (*entries)["alpha"] = std::make_shared<int>(1);
  return 0;
}

// Fails after filling the map, to show that entries already added are kept when the callback
// reports an error.
int TwoEntriesFailing(void* user, const void* record, qvai_frame_cfg_map_t* entries) {
  TwoEntries(user, record, entries);
  return -1;
}

TEST_F(DistributeInputTest, APictureInputReturnsThePictureOnceWhenReleased) {
  ASSERT_TRUE(Create({{"o", "T_o", "od"}}).ok());
  UseReleases();
  qvvis_pic_v2_tag picture = MakePicture(4, 77);
  for (auto callback : {&TwoEntries, &TwoEntriesFailing}) {
    // Assigns in place, so the pointer to this object that UseReleases gave the operator stays
    // valid.
    pictures_back_ = HostReturns();
    op_->frame_cfg_cb_ = callback;
    log().Clear();
    // AssembleIo hands over a raw pointer that the caller owns.
    std::unique_ptr<qvpipe::OperatorIO> io(op_->AssembleIo(&picture));
    EXPECT_EQ(io->camera_id, 4);
    EXPECT_EQ(io->frame_id, 77);
    EXPECT_EQ(EntryNames(*io), (std::vector<std::string>{"integration_io_distribute.frame", "alpha",
                                                     "zeta"}));
    EXPECT_EQ(Logged(" distribute process per frame cfg by cb failed !\n"),
              callback == &TwoEntriesFailing);
    // A second reference to the frame entry keeps the picture out of the host's hands after the
    // input itself is gone. The release belongs to the last owner of the entry, not to the
    // OperatorIO.
    auto copy = io->entries[0].second;
    io.reset();
    EXPECT_EQ(pictures_back_.calls, 0);
    copy.reset();
    EXPECT_EQ(pictures_back_.calls, 1);
    EXPECT_EQ(pictures_back_.bad_counts, 0);
    EXPECT_EQ(pictures_back_.items, std::vector<void*>{&picture});
  }
}

TEST_F(DistributeInputTest, ADataInputCarriesItsPicturesAndReturnsTheRecordOnce) {
  ASSERT_TRUE(Create({{"o", "T_o", "od"}}).ok());
  UseReleases();
  qvvis_pic_v2_tag skipped = MakePicture(5, 50);
  qvvis_pic_v2_tag taken = MakePicture(6, 60);
  // Two pictures with different ids: 6 and 60 in the input show that the 0x103 entry was passed
  // over and the type 1 entry supplied the ids and the frame.
  DataRecord record(1, {{0x103, &skipped}, {1, &taken}});
  {
    // The inner scope destroys the input before the release counts are checked.
    std::unique_ptr<qvpipe::OperatorIO> io(op_->AssembleInputIo(&record.input));
    EXPECT_EQ(io->camera_id, 6);
    EXPECT_EQ(io->frame_id, 60);
    EXPECT_EQ(EntryNames(*io), (std::vector<std::string>{"integration_io_distribute.frame",
                                                     "integration_io_distribute.multidata_out"}));
    EXPECT_EQ(io->entries[0].second.get(), &taken);
    EXPECT_EQ(io->entries[1].second.get(), &record.input);
  }
  // The pictures go back with the record, not on their own.
  EXPECT_EQ(pictures_back_.calls, 0);
  EXPECT_EQ(data_back_.items, std::vector<void*>{&record.input});

  DataRecord empty(1, {});
  // Without a release callback, dropping the input must log and go on. The count of 1 checked at
  // the end is the earlier record, so nothing was handed back for this one.
  op_->release_data_cb_ = nullptr;
  std::unique_ptr<qvpipe::OperatorIO> io(op_->AssembleInputIo(&empty.input));
  EXPECT_EQ(io->camera_id, 0);
  EXPECT_EQ(io->frame_id, 0);
  EXPECT_EQ(EntryNames(*io), std::vector<std::string>{"integration_io_distribute.multidata_out"});
  log().Clear();
  io.reset();
  EXPECT_TRUE(Logged(" func = nullptr!\n"));
  EXPECT_EQ(data_back_.items.size(), 1u);
}

TEST_F(DistributeInputTest, OtherFrameKindsSetOnlyTheIds) {
  ASSERT_TRUE(Create({{"o", "T_o", "od"}}).ok());
  qvvis_pic_v2_tag picture = MakePicture(7, 70);
  qvivs_uav_frame_tag uav;
  std::memset(&uav, 0, sizeof(uav));
  uav.picture = &picture;
  qvivs_uav_frame_v2_tag uav2;
  std::memset(&uav2, 0, sizeof(uav2));
  uav2.camera_id = 8;
  uav2.frame_id = 80;
  qvivs_rsi_frame_tag rsi;
  std::memset(&rsi, 0, sizeof(rsi));
  rsi.camera_id = 9;
  rsi.frame_id = 90;
  struct Case {
    int32_t type;
    void* data;
    int32_t camera;
    int32_t frame;
    const char* warning;
  };
  // Type 0xc00 takes camera and index from the picture it points to, while 0xc01 and 0x900 carry
  // their own ids. With a null pointer the ids stay 0 and a warning is logged. In none of these
  // cases is a frame entry added.
  const Case cases[] = {
      {0xc00, &uav, 7, 70, nullptr},         {0xc01, &uav2, 8, 80, nullptr},
      {0x900, &rsi, 9, 90, nullptr},         {0xc00, nullptr, 0, 0, " uav_frame not set\n"},
      {0xc01, nullptr, 0, 0, " uav_frame_v2 not set\n"},
      {0x900, nullptr, 0, 0, " rsi_frame not set\n"},
  };
  for (const Case& c : cases) {
    log().Clear();
    DataRecord record(1, {{c.type, c.data}});
    std::unique_ptr<qvpipe::OperatorIO> io(op_->AssembleInputIo(&record.input));
    EXPECT_EQ(io->camera_id, c.camera) << c.type;
    EXPECT_EQ(io->frame_id, c.frame) << c.type;
    EXPECT_EQ(EntryNames(*io), std::vector<std::string>{"integration_io_distribute.multidata_out"});
    if (c.warning != nullptr) {
      EXPECT_TRUE(Logged(c.warning)) << c.warning;
    }
    io->entries.clear();
  }
}

// Rejects records whose first frame entry is of type 0x101.
int RejectSecond(void* user, const void* record, void* distribution) {
  // Counts the calls, so the test can see that records after a rejection are not offered.
  ++*static_cast<int*>(user);
  // The callback runs after the input has been assembled, so a rejection has to dispose of an
  // existing `io`.
  EXPECT_NE(static_cast<InputDistribution*>(distribution)->io, nullptr);
  const auto* input = static_cast<const qvivs_input_tag*>(record);
  return input->num_frame > 0 && input->data[0].type == 0x101 ? -1 : 0;
}

TEST_F(DistributeInputTest, ARejectedDataRecordIsReturnedToTheHostOnce) {
  ASSERT_TRUE(Create({{"o", "T_o", "od"}}).ok());
  UseReleases();
  int calls = 0;
  op_->frame_pre_cb_ = &RejectSecond;
  op_->frame_pre_user_ = &calls;
  qvvis_pic_v2_tag picture = MakePicture(1, 1);
  DataRecord kept(1, {{1, &picture}});
  DataRecord rejected(1, {{0x101, &picture}});
  DataRecord never(1, {{1, &picture}});
  std::vector<InputDistribution> out;
  const qvpipe::Status status =
      op_->DistributeInput(qvai::BusinessBase::DataList{&kept.input, &rejected.input, &never.input},
                           out);
  EXPECT_EQ(status.code(), -14);
  EXPECT_EQ(status.message(), "frame pre process failed");
  // `kept` and `rejected` were offered; the rejection ended the list before `never`, which is also
  // absent from the returned items below.
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].input_stream_names, std::vector<std::string>{""});
  // The rejected record is already back when the call returns, while `kept` is still held by the
  // input in `out[0]` and follows when the test deletes that input.
  EXPECT_EQ(data_back_.items, std::vector<void*>{&rejected.input});
  delete out[0].io;
  EXPECT_EQ(data_back_.items, (std::vector<void*>{&rejected.input, &kept.input}));
  EXPECT_EQ(data_back_.bad_counts, 0);
}

// Returns a positive value where RejectSecond returns -1: either sign counts as a rejection.
int RejectAll(void*, const void*, void*) { return 1; }

TEST_F(DistributeInputTest, RejectedPicturesFailAloneButAreDistributedInAnArray) {
  ASSERT_TRUE(Create({{"o", "T_o", "od"}}).ok());
  UseReleases();
  op_->frame_pre_cb_ = &RejectAll;
  qvvis_pic_v2_tag a = MakePicture(1, 1);
  qvvis_pic_v2_tag b = MakePicture(1, 2);
  InputDistribution one;
  const qvpipe::Status alone = op_->DistributeInput(&a, one);
  EXPECT_EQ(alone.code(), -14);
  EXPECT_EQ(alone.message(), "frame pre process failed");
  // Unlike a rejected data record, a rejected single picture still leaves its input with the
  // caller, who must delete it to give the picture back.
  ASSERT_NE(one.io, nullptr);
  EXPECT_EQ(one.input_stream_names, std::vector<std::string>{""});
  delete one.io;
  std::vector<InputDistribution> out;
  // In an array the callback's verdict does not stop pictures: both are distributed and the status
  // is ok.
  EXPECT_TRUE(op_->DistributeInput(qvai::BusinessBase::PictureList{&a, &b}, out).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].io->frame_id, 2);
  for (InputDistribution& distribution : out) delete distribution.io;
  // One `a` from the single call, then `a` and `b` from the array, in the order the inputs were
  // deleted.
  EXPECT_EQ(pictures_back_.items, (std::vector<void*>{&a, &a, &b}));
  // A null picture in an array ends it: no distribution without an input.
  const qvpipe::Status null_status =
      op_->DistributeInput(qvai::BusinessBase::PictureList{&a, nullptr}, out);
  EXPECT_EQ(null_status.code(), -3);
  for (InputDistribution& distribution : out) {
    ASSERT_NE(distribution.io, nullptr);
    delete distribution.io;
  }
  // Three items from before plus the `a` ahead of the null picture. The call must therefore start
  // `out` anew: the two inputs it held earlier are already deleted, and leftovers would be deleted
  // twice.
  EXPECT_EQ(pictures_back_.items.size(), 4u);
}

}  // namespace
}  // namespace dist_test

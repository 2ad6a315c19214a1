/*
 * Drives one OutputStreamShard through adding packets, moving the bound, offsets, headers, closing
 * and resetting, and compares its reports with exact codes and texts. The fixture binds the shard
 * to a spec whose callback appends each Status to a vector, so a refused call shows as a new entry
 * beside an unchanged queue or bound. Several tests edit the spec after SetSpec and expect the
 * next call to follow the edit, so the spec has to stay alive while the shard is used.
 */
#include "stream/output_stream_shard.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "qv_test/death_test.h"

namespace qvpipe {
namespace output_stream_shard_test {

class OutputShardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    type_.Set<OperatorIO>();
    spec_.name = "s";
    spec_.packet_type = &type_;
    spec_.error_callback = [this](const Status& status) { errors_.push_back(status); };
    shard_.SetSpec(&spec_);
  }

  PacketType type_;
  OutputStreamSpec spec_;
  // Declared after type_ and spec_, so it is destroyed before the spec it was given and the type
  // that spec points to.
  OutputStreamShard shard_;
  std::vector<Status> errors_;
};

struct AddCase {
  const char* name;
  bool closed;
  bool empty;
  Timestamp timestamp;
  // Zero marks a packet that must be accepted; message is then not compared.
  int32_t code;
  std::string message;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of raw bytes.
void PrintTo(const AddCase& c, std::ostream* out) { *out << c.name; }

class OutputShardAddTest : public OutputShardTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(OutputShardAddTest, ChecksInOrder) {
  const AddCase& c = GetParam();
  // Closing comes before the add so that a row can be closed and empty at once.
  if (c.closed) shard_.Close();
  const Packet packet = c.empty ? Packet().SetTimestamp(c.timestamp)
                                : Adopt(new OperatorIO()).SetTimestamp(c.timestamp);
  shard_.AddPacket(packet);
  if (c.code == 0) {
    EXPECT_TRUE(errors_.empty());
    ASSERT_EQ(shard_.Queue()->size(), 1u);
    // The expectation is computed from the row's own timestamp, so PreStream, PostStream and plain
    // 41 share one check.
    EXPECT_EQ(shard_.NextTimestampBound(), c.timestamp.NextAllowedInStream());
    return;
  }
  // Exactly one entry proves that the first failed check ends the call, even when the row breaks a
  // second rule too.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code(), c.code);
  EXPECT_EQ(errors_[0].message(), c.message);
  EXPECT_TRUE(shard_.Queue()->empty());
}

// The first two rows fix the order of checks. A closed stream with an empty packet reports the
// closing, and an empty packet at Unstarted reports the emptiness, not the timestamp.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputShardAddTest,
    ::testing::Values(AddCase{"closed_before_empty", true, true, Timestamp(1), -9,
                              "Packet sent to closed stream \"s\"."},
                      AddCase{"empty_before_timestamp", false, true, Timestamp::Unstarted(), -3,
                              "Empty packet sent to stream \"s\"."},
                      AddCase{"unstarted", false, false, Timestamp::Unstarted(), -3,
                              "In stream \"s\", timestamp not specified or set to illegal value: "
                              "Timestamp::Unstarted()"},
                      AddCase{"one_over_post_stream", false, false, Timestamp::OneOverPostStream(),
                              -3,
                              "In stream \"s\", timestamp not specified or set to illegal value: "
                              "Timestamp::OneOverPostStream()"},
                      AddCase{"done", false, false, Timestamp::Done(), -3,
                              "In stream \"s\", timestamp not specified or set to illegal value: "
                              "Timestamp::Done()"},
                      AddCase{"pre_stream", false, false, Timestamp::PreStream(), 0, ""},
                      AddCase{"post_stream", false, false, Timestamp::PostStream(), 0, ""},
                      AddCase{"plain", false, false, Timestamp(41), 0, ""}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return info.param.name; });

TEST_F(OutputShardTest, WrongTypeComesLastWithTheValidationText) {
  PacketType integers;
  integers.Set<int>();
  // Swapped after SetSpec: the shard reads the type through the spec at the time of the add.
  spec_.packet_type = &integers;
  shard_.AddPacket(Adopt(new OperatorIO()).SetTimestamp(Timestamp(3)));
  ASSERT_EQ(errors_.size(), 1u);
  // The validator's own answer supplies the expected code and the tail of the text, so this test
  // pins just the prefix added by the shard.
  const Status expected = integers.Validate(Adopt(new OperatorIO()).SetTimestamp(Timestamp(3)));
  EXPECT_EQ(errors_[0].code(), expected.code());
  EXPECT_EQ(errors_[0].message(),
            "Packet type mismatch on calculator outputting to stream \"s\": " + expected.message());
  // The refused packet leaves the bound at its default value.
  EXPECT_EQ(shard_.NextTimestampBound(), Timestamp());
}

TEST_F(OutputShardTest, BoundAcceptsOneOverPostStreamAndRefusesDone) {
  shard_.SetNextTimestampBound(Timestamp::OneOverPostStream());
  EXPECT_EQ(shard_.NextTimestampBound(), Timestamp::OneOverPostStream());
  shard_.SetNextTimestampBound(Timestamp::Done());
  // The smallest 64-bit value has no symbolic name in the report, so it is printed as a plain
  // number.
  shard_.SetNextTimestampBound(
      Timestamp::CreateNoErrorChecking(std::numeric_limits<int64_t>::min(), 0));
  // Both refusals leave the bound accepted earlier in place.
  EXPECT_EQ(shard_.NextTimestampBound(), Timestamp::OneOverPostStream());
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_EQ(errors_[0].code(), -3);
  EXPECT_EQ(errors_[0].message(),
            "In stream \"s\", timestamp bound set to illegal value: Timestamp::Done()");
  EXPECT_EQ(errors_[1].message(),
            "In stream \"s\", timestamp bound set to illegal value: -9223372036854775808");
}

TEST_F(OutputShardTest, OffsetRefusedWhileLockedAndHeaderStaysTheSpecs) {
  spec_.locked_intro_data = true;
  shard_.SetOffset(5);
  EXPECT_FALSE(shard_.OffsetEnabled());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code(), -9);
  EXPECT_EQ(errors_[0].message(),
            "SetOffset must be called from Calculator::Open(). Stream: \"s\".");
  // The lock is looked up on each call, so clearing it in the spec is enough for the same
  // SetOffset(5) to succeed.
  spec_.locked_intro_data = false;
  shard_.SetOffset(5);
  EXPECT_TRUE(shard_.OffsetEnabled());
  EXPECT_EQ(shard_.Offset(), 5);
  spec_.header = Adopt(new OperatorIO()).SetTimestamp(Timestamp(2));
  // Header() still returns the packet with timestamp 2 from the spec, not the empty one passed
  // here.
  shard_.SetHeader(Packet());
  EXPECT_EQ(shard_.Header().timestamp().Value(), 2);
}

TEST_F(OutputShardTest, CloseResetAndLastTimestamp) {
  EXPECT_EQ(shard_.LastPacketTimestamp(), Timestamp());
  shard_.AddPacket(Adopt(new OperatorIO()).SetTimestamp(Timestamp(7)));
  EXPECT_EQ(shard_.LastPacketTimestamp().Value(), 7);
  shard_.Close();
  EXPECT_TRUE(shard_.IsClosed());
  EXPECT_EQ(shard_.NextTimestampBound(), Timestamp::Done());
  // Reset drops the packet queued at 7, reopens the closed shard and replaces the bound Done with
  // 9.
  shard_.Reset(Timestamp(9), false);
  EXPECT_TRUE(shard_.Queue()->empty());
  EXPECT_FALSE(shard_.IsClosed());
  EXPECT_EQ(shard_.NextTimestampBound().Value(), 9);
}

TEST(OutputShardDeathTest, MissingSpecOrCallbackIsABrokenInvariant) {
  qv_test::UseRobustDeathTestStyle();
  OutputStreamShard shard;
  // The dying statement runs in a child process, so the shard here is untouched and can be bound
  // below.
  EXPECT_DEATH(shard.SetSpec(nullptr), "Check failed: output_stream_spec ");
  OutputStreamSpec spec;
  spec.name = "s";
  // A spec without a callback is accepted at this point; the check fires later, when AddPacket is
  // called.
  shard.SetSpec(&spec);
  EXPECT_DEATH(shard.AddPacket(Packet()), "Check failed: error_callback ");
}

}  // namespace output_stream_shard_test
}  // namespace qvpipe

/*
 * Checks the shard that holds one input stream's packets: reading looks at the oldest packet,
 * popping takes the newest, and a done flag given with a packet closes the shard to further data.
 * The last test checks the add and clear counters through the table that ShardQueueInfo writes to
 * the log.
 */
#include "stream/input_stream_shard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "pipe_thread_fixture.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace input_stream_shard_test {

Packet Frame(int64_t value) { return Adopt(new OperatorIO()).SetTimestamp(Timestamp(value)); }

TEST(InputStreamShardTest, FrontValueNewestPopAndDoneFlag) {
  InputStreamShard shard;
  EXPECT_TRUE(shard.Value().IsEmpty());
  EXPECT_FALSE(shard.IsDone());
  shard.AddPacket(Frame(1), false);
  shard.AddPacket(Frame(2), true);
  EXPECT_EQ(shard.Value().timestamp().Value(), 1);
  EXPECT_TRUE(shard.IsDone());
  // After done only empty packets, not counted.
  shard.AddPacket(Packet(), true);
  // The empty packet added after done was queued, so it comes off first; the last empty result
  // below comes from a shard with nothing left.
  EXPECT_TRUE(shard.PopBackPacket().IsEmpty());
  EXPECT_EQ(shard.PopBackPacket().timestamp().Value(), 2);
  EXPECT_EQ(shard.PopBackPacket().timestamp().Value(), 1);
  EXPECT_TRUE(shard.PopBackPacket().IsEmpty());
}

TEST(InputStreamShardDeathTest, PacketAfterDoneIsABrokenInvariant) {
  qv_test::UseRobustDeathTestStyle();
  InputStreamShard shard;
  shard.AddPacket(Frame(1), true);
  EXPECT_DEATH(shard.AddPacket(Frame(2), true),
               "Check failed: !is_done_ \\|\\| value.IsEmpty\\(\\) ");
}

TEST(InputStreamShardTest, QueueInfoCountsAddsAndClears) {
  const std::string name = "img";
  InputStreamShard shard;
  shard.SetName(&name);
  shard.AddPacket(Frame(1), false);
  shard.AddPacket(Packet(), false);
  shard.AddPacket(Frame(3), false);
  // Of three adds the empty one is not counted, giving 2. The first clear removes packet 1 and
  // counts; the second meets the empty packet and does not, giving 1.
  shard.ClearFrontPacket();
  shard.ClearFrontPacket();
  qv_test::PipeLogCapture log;
  shard.ShardQueueInfo("", 0);
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 1u);
  const auto lines = qvpipe_test::TableLines(texts[0]);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::vector<std::string>{"InputStreamShard img ShardQueueInfo"});
  EXPECT_EQ(lines[1], (std::vector<std::string>{"id", "stream manager name", "add", "clear"}));
  EXPECT_EQ(lines[2], (std::vector<std::string>{"0", "img", "2", "1"}));
}

}  // namespace input_stream_shard_test
}  // namespace qvpipe

// The tile tensors of a mask-alignment node of the module when its records
// come home on another thread while the node fills the next ones.
#include <memory>
#include <thread>
#include <utility>

#include "xray_mask_align_node.h"

namespace subfunc_test {
namespace {

// A record on its way to the consumer, with the sample its picture holds;
// an empty record ends the ride.
using MaskRecordLine = HandOffQueue<std::pair<std::shared_ptr<void>, uint16_t>>;

using XrayMaskAlignThreadsTest = SubfuncTest;

// Every record comes home on the consumer's thread, which holds each one
// until the next arrives, while the node fills the next picture from a
// free record: each still carries its own picture when dropped, and the
// node keeps at most four spare tensors.
TEST_F(XrayMaskAlignThreadsTest, RecordsComingHomeOnAnotherThreadKeepTheirOwnTiles) {
  constexpr int kPictures = 6;  // twice round the pool
  MaskAlignNode node(dir_, 3);
  ASSERT_TRUE(node.made());
  MaskRecordLine line;
  int wrong = 0;
  std::thread consumer([&line, &wrong] {
    const auto holds = [](const std::shared_ptr<void>& record, uint16_t sample) {
      const float want = static_cast<float>(sample) / 65535.0f;
      return MaskNodeTileSample(record, 0) == want && MaskNodeTileSample(record, 1) == want;
    };
    std::pair<std::shared_ptr<void>, uint16_t> held;
    for (;;) {
      std::pair<std::shared_ptr<void>, uint16_t> next = line.Pop();
      if (next.first != nullptr && !holds(next.first, next.second)) ++wrong;
      if (held.first != nullptr && !holds(held.first, held.second)) ++wrong;
      held = std::move(next);  // the one held before comes home here
      if (held.first == nullptr) return;
    }
  });
  for (int i = 0; i < kPictures; ++i) {
    const auto sample = static_cast<uint16_t>(500 + i);
    std::shared_ptr<void> record = node.Picture(sample, 1280);
    EXPECT_NE(record, nullptr) << i;
    if (record == nullptr) break;
    line.Push({std::move(record), sample});
  }
  line.Push({nullptr, 0});
  consumer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(node.func()->spare_tensors(), static_cast<size_t>(subfunc_xray::kXrayTileEntries));
}

}  // namespace
}  // namespace subfunc_test

// CRC-32 on the NEON unit: the check value, chaining, every start
// alignment and length through each stage of the walk, with the steps the
// processor offers and with the table steps, against the plain kernel and a
// bit-by-bit reference.
#include "algutils/Crc32_arm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "algutils/Crc32_c.h"
#include "arm_fixture.h"
#include "qv_test/crc32_reference.h"

namespace crc32_arm_test {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The walks this build can run: with the tables always, with the
// instructions where the processor has them.
struct Walk {
  const char* name;
  uint32_t (*run)(uint32_t state, const uint8_t* data, uint64_t len);
};

std::vector<Walk> Walks() {
  std::vector<Walk> walks = {{"tables", &algutils::crc32_arm_walk<algutils::Crc32TableSteps>}};
  if (algutils::crc32_arm_has_instructions())
    walks.push_back({"instructions", &algutils::crc32_arm_instruction_walk});
  return walks;
}

class Crc32ArmTest : public arm_test::ArmFixture<> {
 protected:
  uint32_t Kernel(uint32_t crc, const void* data, uint64_t len) {
    EXPECT_EQ(algutils::CRC32_arm(Arm(), data, len, &crc), 0);
    return crc;
  }
};

TEST_F(Crc32ArmTest, CheckValueOfTheNineDigits) {
  const char digits[] = "123456789";
  EXPECT_EQ(Kernel(0, digits, 9), 0xCBF43926u);
  for (const Walk& walk : Walks())
    EXPECT_EQ(~walk.run(~0u, reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u)
        << walk.name;
}

TEST_F(Crc32ArmTest, ChainedPiecesEqualOneCallWhereverTheSplitIs) {
  const std::vector<uint8_t> bytes = RandomBytes(300, 12);
  const uint32_t whole = qv_test::Crc32Bitwise(0, bytes.data(), bytes.size());
  EXPECT_EQ(Kernel(0, bytes.data(), bytes.size()), whole);
  for (size_t split = 1; split < bytes.size(); ++split) {
    const uint32_t first = Kernel(0, bytes.data(), split);
    ASSERT_EQ(Kernel(first, bytes.data() + split, bytes.size() - split), whole) << split;
  }
}

// Starts 0..7 bytes past a 64-byte boundary, lengths 1..130, and lengths
// that reach every stage: the byte head, word pairs to the 64-byte
// boundary, several 64-byte stretches, the pairs after them and the tail.
TEST_F(Crc32ArmTest, EveryAlignmentAndLengthEqualsThePlainKernel) {
  const std::vector<uint8_t> bytes = RandomBytes(1024 + 64, 13);
  const uint8_t* line = bytes.data() + (64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64) % 64;
  std::vector<uint64_t> lengths;
  for (uint64_t n = 1; n <= 130; ++n) lengths.push_back(n);
  for (uint64_t n : {199u, 256u + 61u, 3u * 64u + 3u * 8u + 7u, 900u}) lengths.push_back(n);
  for (const Walk& walk : Walks())
    for (int start = 0; start < 8; ++start)
      for (uint64_t n : lengths) {
        const uint8_t* data = line + start;
        const uint32_t want = qv_test::Crc32Bitwise(0x12345678u, data, n);
        ASSERT_EQ(~walk.run(~0x12345678u, data, n), want)
            << "start " << start << " length " << n << " " << walk.name;
        ASSERT_EQ(algutils::crc32_update(0x12345678u, data, n), want);
      }
}

// Where the processor has the instructions (qemu-arm reports them), each
// step equals the table step.
TEST_F(Crc32ArmTest, InstructionStepsEqualTheTableSteps) {
  if (!algutils::crc32_arm_has_instructions()) GTEST_SKIP() << "no CRC32 instructions here";
  std::mt19937 random(14);
  for (int n = 0; n < 2000; ++n) {
    const uint32_t state = random();
    const uint32_t value = random();
    ASSERT_EQ(algutils::crc32_arm_instruction_step_word(state, value),
              algutils::crc32_state_step_word(state, value));
    ASSERT_EQ(algutils::crc32_arm_instruction_step_byte(state, static_cast<uint8_t>(value)),
              algutils::crc32_state_step_byte(state, static_cast<uint8_t>(value)));
  }
}

}  // namespace crc32_arm_test

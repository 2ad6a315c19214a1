/*
 * Checks the plain CRC-32 kernel, called directly and through the public operation, against the
 * nine-digit check value and a bit-by-bit reference. Seeded random bytes feed the chaining,
 * alignment and public-operation tests. The running CRC is the state carried between calls: the
 * kernel takes it as an argument and returns the new one, while the public calls update it through
 * a pointer.
 */
#include "algutils/Crc32_c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "algutils_handle_fixture.h"
#include "qv_test/crc32_reference.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace crc32_c_test {

using algutils::crc32_update;
using algutils::crc32_update_bytewise;

// The standard fixes the mt19937 sequence, so a seed gives the same bytes in each run and a
// failure can be reproduced. Each draw has 32 bits, of which the low 8 are kept.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST(Crc32Kernel, CheckValueOfTheNineDigits) {
  const char digits[] = "123456789";
  EXPECT_EQ(crc32_update(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update_bytewise(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(qv_test::Crc32Bitwise(0, digits, 9), 0xCBF43926u);
}

TEST(Crc32Kernel, ChainedPiecesEqualOneCallWhereverTheSplitIs) {
  const std::vector<uint8_t> bytes = RandomBytes(300, 11);
  const uint32_t whole = qv_test::Crc32Bitwise(0, bytes.data(), bytes.size());
  EXPECT_EQ(crc32_update(0, bytes.data(), bytes.size()), whole);
  // Both ends are included, so split 0 and split 300 also pass an empty piece, which must leave
  // the running CRC as it was.
  for (size_t split = 0; split <= bytes.size(); ++split) {
    const uint32_t first = crc32_update(0, bytes.data(), split);
    EXPECT_EQ(crc32_update(first, bytes.data() + split, bytes.size() - split), whole) << split;
  }
}

TEST(Crc32Kernel, EveryLengthAndAlignmentEqualsTheByteRule) {
  const std::vector<uint8_t> bytes = RandomBytes(300, 12);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{63}, size_t{64},
                          size_t{65}, size_t{66}, size_t{72}, size_t{129}, size_t{291}}) {
      // The furthest read ends at 7 + 291 = 298, inside the 300 bytes; a larger offset or length
      // needs a larger buffer.
      const uint8_t* start = bytes.data() + offset;
      // The start value varies with the length, so a kernel that ignored its incoming CRC would
      // fail; only length 0 starts from 0.
      const uint32_t seed = static_cast<uint32_t>(length * 0x9E3779B9u);
      EXPECT_EQ(crc32_update(seed, start, length), qv_test::Crc32Bitwise(seed, start, length))
          << "offset " << offset << " length " << length;
      EXPECT_EQ(crc32_update_bytewise(seed, start, length),
                qv_test::Crc32Bitwise(seed, start, length));
    }
  }
}

class Crc32OperationTest : public algutils_test::AlgUtilsHandleTest {};

// The SoC and NEON units have no CRC kernel of their own and bind the plain one.
TEST_F(Crc32OperationTest, ServesThePublicOperationOnTheChipPlatform) {
  const qvop_nnx_platform_config_t config = algutils_test::MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  const std::vector<uint8_t> bytes = RandomBytes(1000, 13);
  // Both entry points share this value: the first 400 bytes leave their CRC here and the other 600
  // continue from it, so it must start at 0 to match the one-call reference.
  uint32_t crc = 0;
  ASSERT_EQ(QVIVS_ALG_Utils_CRC32_u64(platform, bytes.data(), 400, &crc), 0);
  ASSERT_EQ(QVIVS_ALG_Utils_CRC32(platform, bytes.data() + 400, 600, &crc), 0);
  EXPECT_EQ(crc, qv_test::Crc32Bitwise(0, bytes.data(), bytes.size()));
  uint32_t digits_crc = 0;
  ASSERT_EQ(QVIVS_ALG_Utils_CRC32_u64(platform, "123456789", 9, &digits_crc), 0);
  EXPECT_EQ(digits_crc, 0xCBF43926u);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  // A length of 0 (refused by the public checks) leaves the value alone.
  uint32_t unchanged = 0x12345678u;
  EXPECT_EQ(algutils::CRC32_c(*static_cast<IAlgUtils*>(platform), bytes.data(), 0, &unchanged), 0);
  EXPECT_EQ(unchanged, 0x12345678u);
}

}  // namespace crc32_c_test

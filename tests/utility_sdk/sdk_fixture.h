// A started SDK for the duration of a test; the stop must succeed (no leaks).
#pragma once

#include <gtest/gtest.h>

#include "qvivs_sdk.h"

namespace qvivs_sdk_test {

class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVIVS_SDK_Init(), 0); }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }
};

// The same, for a table of cases.
template <typename Case>
class SdkParamTest : public SdkTest, public ::testing::WithParamInterface<Case> {};

}  // namespace qvivs_sdk_test

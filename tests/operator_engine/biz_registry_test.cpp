/*
 * Holds the table of step names and the operator registry to each other: the names are checked for
 * order and exact lookup, registered steps must appear in the table, and listed steps must be
 * registered and constructible. Instances are made through the shared base BizBASE, so a new step
 * has to be entered on both sides.
 */
#include "business_steps/biz_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "business_steps/biz_box_filter.h"
#include "business_steps/biz_box_merge.h"
#include "business_steps/biz_osd_box.h"

namespace biz_registry_test {

TEST(BizRegistryTest, NameListHoldsDistinctStepNamesInByteOrder) {
  std::set<std::string> names;
  for (const char* name : kBizStepClassNames) {
    // ASSERT, since strncmp and the set insert below cannot take a null pointer.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::strncmp(name, "Biz", 3), 0) << name;
    names.insert(name);
  }
  // Duplicates would collapse in the set and leave it smaller than the count.
  EXPECT_EQ(names.size(), kBizStepClassCount);
  for (size_t i = 1; i < kBizStepClassCount; ++i) {
    EXPECT_LT(std::strcmp(kBizStepClassNames[i - 1], kBizStepClassNames[i]), 0) << i;
  }
  EXPECT_TRUE(IsBizStepClassName("BizOSDBOX"));
  EXPECT_FALSE(IsBizStepClassName("BizOSDBOX "));
  EXPECT_FALSE(IsBizStepClassName("OSDBOX"));
  EXPECT_FALSE(IsBizStepClassName(nullptr));
}

TEST(BizRegistryTest, EveryRegisteredStepNameIsAKnownStep) {
  int steps = 0;
  for (const auto& entry : OperatorClassMap()) {
    const std::string& name = entry.first;
    if (name.compare(0, 3, "Biz") != 0) continue;
    // The suites' own doubles carry TEST in their names.
    if (name.find("TEST") != std::string::npos) continue;
    EXPECT_TRUE(IsBizStepClassName(name.c_str())) << name;
    ++steps;
  }
  // Guards against a pass in which the loop checked nothing.
  EXPECT_GE(steps, 1);
}

// The other way: every listed step is registered and makes its step.
TEST(BizRegistryTest, EveryListedStepNameIsRegistered) {
  // Adding or removing a step means changing this number too.
  ASSERT_EQ(kBizStepClassCount, 74u);
  for (const char* name : kBizStepClassNames) {
    EXPECT_EQ(OperatorClassMap().count(name), 1u) << name;
    EXPECT_NE(CreateOperatorInstance<BizBASE>(name, nullptr), nullptr) << name;
  }
}

TEST(BizRegistryTest, StepTypeMakesItsClassThroughTheFamilyBase) {
  auto filter = CreateOperatorInstance<BizBASE>("BizBOXFILTER", nullptr);
  // The cast yields null for a wrong class and for a null instance alike, so one check covers
  // both.
  EXPECT_NE(dynamic_cast<BizBOXFILTER*>(filter.get()), nullptr);
  auto merge = CreateOperatorInstance<BizBASE>("BizBOXMERGE", nullptr);
  EXPECT_NE(dynamic_cast<BizBOXMERGE*>(merge.get()), nullptr);
  auto osd = CreateOperatorInstance<BizBASE>("BizOSDBOX", nullptr);
  EXPECT_NE(dynamic_cast<BizOSDBOX*>(osd.get()), nullptr);
}

}  // namespace biz_registry_test

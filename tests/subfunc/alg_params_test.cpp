// The one reader of numeric configuration members: what it takes, what it
// refuses, and the line that names the member it refused.
#include "alg_params.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

// "alg_params" holding the member "m" with the JSON value `value` (absent
// when null).
const rapidjson::Value& ParamsWith(rapidjson::Document* document, const char* value) {
  // `value` is pasted in as raw JSON, so a string member has to bring its own quotes: R"("3")"
  // gives {"m": "3"}, while 3 gives {"m": 3}.
  const std::string text =
      value == nullptr ? std::string("{}") : std::string(R"({"m": )") + value + "}";
  // Parse copies what it needs, so `text` may die on return. The returned reference is the
  // caller's own document, which has to outlive it.
  document->Parse(text.c_str());
  return *document;
}

class AlgParamsTest : public SubfuncTest {};

TEST_F(AlgParamsTest, IntegersInRangeAndStepAreTakenAnythingElseIsRefusedWithItsLine) {
  struct Case {
    const char* value;
    int32_t lo, hi, step;
    bool taken;
    int32_t result;  // the value afterwards (7 before)
  };
  // Steps count from `lo`, not from zero: with 1 to 15 in steps of 2, 3 is taken (3 - 1 = 2) and 4
  // is refused (4 - 1 = 3). "3.0" is refused because JSON parses it as a double, and "2147483648"
  // is one past INT32_MAX.
  const Case cases[] = {
      {nullptr, 1, 15, 2, true, 7},
      {"3", 1, 15, 2, true, 3},
      {"15", 1, 15, 2, true, 15},
      {"1", 1, 15, 2, true, 1},
      {"4", 1, 15, 2, false, 7},
      {"17", 1, 15, 2, false, 7},
      {"-1", 1, 15, 2, false, 7},
      {R"("3")", 1, 15, 2, false, 7},
      {"3.0", 1, 15, 2, false, 7},
      {"true", 1, 15, 2, false, 7},
      {"null", 1, 15, 2, false, 7},
      {"[3]", 1, 15, 2, false, 7},
      {"262144", 4, 262144, 4, true, 262144},
      {"510", 4, 262144, 4, false, 7},
      {"0", 4, 262144, 4, false, 7},
      {"0", 0, 4096, 1, true, 0},
      {"4097", 0, 4096, 1, false, 7},
      {"-2147483648", INT32_MIN, INT32_MAX, 1, true, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, 1, false, 7},
      {"1e300", INT32_MIN, INT32_MAX, 1, false, 7},
      {R"("1")", INT32_MIN, INT32_MAX, 1, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "absent" : c.value);
    rapidjson::Document document;
    const rapidjson::Value& params = ParamsWith(&document, c.value);
    // No row expects 7 to be read from the JSON, so a 7 afterwards proves that the value was left
    // alone.
    int32_t value = 7;
    // Cleared for each row, so that Lines() below holds only what this one call wrote.
    log_.Clear();
    EXPECT_EQ(TakeAlgParamInt(params, "m", c.lo, c.hi, &value, c.step), c.taken);
    EXPECT_EQ(value, c.result);
    std::vector<LogLine> lines;
    if (!c.taken) {
      std::string rule = "an integer";
      // The full int32 range is not spelled out. The row "4" expects "an integer from 1 to 15 in
      // steps of 2", the row "1e300" just "an integer".
      if (c.lo != INT32_MIN || c.hi != INT32_MAX) {
        rule += " from " + std::to_string(c.lo) + " to " + std::to_string(c.hi);
      }
      if (c.step != 1) rule += " in steps of " + std::to_string(c.step);
      lines.push_back({"Error", "[ReadConfig] m must be " + rule + ", keeping 7\n"});
    }
    EXPECT_EQ(Lines(), lines);
    // The silent read says the same, for members refused together.
    value = 7;
    // TakeAlgParamInt returns true for an absent member as well as a taken one; this result tells
    // the two apart.
    const AlgParamRead read = ReadAlgParamInt(params, "m", c.lo, c.hi, &value, c.step);
    EXPECT_EQ(read, c.value == nullptr ? AlgParamRead::kAbsent
                    : c.taken          ? AlgParamRead::kTaken
                                       : AlgParamRead::kRefused);
    EXPECT_EQ(value, c.result);
  }
}

TEST_F(AlgParamsTest, NumbersWithinTheirBoundsAreTakenAnythingElseIsRefusedWithItsLine) {
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    const char* value;
    float lo, hi;
    bool taken;
    float result;  // the value afterwards (0.5 before)
  };
  // Both bounds are exclusive, so "0" and "1" are refused between 0 and 1. "1e39" is a valid
  // double but beyond the largest float, about 3.4e38, and is refused even without bounds.
  const Case cases[] = {
      {nullptr, 0.0f, 1.0f, true, 0.5f},
      {"0.25", 0.0f, 1.0f, true, 0.25f},
      {"1", 0.0f, 1.0f, false, 0.5f},
      {"0", 0.0f, 1.0f, false, 0.5f},
      {R"("0.25")", 0.0f, 1.0f, false, 0.5f},
      {"-3", -infinity, infinity, true, -3.0f},
      {"1e38", -infinity, infinity, true, 1e38f},
      {"1e39", -infinity, infinity, false, 0.5f},
      {R"("1")", -infinity, infinity, false, 0.5f},
      {"[1]", -infinity, infinity, false, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "absent" : c.value);
    rapidjson::Document document;
    const rapidjson::Value& params = ParamsWith(&document, c.value);
    float value = 0.5f;
    log_.Clear();
    // An infinite `lo` marks a row for the reader without bounds, which is then given neither `lo`
    // nor `hi`.
    const bool taken = std::isinf(c.lo) ? TakeAlgParamFloat(params, "m", &value)
                                        : TakeAlgParamFloatBetween(params, "m", c.lo, c.hi, &value);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(value, c.result);
    std::vector<LogLine> lines;
    if (!c.taken) {
      // The bounds are written out in the text, so a refused row with finite bounds other than 0
      // and 1 would need its own wording.
      lines.push_back({"Error", std::isinf(c.lo)
                                    ? "[ReadConfig] m must be a number, keeping 0.5\n"
                                    : "[ReadConfig] m must be a number above 0 and below 1, "
                                      "keeping 0.5\n"});
    }
    EXPECT_EQ(Lines(), lines);
  }
}

}  // namespace
}  // namespace subfunc_test

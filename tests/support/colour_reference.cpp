#include "qv_test/colour_reference.h"

#include <cmath>
#include <cstdint>

namespace qv_test {
namespace {

// The coefficients by value: the runs read them once, not per input.
struct Row {
  float c0, c1, c2, c3;
};

// The rule's first two steps, which depend on in0 and in1 only.
float FirstTwo(Row c, float in0, float in1) { return std::fmaf(c.c0, in0, in1 * c.c1); }

// The last three: in2's step, the offset, the clamp and truncation.
uint8_t LastThree(Row c, float first_two, float in2) {
  const float t = std::fmaf(c.c2, in2, first_two) + c.c3;
  if (t <= 0.0f) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(t);
}

}  // namespace

uint8_t FiveSteps(const float c[4], float in0, float in1, float in2) {
  const Row row{c[0], c[1], c[2], c[3]};
  return LastThree(row, FirstTwo(row, in0, in1), in2);
}

void FiveStepsRun(const float c[4], const float first[3], const float step[3], int n, uint8_t* out,
                  int out_step) {
  const Row row{c[0], c[1], c[2], c[3]};
  const float first0 = first[0], first1 = first[1], first2 = first[2];
  const float step0 = step[0], step1 = step[1], step2 = step[2];
  // Inputs are small whole numbers: first + i * step is exact.
  if (step0 == 0.0f && step1 == 0.0f) {
    // Along in2 alone the first two steps are the same for the whole run.
    const float first_two = FirstTwo(row, first0, first1);
    for (int i = 0; i < n; ++i)
      out[i * out_step] = LastThree(row, first_two, first2 + float(i) * step2);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const float f = float(i);
    out[i * out_step] =
        LastThree(row, FirstTwo(row, first0 + f * step0, first1 + f * step1), first2 + f * step2);
  }
}

}  // namespace qv_test

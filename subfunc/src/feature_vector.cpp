/*
 * Scales a float vector to unit Euclidean length; a vector whose norm is exactly zero becomes all
 * zeros instead of being divided.
 */
#include "feature_vector.h"

#include <cmath>

float FeatureNorm(const float* values, size_t count) {
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum = std::fmaf(values[i], values[i], sum);
  return std::sqrt(sum);
}

void NormaliseFeature(const float* src, float* dst, size_t count) {
  const float norm = FeatureNorm(src, count);
  if (norm == 0.0f) {
    for (size_t i = 0; i < count; ++i) dst[i] = 0.0f;
    return;
  }
  // For example, {3, 4} has norm 5 and becomes {0.6, 0.8}.
  for (size_t i = 0; i < count; ++i) dst[i] = src[i] / norm;
}

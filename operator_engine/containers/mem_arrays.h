// Allocation helpers of the result containers: zeroed arrays made once per
// record, and arrays of attribute records behind a pointer array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

// `count` value-initialised (zero) elements; delete[] frees them.
template <typename T>
T* NewZeroed(size_t count) {
  return new T[count]();
}

// a x b x c for capacities (negatives count as 0); a product that does not
// fit throws like an impossible allocation.
inline size_t ElementCount(int32_t a, int32_t b, int32_t c) {
  const size_t factors[3] = {a > 0 ? static_cast<size_t>(a) : 0, b > 0 ? static_cast<size_t>(b) : 0,
                             c > 0 ? static_cast<size_t>(c) : 0};
  size_t product = 1;
  for (size_t factor : factors) {
    if (factor != 0 && product > std::numeric_limits<size_t>::max() / sizeof(float) / factor) {
      throw std::bad_array_new_length();
    }
    product *= factor;
  }
  return product;
}

// A pointer array of `count` zeroed attribute records of type T.
template <typename T>
void** NewAttributeArray(size_t count) {
  void** array = NewZeroed<void*>(count);
  try {
    for (size_t i = 0; i < count; ++i) array[i] = new T();
  } catch (...) {
    for (size_t i = 0; i < count; ++i) delete static_cast<T*>(array[i]);
    delete[] array;
    throw;
  }
  return array;
}

template <typename T>
void FreeAttributeArray(void** array, size_t count) {
  if (array == nullptr) return;
  for (size_t i = 0; i < count; ++i) delete static_cast<T*>(array[i]);
  delete[] array;
}

// String attributes own their text and score buffers.
inline void FreeStringAttributes(void** array, size_t count) {
  if (array == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    auto* attribute = static_cast<qvpipe_attr_string_t*>(array[i]);
    if (attribute == nullptr) continue;
    delete[] attribute->text;
    delete[] attribute->confs;
    delete attribute;
  }
  delete[] array;
}

// Multi-integer attributes own their value and score arrays.
inline void FreeMultiAttributes(void** array, size_t count) {
  if (array == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    auto* attribute = static_cast<qvpipe_attr_multi_sint32_t*>(array[i]);
    if (attribute == nullptr) continue;
    delete[] attribute->values;
    delete[] attribute->confs;
    delete attribute;
  }
  delete[] array;
}

// The bits of a score, as the records keep per-character scores.
inline uint32_t ScoreBits(float score) {
  uint32_t bits = 0;
  static_assert(sizeof(bits) == sizeof(score), "score word");
  __builtin_memcpy(&bits, &score, sizeof(bits));
  return bits;
}

// The size word of a text record: its size on the target.
constexpr uint32_t kTextRecordSize = 256;

// A pointer array holding one custom attribute of `label` whose payload is a
// text record with a zeroed buffer of `text_words` 32-bit words; the record
// is stamped (256, 91) when `stamped`.
void** NewTextAttributes(int32_t label, bool stamped, size_t text_words, int32_t direction);
// Frees an array of NewTextAttributes with its record and buffer.
void FreeTextAttributes(void** array);

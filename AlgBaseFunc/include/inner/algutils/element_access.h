// One element read or written at any byte address: matrix steps need not
// keep elements aligned, so kernels that walk steps go through these.
#pragma once

#include <stdint.h>
#include <string.h>

namespace algutils {

template <typename T>
inline T LoadElement(const uint8_t* at) {
  T value;
  memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
inline void StoreElement(uint8_t* at, T value) {
  memcpy(at, &value, sizeof(T));
}

}  // namespace algutils

// Reading a JSON number of any kind (real, 32- or 64-bit, signed or not) as
// a 32-bit float, as the steps' numeric tables take them.
#pragma once

#include "rapidjson/document.h"

// *out := the number `value` holds, converted to float; false (and *out
// untouched) when `value` is no number.
inline bool StepNumberAsFloat(const rapidjson::Value& value, float* out) {
  if (value.IsDouble()) {
    *out = static_cast<float>(value.GetDouble());
  } else if (value.IsInt()) {
    *out = static_cast<float>(value.GetInt());
  } else if (value.IsUint()) {
    *out = static_cast<float>(value.GetUint());
  } else if (value.IsInt64()) {
    *out = static_cast<float>(value.GetInt64());
  } else if (value.IsUint64()) {
    *out = static_cast<float>(value.GetUint64());
  } else {
    return false;
  }
  return true;
}

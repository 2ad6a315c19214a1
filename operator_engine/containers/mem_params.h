// Reading a container's integer parameters from its "mem_que" object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rapidjson/document.h"

// The member `key` as a 32-bit integer (the JSON reader's rule: 8.0 is
// none); 0 when it is missing (no message) or refused (Error: a number out
// of range or another type); the caller's default is overwritten either way.
// A negative value is kept and logged (Warning): as a count it holds none.
int32_t ReadMemParamPlain(const rapidjson::Value& params, const char* key);

// Stores the member `key` in `*value` and logs "param %s : %d\n"; a missing
// key (warning) or a value that is no 32-bit integer (error) leaves the
// default.
void ReadMemParamReported(const rapidjson::Value& params, const char* key, int32_t* value);

// A capacity as an element count: negative capacities hold nothing.
inline size_t CapacityCount(int32_t capacity) {
  return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

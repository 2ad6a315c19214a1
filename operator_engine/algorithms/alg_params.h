// Reading an algorithm's or a business step's parameters from its JSON
// object, key by key. A key that is missing or of the wrong type leaves the
// caller's default and never fails the reading: the logged form reports
// every key (absent at Warning, wrong type at Error, the stored value at
// Info), the quiet form reports wrong types only.
#pragma once

#include <cstdint>
#include <string>

#include "rapidjson/document.h"

enum class ParamLog { kLogged, kQuiet };

// Each stores the value of member `key` of `params` (the first member of
// that name) and returns true when it passes the type test; otherwise the
// value is left unchanged and false is returned.
// A float must be written as a real number (2.0, not 2) within the range
// of a 32-bit float.
bool ReadParamFloat(const rapidjson::Value& params, const char* key, float* value,
                    ParamLog log = ParamLog::kLogged);
// An int must be a JSON integer that fits 32 bits (3.0 is no int).
bool ReadParamInt(const rapidjson::Value& params, const char* key, int32_t* value,
                  ParamLog log = ParamLog::kLogged);
bool ReadParamString(const rapidjson::Value& params, const char* key, std::string* value,
                     ParamLog log = ParamLog::kLogged);

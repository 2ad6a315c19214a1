// The integers of the configuration files the library reads (application
// configuration, algorithm configuration, creation documents): one rule,
// the JSON reader's. Only an integer number within the target type is
// taken; 8.0, 2.5, a number past the type, true or "8" are refused, never
// cut, wrapped or held to a bound.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "qv_json_reader.h"

namespace vds_config {

// The value as Int. Refusals raise the JSON library's exceptions, which the
// configuration readers catch and log: out_of_range 406 "number out of
// range: " and the value for a number that is no integer of Int, type_error
// 302 "type must be number, but is " and the type for anything else.
template <typename Int>
Int ConfigInteger(const nlohmann::json& value) {
  Int integer{};
  if (qv_json::ReadInteger(value, &integer)) return integer;
  if (value.is_number()) {
    throw nlohmann::json::out_of_range::create(406, "number out of range: " + value.dump(), &value);
  }
  throw nlohmann::json::type_error::create(
      302, std::string("type must be number, but is ") + value.type_name(), &value);
}

}  // namespace vds_config

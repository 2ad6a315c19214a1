// Texts that every reader of outside JSON must refuse without crashing:
// each reader's test walks this list and states the refusal it gives.
#pragma once

#include <string>
#include <vector>

namespace qv_test {

struct HostileJson {
  const char* name;
  std::string text;
  bool parses = false;  // one JSON value within the depth limit
};

inline std::vector<HostileJson> HostileJsonTexts() {
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
  return {
      // A recursive parser runs out of stack long before the end.
      {"deep_arrays", std::string(200000, '[')},
      {"deep_objects", deep_objects},
      {"truncated", R"({"a":[1,2)"},
      {"empty", ""},
      {"array_root", "[1]", true},
      {"number_root", "7", true},
      // A root of the wrong type for every reader.
      {"string_root", R"("text")", true},
      {"bool_root", "true", true},
      {"null_root", "null", true},
      // Numbers past the integer types, and one past double.
      {"past_32_bits", "4294967304", true},
      {"past_64_bits", "18446744073709551616", true},
      {"below_64_bits", "-9223372036854775809", true},
      {"past_double", "1e400"},
  };
}

}  // namespace qv_test

// Texts that every reader of outside JSON must refuse without crashing:
// each reader's test walks this list and states the refusal it gives.
#pragma once

#include <string>
#include <vector>

namespace qv_test {

struct HostileJson {
  const char* name;
  std::string text;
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
      {"array_root", "[1]"},
      {"number_root", "7"},
  };
}

}  // namespace qv_test

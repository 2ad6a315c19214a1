/*
 * Joins the library's own version text with those of its dependencies and checks each dependency
 * against a required version. QVIVS_SDK_GetVersion runs QVIVS_SDK_Version_Build once over the
 * static table and hands out the stored result. The build step parses both texts of an entry,
 * compares them, appends the dependency's text whatever the outcome, and finally drops repeated
 * lines.
 */
#include "qvivs_sdk_version.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sgmnn_version.h"

namespace {

struct VersionParts {
  std::string name;
  long numbers[4] = {0, 0, 0, 0};  // major, minor, patch, build
};

// "[name] Vmajor.minor.patch.build": false when a delimiter is missing.
bool parse_version(const std::string& text, VersionParts* out) {
  const size_t open = text.find('[');
  if (open == std::string::npos) return false;
  const size_t close = text.find(']', open + 1);
  if (close == std::string::npos) return false;
  const size_t v = text.find(" V", close + 1);
  if (v == std::string::npos) return false;
  out->name = text.substr(open + 1, close - open - 1);
  size_t pos = v + 2;
  for (int i = 0; i < 4; ++i) {
    // Only the first three numbers need a dot after them; the fourth runs to the first non-digit.
    // "[qvivs_utils] V2.0.0.644967" gives the name qvivs_utils and 2, 0, 0, 644967. A part without
    // digits reads as 0.
    size_t dot = std::string::npos;
    if (i < 3) {
      dot = text.find('.', pos);
      if (dot == std::string::npos) return false;
    }
    out->numbers[i] = std::strtol(text.c_str() + pos, nullptr, 10);
    pos = dot + 1;
  }
  return true;
}

// Name and major must be equal, while minor and build must be at least the required ones. Patch
// counts only when the minors are equal. Against 1.0.0.312215, version 1.1.0.312215 passes, but
// 1.1.0.312214 fails on its build despite the higher minor.
bool version_satisfies(const VersionParts& actual, const VersionParts& required) {
  if (actual.name != required.name) return false;
  if (actual.numbers[0] != required.numbers[0]) return false;
  if (actual.numbers[1] < required.numbers[1]) return false;
  if (actual.numbers[3] < required.numbers[3]) return false;
  if (actual.numbers[1] == required.numbers[1] && actual.numbers[2] < required.numbers[2])
    return false;
  return true;
}

// Walks the lines from the last to the second; a line found anywhere in the text
// before it goes, with the line break in front of it (empty lines always go).
void remove_repeated_lines(std::string* text) {
  // end is one past the line being looked at. In "A\nB\nA" the last A also occurs earlier, so the
  // text becomes "A\nB"; B stays.
  size_t end = text->size();
  while (true) {
    // With end at 0 the subtraction would wrap around and search the whole text again.
    const size_t brk = end == 0 ? std::string::npos : text->rfind('\n', end - 1);
    if (brk == std::string::npos) break;  // reached the first line
    const size_t start = brk + 1;
    const std::string line = text->substr(start, end - start);
    if (text->substr(0, start).find(line) != std::string::npos) text->erase(brk, end - brk);
    end = brk;
  }
}

constexpr const char kSdkVersion[] = "[qvivs_utils] V2.0.0.644967";

// Each entry pairs the least acceptable version with the getter for the actual one. The entry with
// two nulls ends the loop in QVIVS_SDK_Version_Build.
const qvivs_version_dep_s kSdkDeps[] = {
    {"[zevorAdedAZ] V1.0.0.312215", &SGMNN_getVersion},
    {nullptr, nullptr},
};

}  // namespace

// A failed check does not end the loop, so the text still lists all dependencies. An entry without
// a getter yields an empty version text and fails parsing.
int QVIVS_SDK_Version_Build(const char* own_text, const qvivs_version_dep_s* deps,
                            std::string* text) {
  std::string result = own_text ? own_text : "";
  int status = 0;
  for (const qvivs_version_dep_s* dep = deps; dep && (dep->required || dep->getter); ++dep) {
    const char* dep_text = nullptr;
    const int code = dep->getter ? dep->getter(&dep_text) : -1;
    const std::string whole = dep_text ? dep_text : "";
    // Only the first line is checked, as a dependency's text may go on with further lines; all of
    // them are still appended below.
    const std::string actual_text = whole.substr(0, whole.find('\n'));
    const char* required_text = dep->required ? dep->required : "";
    VersionParts required;
    VersionParts actual;
    if (!parse_version(required_text, &required)) {
      std::fprintf(stderr, "Invalid required string: %s\n", required_text);
      status = -1;
    } else if (!parse_version(actual_text, &actual)) {
      std::fprintf(stderr, "Invalid version string: %s\n", actual_text.c_str());
      status = -1;
    } else if (!version_satisfies(actual, required)) {
      std::fprintf(stderr, "Check version failed.\nRequired: %s\nActual:   %s\n", required_text,
                   actual_text.c_str());
      status = -1;
    } else {
      // Or-ing keeps an earlier failure: -1 has all bits set, so a later 0 can't clear it.
      status |= code;
    }
    result += "\n";
    result += whole;
  }
  remove_repeated_lines(&result);
  if (text) *text = result;
  return status;
}

extern "C" int QVIVS_SDK_GetVersion(const char** version) {
  struct Built {
    std::string text;
    int status = 0;
  };
  // Initialised once, even with concurrent first callers. The returned pointer refers to this
  // object's text, so callers must not free it.
  static const Built built = [] {
    Built b;
    b.status = QVIVS_SDK_Version_Build(kSdkVersion, kSdkDeps, &b.text);
    return b;
  }();
  if (version) *version = built.text.c_str();
  return built.status;
}

// Version texts of the libraries and the check of the versions they require of
// the libraries beneath them.
#pragma once

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// A version getter: sets *version to a text "[name] Vmajor.minor.patch.build"
// (possibly followed by further lines) and returns a result code.
typedef int (*qvivs_version_getter_t)(const char** version);

// One required dependency; a table ends with an entry whose two fields are null.
typedef struct qvivs_version_dep_s {
  const char* required;  // e.g. "[zevorAdedAZ] V1.0.0.312215"
  qvivs_version_getter_t getter;
} qvivs_version_dep_s;

// Sets *version to the utility SDK's text with its dependencies' texts, one per line,
// and returns 0 (or the dependencies' OR-ed results) when every check passed, -1
// otherwise. Built and checked once; later calls return the same text pointer and
// status. Check messages go to standard error. Any thread.
int QVIVS_SDK_GetVersion(const char** version);

#ifdef __cplusplus
}

// The algorithm shared by every library's version getter: own text, then for each
// dependency a line break and its whole text, each dependency's first line checked
// against its requirement (failures written to standard error); repeated and empty
// lines removed. Returns the status as QVIVS_SDK_GetVersion does. Pure apart from
// calling the getters and writing to standard error; any thread.
int QVIVS_SDK_Version_Build(const char* own_text, const qvivs_version_dep_s* deps,
                            std::string* text);
#endif

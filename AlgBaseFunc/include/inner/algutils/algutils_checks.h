// The common checks of the public algorithm-utility operations. Each
// operation checks its arguments in a fixed order and stops at the first
// failure, which is reported as one module-log line (module "AlgBaseFunc",
// level "Error", written only at level 2 or more) with the source name and
// function name of the operation:
//   check parameter "<condition as written>" failed!
// and ends the call with -2 before any data is touched. A handle is only
// checked for NULL; it carries no magic word.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "alg_module_log.h"
#include "algutils/IAlgUtils.h"
#include "qvop_matrix.h"

// Source names shown in the log lines: most operations, and the light
// source (CnnPreProcess, YoloPostProcess, DataTypeConvert, CRC32).
#define ALGUTILS_SOURCE_MAIN "qvivs_alg_utils"
#define ALGUTILS_SOURCE_LITE "qvivs_alg_utils_lite"

namespace algutils {

// Where a check's log line comes from.
struct CheckSite {
  const char* source;
  const char* function;
};
constexpr CheckSite MainSite(const char* function) { return {ALGUTILS_SOURCE_MAIN, function}; }
constexpr CheckSite LiteSite(const char* function) { return {ALGUTILS_SOURCE_LITE, function}; }

// Logs "check parameter \"<text>\" failed!\n" (at module level 2 or more)
// with the caller's line, and returns -2.
int32_t CheckFailed(const char* source, const char* function, const char* text,
                    int line = __builtin_LINE());
inline int32_t CheckFailed(const CheckSite& site, const char* text, int line = __builtin_LINE()) {
  return CheckFailed(site.source, site.function, text, line);
}

// The platform behind a handle that passed its NULL check.
inline IAlgUtils& HandleOf(void* handle) { return *static_cast<IAlgUtils*>(handle); }
inline IAlgUtils& PlatformOf(void* handle) { return HandleOf(handle); }

// True when any matrix of the list has a dimension whose active start is
// not 0 or whose active length differs from its size (an unreadable range
// counts as a sub-range). Called after the items passed their validity.
inline bool Matrix_Has_Active(void* const* list, uint32_t num) {
  for (uint32_t i = 0; i < num; ++i) {
    const int ndims = QVOP_Matrix_Ndims(list[i]);
    for (int d = 0; d < ndims; ++d) {
      int start = 0;
      int length = 0;
      if (QVOP_Matrix_GetActiveRange(list[i], d, &start, &length) != 0) return true;
      if (start != 0 || length != QVOP_Matrix_Size(list[i], d)) return true;
    }
  }
  return false;
}

// "QVOP_Matrix_Step(m) % QVOP_Matrix_ElementSize(m) == 0": the row step is a
// whole number of elements. An element size of 0 or less fails instead of
// dividing by it.
inline bool StepIsWhole(void* matrix) {
  const int element_size = QVOP_Matrix_ElementSize(matrix);
  if (element_size <= 0) return false;
  return QVOP_Matrix_Step(matrix) % element_size == 0;
}

// ---- Memory shared between the objects of a request ------------------------
// The kernels read their inputs while they write their outputs, so an output
// that shares memory with an input (or with another output) is read after it
// was written. Matrices are compared by the bytes their elements span
// (host addresses, and hardware addresses where both sides have them);
// images plane by plane. An object without storage yet shares memory only
// with itself. Nothing is allocated, read or declared.

enum class ObjectKind { kMatrix, kImage };

// One list of a request: `num` matrix or image handles.
struct ObjectList {
  void* const* items;
  uint32_t num;
  ObjectKind kind;
};
inline ObjectList Matrices(void* const* items, uint32_t num) {
  return {items, num, ObjectKind::kMatrix};
}
inline ObjectList Images(void* const* items, uint32_t num) {
  return {items, num, ObjectKind::kImage};
}

// What an output may share with the input of its own index.
enum class InPlace {
  kNothing,       // no byte
  kSameElements,  // exactly the input's elements: the same matrix, or one over
                  // the same first element with the same sizes, steps and
                  // element size (element-wise kernels read each element
                  // before they write it)
  kAnything,      // any bytes: the kernels read a copy of a source they write
};

// Whether the two matrices hold exactly the same elements (see kSameElements).
bool SameElements(void* a, void* b);

// True when an item of `outputs` shares memory with the item of `inputs` of
// its own index (both lists of outputs.num items) beyond what `in_place`
// lets it share. Items of different indexes may share memory: every unit
// serves the items of such a list in index order.
bool ItemsOverlap(const ObjectList& inputs, const ObjectList& outputs, InPlace in_place);

// True when an item of `outputs` shares memory with any item of `inputs`,
// except what `in_place` lets an output share with the input of its index:
// for inputs that every item reads, and for the lists of operations whose
// kernels may serve the items out of order.
bool ListsOverlap(const ObjectList& inputs, const ObjectList& outputs, InPlace in_place);

// True when two items of `outputs` share memory: for the outputs of one
// request, and for the lists of operations whose kernels may serve the
// items out of order.
bool ListOverlapsItself(const ObjectList& outputs);

// The checks of a matrix list whose kernels may serve the items out of
// order: no destination shares memory with another item's source or
// destination, nor with its own source beyond `in_place`. -2 with the
// failed check's line, else 0.
int32_t CheckOutOfOrderLists(const CheckSite& site, void* const* src, uint32_t num,
                             void* const* dst, InPlace in_place);

}  // namespace algutils

// Inside a check routine returning int32_t: on failure log `text` (the
// condition as the interface documents it) and return -2.
#define ALGUTILS_CHECK_TEXT(site, condition, text)                              \
  do {                                                                          \
    if (!(condition)) return ::algutils::CheckFailed((site), (text), __LINE__); \
  } while (0)
#define ALGUTILS_CHECK(site, condition) ALGUTILS_CHECK_TEXT(site, condition, #condition)

// Every word of a reserved array must be 0, in field order; the text names
// the array, not the index ("ctrl->reserved[i] == 0").
#define ALGUTILS_CHECK_RESERVED(site, array, text)                                         \
  do {                                                                                     \
    for (size_t reserved_index_ = 0; reserved_index_ < sizeof(array) / sizeof((array)[0]); \
         ++reserved_index_)                                                                \
      ALGUTILS_CHECK_TEXT(site, (array)[reserved_index_] == 0, text);                      \
  } while (0)

// A free-form error line of an operation (level "Error", module level 2 or
// more), under the operation's source and function name.
#define ALGUTILS_LOG_ERROR(site, ...)                                                 \
  do {                                                                                \
    if (AlgBaseFunc_LogEnabled(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR))                   \
      AlgBaseFunc_LogPrint(ALG_LOG_BASE_MODULE, AlgBaseFunc_LevelName(ALG_LOG_ERROR), \
                           (site).source, __LINE__, (site).function, __VA_ARGS__);    \
  } while (0)

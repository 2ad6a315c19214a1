// The framework's name tables of output streams and operator categories, and
// the printer type and registration a business operator uses to have its
// output records printed as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace qvai {

// Output stream name -> the record type it carries. Only the key set is
// consulted: it is the set of names a printer may be registered for.
extern const std::unordered_map<std::string, std::string> OutputTypeNameMap;

// Operator category id (the id of a category's interface header) -> name,
// 0 to 51. The dependency check adds 52 "operator_io" once, before it reads
// the table; nothing else writes it.
extern std::unordered_map<int32_t, std::string> OpCategoryNameMap;

// The header id of the operator input/output header and its name.
constexpr int32_t kOperatorIoCategory = 52;

// Writes the JSON text of `record` into `text`; non-zero on success, 0 on
// failure. May run on several threads at once.
using AlgOutStrFunc = int (*)(std::string& text, const void* record);

// The checked registration handed to a business operator: `name` must be
// "detect_result", "qvai_result" or a key of OutputTypeNameMap (else WARN
// "is invalid out name", 0) and `printer` non-null (else WARN "print func is
// nullptr", 0). Outputs without a service type in their record register
// under service type 0. 1 when registered. Any thread.
int AlgOutRegFunc(const std::string& name, int32_t service_type, AlgOutStrFunc printer);

}  // namespace qvai

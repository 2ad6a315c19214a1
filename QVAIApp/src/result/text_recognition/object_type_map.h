// Class codes of the detection and recognition operators translated to the
// object types of the text result.
#pragma once

#include <cstdint>
#include <map>

namespace text_recognition_result {

// Built while the library loads, read-only afterwards: lookups from several
// workers need no lock.
extern const std::map<int32_t, int32_t> ObjectTypeByClassId;
// The same table under the name the result filling uses.
extern const std::map<int32_t, int32_t>& TextResultObjTypeMap;

// The object type of a class code; 0 for a code not in the table. Never
// adds a row.
int32_t ObjectTypeOfClass(int32_t class_id);

}  // namespace text_recognition_result

/*
 * Maps class codes to object types by a find in one constant table, so code 3 gives 17 and the
 * absent code 4 gives 0.
 */
#include "object_type_map.h"

namespace text_recognition_result {

const std::map<int32_t, int32_t> ObjectTypeByClassId = {
    {1, 1},    {2, 2},     {3, 17},    {22, 33},   {36, 50},  {80, 92},
    {154, 92}, {156, 165}, {178, 187}, {179, 188}, {184, 70},
};

const std::map<int32_t, int32_t>& TextResultObjTypeMap = ObjectTypeByClassId;

int32_t ObjectTypeOfClass(int32_t class_id) {
  auto found = ObjectTypeByClassId.find(class_id);
  return found == ObjectTypeByClassId.end() ? 0 : found->second;
}

}  // namespace text_recognition_result

// Walking the attributes of a classification output record.
#pragma once

#include <cstdint>

#include "records/qvpipe_output_records.h"

// Calls visit(position, attribute) for every non-null attribute of every
// object in use of `record`, position counting from 0 in its object's array
// (null slots included). Records or objects without arrays have none.
template <typename Visit>
void ForEachOcAttribute(const qvpipe_output_oc_t& record, Visit&& visit) {
  if (record.meta_attr == nullptr) return;
  for (int32_t i = 0; i < record.obj_num; ++i) {
    const qvpipe_oc_object_t& object = record.meta_attr[i];
    if (object.attr_array == nullptr) continue;
    for (int32_t k = 0; k < object.attr_num; ++k) {
      if (object.attr_array[k] != nullptr) visit(k, object.attr_array[k]);
    }
  }
}

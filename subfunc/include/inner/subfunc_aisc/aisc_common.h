// What the aisc sub-functions share: reading a whole file, the stream name
// of an input entry, and the walk over the feature attributes of an
// "oc_out" record with its checks.
#pragma once

#include <cstdint>
#include <string>

#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

namespace subfunc_aisc {

// Bytes of the header in front of the float values of a feature block.
constexpr int32_t kFeatHeadSize = QVPIPE_FEAT_BLOCK_HEAD_SIZE;

// The whole content of the file at `path`; empty after the error line
// "can not find conf file %s" when it cannot be opened.
std::string ReadConfigFile(const std::string& path);

// The attribute `attr` of object `obj` of `record`, or null when the
// object array or its attribute array is missing.
const void* AiscOcAttribute(const qvpipe_output_oc_t& record, int32_t obj, int32_t attr);

// Calls visit(feature) for every feature attribute of `record`, objects
// and attributes in order. A null attribute logs `null_attr_message`, a
// null value, feature or feature block its own error line; such an
// attribute is skipped. A feature whose length is below the block header
// logs so and is visited all the same.
template <typename Visit>
void ForEachFeatureAttr(const qvpipe_output_oc_t& record, const char* null_attr_message,
                        Visit visit);

}  // namespace subfunc_aisc

#include "subfunc_aisc/aisc_common_inl.h"

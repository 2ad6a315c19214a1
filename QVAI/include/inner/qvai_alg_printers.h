// The process-wide printer registry of output records and the built-in
// printers. The registry and its lookup cache share one mutex, released
// before a printer runs; entries are never removed.
#pragma once

#include <cstdint>
#include <string>

#include "qvai_alg_out.h"
#include "util/status.h"

namespace qvai {

// Service type that matches any record of an output.
constexpr int32_t kAnyServiceType = -1;

// Enters or replaces the printer of (name, service type); INFO
// "operator_type:" ... " service_type:" ... " func:". Leaves the lookup
// cache alone. 1.
int RegisterAlgOutStrFunc(const std::string& name, int32_t service_type, AlgOutStrFunc printer);

// The printer of one record under its full name ("node.output"; a name
// without "." is its own output part): the exact service type read from the
// record where its output has one, else the -1 printer, else none. The
// first answer for a full name is cached and kept for the process.
AlgOutStrFunc GetAlgOutStrFunc(const std::string& full_name, const void* record);

// Registers the built-in printers under service type -1 (again on every
// call). Always OK.
qvpipe::Status RegisterDefaultAlgOutStrFunc();

// On entry `text` holds the full output name, on return the record's
// compact JSON (keys sorted), or an {"error": ...} object when no printer,
// a failing printer or text that is no JSON. 1.
int AlgOutToStr(std::string& text, const void* record);

// Built-in printers; each writes indentation-0 JSON and returns 1.
int PicToStr(std::string& text, const void* record);    // qvvis_pic_v2_tag
int OdOutToStr(std::string& text, const void* record);  // qvpipe_output_od_t
int OcOutToStr(std::string& text, const void* record);  // qvpipe_output_oc_t
int UnsupportedOutToStr(std::string& text, const void* record);

}  // namespace qvai

// Version reports and the creation-time dependency check: which interface
// header versions the operators and the business operator were built
// against, whether they agree, and the tables that report it.
#pragma once

#include <cstdint>
#include <string>

#include "qvai_object.h"
#include "records/qvpipe_depend_version.h"
#include "util/status.h"

namespace qvai {

// The framework's own version of the operator input/output header, recorded
// under kFrameworkModuleName; the facade major a business operator must
// declare.
constexpr uint32_t kFrameworkOperatorIoMajor = 2;
constexpr const char* kFrameworkModuleName = "framework";
constexpr uint32_t kBusinessQvpipeMajor = 9;

// Adds 52 "operator_io" to OpCategoryNameMap, once per process; every
// reader of the check runs after it.
void EnsureOperatorIoCategory();

// The creation-time check (after the pipe exists, before the business
// operator is made): the operators' and the business operator's
// declarations, then agreement per header. Not found (-5) for a business
// operator without static information; Internal (-13) for a failed or too
// old static information and for a missing or disagreeing declaration of
// the operator input/output header (ERROR with the reason). Disagreement
// on other headers is only reported. Creating thread.
qvpipe::Status CheckDependVersions(QVAI& object);

// Asks every operator node (command 18) for its declarations and records
// them. Internal when an operator that needs the input/output header does
// not declare it.
qvpipe::Status GetAlgDependVersion(QVAI& object, VersionTable& table);

// Looks the business operator's static information up and checks it; keeps
// its row in the operator version map.
qvpipe::Status CheckBusinessStaticInfo(QVAI& object, const std::string& name, VersionTable& table);

// Records every dependency of the business operator. Internal when it does
// not declare the input/output header.
qvpipe::Status GetDependAlgVersionOfBusiness(QVAI& object, const std::string& name,
                                             const qvpipe_depend_version_tag& record,
                                             VersionTable& table);

// Reports a facade major other than 9 (ERROR, DEBUG tables); always OK.
qvpipe::Status CheckQvpipeVersionOfBusiness(const QVAI& object, uint32_t version_word);

// Collects the disagreeing headers into the fault table and prints it,
// registers "fault_alg_version" in the pipe's console. Internal when the
// input/output header itself disagrees.
qvpipe::Status CheckVersion(QVAI& object, const VersionTable& table, bool& ok);

// The dependency table at WARN, sized by the object's name width.
qvpipe::Status PrintAlgDependVersionInfo(const QVAI& object, const VersionTable& table);

// The version table of `op_name` ("all": every operator) to the log and,
// with a path, into `file` (size limit in KiB). The first call after
// creation asks every operator node for its texts (command 1).
void PrintAlgVersion(QVAI& object, const char* op_name, const std::string& file, int size);

// Console handler of "alg_version op_name [file [size]]": Invalid argument
// with the usage text without an operator name; otherwise prints under the
// result queue mutex. Console thread.
qvpipe::Status DebugAlgVersion(QVAI& object, int argc, char** argv);

}  // namespace qvai

// The dependency check of handle creation and the version reports of the
// console.
#include "qvai_version_check.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "qvai_alg_out.h"
#include "qvai_log.h"
#include "records/qvpipe_comm_version.h"
#include "sdk/qvpipe_control_param.h"
#include "util/table_util.h"

namespace qvai {
namespace {

// Gathers, by header category, the major version that the framework, the graph's operators and the
// business op each declare, and compares them. CheckDependVersions drives this: one table is
// seeded with the framework's operator_io version, filled from the operator nodes, then from the
// business op's static info, and judged last by CheckVersion. Differing majors are kept in the
// object's fault_table, which a console command can print again, and a difference in operator_io
// also makes the check fail. A separate path, DebugAlgVersion to PrintAlgVersion, reports version
// texts from op_version_map, which the business check seeds and the first print completes.
constexpr const char* kCustomizeOp = "CustomizeOp";
constexpr const char* kFaultAlgVersionHelp =
    "\n  help:       print all fault alg version info;\n"
    "                    usage: help [full_path_log_file]\n  ";

// The major is the top byte of a version word: 0x03010000 gives 3. The lower 24 bits are dropped,
// so modules that differ just there compare as equal.
uint32_t Major(uint32_t version_word) { return version_word >> 24; }

// Builds the status without logging; Fatal is the variant that also writes the text to the error
// log.
qvpipe::Status InternalError(const std::string& text) {
  return qvpipe::Status(qvpipe::StatusCode::kInternal, text);
}

// Stops the creation where a broken declaration would corrupt the data the
// operators exchange.
qvpipe::Status Fatal(const std::string& text) {
  QVAI_LOG(ERROR) << text;
  return InternalError(text);
}

// Keeps a running maximum of the name lengths, which the tables use as column width. Call it for a
// name before its row is printed, or a longer name pushes the right border out of line.
void GrowNameWidth(QVAI& object, const std::string& name) {
  object.name_width = std::max<uint32_t>(object.name_width, static_cast<uint32_t>(name.size()));
}

// Pads on the right with spaces. setw is a minimum, so text longer than the width comes out whole
// instead of being cut.
std::string Field(const std::string& text, size_t width) {
  std::ostringstream out;
  out << std::left << std::setw(static_cast<int>(width)) << text;
  return out.str();
}

// The 37 is the fixed part of a TableLine: 1 + 15 + 4 + 2 + 14 + 1. With a name width of 10, both
// the rule and the rows are 47 characters long. Change the cell widths there and this number
// together.
std::string Separator(uint32_t width) { return std::string(width + 37, '-'); }

// The name cell brings its own leading "| ", two characters that come out of the width + 4
// reserved for it.
std::string TableLine(uint32_t width, const std::string& category, const std::string& name_cell,
                      const std::string& version) {
  return "|" + Field(category, 15) + Field(name_cell, width + 4) + " |" + Field(version, 14) + "|";
}

std::string HeaderLine(uint32_t width) {
  return TableLine(width, "AlgCategory", "| NodeName", "AlgVersion");
}

std::string RowLine(uint32_t width, const std::string& category, const std::string& name,
                    uint32_t major) {
  return TableLine(width, category, "| " + name, std::to_string(major));
}

// operator_io is answered before the map lookup, so its name does not depend on
// EnsureOperatorIoCategory having run. Ids without a name still get a row, since CheckVersion also
// reports ids outside the valid range.
std::string CategoryName(uint32_t id) {
  if (id == static_cast<uint32_t>(kOperatorIoCategory)) return "operator_io";
  const auto found = OpCategoryNameMap.find(static_cast<int32_t>(id));
  return found == OpCategoryNameMap.end() ? "UNKNOW" : found->second;
}

void PrintQvpipeVersionTable(uint32_t width, const std::string& name, uint32_t major) {
  QVAI_LOG(DEBUG) << Separator(width);
  QVAI_LOG(DEBUG) << HeaderLine(width);
  QVAI_LOG(DEBUG) << Separator(width);
  QVAI_LOG(DEBUG) << RowLine(width, "qvpipe", name, major);
  QVAI_LOG(DEBUG) << Separator(width);
}

// The operator nodes of the pipe's graph, in order.
std::vector<const qvpipe::GraphConfig_Node*> CustomizeOpNodes(const QVAI& object) {
  // The pointers refer into pipe_graph_config, so they hold only while that config is neither
  // replaced nor changed. Without a config the list is empty, and callers then simply have no
  // operators to ask.
  std::vector<const qvpipe::GraphConfig_Node*> nodes;
  if (object.pipe_graph_config == nullptr) return nodes;
  for (int i = 0; i < object.pipe_graph_config->node_size(); ++i) {
    const qvpipe::GraphConfig_Node& node = object.pipe_graph_config->node(i);
    if (node.calculator() == kCustomizeOp) nodes.push_back(&node);
  }
  return nodes;
}

// The operator's answer comes back through param, whose type has to match cmd. Callers zero the
// structure first and read it only after an OK status.
qvpipe::Status AskOperator(QVAI& object, const std::string& name, int32_t cmd, void* param) {
  qvpipe::NodeCtrlParam request{name, cmd, param};
  return object.pipe->Control(10, &request);
}

// The entries a record points to; none for a null pointer or a count below 1.
std::vector<qvpipe_depend_entry_tag> DependEntries(const qvpipe_depend_version_tag& record) {
  // Testing the count before building the range matters: a negative count would put the end
  // pointer before the start.
  if (record.entries == nullptr || record.entry_count <= 0) return {};
  return std::vector<qvpipe_depend_entry_tag>(record.entries, record.entries + record.entry_count);
}

// OpCategoryNameMap is shared by the handles of the process, so the flag is global too: handles
// created at the same time add the name once, and a late caller waits until it is in place.
std::once_flag g_operator_io_once;

// Asks each operator node for its texts; a failed command leaves "unknown".
void CollectOpVersions(QVAI& object) {
  for (const qvpipe::GraphConfig_Node* node : CustomizeOpNodes(object)) {
    std::pair<std::string, std::string> texts("unknown", "unknown");
    qvpipe_comm_version_tag version{};
    version.size = sizeof(version);
    if (AskOperator(object, node->name(), QVPIPE_CMD_COMM_GET_VERSION, &version).ok()) {
      // Null texts are skipped because building a std::string from a null pointer is undefined;
      // "unknown" then stays.
      if (version.alg_version != nullptr) texts.first = version.alg_version;
      if (version.sdk_version != nullptr) texts.second = version.sdk_version;
    }
    // emplace keeps an existing entry, so a node named like the business op does not replace the
    // entry that CheckBusinessStaticInfo stored.
    object.op_version_map.emplace(node->name(), texts);
  }
}

}  // namespace

void EnsureOperatorIoCategory() {
  std::call_once(g_operator_io_once,
                 [] { OpCategoryNameMap.emplace(kOperatorIoCategory, "operator_io"); });
}

qvpipe::Status CheckDependVersions(QVAI& object) {
  VersionTable table = {{kOperatorIoCategory, {{kFrameworkModuleName, kFrameworkOperatorIoMajor}}}};
  // Has to come before GetAlgDependVersion, which drops dependency entries whose category has no
  // name in the map; operators' operator_io versions would otherwise be missing from the
  // comparison.
  EnsureOperatorIoCategory();
  qvpipe::Status status = GetAlgDependVersion(object, table);
  if (!status.ok()) return status;
  const std::string business_name =
      object.pipe_graph_config != nullptr ? object.pipe_graph_config->business_op_name() : "";
  status = CheckBusinessStaticInfo(object, business_name, table);
  if (!status.ok()) return status;
  // CheckVersion clears this flag on any fault, but the flag is not read here: the returned status
  // decides, so mismatches outside operator_io are reported and creation goes on.
  bool ok = true;
  return CheckVersion(object, table, ok);
}

// Works in two passes. The categories of all operator nodes must be known first, because a
// dependency is recorded only if its category occurs in this graph, and a node may depend on one
// that comes later.
qvpipe::Status GetAlgDependVersion(QVAI& object, VersionTable& table) {
  const std::vector<const qvpipe::GraphConfig_Node*> nodes = CustomizeOpNodes(object);
  std::set<std::string> categories;
  for (const qvpipe::GraphConfig_Node* node : nodes) {
    categories.insert(node->operator_options().op_category());
  }
  // No node has to be of this category for its version to count, since the framework itself
  // supplies it.
  categories.insert("operator_io");
  for (const qvpipe::GraphConfig_Node* node : nodes) {
    const std::string& name = node->name();
    const bool io_required = node->operator_options().op_category() == "sp" ||
                             node->operator_options().inout_different();
    QVAI_LOG(INFO) << "ctrl.op_name:" << name << "cmd:" << QVPIPE_CMD_COMM_GET_DEPEND_VERSION;
    qvpipe_depend_version_tag record{};
    const qvpipe::Status status =
        AskOperator(object, name, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, &record);
    // A node that fails to answer, or answers with header id 0, adds no rows and does not stop the
    // others from being asked.
    if (!status.ok()) {
      QVAI_LOG(WARN) << "alg " << name
                     << " control(cmd:QVPIPE_CMD_COMM_GET_DEPEND_VERSION) get alg depend version "
                        "failed ret is: "
                     << StatusToInt(status);
      continue;
    }
    if (record.header_id == 0) {
      QVAI_LOG(WARN) << "alg " << name
                     << " control(cmd:QVPIPE_CMD_COMM_GET_DEPEND_VERSION) get invalied op_param ";
      continue;
    }
    // The node's own header version goes under its own category, beside the versions other nodes
    // were built against. As emplace keeps the first value, a later dependency entry of the same
    // node for that category does not overwrite it.
    table[record.header_id].emplace(name, Major(record.version));
    GrowNameWidth(object, name);
    bool declares_io = false;
    for (const qvpipe_depend_entry_tag& entry : DependEntries(record)) {
      // Noted before the filter below, so the requirement check does not depend on the category
      // map.
      if (entry.header_id == static_cast<uint32_t>(kOperatorIoCategory)) declares_io = true;
      const auto category = OpCategoryNameMap.find(static_cast<int32_t>(entry.header_id));
      if (category == OpCategoryNameMap.end() || categories.count(category->second) == 0) continue;
      table[entry.header_id].emplace(name, Major(entry.version));
    }
    if (io_required && !declares_io) {
      return Fatal("alg [" + name +
                   "] must depend qvpipe_operator_io!!! Please insert qvpipe_operator_io version "
                   "in depend info");
    }
  }
  return qvpipe::OkStatus();
}

qvpipe::Status CheckBusinessStaticInfo(QVAI& object, const std::string& name, VersionTable& table) {
  BusinessStaticInfo info{};
  const qvpipe::StatusOr<int> looked_up = GetBusinessStaticInfoByName(name, &info);
  if (!looked_up.ok()) return looked_up.status();
  // Two layers can fail: the lookup itself, handled above through its status, and the function it
  // ran, which reports failure by a nonzero value.
  if (*looked_up != 0) {
    return InternalError(" CheckBusinessStaticInfo failed \n Get Check Func failed\n");
  }
  const uint32_t major = info.business_version >> 24;
  // The minor is the second byte from the top: 0x02050000 gives major 2 and minor 5. A different
  // major ends the check with an error, a different minor is just logged.
  const uint32_t minor = (info.business_version >> 16) & 0xFF;
  if (major != kBusinessVersionMajor) {
    QVAI_LOG(ERROR) << "business_op_info.h check failed!";
    QVAI_LOG(ERROR) << "business_version_major is : " << major;
    QVAI_LOG(ERROR) << "qvai_version_major is     : " << kBusinessVersionMajor;
    return InternalError(" CheckBusinessStaticInfo failed \n");
  }
  if (minor != kBusinessVersionMinor) {
    QVAI_LOG(INFO) << "business_version_major check success!";
    QVAI_LOG(WARN) << "business_version_minor check failed!";
    QVAI_LOG(WARN) << "business_version_minor is : " << minor;
    QVAI_LOG(WARN) << "qvai_version_minor is     : " << kBusinessVersionMinor;
  } else {
    QVAI_LOG(INFO) << "business_version check success!";
  }
  qvpipe::Status status = CheckQvpipeVersionOfBusiness(object, info.qvpipe_version);
  if (!status.ok()) return status;
  status = GetDependAlgVersionOfBusiness(object, name, info.depend_version, table);
  if (!status.ok()) return status;
  // Replaced only after the checks have passed. The map then holds exactly the business op, the
  // state that PrintAlgVersion takes as the sign that the operators have not been asked yet.
  object.op_version_map.clear();
  object.op_version_map.emplace(name,
                                std::make_pair(std::to_string(info.version_number), "unknown"));
  return qvpipe::OkStatus();
}

qvpipe::Status GetDependAlgVersionOfBusiness(QVAI& object, const std::string& name,
                                             const qvpipe_depend_version_tag& record,
                                             VersionTable& table) {
  GrowNameWidth(object, name);
  bool declares_io = false;
  for (const qvpipe_depend_entry_tag& entry : DependEntries(record)) {
    // Unlike GetAlgDependVersion, this records each entry without asking whether its category is
    // known or present in the graph, so an unusual id can reach the range check in CheckVersion.
    table[entry.header_id].emplace(name, Major(entry.version));
    if (entry.header_id == static_cast<uint32_t>(kOperatorIoCategory)) declares_io = true;
  }
  if (!declares_io) {
    return Fatal("Business op [" + name +
                 "]must depend qvpipe_operator_io!!! Please insert qvpipe_operator_io version in "
                 "depend info");
  }
  return qvpipe::OkStatus();
}

qvpipe::Status CheckQvpipeVersionOfBusiness(const QVAI& object, uint32_t version_word) {
  const uint32_t major = Major(version_word);
  if (major == kBusinessQvpipeMajor) {
    QVAI_LOG(INFO) << "qvpipe version check success!";
    return qvpipe::OkStatus();
  }
  // A different major is reported as two tables, the business op's and this library's, and the
  // status stays OK.
  QVAI_LOG(ERROR) << "qvpipe version check failed!";
  QVAI_LOG(INFO) << "Print qvpipe_major Version Info Start";
  PrintQvpipeVersionTable(object.name_width, "business", major);
  PrintQvpipeVersionTable(object.name_width, "qvai", kBusinessQvpipeMajor);
  return qvpipe::OkStatus();
}

qvpipe::Status CheckVersion(QVAI& object, const VersionTable& table, bool& ok) {
  std::vector<uint32_t> faults;
  bool io_fault = false;
  for (const auto& header : table) {
    const uint32_t id = header.first;
    if (id < 1 || id > static_cast<uint32_t>(kOperatorIoCategory)) {
      QVAI_LOG(WARN) << "invalid alg category: " << id;
      faults.push_back(id);
    }
    // Comparing with the first module is enough: if none differs from it, all are equal. With
    // majors {a: 2, b: 2, c: 3}, c differs from a and the whole category is a fault.
    const auto differs = [&](const std::pair<const std::string, uint32_t>& module) {
      return module.second != header.second.begin()->second;
    };
    if (!header.second.empty() &&
        std::any_of(header.second.begin(), header.second.end(), differs)) {
      faults.push_back(id);
      if (id == static_cast<uint32_t>(kOperatorIoCategory)) io_fault = true;
    }
  }
  ok = true;
  if (!faults.empty()) {
    // An id that is both out of range and mismatched is listed twice; emplace ignores the repeat.
    // The ids come from this table, so at() finds them.
    for (uint32_t id : faults) object.fault_table.emplace(id, table.at(id));
    PrintAlgDependVersionInfo(object, object.fault_table).IgnoreError();
    ok = false;
    QVAI_LOG(WARN) << "Alg Head File Version Check Failed";
  }
  // The pipe keeps the handler: it must not keep the object alive.
  std::weak_ptr<QVAI> weak = object.weak_from_this();
  // Registered with or without faults, and before the operator_io error below is returned.
  object.pipe
      ->DebugRegister(
          "fault_alg_version",
          [weak](int, char**) {
            const std::shared_ptr<QVAI> locked = weak.lock();
            if (locked != nullptr)
              PrintAlgDependVersionInfo(*locked, locked->fault_table).IgnoreError();
            return qvpipe::OkStatus();
          },
          kFaultAlgVersionHelp, true)
      .IgnoreError();
  if (io_fault) {
    return Fatal(
        "Operator io head file version Check Failed!!! Please check qvpipe_operator_io version");
  }
  return qvpipe::OkStatus();
}

qvpipe::Status PrintAlgDependVersionInfo(const QVAI& object, const VersionTable& table) {
  const uint32_t width = object.name_width;
  QVAI_LOG(WARN) << "Print Alg Depend Version Info Start";
  QVAI_LOG(WARN) << "AlgVersion Information:";
  QVAI_LOG(WARN) << Separator(width);
  QVAI_LOG(WARN) << HeaderLine(width);
  QVAI_LOG(WARN) << Separator(width);
  for (const auto& header : table) {
    const std::string category = CategoryName(header.first);
    for (const auto& module : header.second) {
      QVAI_LOG(WARN) << RowLine(width, category, module.first, module.second);
    }
    QVAI_LOG(WARN) << Separator(width);
  }
  return qvpipe::OkStatus();
}

void PrintAlgVersion(QVAI& object, const char* op_name, const std::string& file, int size) {
  // Operators are asked at the first print rather than at creation. Once their entries are added
  // the size exceeds 1, and later prints reuse the stored texts, including "unknown" for a node
  // that failed to answer.
  if (object.op_version_map.size() == 1) CollectOpVersions(object);
  qvpipe::TableUtil table;
  table.SetTitle("alg version info");
  table.AddHeader("id", "Op Name", "Version", "Sdk Version");
  table.SetOutputFile(file, size);
  const std::string wanted = op_name != nullptr ? op_name : "";
  if (wanted == "all") {
    int id = 0;
    for (const auto& entry : object.op_version_map) {
      table.AppendRow({std::to_string(id++), entry.first, entry.second.first, entry.second.second});
    }
  } else {
    const auto found = object.op_version_map.find(wanted);
    if (found == object.op_version_map.end()) {
      QVAI_LOG(ERROR) << "Not find the op name!!!";
    } else {
      table.AppendRow({"0", found->first, found->second.first, found->second.second});
    }
  }
  table.Output();
}

qvpipe::Status DebugAlgVersion(QVAI& object, int argc, char** argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    return qvpipe::Status(qvpipe::StatusCode::kInvalidArgument,
                          "usage: <print_alg_version> <op_name:op_name of op,all for all op> "
                          "[full_path_log_file]");
  }
  const std::string file = argc > 2 && argv[2] != nullptr ? argv[2] : "";
  long size = argc > 3 && argv[3] != nullptr ? std::strtol(argv[3], nullptr, 10) : 0;
  // Clamped before the narrowing cast to int: "-5" becomes 0, and text that is not a number is
  // already 0 from strtol.
  size = std::min<long>(std::max<long>(size, 0), INT32_MAX);
  // Keeps two console calls from filling op_version_map at once. ResultCallback and GetResult take
  // the same mutex, so results wait while the operators are asked and the table is written.
  std::lock_guard<std::mutex> lock(object.result_que_mutex);
  PrintAlgVersion(object, argv[1], file, static_cast<int>(size));
  return qvpipe::OkStatus();
}

}  // namespace qvai

/*
 * Routes each incoming packet to the output streams picked by a named policy from the packet's
 * camera id. A policy is a pair registered under one name: a function that fills a set of output
 * indexes, and a builder that prepares the argument this function reads. Open looks both up by the
 * name in the node options and keeps the function and its argument; Process then calls the
 * function for each packet and copies the packet to every index it returned. Control must have
 * bound the camera utility and Open must have succeeded before Process, which refuses to run
 * otherwise.
 */
#include "instance/calculator/calculator_distribution.h"

#include <functional>
#include <vector>

#include "calculator/calculator_context.h"
#include "calculator/calculator_registry.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace calculator_distribution {

// The one command that Control acts on; its parameter is the QvpipeUtil that turns packet camera
// ids into inner ids.
constexpr unsigned int kCommandCameraUtil = 5;

// Registration order matters to nobody but is fixed: the policies, then the
// calculator.
const Status kDefaultPolicy =
    DistributionPolicyRegistry::Register("ByCameraId", DistributionPolicyFuncDefault);
// The builder goes under the same name as its policy function because Open uses one string for
// both lookups. The function casts the untyped argument straight to the struct this builder makes,
// so the two must be changed together.
const Status kDefaultArg =
    DistributionArgRegistry::Register("ByCameraId", DistributionPolicyArgDefault);
const Status kBalancePolicy =
    DistributionPolicyRegistry::Register("ByBalance", DistributionPolicyFuncByBalance);
const Status kBalanceArg =
    DistributionArgRegistry::Register("ByBalance", DistributionPolicyArgByBalance);
// The registrations are initialisers of namespace-scope constants, so they run during static
// initialisation without anyone calling them.
const std::function<void()> kRegistration =
    RegisterCalculator<DistributionCalculator>("DistributionCalculator");

// Returns a reference into the node configuration, not a copy. Open copies it into policy_ so that
// later logging does not depend on the configuration.
const std::string& PolicyName(CalculatorContext* cc) {
  return cc->GetCalculatorState()
      ->NodeConfig()
      .mutable_calculator_options()
      ->GetExtensionDis(CalculatorOptions::kDistributionExtension)
      ->policy();
}

}  // namespace calculator_distribution

// ---- Policies ----

StatusOr<std::shared_ptr<void>> DistributionPolicyArgDefault(CalculatorContext* cc) {
  const std::string& policy = calculator_distribution::PolicyName(cc);
  auto info = std::make_shared<DistributionDefaultInfo>();
  // The number of outputs becomes the exclusive upper bound that DistributionPolicyFuncDefault
  // checks camera ids against.
  info->out_count = cc->Outputs().NumEntries();
  QVPIPE_LOG(INFO) << cc->NodeName() << "default distribution policy by: " << policy
                   << ", outputs num:" << info->out_count;
  // A shared_ptr<void> made from a typed one keeps the original deleter, so the struct is still
  // destroyed properly although its type is hidden.
  return std::shared_ptr<void>(info);
}

Status DistributionPolicyFuncDefault(int32_t camera_id, std::set<int32_t>& outputs,
                                     void* argument) {
  const auto* distribution = static_cast<const DistributionDefaultInfo*>(argument);
  QVPIPE_RET_CHECK(distribution != nullptr);
  // The camera id itself is used as the output index. With 4 outputs, ids 0 to 3 pass and 4 is
  // refused. Only the upper end is tested here; Process has already turned away negative ids.
  QVPIPE_RET_CHECK(camera_id < distribution->out_count)
      << " Invalid camera_id:" << camera_id << ", must < " << distribution->out_count;
  outputs.clear();
  outputs.insert(camera_id);
  QVPIPE_LOG(INFO) << "default distribution policy camera_id: " << camera_id
                   << " out_index: " << camera_id;
  return OkStatus();
}

namespace calculator_distribution {

// Deals slots 0 .. total-1 round-robin over the groups, skipping full ones;
// a new group takes its first camera whatever its capacity. Ends because
// the caller made sure there is one capacity per group.
std::vector<std::set<int32_t>> DealCameras(const std::vector<int32_t>& capacity, int32_t total) {
  // With capacities {1, 3} and total 4, the first lap gives {0} and {1}; group 0 is then full, so
  // 2 and 3 both go to group 1, ending as {0} and {1, 2, 3}.
  std::vector<std::set<int32_t>> groups;
  const int32_t group_count = static_cast<int32_t>(capacity.size());
  int32_t camera = 0;
  // Starts one before the first group because the loop increments before it uses the value.
  int32_t group = -1;
  while (camera < total) {
    if (++group >= group_count) group = 0;
    const size_t slot = static_cast<size_t>(group);
    // During the first lap the slot equals the number of groups made so far, so each visit opens a
    // new one. Capacities {0, 3} with total 3 therefore give {0} and {1, 2}. When total is below
    // the number of capacities, fewer groups come back than there are capacities.
    if (slot >= groups.size()) {
      groups.push_back({camera++});
    } else if (groups[slot].size() < static_cast<size_t>(static_cast<uint32_t>(capacity[slot]))) {
      groups[slot].insert(camera++);
    }
  }
  return groups;
}

}  // namespace calculator_distribution

// Works out the whole camera to output map once, at Open, so that the policy function needs only a
// lookup per packet.
StatusOr<std::shared_ptr<void>> DistributionPolicyArgByBalance(CalculatorContext* cc) {
  auto info = std::make_shared<DistributionBalanceInfo>();
  info->out_count = cc->Outputs().NumEntries();
  const std::string& policy = calculator_distribution::PolicyName(cc);
  const std::string& name = cc->NodeName();
  OperatorOptions* options = cc->GetCalculatorState()->NodeConfig().mutable_operator_options();
  // Without this option there is nothing to balance by, so the error makes Open fail.
  if (!options->has_camera_expand_set()) {
    return StatusBuilder(StatusCode::kInternal, __FILE__, __LINE__).SetAppend()
           << "Check failed: camera_expand_set_ ";
  }
  const OperatorOptions_camera_expand& expand = options->camera_expand_set();
  QVPIPE_LOG(INFO) << name << "balance distribution policy by:" << policy
                   << ", outputs num:" << info->out_count;
  QVPIPE_LOG(INFO) << name << "balance camera_expand group_set_size:" << expand.group_set_size();
  // An empty group list is not an error here: Open succeeds with an empty map, and
  // DistributionPolicyFuncByBalance then fails on the first packet.
  if (expand.group_set_size() == 0) {
    QVPIPE_LOG(WARN) << name << "balance camera_expand group_set_size is 0";
    return std::shared_ptr<void>(info);
  }
  // Outside these limits the dealing would never end or name a missing
  // output.
  const int32_t expand_cnt = expand.expand_cnt();
  // Each group feeds the output of the same index, so there may not be more groups than outputs.
  // With 3 outputs, an expand_cnt of 2 with two group_set entries passes, while 4 is refused
  // however many entries there are.
  if (expand_cnt < 1 || expand_cnt > info->out_count || expand_cnt != expand.group_set_size()) {
    return StatusBuilder(StatusCode::kInternal, __FILE__, __LINE__).SetAppend()
           << name << " balance camera_expand expand_cnt:" << expand_cnt << " must be within [1, "
           << info->out_count << "] and equal group_set_size:" << expand.group_set_size();
  }
  std::vector<int32_t> capacity;
  int32_t total = 0;
  for (int32_t value : expand.group_set()) {
    QVPIPE_LOG(INFO) << "camera expand group_set instance_camera_nr:" << value;
    capacity.push_back(value);
    total += value;
  }
  // A total of zero or less deals no cameras and leaves the map empty, with the same effect as an
  // empty group list.
  if (total > 0) {
    const std::vector<std::set<int32_t>> groups =
        calculator_distribution::DealCameras(capacity, total);
    for (size_t group = 0; group < groups.size(); ++group) {
      QVPIPE_LOG(INFO) << name
                       << "balance camera_expand group_set camera_nr:" << groups[group].size();
      for (int32_t camera : groups[group]) {
        // The group's position is the output index. For group_set {2, 1} the groups are {0, 2} and
        // {1}, so cameras 0 and 2 map to output 0 and camera 1 to output 1.
        info->out_map[camera] = static_cast<int32_t>(group);
        QVPIPE_LOG(INFO) << name << "balance camera_index:" << camera << "out_index:" << group;
      }
    }
  }
  return std::shared_ptr<void>(info);
}

Status DistributionPolicyFuncByBalance(int32_t camera_id, std::set<int32_t>& outputs,
                                       void* argument) {
  const auto* distribution = static_cast<const DistributionBalanceInfo*>(argument);
  QVPIPE_RET_CHECK(distribution != nullptr);
  // Tested apart from the lookup below so that the message points to an empty setup and not to one
  // unknown camera.
  if (distribution->out_map.empty()) {
    QVPIPE_LOG(ERROR) << "not find distribution out_map, please check camera_group_set!";
    return Status(StatusCode::kInternal,
                  "not find distribution out_map, please check camera_group_set!");
  }
  auto found = distribution->out_map.find(camera_id);
  if (found == distribution->out_map.end()) {
    QVPIPE_LOG(ERROR) << "not find distribution camera_id:" << camera_id
                      << ", please check camera_expand_set!";
    return StatusBuilder(StatusCode::kInternal, __FILE__, __LINE__).SetAppend()
           << "not find distribution camera_id:" << camera_id
           << ", please check camera_expand_set!";
  }
  // The caller's set is touched only once the camera is found; a failed lookup leaves it as it
  // was.
  outputs.clear();
  outputs.insert(found->second);
  QVPIPE_LOG(INFO) << "balance distribution policy camera_id: " << camera_id
                   << " out_index: " << found->second;
  return OkStatus();
}

// ---- Calculator ----

Status DistributionCalculator::GetContract(CalculatorContract* cc) {
  // A single output is allowed and only draws a warning, since routing to it still works.
  if (cc->Outputs().NumEntries() < 2) {
    QVPIPE_LOG(WARN)
        << "Disptacher Calculator expects input to multi output but is receiving only one. Make "
           "sure the calculator is configured correctly or consider removing this calculator to "
           "reduce unnecessary overhead.";
  }
  // Walking the ids covers tagged and untagged streams alike. Packets are passed on without being
  // looked into, so any type is accepted.
  for (int id = cc->Inputs().BeginId(); id < cc->Inputs().EndId(); ++id) {
    cc->Inputs().Get(id).SetAny();
  }
  for (int id = cc->Outputs().BeginId(); id < cc->Outputs().EndId(); ++id) {
    cc->Outputs().Get(id).SetAny();
  }
  return OkStatus();
}

Status DistributionCalculator::Open(CalculatorContext* cc) {
  policy_ = calculator_distribution::PolicyName(cc);
  out_count_ = cc->Outputs().NumEntries();
  node_name_ = cc->NodeName();
  const DistributionPolicyFunc cb = DistributionPolicyRegistry::Lookup(policy_);
  // An unknown policy name stops Open before any member that Process relies on is set.
  QVPIPE_RET_CHECK(cb) << " Invalid policy: " << policy_;
  policy_func_ = cb;
  // The builder is optional: a policy registered without one is called with a null argument. Both
  // policies here reject null.
  if (const DistributionPolicyArgBuilder builder = DistributionArgRegistry::Lookup(policy_)) {
    StatusOr<std::shared_ptr<void>> argument = builder(cc);
    if (!argument.ok()) {
      // Undoes the assignment above, so that Process reports an unopened node instead of running
      // the policy without its argument.
      policy_func_ = nullptr;
      return argument.status();
    }
    policy_arg_ = std::move(argument).value();
  }
  QVPIPE_LOG(INFO) << node_name_ << " distribution policy by: " << policy_ << "["
                   << reinterpret_cast<void*>(policy_func_) << "]"
                   << " to " << out_count_ << " output";
  return OkStatus();
}

Status DistributionCalculator::Process(CalculatorContext* cc) {
  QVPIPE_RET_CHECK(util_ != nullptr) << " camera utility not bound";
  QVPIPE_RET_CHECK(policy_func_ != nullptr) << " not opened";
  std::set<int32_t> outputs;
  for (int input_id = cc->Inputs().BeginId(); input_id < cc->Inputs().EndId(); ++input_id) {
    InputStreamShard& input = cc->Inputs().Get(input_id);
    // Drains everything queued on this input in one call; ClearFrontPacket at the end of each
    // round brings up the next packet.
    while (!input.Value().IsEmpty()) {
      const Packet& packet = input.Value();
      // Starts at -1 because the result of the lookup call is not examined: if no id is written,
      // the check below fails.
      int32_t camera_id = -1;
      util_->GetInnerCameraId(packet.camera_id(), &camera_id);
      QVPIPE_LOG(INFO) << node_name_ << " distribution policy by: " << policy_
                       << ", camera_id:" << camera_id
                       << ", outputs num:" << cc->Outputs().NumEntries();
      QVPIPE_RET_CHECK(camera_id > -1);
      outputs.clear();
      // The policy only borrows the argument; policy_arg_ keeps it alive between packets.
      QVPIPE_RETURN_IF_ERROR(policy_func_(camera_id, outputs, policy_arg_.get()));
      // Streams with tags have no plain index: refuse before any copy leaves.
      for (int32_t index : outputs) {
        QVPIPE_RET_CHECK(cc->Outputs().TagMap()->GetId("", index) >= 0)
            << " no output stream of index " << index;
      }
      for (int32_t index : outputs) {
        OutputStreamShard& output = cc->Outputs().Get("", index);
        QVPIPE_LOG(TRACE) << node_name_ << " add value: " << packet.DebugString()
                          << " to output: " << output.Name();
        output.AddPacket(packet);
      }
      // Done last, since the packet is still read while it is being copied. An error return above
      // leaves it at the front of the input.
      input.ClearFrontPacket();
    }
  }
  return OkStatus();
}

Status DistributionCalculator::Control(unsigned int command, void* param) {
  QVPIPE_LOG(INFO) << "DistributionCalculator Control:" << command;
  if (command == calculator_distribution::kCommandCameraUtil) {
    QVPIPE_RET_CHECK(param);
    // The utility is borrowed: nothing here deletes it, so it has to outlive its use in Process.
    util_ = static_cast<QvpipeUtil*>(param);
  } else {
    QVPIPE_LOG(INFO) << "DistributionCalculator :" << node_name_
                     << " CMD_PIPE_CTRL_OP invalid:" << command;
  }
  // An unknown command is logged but still reported as ok, so the caller cannot tell from the
  // status that it was ignored.
  return OkStatus();
}

// Clearing policy_func_ makes Process refuse to run until the next Open. The camera utility stays
// bound, so reopening needs no new Control call.
Status DistributionCalculator::Close(CalculatorContext* /*cc*/) {
  policy_func_ = nullptr;
  policy_arg_.reset();
  policy_.clear();
  out_count_ = 0;
  return OkStatus();
}

}  // namespace qvpipe

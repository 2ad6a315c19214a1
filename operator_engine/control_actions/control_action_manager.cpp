/*
 * Dispatches control payloads by kind number. The first Set of a kind creates its action through
 * the factory switch and keeps it in the map; later Sets reuse that action, so its copy is updated
 * in place. Get only looks up and never creates.
 */
#include "control_actions/control_action_manager.h"

#include "control_actions/control_action_sensity_words.h"
#include "control_actions/control_action_set_region.h"
#include "control_actions/control_action_update_rule.h"
#include "control_actions/control_action_xray.h"
#include "control_actions/control_actions_fixed.h"
#include "engine/ox_log.h"

namespace {

// The action class of each kind; null for a kind without one. Kinds that
// name the same class still get actions of their own.
std::shared_ptr<ControlActionBASE> MakeControlAction(int32_t kind) {
  switch (kind) {
    case 4:
      return std::make_shared<ControlActionFLUSH>();
    case 5:
      return std::make_shared<ControlActionSETSCENE>();
    case 7:
      return std::make_shared<ControlActionSETSENSITY>();
    case 9:
      return std::make_shared<ControlActionSETREGION>();
    case 16:
      return std::make_shared<ControlActionUPDATERULE>();
    case 1012:
    case 2006:
      return std::make_shared<ControlActionSETCOMPAREDBINFO>();
    case 1013:
    case 2005:
      return std::make_shared<ControlActionSETQBICHANDLE>();
    case 1014:
      return std::make_shared<ControlActionSETCOMPARECFGINFO>();
    case 1033:
      return std::make_shared<ControlActionSETOPTICALFLOWLINE>();
    case 1035:
      return std::make_shared<ControlActionANIMALBREEDING>();
    case 1049:
      return std::make_shared<ControlActionOCSetMedicalTeachingThres>();
    case 1054:
      return std::make_shared<ControlActionSENSITYWORDS>();
    case 4009:
    case 14004:
      return std::make_shared<ControlActionXRAY>();
    default:
      return nullptr;
  }
}

}  // namespace

int ControlActionManager::Set(int32_t kind, const void* payload) {
  if (payload == nullptr) {
    OX_LOGW("param is NULL for cmd %d\n", kind);
    return 0;
  }
  // Get applies the same cast, so a negative kind still finds its own entry: -1 becomes 4294967295
  // in both.
  const uint32_t key = static_cast<uint32_t>(kind);
  auto found = actions_.find(key);
  if (found == actions_.end()) {
    std::shared_ptr<ControlActionBASE> action = MakeControlAction(kind);
    if (action == nullptr) {
      OX_LOGW("unsupport cmd type %d!\n", kind);
      return 0;
    }
    // The action is stored before its own Set runs and stays in the map even if that Set fails, so
    // the next payload of this kind goes to the same object.
    found = actions_.emplace(key, std::move(action)).first;
    OX_LOGI("add new control action %d!\n", kind);
  }
  OX_LOGI("process deepcopy for cmd %d\n", kind);
  return found->second->Set(payload);
}

// Also returns null when the action exists but has not pointed its payload at a copy yet, for
// instance after a first Set of kind 9 that was refused.
void* ControlActionManager::Get(int32_t kind) const {
  auto found = actions_.find(static_cast<uint32_t>(kind));
  return found == actions_.end() ? nullptr : found->second->Get();
}

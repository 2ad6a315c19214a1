/*
 * Describes what a packet slot accepts and checks packets against it. A type accepts anything
 * non-empty, accepts nothing, runs a check method of Packet, or defers to another type through
 * same_as_. Lookups of slots that do not exist are collected by the fallback, and
 * ValidatePacketTypeSet later reports them together with slots that were never set.
 */
#include "packet/packet_type.h"

#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/string_util.h"

namespace qvpipe {

// Clears what the other setters stored, so the last call decides; the optional mark is kept.
PacketType& PacketType::SetAny() {
  no_packets_allowed_ = false;
  validate_method_ = nullptr;
  same_as_ = nullptr;
  type_name_ = "[Any Type]";
  initialized_ = true;
  return *this;
}

// Links straight to the end of the chain: if B already follows C, A.SetSameAs(&B) stores C. Only
// the pointer is kept, so C must outlive A, and later changes to C show through A.
PacketType& PacketType::SetSameAs(const PacketType* other) {
  no_packets_allowed_ = false;
  validate_method_ = nullptr;
  const PacketType* root = other->GetSameAs();
  // A chain that leads back here would make a loop.
  same_as_ = root == this ? nullptr : root;
  type_name_.clear();
  initialized_ = true;
  return *this;
}

// Validate does not consult this mark; it makes ValidatePacketTypeSet skip a missing entry.
PacketType& PacketType::Optional() {
  optional_ = true;
  return *this;
}

const PacketType* PacketType::GetSameAs() const {
  const PacketType* root = this;
  while (root->same_as_ != nullptr) root = root->same_as_;
  return root;
}

bool PacketType::IsAny() const {
  return !no_packets_allowed_ && validate_method_ == nullptr && same_as_ == nullptr;
}

// Compares the two chain ends. Two check methods must be the same one; a checking type conflicts
// with one that allows no packets, unless it allows none itself. Without any check method the
// answer is true.
bool PacketType::IsConsistentWith(const PacketType& other) const {
  const PacketType* a = GetSameAs();
  const PacketType* b = other.GetSameAs();
  const bool a_checks = a->validate_method_ != nullptr;
  const bool b_checks = b->validate_method_ != nullptr;
  if (a_checks && b_checks) return a->validate_method_ == b->validate_method_;
  if (a_checks) return !(b->no_packets_allowed_ && !a->no_packets_allowed_);
  if (b_checks) return !(a->no_packets_allowed_ && !b->no_packets_allowed_);
  return true;
}

std::string PacketType::DebugTypeName() const {
  if (same_as_ != nullptr) return "[Same Type As " + GetSameAs()->DebugTypeName() + "]";
  return type_name_;
}

Status PacketType::Validate(const Packet& packet) const {
  if (!initialized_) {
    return Status(StatusCode::kInvalidArgument,
                  "Uninitialized PacketType was used for validation.");
  }
  // The chain end runs all the steps itself, including the test for being initialized.
  if (same_as_ != nullptr) return GetSameAs()->Validate(packet);
  if (no_packets_allowed_) {
    return StatusBuilder(Status(StatusCode::kInvalidArgument, ""), __FILE__, __LINE__)
           << "No packets are allowed for type: " << type_name_;
  }
  if (validate_method_ == nullptr) {
    if (!packet.IsEmpty()) return OkStatus();
    return StatusBuilder(Status(StatusCode::kInvalidArgument, ""), __FILE__, __LINE__)
           << "Empty packets are not allowed for type: " << type_name_;
  }
  return (packet.*validate_method_)();
}

namespace internal {

PacketType& CollectionFallback<PacketType>::Get(State* state, const std::string& tag, int index) {
  if (*state == nullptr) *state = std::make_unique<MissingPacketTypes>();
  // Once the errors have been gathered, a new missing entry would go unreported, so asking for one
  // is fatal.
  if ((*state)->initialized_errors) {
    QVPIPE_LOG(FATAL) << "Check failed: !missing_->initialized_errors ";
  }
  // Creates the entry on first request; tag "IN" with index 2 gets the key "IN:2".
  return (*state)->entries[tag + ":" + std::to_string(index)];
}

}  // namespace internal

Status ValidatePacketTypeSet(PacketTypeSet& types) {
  MissingPacketTypes* missing = types.fallback_state().get();
  // The missing entries are turned into messages once; later calls reuse the stored list.
  if (missing != nullptr && !missing->initialized_errors) {
    for (const auto& entry : missing->entries) {
      if (entry.second.IsOptional()) continue;
      const std::vector<std::string> pieces = SplitString(entry.first, ":");
      missing->errors.push_back("Failed to get tag \"" + pieces[0] + "\" index " +
                                (pieces.size() > 1 ? pieces[1] : std::string()));
    }
    missing->initialized_errors = true;
  }
  std::vector<std::string> errors;
  if (missing != nullptr) errors = missing->errors;
  // Checked afresh on each call, so a slot initialized since the last call is no longer reported.
  for (int id = types.BeginId(); id < types.EndId(); ++id) {
    if (types.Get(id).IsInitialized()) continue;
    const std::pair<std::string, int> location = types.TagMap()->LocateId(id);
    errors.push_back("Tag \"" + location.first + "\" index " + std::to_string(location.second) +
                     " was not expected.");
  }
  if (errors.empty()) return OkStatus();
  return Status(StatusCode::kInvalidArgument,
                "ValidatePacketTypeSet failed:\n" + JoinString(errors, "\n"));
}

}  // namespace qvpipe

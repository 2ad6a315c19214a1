// Declared packet types of a node's streams and side packets, and the check
// that every declared slot of a set was filled.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/collection.h"
#include "packet/packet.h"
#include "packet/type_map.h"
#include "util/status.h"

namespace qvpipe {

// Declarations are made while a graph is validated and read concurrently by
// the executors afterwards; they are not changed while a graph runs.
class PacketType {
 public:
  // Not initialised, no packets allowed, "[Undefined Type]".
  PacketType() = default;

  // A concrete payload type, checked by Packet::CheckType<T>.
  template <typename T>
  PacketType& Set();
  // Any payload; empty packets are refused.
  PacketType& SetAny();
  // The type of `other`'s chain: links to its root (never to itself).
  PacketType& SetSameAs(const PacketType* other);
  // A missing optional slot is not reported by ValidatePacketTypeSet.
  PacketType& Optional();

  // The root of the same-as chain (this declaration without a link).
  const PacketType* GetSameAs() const;
  bool IsInitialized() const { return initialized_; }
  bool IsOptional() const { return optional_; }
  bool IsAny() const;
  bool IsConsistentWith(const PacketType& other) const;
  // "[Same Type As <root>]" with a link, else the type name.
  std::string DebugTypeName() const;
  // The registered type string of a concrete type, or null.
  const std::string* RegisteredTypeName() const { return registered_type_name_; }
  // OK when `packet` may flow in this slot; Invalid argument (-3) otherwise.
  Status Validate(const Packet& packet) const;

 private:
  using Validator = Status (Packet::*)() const;

  bool initialized_ = false;
  bool no_packets_allowed_ = true;
  Validator validate_method_ = nullptr;
  std::string type_name_ = "[Undefined Type]";
  const std::string* registered_type_name_ = nullptr;
  const PacketType* same_as_ = nullptr;
  bool optional_ = false;
};

template <typename T>
PacketType& PacketType::Set() {
  initialized_ = true;
  no_packets_allowed_ = false;
  validate_method_ = &Packet::CheckType<T>;
  type_name_ = TypeStringOf<T>();
  registered_type_name_ = RegisteredTypeString<T>();
  same_as_ = nullptr;
  return *this;
}

// Slots that were asked for by tag and index but are not in the set's tag
// map, collected until the set is validated.
struct MissingPacketTypes {
  std::map<std::string, PacketType> entries;  // by "TAG:index"
  std::vector<std::string> errors;
  bool initialized_errors = false;  // reported by a validation
};

namespace internal {

template <>
struct CollectionFallback<PacketType> {
  using State = std::unique_ptr<MissingPacketTypes>;
  // A placeholder declaration per "TAG:index"; fatal once the missing slots
  // have been reported.
  static PacketType& Get(State* state, const std::string& tag, int index);
};

}  // namespace internal

using PacketTypeSet = Collection<PacketType>;

// OK when every declared slot is initialised and no required slot was asked
// for outside the tag map; else Invalid argument "ValidatePacketTypeSet
// failed:\n" with one line per problem.
Status ValidatePacketTypeSet(PacketTypeSet& types);

}  // namespace qvpipe

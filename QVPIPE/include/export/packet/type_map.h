// Process-wide maps of registered packet types, by type id and by type
// string. Types are registered at load (QVPIPE_REGISTER_TYPE); a conflicting
// registration is a broken invariant (fatal).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>

#include "util/status.h"

namespace qvpipe {

class Packet;

using SerializeFn = std::function<Status(const Packet& packet, std::string* data)>;
using DeserializeFn = std::function<Status(const std::string& data, Packet* packet)>;

struct MediaTypeData {
  std::string location;  // "file:line" of the registration
  size_t type_id = 0;    // std::type_info::hash_code of the type
  std::string type_string;
  SerializeFn serialize_fn;
  DeserializeFn deserialize_fn;
};

// One of the two maps. Entries are never removed, so pointers to them stay
// valid for the life of the process.
template <typename Key>
class StaticMap {
 public:
  // Registers `value` under `key` (the rules for an existing key: fatal on a
  // different id or string, or on half or redefined serialisation functions;
  // a registration with functions replaces one without; one without is
  // ignored with a WARN record).
  void ValueInserter(const std::string& location, const Key& key, const MediaTypeData& value);
  // The entry under `key`, or null.
  const MediaTypeData* Find(const Key& key);

 private:
  std::mutex mutex_;
  std::map<Key, MediaTypeData> map_;
};

using PacketTypeIdToMediaTypeData = StaticMap<size_t>;
using PacketTypeStringToMediaTypeData = StaticMap<std::string>;

// The two process-wide maps, made on first use.
PacketTypeIdToMediaTypeData& TypeIdMap();
PacketTypeStringToMediaTypeData& TypeStringMap();

// Worked out once per type: the hash reads the type's whole name, and
// packets check their payload's type on every access.
template <typename T>
size_t TypeId() {
  static const size_t id = typeid(T).hash_code();
  return id;
}

// Registers T under `type_string` in both maps (by id first).
template <typename T>
bool RegisterType(const std::string& type_string, const char* file, int line,
                  SerializeFn serialize_fn = nullptr, DeserializeFn deserialize_fn = nullptr) {
  MediaTypeData data;
  data.location = std::string(file) + ":" + std::to_string(line);
  data.type_id = TypeId<T>();
  data.type_string = type_string;
  data.serialize_fn = std::move(serialize_fn);
  data.deserialize_fn = std::move(deserialize_fn);
  TypeIdMap().ValueInserter(data.location, data.type_id, data);
  TypeStringMap().ValueInserter(data.location, data.type_string, data);
  return true;
}

// The registered type string of T's id, or null.
template <typename T>
const std::string* RegisteredTypeString() {
  const MediaTypeData* data = TypeIdMap().Find(TypeId<T>());
  return data == nullptr ? nullptr : &data->type_string;
}

// The demangled name of a type (the mangled one when demangling fails).
std::string DemangledTypeName(const std::type_info& type);

// The registered type string of T, else its demangled name.
template <typename T>
std::string TypeStringOf() {
  const std::string* registered = RegisteredTypeString<T>();
  return registered != nullptr ? *registered : DemangledTypeName(typeid(T));
}

}  // namespace qvpipe

#define QVPIPE_TYPE_REGISTRATION_CONCAT_(a, b) a##b
#define QVPIPE_TYPE_REGISTRATION_NAME_(line) \
  QVPIPE_TYPE_REGISTRATION_CONCAT_(qvpipe_type_reg_, line)
// Registers a type at load: QVPIPE_REGISTER_TYPE(::qvpipe::Packet, "::qvpipe::Packet");
#define QVPIPE_REGISTER_TYPE(type, type_string)                                 \
  [[maybe_unused]] static const bool QVPIPE_TYPE_REGISTRATION_NAME_(__LINE__) = \
      ::qvpipe::RegisterType<type>(type_string, __FILE__, __LINE__)

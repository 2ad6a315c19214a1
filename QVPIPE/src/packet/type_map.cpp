/*
 * Holds the registry of packet types in mutex-guarded tables, one keyed by size_t and one by
 * string, each reached through its accessor. ValueInserter adds entries and settles repeated
 * registrations, and Find reads them back. A repeat must agree with the first on type id and type
 * string, and it replaces the entry only when it brings serialization functions.
 */
#include "packet/type_map.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "log/qvpipe_log.h"

namespace qvpipe {

template <typename Key>
void StaticMap<Key>::ValueInserter(const std::string& location, const Key& key,
                                   const MediaTypeData& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) {
    // The argument is const, so the location is set on a copy.
    MediaTypeData entry = value;
    entry.location = location;
    map_.emplace(key, std::move(entry));
    return;
  }
  MediaTypeData& existing_data = it->second;
  // A mismatch here or in the next check is fatal, since one key would then stand for two types.
  QVPIPE_CHECK_EQ(existing_data.type_id, value.type_id)
      << "Found inconsistent type ids (" << existing_data.type_id << " vs " << value.type_id
      << ") during qvpipe type registration. Previous definition at " << existing_data.location
      << " and current definition at " << location;
  QVPIPE_CHECK_EQ(existing_data.type_string, value.type_string)
      << "Found inconsistent type strings (" << existing_data.type_string << " vs "
      << value.type_string << ") during qvpipe type registration. Previous registration at "
      << existing_data.location << " and current registration at " << location;
  const bool has_serialize = static_cast<bool>(value.serialize_fn);
  const bool has_deserialize = static_cast<bool>(value.deserialize_fn);
  if (has_serialize != has_deserialize) {
    QVPIPE_LOG(FATAL) << "Invalid qvpipe type registration at " << location
                      << ". Serialization functions should be provided at the same time.";
  }
  if (has_serialize) {
    // A plain entry can be upgraded by a registration with both functions; a second such
    // registration is fatal.
    QVPIPE_CHECK(!existing_data.serialize_fn && !existing_data.deserialize_fn)
        << "Attempting to redefine serialization functions of type " << value.type_string
        << ", that have been defined at " << existing_data.location << ", at " << location;
    // Saved first, because the assignment overwrites the location that the warning prints.
    const std::string former_location = existing_data.location;
    existing_data = value;
    existing_data.location = location;
    QVPIPE_LOG(WARN) << "Redo qvpipe type registration of type " << value.type_string
                     << " with serialization function at " << location << ". It was registered at "
                     << former_location;
    return;
  }
  QVPIPE_LOG(WARN) << "Ignore qvpipe type registration of type " << value.type_string << " at "
                   << location
                   << ", since type has been registered with serialization functions at "
                   << existing_data.location;
}

template <typename Key>
const MediaTypeData* StaticMap<Key>::Find(const Key& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = map_.find(key);
  // Points at the table's own entry, not a copy, and the lock is released on return.
  return it == map_.end() ? nullptr : &it->second;
}

// The member templates are defined in this source file, so a key type used elsewhere has to be
// instantiated here to link.
template class StaticMap<size_t>;
template class StaticMap<std::string>;

PacketTypeIdToMediaTypeData& TypeIdMap() {
  // Built on first use, so registrations that run during static initialization find the table in
  // whatever order the files start; it is never deleted and stays usable at exit.
  static PacketTypeIdToMediaTypeData* map = new PacketTypeIdToMediaTypeData();
  return *map;
}

PacketTypeStringToMediaTypeData& TypeStringMap() {
  static PacketTypeStringToMediaTypeData* map = new PacketTypeStringToMediaTypeData();
  return *map;
}

std::string DemangledTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. The name "i"
  // becomes "int"; on failure the raw name is returned.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled != nullptr) return demangled.get();
  return type.name();
}

}  // namespace qvpipe

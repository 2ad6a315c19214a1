/*
 * Keeps a process-wide table from a record's address to its capacity, with a mutex held around
 * each access.
 */
#include "util/record_capacity.h"

#include <mutex>
#include <unordered_map>

namespace {

struct RecordCapacityTable {
  std::mutex mutex;
  std::unordered_map<const void*, OutputRecordCapacity> entries;
};

// Made on first use; never destroyed, so records freed by static
// destructors still find it.
RecordCapacityTable& CapacityTable() {
  static RecordCapacityTable* table = new RecordCapacityTable();
  return *table;
}

}  // namespace

// Registering the same address again overwrites its capacity. Entries are keyed by address alone,
// so one that is not dropped would also match a later record placed at that address.
void RegisterRecordCapacity(const void* record, const OutputRecordCapacity& capacity) {
  RecordCapacityTable& table = CapacityTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries[record] = capacity;
}

void DropRecordCapacity(const void* record) {
  RecordCapacityTable& table = CapacityTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries.erase(record);
}

bool LookupRecordCapacity(const void* record, OutputRecordCapacity* capacity) {
  RecordCapacityTable& table = CapacityTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.entries.find(record);
  // A null capacity pointer yields false even for a registered record.
  if (found == table.entries.end() || capacity == nullptr) return false;
  *capacity = found->second;
  return true;
}

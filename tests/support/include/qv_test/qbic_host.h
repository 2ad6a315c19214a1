// A host's feature-database interface for the prompt-driven detectors'
// tests: a record whose query function (the pointer at byte 328) answers
// each query from a table of replies by database id. It reads and writes
// the query record and its table by byte offset, as a host built apart from
// the library would:
//   query record: database id at 12, the table pointer at 16 (8-byte slot),
//                 the count at 24 (in: entries offered; out: features);
//   table entry:  24 bytes, the feature buffer pointer at 8, the object info
//                 block pointer right after it;
//   feature:      data size at 0, protocol version at 4, feature version
//                 (16 bits) at 32, the floats from 40; info: label at 0.
//   segmentation prompts: the prompt type at feature byte 8, the object
//                 subtype at info byte 4.
// Usable from several threads: one lock guards the replies and the record
// of queries.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

// The library's query record, known here by name only: the query function
// must have the very type the library calls through.
struct qbic_db_query_t;

namespace qv_test {

// One stored feature as the host writes it.
struct QbicFeature {
  int32_t label = 0;
  std::vector<float> values;
  int32_t data_size = -1;  // -1: 40 + 4 x the values
  int32_t protocol = 1;
  uint16_t version = 0;
  bool null_buffer = false;  // the entry's buffer pointer is set to null
  // Segmentation prompts: 1 positive, 2 negative; the object subtype.
  int32_t prompt_type = 0;
  int32_t subtype = 0;
};

// The answer to a query of one database.
struct QbicReply {
  int32_t status = 0;  // non-zero: nothing written, this is returned
  std::vector<QbicFeature> features;
  int32_t count = -1;  // the count reported; -1: the features written
};

class QbicHost {
 public:
  QbicHost() {
    std::memset(record_, 0, sizeof(record_));
    QbicHost* self = this;
    std::memcpy(record_, &self, sizeof(self));
    Fn fn = &QbicHost::Answer;
    std::memcpy(record_ + kQueryOffset, &fn, sizeof(fn));
  }
  QbicHost(const QbicHost&) = delete;
  QbicHost& operator=(const QbicHost&) = delete;

  // What the host hands in with control kind 2005.
  void* Interface() { return record_; }

  // The buffer bytes the library allocated per feature: the host never
  // writes past them (a feature that would not fit is written short).
  void SetBufferBytes(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    buffer_bytes_ = bytes;
  }
  void SetReply(int32_t db_id, const QbicReply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[db_id] = reply;
  }

  struct Query {
    int32_t db_id;
    int32_t offered;
    int32_t word0;
    int32_t word8;
  };
  std::vector<Query> Queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }

 private:
  using Fn = int32_t (*)(void*, ::qbic_db_query_t*);
  static constexpr size_t kQueryOffset = 328;

  static int32_t Answer(void* qbic, ::qbic_db_query_t* query) {
    QbicHost* self = nullptr;
    std::memcpy(&self, qbic, sizeof(self));
    return self->Reply(reinterpret_cast<uint8_t*>(query));
  }

  int32_t Reply(uint8_t* query) {
    std::lock_guard<std::mutex> lock(mutex_);
    Query seen{};
    uint8_t* table = nullptr;
    std::memcpy(&seen.word0, query, 4);
    std::memcpy(&seen.word8, query + 8, 4);
    std::memcpy(&seen.db_id, query + 12, 4);
    std::memcpy(&table, query + 16, sizeof(table));
    std::memcpy(&seen.offered, query + 24, 4);
    queries_.push_back(seen);
    const auto found = replies_.find(seen.db_id);
    const QbicReply reply = found != replies_.end() ? found->second : QbicReply();
    if (reply.status != 0) return reply.status;
    int32_t written = 0;
    for (const QbicFeature& feature : reply.features) {
      if (written >= seen.offered) break;
      uint8_t* entry = table + 24 * static_cast<size_t>(written);
      uint8_t* buffer = nullptr;
      uint8_t* info = nullptr;
      std::memcpy(&buffer, entry + 8, sizeof(buffer));
      std::memcpy(&info, entry + 8 + sizeof(buffer), sizeof(info));
      WriteFeature(feature, buffer);
      const int32_t label = feature.label;
      std::memcpy(info, &label, 4);
      std::memcpy(info + 4, &feature.subtype, 4);
      if (feature.null_buffer) {
        uint8_t* none = nullptr;
        std::memcpy(entry + 8, &none, sizeof(none));
      }
      ++written;
    }
    const int32_t count = reply.count >= 0 || reply.count < -1 ? reply.count : written;
    std::memcpy(query + 24, &count, 4);
    return 0;
  }

  void WriteFeature(const QbicFeature& feature, uint8_t* buffer) const {
    uint8_t header[40] = {};
    const int32_t size = feature.data_size != -1
                             ? feature.data_size
                             : static_cast<int32_t>(40 + 4 * feature.values.size());
    std::memcpy(header, &size, 4);
    std::memcpy(header + 4, &feature.protocol, 4);
    std::memcpy(header + 8, &feature.prompt_type, 4);
    std::memcpy(header + 32, &feature.version, 2);
    const size_t room = buffer_bytes_ > 40 ? buffer_bytes_ - 40 : 0;
    std::memcpy(buffer, header, buffer_bytes_ < 40 ? buffer_bytes_ : 40);
    const size_t bytes = feature.values.size() * 4 < room ? feature.values.size() * 4 : room;
    if (bytes > 0) std::memcpy(buffer + 40, feature.values.data(), bytes);
  }

  alignas(8) uint8_t record_[kQueryOffset + 8];
  mutable std::mutex mutex_;
  size_t buffer_bytes_ = 2088;
  std::map<int32_t, QbicReply> replies_;
  std::vector<Query> queries_;
};

}  // namespace qv_test

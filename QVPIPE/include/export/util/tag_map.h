// Dense numbering of a node's "TAG:index:name" streams: every entry gets a
// flat id; the entries of one tag get consecutive ids, tags in byte order
// (bare names form the empty tag, which sorts first).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/status.h"
#include "util/statusor.h"

namespace qvpipe {
namespace tool {

struct TagEntry {
  int id = -1;    // flat id of index 0; -1 until assigned
  int count = 0;  // entries of this tag
};

// Immutable after a successful Initialize; shared by the collections made
// from it.
class TagMap {
 public:
  TagMap() = default;

  // Builds the map from "TAG:index:name" strings. Parse errors come back
  // unchanged; a repeated index and an index without a name are Failed
  // precondition (-9). After an error the map must be thrown away.
  Status Initialize(const std::vector<std::string>& tag_index_names);

  static StatusOr<std::shared_ptr<TagMap>> MakeFromNames(
      const std::vector<std::string>& tag_index_names);

  // The tag's first id + index; -1 for an unknown tag or an index outside
  // 0..count-1.
  int GetId(const std::string& tag, int index) const;
  // The tag and index of a flat id; ("", -1) when no tag holds it.
  std::pair<std::string, int> LocateId(int id) const;

  int NumEntries() const { return num_entries_; }
  const std::map<std::string, TagEntry>& Mapping() const { return mapping_; }
  // Entry names in flat id order.
  const std::vector<std::string>& Names() const { return names_; }

 private:
  int num_entries_ = 0;
  std::map<std::string, TagEntry> mapping_;
  std::vector<std::string> names_;
};

}  // namespace tool
}  // namespace qvpipe

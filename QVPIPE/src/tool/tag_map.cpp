/*
 * Gives every tag and index pair a dense integer id. Initialize parses and collects the names by
 * tag, checks that no index is missing, then hands each tag a consecutive block of ids. It adds to
 * mapping_, so it is meant for a fresh map, which MakeFromNames supplies. GetId and LocateId
 * convert between the two forms.
 */
#include "util/tag_map.h"

#include "log/qvpipe_log.h"
#include "util/name_util.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace tool {

Status TagMap::Initialize(const std::vector<std::string>& tag_index_names) {
  std::map<std::string, std::vector<std::string>> tag_to_names;
  for (const std::string& tag_index_name : tag_index_names) {
    std::string tag;
    int index = 0;
    std::string name;
    const Status parsed = ParseTagIndexName(tag_index_name, &tag, &index, &name);
    if (!parsed.ok()) return StatusBuilder(parsed, __FILE__, __LINE__);
    QVPIPE_LOG(TRACE) << "tag_index_name: " << tag_index_name << " tag: " << tag
                      << " index: " << index << " name: " << name;
    TagEntry& entry = mapping_[tag];
    // A bare name takes the next free position: "a" and "b" get indexes 0 and 1 under the empty
    // tag.
    if (index == -1) index = entry.count;
    ++entry.count;
    std::vector<std::string>& names = tag_to_names[tag];
    if (static_cast<int>(names.size()) <= index) names.resize(index + 1);
    // ValidateName refuses empty names, so an empty string here reliably marks a free slot.
    if (!names[index].empty()) {
      return StatusBuilder(StatusCode::kFailedPrecondition, __FILE__, __LINE__)
             << "tag \"" << tag << "\" index " << index << " already had a name \"" << names[index]
             << "\" but is being reassigned a name \"" << name << "\"";
    }
    names[index] = name;
  }

  int next_id = 0;
  for (auto& item : mapping_) {
    const std::string& tag = item.first;
    TagEntry& entry = item.second;
    const std::vector<std::string>& names = tag_to_names[tag];
    // "V:0:a" with "V:2:b" gives a count of 2 but 3 slots, which exposes the gap at index 1.
    if (entry.count != static_cast<int>(names.size())) {
      StatusBuilder builder(StatusCode::kFailedPrecondition, __FILE__, __LINE__);
      builder << "Not all indexes were assigned names.  Tag \"" << tag << "\" has the following:\n";
      for (size_t index = 0; index < names.size(); ++index) {
        builder << "index " << static_cast<int>(index);
        if (names[index].empty()) {
          builder << " name <missing>\n";
        } else {
          builder << " name \"" << names[index] << "\"\n";
        }
      }
      return builder;
    }
    // Tags with 2 and 3 names start at ids 0 and 2, and num_entries_ becomes 5.
    entry.id = next_id;
    next_id += entry.count;
  }

  num_entries_ = next_id;
  names_.reserve(num_entries_);
  // Same walk order as the id loop, so a name's position in names_ equals its id.
  for (const auto& item : mapping_) {
    const std::vector<std::string>& names = tag_to_names[item.first];
    names_.insert(names_.end(), names.begin(), names.end());
  }
  return OkStatus();
}

StatusOr<std::shared_ptr<TagMap>> TagMap::MakeFromNames(
    const std::vector<std::string>& tag_index_names) {
  auto tag_map = std::make_shared<TagMap>();
  const Status status = tag_map->Initialize(tag_index_names);
  if (!status.ok()) return StatusBuilder(status, __FILE__, __LINE__);
  return tag_map;
}

int TagMap::GetId(const std::string& tag, int index) const {
  auto it = mapping_.find(tag);
  if (it == mapping_.end() || index < 0 || index >= it->second.count) return -1;
  return it->second.id + index;
}

std::pair<std::string, int> TagMap::LocateId(int id) const {
  for (const auto& item : mapping_) {
    const TagEntry& entry = item.second;
    // The blocks do not overlap, so at most one tag matches.
    if (id >= entry.id && id < entry.id + entry.count) return {item.first, id - entry.id};
  }
  return {"", -1};
}

}  // namespace tool
}  // namespace qvpipe

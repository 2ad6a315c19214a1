/*
 * Answers which cameras are attached and which operators serve them, with the public class
 * forwarding each call to its Impl. SetPipeInfo comes first: it takes the graph data from
 * PipeInfo, builds the table from operator type to cameras and operators, then loads the algorithm
 * configuration. The name and type lookups read these tables without a lock, so SetPipeInfo must
 * have returned before other threads ask. The per-camera records (enable value and picture
 * information) change at run time and are guarded by camera_mutex_.
 */
#include "business_utils/business_utils.h"

#include <cstring>
#include <utility>

#include "business_utils/business_utils_impl.h"
#include "qvai_log.h"

namespace qvai {
namespace {

// Byte offsets of the picture fields whose change makes a camera's picture
// information stale.
constexpr size_t kCheckedImageFields[] = {0 /* width */, 4 /* height */, 8 /* stride */,
                                          44 /* fps */};

// Copying the bytes needs no alignment and no knowledge of the picture type, so the same helper
// reads a live picture and the raw bytes saved in a camera record.
int32_t Int32At(const void* bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(bytes) + offset, sizeof(value));
  return value;
}

}  // namespace

BusinessUtils::BusinessUtils() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, because destroying the unique_ptr needs its
// definition.
BusinessUtils::~BusinessUtils() = default;

int BusinessUtils::SetPipeInfo(std::shared_ptr<PipeInfo> pipe_info) {
  return impl_->SetPipeInfo(std::move(pipe_info));
}
bool BusinessUtils::IsCameraAttached(int32_t camera_id) {
  return impl_->IsCameraAttached(camera_id);
}
int BusinessUtils::AttachCameraId(int32_t camera_id, int32_t enable) {
  return impl_->AttachCameraId(camera_id, enable);
}
int BusinessUtils::DetachCameraId(int32_t camera_id) { return impl_->DetachCameraId(camera_id); }
int BusinessUtils::SetEnable(int32_t camera_id, int32_t enable) {
  return impl_->SetEnable(camera_id, enable);
}
int BusinessUtils::CheckEnable(int32_t camera_id) { return impl_->CheckEnable(camera_id); }
int BusinessUtils::SetImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id) {
  return impl_->SetImageInfo(picture, camera_id);
}
int BusinessUtils::CheckImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id) {
  return impl_->CheckImageInfo(picture, camera_id);
}
std::set<std::string> BusinessUtils::GetTypeByControl(int32_t control) {
  return impl_->GetTypeByControl(control);
}
std::string BusinessUtils::GetOpNameByOpType(const std::string& type, int32_t camera_id) {
  return impl_->GetOpNameByOpType(type, camera_id);
}
std::vector<std::string> BusinessUtils::GetOpNameByOpType(const std::string& type,
                                                          const std::vector<int32_t>& camera_ids) {
  return impl_->GetOpNameByOpType(type, camera_ids);
}
std::vector<std::string> BusinessUtils::GetAllOpNameByCameraId(int32_t camera_id) {
  return impl_->GetAllOpNameByCameraId(camera_id);
}
std::string BusinessUtils::GetCreateJson(const std::string& op_name) {
  return impl_->GetCreateJson(op_name);
}

// The steps build on each other: the operator list gives the names for op_info_map_,
// InitializeCameraMap reads both, and InitNodeAlgconflMap also needs the graph information and the
// file's graph. The result is that of the last step, so an unusable configuration file gives -1
// although the earlier tables are filled.
int BusinessUtils::Impl::SetPipeInfo(std::shared_ptr<PipeInfo> pipe_info) {
  if (pipe_info == nullptr) {
    QVAI_LOG(ERROR) << "pipe_info is nullptr!";
    return -1;
  }
  pipe_info_ = pipe_info;
  pipe_info->GetOpList(&op_list_);
  pipe_info->GetGraphInfo(&graph_info_);
  pipe_info->GetQvpipeUtil(&qvpipe_util_);
  // This pointer leads into the copy that pipe_info owns, so it is valid only as long as pipe_info
  // lives.
  pipe_info->GetGraphOriConfig(&ori_graph_config_);
  pipe_info->GetQvpipeHandle(&qvpipe_handle_);
  for (const std::string& name : op_list_) {
    PipeInfo::OpInfo record;
    pipe_info->GetOpInfo(name, &record);
    // Must happen before InitializeCameraMap, which chooses between adding and replacing entries
    // by this flag.
    if (record.op_name.find("tarn_sp") != std::string::npos) record.support_multicam = false;
    op_info_map_.emplace(name, std::move(record));
  }
  InitializeCameraMap();
  return InitNodeAlgconflMap(pipe_info);
}

// Walks the operators in graph order. Multi-camera operators add entries; a single-camera operator
// takes over the entry its type already has for that camera. For example, single-camera operators
// a and b of one type, both with camera 2, leave the one entry {2, b}.
int BusinessUtils::Impl::InitializeCameraMap() {
  for (const std::string& name : op_list_) {
    auto known = op_info_map_.find(name);
    if (known == op_info_map_.end()) continue;
    const PipeInfo::OpInfo& record = known->second;
    const std::string& type = record.op_type;
    // Looked up before the branches below can create the list, so the end iterator means that this
    // is the first operator of its type.
    auto list = type_op_map_.find(type);
    if (record.support_multicam) {
      std::vector<TypeEntry>& entries = type_op_map_[type];
      // Without a camera list the operator serves every camera, recorded as id -1, which
      // GetOpNameByOpType looks for before any specific id.
      if (record.camera_ids.empty()) {
        entries.push_back(TypeEntry{-1, name});
        QVAI_LOG(INFO) << "insert type:" << type << " camera id:" << -1 << " op name:" << name;
      }
      for (int32_t camera : record.camera_ids) {
        entries.push_back(TypeEntry{camera, name});
        QVAI_LOG(INFO) << "insert type:" << type << " camera id:" << camera << " op name:" << name;
      }
    } else if (list != type_op_map_.end()) {
      for (int32_t camera : record.camera_ids) {
        bool updated = false;
        for (TypeEntry& entry : list->second) {
          if (entry.camera_id != camera) continue;
          entry.op_name = name;
          updated = true;
          break;
        }
        if (!updated) list->second.push_back(TypeEntry{camera, name});
        QVAI_LOG(INFO) << "update type:" << type << " camera id:" << camera
                       << " node name:" << name;
      }
    } else {
      // Creates the list even when the operator names no camera, so a later single-camera operator
      // of this type goes through the update branch.
      std::vector<TypeEntry>& entries = type_op_map_[type];
      for (int32_t camera : record.camera_ids) {
        entries.push_back(TypeEntry{camera, name});
        QVAI_LOG(INFO) << "insert type:" << type << " camera id:" << camera
                       << " node name:" << name;
      }
    }
  }
  return 0;
}

bool BusinessUtils::Impl::IsCameraAttached(int32_t camera_id) {
  std::lock_guard<std::mutex> lock(camera_mutex_);
  return camera_info_map_.count(camera_id) != 0;
}

// Attaching a camera that already has a record fails and leaves its enable value as it was;
// SetEnable is the way to change it.
int BusinessUtils::Impl::AttachCameraId(int32_t camera_id, int32_t enable) {
  std::lock_guard<std::mutex> lock(camera_mutex_);
  auto found = camera_info_map_.find(camera_id);
  if (found != camera_info_map_.end()) {
    QVAI_LOG(WARN) << "CameraId: " << camera_id << " has been attached"
                   << "  enable: " << found->second.enable
                   << " image_info: " << Int32At(found->second.image_info, 0) << "x"
                   << Int32At(found->second.image_info, 4);
    return -1;
  }
  // With a limit of 2 and two records the test 2 < 2 fails and a third camera is refused. Records
  // made by SetImageInfo count too. The cast keeps the comparison signed, so a negative limit
  // refuses cameras instead of becoming a huge unsigned number.
  if (static_cast<int64_t>(camera_info_map_.size()) < graph_info_.max_camera_count) {
    CameraEntry entry;
    entry.enable = enable;
    camera_info_map_.emplace(camera_id, entry);
    QVAI_LOG(INFO) << "Attach CameraId: " << camera_id << " success!";
    return 0;
  }
  QVAI_LOG(WARN) << "Attached CameraId failed ! CameraId: " << camera_id
                 << " can not be attached! ";
  QVAI_LOG(WARN) << "Attached CameraId num has reached the maximum limit ,max_camera_count: "
                 << graph_info_.max_camera_count;
  return -1;
}

// Detaching an unknown camera also returns 0. The whole record goes, so CheckImageInfo reports the
// picture information as missing afterwards.
int BusinessUtils::Impl::DetachCameraId(int32_t camera_id) {
  std::lock_guard<std::mutex> lock(camera_mutex_);
  if (camera_info_map_.erase(camera_id) != 0) {
    QVAI_LOG(INFO) << "Detach CameraId: " << camera_id << " success!";
  }
  return 0;
}

int BusinessUtils::Impl::SetEnable(int32_t camera_id, int32_t enable) {
  std::lock_guard<std::mutex> lock(camera_mutex_);
  auto found = camera_info_map_.find(camera_id);
  if (found == camera_info_map_.end()) {
    QVAI_LOG(ERROR) << "camera_id :" << camera_id << " not been attached!";
    return -1;
  }
  found->second.enable = enable;
  return 0;
}

// Returns the stored enable value unchanged, or -1 when the camera has no record.
int BusinessUtils::Impl::CheckEnable(int32_t camera_id) {
  std::lock_guard<std::mutex> lock(camera_mutex_);
  auto found = camera_info_map_.find(camera_id);
  if (found == camera_info_map_.end()) {
    QVAI_LOG(ERROR) << "camera_id :" << camera_id << " not been attached!";
    return -1;
  }
  return found->second.enable;
}

// Unlike SetEnable, this accepts a camera without a record and creates one that is enabled.
int BusinessUtils::Impl::SetImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id) {
  std::lock_guard<std::mutex> lock(camera_mutex_);
  auto found = camera_info_map_.find(camera_id);
  if (found != camera_info_map_.end()) {
    // A raw copy of the picture's leading bytes. kImageInfoBytes has to cover every offset in
    // kCheckedImageFields: the last one, 44, is read as four bytes, so at least 48 are needed.
    std::memcpy(found->second.image_info, &picture, kImageInfoBytes);
    QVAI_LOG(INFO) << "Change the image_info success";
    return 0;
  }
  CameraEntry entry;
  entry.enable = 1;
  std::memcpy(entry.image_info, &picture, kImageInfoBytes);
  camera_info_map_.emplace(camera_id, entry);
  QVAI_LOG(INFO) << "New create the image_info success";
  return 0;
}

// Compares without storing, so a changed picture is reported as changed at each call until
// SetImageInfo saves it. If only the value at offset 44 goes from 25 to 30, the first three fields
// match and the fourth gives kImageInfoChanged.
int BusinessUtils::Impl::CheckImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id) {
  std::lock_guard<std::mutex> lock(camera_mutex_);
  auto found = camera_info_map_.find(camera_id);
  if (found == camera_info_map_.end()) {
    QVAI_LOG(INFO) << "this camera_id need been SetImageInfo!";
    return kImageInfoMissing;
  }
  for (size_t offset : kCheckedImageFields) {
    if (Int32At(&picture, offset) != Int32At(found->second.image_info, offset)) {
      return kImageInfoChanged;
    }
  }
  return kImageInfoSame;
}

std::set<std::string> BusinessUtils::Impl::GetTypeByControl(int32_t control) {
  // Read without a lock: InitNodeAlgconflMap fills the table during SetPipeInfo and the lookups
  // leave it alone.
  auto found = control_type_map_.find(control);
  if (found == control_type_map_.end()) {
    // The table never changes once filled, and the input check asks again at
    // every change of picture size: the warning is said once per code (the
    // codes past the remembered ones only at debug level).
    if (FirstMissOf(control)) {
      QVAI_LOG(WARN) << "Can't find node support control :" << control << " return empty set";
    } else {
      QVAI_LOG(DEBUG) << "Can't find node support control :" << control << " return empty set";
    }
    return {};
  }
  QVAI_LOG(INFO) << "Type Set :";
  int number = 0;
  for (const std::string& type : found->second) {
    QVAI_LOG(INFO) << "Type " << ++number << " : " << type;
  }
  return found->second;
}

// True only at the first miss of a code, because insert reports whether the code was new. It has
// its own mutex since GetTypeByControl holds none and may run on several threads.
bool BusinessUtils::Impl::FirstMissOf(int32_t control) {
  std::lock_guard<std::mutex> lock(missed_controls_mutex_);
  // A host may send any code: the memory is bounded, and so are the
  // warnings, since a code past the bound could not be warned only once.
  if (missed_controls_.size() >= kRememberedMisses) return false;
  return missed_controls_.insert(control).second;
}

// An unknown operator name counts as single-camera.
bool BusinessUtils::Impl::IsMulticam(const std::string& op_name) const {
  auto found = op_info_map_.find(op_name);
  return found != op_info_map_.end() && found->second.support_multicam;
}

// Translates a caller's camera id into the graph's own numbering, which the entries of
// type_op_map_ use. If there is no utility object or it knows no such id, the caller's id is used
// as it is, so 7 stays 7.
int32_t BusinessUtils::Impl::InnerCameraId(int32_t camera_id) {
  int32_t inner = camera_id;
  if (qvpipe_util_ == nullptr || qvpipe_util_->GetInnerCameraId(camera_id, &inner) != 0) {
    QVAI_LOG(INFO) << "Can not find inner_id by camera_id: " << camera_id;
    return camera_id;
  }
  return inner;
}

// Searches the type's list twice. With the entries {2, a} and {-1, b}, camera 2 gets b, because
// the entry for every camera wins wherever it stands in the list. An empty string means that no
// operator was found.
std::string BusinessUtils::Impl::GetOpNameByOpType(const std::string& type, int32_t camera_id) {
  QVAI_LOG(INFO) << "param type:" << type << " camera id:" << camera_id;
  auto list = type_op_map_.find(type);
  if (list != type_op_map_.end()) {
    // An operator serving every camera answers for any of them.
    for (const TypeEntry& entry : list->second) {
      if (entry.camera_id == -1) return entry.op_name;
    }
    // The id -1 names no single camera and is not translated; having passed the first search, it
    // finds nothing in the second.
    const int32_t inner = camera_id != -1 && !type.empty() ? InnerCameraId(camera_id) : camera_id;
    QVAI_LOG(INFO) << "camera id:" << camera_id << "inner camera id:" << inner;
    for (const TypeEntry& entry : list->second) {
      if (entry.camera_id == inner) return entry.op_name;
    }
  }
  QVAI_LOG(WARN) << "Can't find op_name by op_type:" << type << " and camera_id: " << camera_id
                 << " return empty string";
  return "";
}

// The set sorts the names and drops duplicates. No camera ids means all operators of the type.
// Otherwise each camera is looked up by the overload above, and one without an operator adds an
// empty string: if cameras 1 and 2 are served by det and 9 by none, the result is "" and det.
std::vector<std::string> BusinessUtils::Impl::GetOpNameByOpType(
    const std::string& type, const std::vector<int32_t>& camera_ids) {
  std::set<std::string> names;
  if (camera_ids.empty()) {
    QVAI_LOG(INFO) << "get all op name, param type:" << type;
    auto list = type_op_map_.find(type);
    if (list == type_op_map_.end()) {
      QVAI_LOG(WARN) << "Can't find op_name by op_type:" << type << " return empty vec";
      return {};
    }
    for (const TypeEntry& entry : list->second) names.insert(entry.op_name);
  } else {
    for (int32_t camera_id : camera_ids) names.insert(GetOpNameByOpType(type, camera_id));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

// The two cases give different kinds of operator: -1 gives the multi-camera ones in graph order, a
// real camera gives its single-camera ones in the order of type_op_map_. A multi-camera operator
// is left out of the second case even if it lists that camera.
std::vector<std::string> BusinessUtils::Impl::GetAllOpNameByCameraId(int32_t camera_id) {
  const int32_t inner = camera_id != -1 ? InnerCameraId(camera_id) : camera_id;
  QVAI_LOG(INFO) << "camera id:" << camera_id << "inner camera id ==" << inner;
  std::vector<std::string> names;
  if (inner == -1) {
    // The operator list takes one name per graph node, so a name can occur twice.
    std::set<std::string> seen;
    for (const std::string& name : op_list_) {
      if (IsMulticam(name) && seen.insert(name).second) names.push_back(name);
    }
    return names;
  }
  for (const auto& list : type_op_map_) {
    for (const TypeEntry& entry : list.second) {
      if (entry.camera_id == inner && !IsMulticam(entry.op_name)) names.push_back(entry.op_name);
    }
  }
  return names;
}

}  // namespace qvai

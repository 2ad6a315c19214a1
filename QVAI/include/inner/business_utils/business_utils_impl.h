// The state behind qvai::BusinessUtils; the public class forwards each
// operation to the one of the same name here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "business_utils/business_utils.h"

namespace qvai {

class BusinessUtils::Impl {
 public:
  // The bytes of a picture record kept per camera.
  static constexpr size_t kImageInfoBytes = 128;

  int SetPipeInfo(std::shared_ptr<PipeInfo> pipe_info);
  bool IsCameraAttached(int32_t camera_id);
  int AttachCameraId(int32_t camera_id, int32_t enable);
  int DetachCameraId(int32_t camera_id);
  int SetEnable(int32_t camera_id, int32_t enable);
  int CheckEnable(int32_t camera_id);
  int SetImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id);
  int CheckImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id);
  std::set<std::string> GetTypeByControl(int32_t control);
  std::string GetOpNameByOpType(const std::string& type, int32_t camera_id);
  std::vector<std::string> GetOpNameByOpType(const std::string& type,
                                             const std::vector<int32_t>& camera_ids);
  std::vector<std::string> GetAllOpNameByCameraId(int32_t camera_id);
  std::string GetCreateJson(const std::string& op_name);

  int InitializeCameraMap();
  // Reads the node algorithm configuration into the control and creation
  // tables; 0, or -1 (ERROR) keeping what earlier nodes and operators added.
  int InitNodeAlgconflMap(const std::shared_ptr<PipeInfo>& pipe_info);

 private:
  struct CameraEntry {
    int32_t enable = 0;
    unsigned char image_info[kImageInfoBytes] = {};
  };
  struct TypeEntry {
    int32_t camera_id;  // an inner slot, or -1 for every camera
    std::string op_name;
  };

  // True the first time `control` is missing from the control table, for
  // the first kRememberedMisses codes missed; false for any later code.
  bool FirstMissOf(int32_t control);
  bool IsMulticam(const std::string& op_name) const;
  // The camera's inner slot, or the id itself when it has none.
  int32_t InnerCameraId(int32_t camera_id);

  std::vector<std::string> op_list_;
  PipeInfo::GraphInfo graph_info_;
  std::unordered_map<std::string, PipeInfo::OpInfo> op_info_map_;
  // Written by control commands and input checks on host threads.
  std::mutex camera_mutex_;
  std::unordered_map<int32_t, CameraEntry> camera_info_map_;
  // Ordered by type: lookups over all types visit them in a fixed order.
  std::map<std::string, std::vector<TypeEntry>> type_op_map_;
  // GetCreateJson adds a null "create" to an entry without one.
  std::mutex conf_mutex_;
  std::unordered_map<std::string, nlohmann::json> node_alg_conf_map_;
  std::unordered_map<int32_t, std::set<std::string>> control_type_map_;
  static constexpr size_t kRememberedMisses = 64;
  std::mutex missed_controls_mutex_;
  std::set<int32_t> missed_controls_;
  // Kept alive: the configuration pointer below is into it.
  std::shared_ptr<PipeInfo> pipe_info_;
  qvpipe::QvpipeUtil* qvpipe_util_ = nullptr;
  const qvpipe::GraphConfig* ori_graph_config_ = nullptr;
  qvpipe::QvPipe* qvpipe_handle_ = nullptr;
};

}  // namespace qvai

// Camera and operator bookkeeping of a framework handle or a business
// operator: which cameras are attached and enabled, whether a camera's
// picture geometry changed, which operator of an op type serves a camera,
// which op types answer a control code, and each operator's creation
// document from the node algorithm configuration.
//
// Filled once by SetPipeInfo on the creating thread; afterwards only the
// camera map changes (attach, detach, enable, picture information), under a
// lock of its own, from any thread. Camera ids are the host's; the operator
// records carry inner camera slots.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "business_utils/pipe_info.h"

// The host's picture record: its first 128 bytes are kept per camera.
struct qvvis_pic_v2_tag;

namespace qvai {

class BusinessUtils {
 public:
  // CheckImageInfo's answers.
  enum ImageInfoCheck : int {
    kImageInfoSame = 1,
    kImageInfoMissing = 2,
    kImageInfoChanged = 3,
  };

  class Impl;

  BusinessUtils();
  ~BusinessUtils();
  BusinessUtils(const BusinessUtils&) = delete;
  BusinessUtils& operator=(const BusinessUtils&) = delete;

  // Takes the operator list, graph information and operator records of the
  // pipe information, builds the op-type table and reads the node algorithm
  // configuration; the result of that read (0 or -1).
  int SetPipeInfo(std::shared_ptr<PipeInfo> pipe_info);

  bool IsCameraAttached(int32_t camera_id);
  // -1 (WARN) when attached already or max_camera_count cameras are.
  int AttachCameraId(int32_t camera_id, int32_t enable);
  // 0, attached or not.
  int DetachCameraId(int32_t camera_id);
  // -1 (ERROR) for a camera not attached.
  int SetEnable(int32_t camera_id, int32_t enable);
  // The camera's enable word, or -1 (ERROR) when not attached.
  int CheckEnable(int32_t camera_id);
  // Keeps the picture's first 128 bytes; a camera not attached is attached
  // enabled, beyond max_camera_count too. 0.
  int SetImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id);
  // Same when width, height, stride and fps equal the kept ones.
  int CheckImageInfo(const qvvis_pic_v2_tag& picture, int32_t camera_id);

  // The op types whose operators answer `control`, ascending; empty (WARN)
  // when none does.
  std::set<std::string> GetTypeByControl(int32_t control);
  // The operator of `type` serving `camera_id`: one serving every camera
  // first, else the one of the camera's inner slot; "" (WARN) when none.
  std::string GetOpNameByOpType(const std::string& type, int32_t camera_id);
  // The answers for each camera, ascending without duplicates (a camera
  // without an operator gives ""); every operator of `type` for no camera.
  std::vector<std::string> GetOpNameByOpType(const std::string& type,
                                             const std::vector<int32_t>& camera_ids);
  // -1: the operators serving every camera; else the camera's own ones.
  std::vector<std::string> GetAllOpNameByCameraId(int32_t camera_id);
  // The operator's creation document as compact JSON; "" (ERROR) for an
  // operator without an entry.
  std::string GetCreateJson(const std::string& op_name);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvai

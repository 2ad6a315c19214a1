// Feature matching: the retrieval results of the tiles of a square grid
// ("oc_out", one tile per entry, label-133 attribute) become the best match
// per tile ("oc_out", output mode 0) or a class mask of mask_height x
// mask_width with its class table ("os_out", output mode 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvpipe_feature_match.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_qbfm/qbfm_common.h"

namespace subfunc_qbfm {

class SubfuncFeatureMatch : public FuncBase {
 public:
  static constexpr int32_t kMaxEntries = 200;
  static constexpr int32_t kEntryAttrs = 20;
  static constexpr int32_t kMaxTableClasses = 16;

  // One class of a tile: (obj_type, sub_type) with its similarity.
  struct TileClass {
    int32_t obj_type;
    int32_t sub_type;
    float similarity;
  };

  SubfuncFeatureMatch() = default;
  ~SubfuncFeatureMatch() override;

  // 0, or -11 for a text that is not JSON.
  int ReadConfig(std::string config) override;
  // Makes the memory handle (a failure is logged and passed over) and the
  // algorithm-utility handle "qbfm_match"; -1 when the latter fails.
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  // The record of output_mode 0 or 1; null for other modes or when memory
  // runs out (nothing is left allocated).
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0; -2 for an unexpected stream, several "oc_out" inputs or a frame
  // without "oc_out"; -7002 for a tile without its retrieval result; -1 for
  // an empty match list or a missing output of the mode; a matrix
  // operation's code when it fails.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

  int32_t output_mode() const { return output_mode_; }
  int32_t class_count() const { return class_count_; }
  int32_t grid() const { return grid_; }

  // The classes of one tile ordered by sub_type, each sub_type with the
  // similarity of its first match; at most 255 (mask values are bytes).
  static std::vector<TileClass> TileClasses(const qvpipe_qbic_result_t& result);

 private:
  qvpipe_output_oc_t* AllocMatchRecord();
  qvpipe_output_os_t* AllocMaskRecord();
  void FreeMatchRecord(qvpipe_output_oc_t* record);
  void FreeMaskRecord(qvpipe_output_os_t* record);
  void WriteBestMatch(int32_t tile, const qvpipe_qbic_match_t& best, qvpipe_output_oc_t* out);
  int WriteMask(qvpipe_output_os_t* out);
  int PrepareMatrices();

  int32_t output_mode_ = 1;
  int32_t class_count_ = 0;
  int32_t grid_ = 0;
  int32_t mask_height_ = 0;
  int32_t mask_width_ = 0;
  qvop_matrix_t similarity_matrix_ = nullptr;
  qvop_matrix_t resize_matrix_ = nullptr;
  qvop_matrix_t argmax_matrix_ = nullptr;
  QbfmMemory mem_;
  void* alg_utils_handle_ = nullptr;
  qvop_nnx_platform_config_t platform_config_{};
  // Per frame: the class lists of the tiles inside the grid.
  std::vector<std::vector<TileClass>> tile_classes_;
  std::vector<TileClass> mask_classes_;
};

}  // namespace subfunc_qbfm

// An operator of the sub-function module as a benchmark makes one: the
// configuration file `config_name` in `dir` (which names the sub-function)
// and a pool of `depth` records. Destroyed with the object.
#pragma once

#include <cstdint>
#include <string>

#include "ocr_func.h"

namespace qv_bench {

class OcrFuncNode {
 public:
  OcrFuncNode(const std::string& dir, const std::string& config_name, int32_t depth)
      : model_dir_(dir), config_(config_name) {
    base_.max_frame_depth = depth;
    base_.model_path = &model_dir_[0];
    base_.cfg_file_name = &config_[0];
    block_.base = &base_;
    if (ocr_func_create(&handle_, &block_) != 0) handle_ = nullptr;
  }
  ~OcrFuncNode() {
    if (handle_ != nullptr) ocr_func_destroy(handle_);
  }
  OcrFuncNode(const OcrFuncNode&) = delete;
  OcrFuncNode& operator=(const OcrFuncNode&) = delete;

  // Null when the module refused to make it.
  void* handle() const { return handle_; }

 private:
  std::string model_dir_;
  std::string config_;
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
  void* handle_ = nullptr;
};

}  // namespace qv_bench

// The model-runner base: the interface through which algorithms, business
// steps and data loaders reach an operator's model, what every runner shares
// (model files, platform configuration, network handles, batch size) and the
// defaults of the operations only some runners implement.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/module_base.h"
#include "qvivs_pic_img.h"
#include "qvop_matrix.h"
#include "qvop_nnx.h"
#include "qvop_nnx_platform_config.h"

// One output of a run: the matrix (not the caller's) and the type code the
// network runtime reports for it.
struct ModelOutput {
  qvop_matrix_t matrix = nullptr;
  int32_t type = 0;
};

// One input picture of SetInputImage: the picture and the object's
// rectangle in its pixels (corners inclusive).
struct ModelImageRoi {
  qvivs_pic_img_t image;
  qvivs_image_rect_t rect;
};
// What the algorithms call the same record.
using alg_input_region_t = ModelImageRoi;

// Chat histories of the language-model interface, passed through unread.
struct ruzaRUZ_ChatHistory {
  const char* role;
  const char* content;
  int32_t content_length;
};
struct ruzaRUZ_MultiModal_ChatHistory {
  const char* role;
  void* contents;
  int32_t content_count;
  int32_t reserved;
};
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(ruzaRUZ_ChatHistory) == 12, "chat-history record");
#endif

class ModelBASE : public ModuleBase {
 public:
  ModelBASE();
  // Releases the engines, the graphs, the context, the file list, then the
  // ModuleBase part.
  virtual ~ModelBASE();
  ModelBASE(const ModelBASE&) = delete;
  ModelBASE& operator=(const ModelBASE&) = delete;

  // Keeps the file list and the 128 bytes of `platform_config` (zero for
  // null); 0.
  virtual int32_t Load(const std::vector<std::string>& model_files,
                       const qvop_nnx_platform_config_t* platform_config);
  virtual int32_t Run() = 0;
  virtual std::vector<std::string> GetOutputNames() = 0;
  virtual std::vector<std::string> GetInputNames() = 0;
  virtual ModelOutput GetOutput(const std::string& blob_name) = 0;
  virtual qvop_matrix_t GetInput(const std::string& blob_name) = 0;
  virtual int32_t SetInputImage(const std::string& node_name, const std::string& blob_name,
                                const std::vector<ModelImageRoi>& regions) = 0;
  virtual int32_t SetInputRawdata(const std::string& blob_name,
                                  const std::vector<std::vector<float>>& rows) = 0;
  // 0, nothing written.
  virtual int32_t SetInputRawdata(const std::string& blob_name,
                                  const std::vector<std::vector<int32_t>>& rows);
  virtual int32_t SetInputRawdata(const std::string& blob_name,
                                  const std::vector<std::pair<const int32_t*, int32_t>>& rows) = 0;
  // 0, nothing written.
  virtual int32_t SetInputStr(const std::string& blob_name, const std::vector<std::string>& texts);
  virtual int32_t SetInputRawdata(void* alg_util_handle, const std::string& blob_name,
                                  qvop_matrix_t source) = 0;
  // 0, nothing kept.
  virtual int32_t SetChatHistory(const std::vector<ruzaRUZ_ChatHistory>& history);
  // `count` ruzaRUZ_MultiModal_ChatHistory records (1) follow by value; 0,
  // nothing kept.
  virtual int32_t SetMultiModalChatHistory(int32_t count, ...);
  // Empty.
  virtual std::vector<std::string> GetResultStrings();
  // Command 0 (kControlPlatformConfig): writes the platform configuration
  // into the 128 bytes `param` points to: the context's copy when there is a
  // context, else the one Load kept; -1 for a null `param`. Any other
  // command leaves `param` untouched and returns 0.
  static constexpr int32_t kControlPlatformConfig = 0;
  virtual int32_t Control(int32_t cmd, void* param);
  // The first engine's node command; -1 without an engine.
  virtual int32_t NodeControl(const std::string& node_name, int32_t cmd, void* param);
  virtual std::string GetParamText() = 0;

  int32_t GetBatchSize() const { return batch_size; }
  // Copies the configuration Load kept into `platform_config`; 0 (-1 for
  // null).
  int32_t GetPlatformConfig(qvop_nnx_platform_config_t* platform_config) const;
  const std::vector<std::string>& GetModelFiles() const { return model_files; }
  int32_t GetDeviceId() const { return device_id; }

 protected:
  std::vector<QVOP::NNX::IGraph*> graphs;
  std::vector<QVOP::NNX::Engine*> engines;
  QVOP::NNX::Context* context = nullptr;
  int32_t batch_size = 0;
  std::vector<std::string> model_files;
  qvop_nnx_platform_config_t platform_config;
  int32_t device_id = 0;
};

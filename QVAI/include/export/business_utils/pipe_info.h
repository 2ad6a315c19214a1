// The framework's picture of the pipeline behind one handle: the running
// graph configuration and the one read from the pipelines file, the model
// directory of every model type, and one record per operator node (a node
// whose calculator is "CustomizeOp").
//
// Filled once on the creating thread (Initialize, then ResetPipeInfo), only
// read afterwards, by any thread. Operations return 0, or -1 with an ERROR
// or WARN record; getters fail until Initialize has run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "proto/calculator_config.h"
#include "sdk/qvpipe.h"
#include "util/qvpipe_util.h"

namespace qvai {

// One model entry of an operator expansion: an operator configuration file
// and the device of one instance.
struct ExpandModelEntry {
  int32_t key = 0;
  std::string value;
  int32_t device_id = 0;
};

// One element of "expand" in "model/expand.json": how many instances of an
// operator type to make, with the model entries they take in turn.
struct ExpandInfo {
  std::string op_type;
  int32_t instance_cnt = 0;
  std::vector<ExpandModelEntry> model_map;
};

class PipeInfo {
 public:
  // The calculator of operator nodes.
  static constexpr const char* kOperatorCalculator = "CustomizeOp";

  // One operator node, copied whole by its readers.
  struct OpInfo {
    std::string op_name;
    std::string op_type;
    std::string op_conf_file;  // replaced by an expansion entry's non-empty value
    std::string op_category;
    std::string model_dir;            // of op_type; empty when the type has none
    bool support_multicam = false;    // false whenever op_name contains "tarn_sp"
    std::vector<int32_t> camera_ids;  // inner camera slots
    int32_t device_id = 0;            // replaced by an expansion entry's
    int32_t frame_size = 1;
    int32_t max_frame_size = 1;  // the node's frame_size too
    bool inout_different = false;
    bool bypass = false;
  };

  // What Initialize copies (configurations, map) or keeps (pointers).
  struct InitParam {
    const qvpipe::GraphConfig* graph_config = nullptr;      // the running one
    const qvpipe::GraphConfig* ori_graph_config = nullptr;  // as read from the file
    // Model type -> path, as the pipe's control command 8 gives it.
    const std::unordered_map<std::string, std::string>* model_dir_map = nullptr;
    qvpipe::QvpipeUtil* qvpipe_util = nullptr;
    qvpipe::QvPipe* qvpipe_handle = nullptr;
  };

  enum ResetType : int32_t {
    kResetModelDir = 1,  // data: the model base directory (NUL-terminated)
    kResetExpand = 2,    // data: a std::vector<ExpandInfo>
  };

  struct ResetParam {
    const void* data = nullptr;
    int32_t reset_opinfo_type = 0;
  };

  struct GraphInfo {
    int32_t max_camera_count = 0;
    int32_t async_depth = 0;
    std::string graph_name;
    std::string alg_conf_file;
  };

  class Impl;

  PipeInfo();
  ~PipeInfo();
  PipeInfo(const PipeInfo&) = delete;
  PipeInfo& operator=(const PipeInfo&) = delete;

  // Copies the configurations and the map, keeps the pointers and builds
  // the operator records. Once: a second call changes nothing.
  int Initialize(const InitParam& param);
  // The running graph's camera count, depth, name and alg_conf_file; -1
  // (ERROR) when the count or the depth is not above 0.
  int GetGraphInfo(GraphInfo* info);
  int GetQvpipeUtil(qvpipe::QvpipeUtil** util);
  int GetGraphOriConfig(const qvpipe::GraphConfig** config);
  int GetQvpipeHandle(qvpipe::QvPipe** handle);
  // Appends the running graph's operator names in node order; -1 when
  // `ops` is still empty afterwards.
  int GetOpList(std::vector<std::string>* ops);
  // -1 (WARN) with `dir` unchanged for a type without a directory.
  int GetModelDir(const std::string& type, std::string* dir);
  // The business operator's name, type, configuration file and the model
  // directory of its type; fields the graph lacks stay as they were.
  int GetBusinessOpInfo(std::array<std::string, 4>* info);
  int GetOpInfo(const std::string& op_name, OpInfo* info);
  // Re-bases every model directory, or hands the expansion entries to the
  // operators of their types: an entry's model entries go to the operators
  // in node order, each once across calls. Other types change nothing.
  int ResetPipeInfo(const ResetParam& param);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvai

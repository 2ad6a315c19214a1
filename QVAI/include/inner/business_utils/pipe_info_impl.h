// The state behind qvai::PipeInfo; the public class forwards each operation
// to the one of the same name here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "business_utils/pipe_info.h"

namespace qvai {

class PipeInfo::Impl {
 public:
  int Initialize(const InitParam& param);
  int GetGraphInfo(GraphInfo* info);
  int GetQvpipeUtil(qvpipe::QvpipeUtil** util);
  int GetGraphOriConfig(const qvpipe::GraphConfig** config);
  int GetQvpipeHandle(qvpipe::QvPipe** handle);
  int GetOpList(std::vector<std::string>* ops);
  int GetModelDir(const std::string& type, std::string* dir);
  int GetBusinessOpInfo(std::array<std::string, 4>* info);
  int GetOpInfo(const std::string& op_name, OpInfo* info);
  int ResetPipeInfo(const ResetParam& param);

  // 0 when the initialised state is the expected one, else -1 (ERROR).
  int CheckPipeInfoInited(bool expected);
  int InitOpOpInfoMap();
  // 1: every record's model directory from the map; 2: the expansion
  // entries to the records of their types; others WARN.
  int ResetOpInfo(int32_t reset_opinfo_type);
  int ResetOpModelDirMap(const std::string& base);

 private:
  std::unique_ptr<qvpipe::GraphConfig> graph_config_;
  std::unique_ptr<qvpipe::GraphConfig> ori_graph_config_;
  std::unordered_map<std::string, std::string> model_dir_map_;
  std::vector<ExpandInfo> expand_infos_;
  std::unordered_map<std::string, uint32_t> expand_index_map_;
  std::unordered_map<std::string, OpInfo> op_info_map_;
  // The record names in node order: expansion entries are handed out in
  // this order.
  std::vector<std::string> op_order_;
  std::string model_base_dir_;
  qvpipe::QvpipeUtil* qvpipe_util_ = nullptr;
  qvpipe::QvPipe* qvpipe_handle_ = nullptr;
  bool inited_ = false;
};

}  // namespace qvai

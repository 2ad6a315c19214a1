// Node definitions: the parsed, typed form of one node object of a model's
// configuration JSON. Constructors always complete; a failed required key
// leaves m_error_code -1 for the parser to see. A definition points into
// the configuration document (CfgValue), which must outlive it.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ModelParser.h"
#include "qvop_nnx_register_node.h"
#include "utils/JsonUtils.h"
#include "utils/TypeConvert.h"

namespace QVOP {
namespace NNX {

class INodeDef {
 public:
  explicit INodeDef(const rapidjson::Value& node);
  virtual ~INodeDef();
  INodeDef(const INodeDef&) = delete;
  INodeDef& operator=(const INodeDef&) = delete;

  // Prints the banner, the type and the blob lists on standard output.
  void dump_params() const;

  int32_t m_error_code = 0;
  std::string m_name;
  int32_t m_type;
  std::vector<std::string> m_bottom_names;
  std::vector<std::string> m_top_names;
  std::vector<std::string> m_bottom_data_types;
  std::vector<std::string> m_top_data_types;
  std::string m_run_device;
  // Arrays handed out by the parameter reader, one malloc'd buffer per key
  // path; freed with free() while m_owns_reader_buffers is set.
  std::unordered_map<std::string, void*> m_reader_buffers;
  bool m_owns_reader_buffers = true;
  // Allocator of the reader buffers (malloc; tests make it fail).
  void* (*m_reader_alloc)(size_t) = &std::malloc;
  const rapidjson::Value& CfgValue;
  CJsonUtils m_utilsFunc;

 protected:
  // Logs `condition` under `function` and marks the definition failed when
  // `ok` is false; returns `ok`.
  bool require(bool ok, const char* function, const char* condition);
};

// "ToolConfig"
class CCnnProfileNodeDef : public INodeDef {
 public:
  explicit CCnnProfileNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::string m_alg_name;
  std::string m_alg_version;
};

// "Preproc"
class CPreprocNodeDef : public INodeDef {
 public:
  explicit CPreprocNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::string m_strResizeMode;
  int32_t m_iIsFixedScale = 0;
  int32_t m_aFillColorRGB[3] = {0, 0, 0};
  std::string m_strCscMode;
  int32_t m_is_cvt_first = 0;
  float m_mean[3] = {0.0f, 0.0f, 0.0f};
  int32_t m_mean_size = 3;
  float m_norm[3] = {1.0f, 1.0f, 1.0f};
  int32_t m_norm_size = 3;
  int32_t m_resize_width = -1;
  int32_t m_resize_height = -1;
  std::string m_color_space;
  std::vector<std::string> m_preproc_top_data_types;
};

// "Resize"
class CResizeNodeDef : public INodeDef {
 public:
  explicit CResizeNodeDef(const rapidjson::Value& node);
  void print_params() const;
  int32_t m_iWidth = -1;
  int32_t m_iHeight = -1;
  std::string m_strResizeMode;
  int32_t m_iIsFixedScale = 0;
  int32_t m_aFillColorRGB[3] = {0, 0, 0};
};

// "Convert"
class CConvertNodeDef : public INodeDef {
 public:
  explicit CConvertNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::string m_strCscMode;
  std::string m_color_space;
};

// "Mean"
class CMeanNodeDef : public INodeDef {
 public:
  explicit CMeanNodeDef(const rapidjson::Value& node);
  void print_params() const;
  float m_pfMean[3] = {0.0f, 0.0f, 0.0f};
  int32_t m_iMeanSize = 3;
};

// "Norm"
class CNormNodeDef : public INodeDef {
 public:
  explicit CNormNodeDef(const rapidjson::Value& node);
  void print_params() const;
  float m_pfNormalValue[3] = {0.0f, 0.0f, 0.0f};
  int32_t m_iNormalSize = 3;
};

// "Constants": no keys of its own.
class CConstantsNodeDef : public INodeDef {
 public:
  explicit CConstantsNodeDef(const rapidjson::Value& node) : INodeDef(node) {}
};

// "Transpose": no keys of its own.
class CTransposeNodeDef : public INodeDef {
 public:
  explicit CTransposeNodeDef(const rapidjson::Value& node) : INodeDef(node) {}
};

// "Split"
class CSplitNodeDef : public INodeDef {
 public:
  explicit CSplitNodeDef(const rapidjson::Value& node);
  std::vector<std::string> m_split_top_data_types;
};

// "Permute"
class CPermuteNodeDef : public INodeDef {
 public:
  explicit CPermuteNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::vector<int> m_order;
};

// "Flatten"
class CFlattenNodeDef : public INodeDef {
 public:
  explicit CFlattenNodeDef(const rapidjson::Value& node);
  void print_params() const;
  int32_t m_axis = -1;
  int32_t m_end_axis = -1;
};

// "Inference": an engine section of the container, its engine and the
// renaming tables between blob and tensor names.
class CInferenceNodeDef : public INodeDef {
 public:
  CInferenceNodeDef(const rapidjson::Value& node, const std::vector<CnnSection>& cnn_list,
                    const std::unordered_map<std::string, std::string>& engine_versions);
  void print_params() const;
  std::string m_cnn_engin;
  std::string m_engine_version;
  const void* m_weight_data = nullptr;  // owned by the parser until releaseCnn
  uint64_t m_weight_size = 0;
  int32_t m_batch = 0;
  std::string m_infer_type;
  int32_t m_max_roi_frame_cnt = 0;
  int32_t m_recurrent_tmax = 0;
  std::string m_net_type;
  int32_t m_core_num = 1;
  int32_t m_model_priority = 0;
  std::unordered_map<std::string, std::vector<std::string>> m_map_input_name;
  std::unordered_map<std::string, std::vector<std::string>> m_map_output_name;
  std::unordered_map<std::string, std::string> m_bottom_no_check;
  std::unordered_map<std::string, std::string> m_top_mem_type;
  std::vector<std::string> m_top_origin;
  std::vector<std::string> m_dim0_diff_names;
  std::vector<std::string> m_attr;

 private:
  bool read_batch();
  bool read_name_map(const char* key,
                     std::unordered_map<std::string, std::vector<std::string>>& map);
  void read_optional_lists();
};

// "Yolo"
class CYoloPostNodeDef : public INodeDef {
 public:
  explicit CYoloPostNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::string m_str_proc_type;
  std::string m_str_activate_type;
  int32_t m_multi_objects = 0;
  std::vector<float> m_thresh;
  std::vector<float> m_nms_thresh;
  float m_nms_all = 0.0f;
  int32_t m_class_num = 0;
  int32_t m_max_obj_num = 0;
  int32_t m_batch_group_size = 0;
  int32_t m_layer_num = 0;
  int32_t m_user_data_chn_num = 0;
  std::vector<std::vector<float>> m_anchors;
  int32_t m_net_w = 0;
  int32_t m_net_h = 0;
  std::string m_input_protocol;
  std::string m_opt_mode;
};

// "VLFusionHead"
class CVLFusionHeadNodeDef : public INodeDef {
 public:
  explicit CVLFusionHeadNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::vector<float> m_minimum_attr_thresh;
  std::vector<float> m_thresh;
  std::vector<float> m_nms_thresh;
  float m_nms_all = 0.0f;
  int32_t m_class_num = 0;
  int32_t m_max_obj_num = 0;
  int32_t m_batch_group_size = 0;
  std::string m_score_agg = "MEAN";
  int32_t m_disable_minus_one = 0;
  int32_t m_pre_nms_top_n = 0;
  int32_t m_enable_centerness = 0;
};

// "STN": the 2 x 3 affine coefficients in row order, -1 when absent.
class CSTNNodeDef : public INodeDef {
 public:
  explicit CSTNNodeDef(const rapidjson::Value& node);
  void print_params() const;
  float m_theta[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
};

// "ResultTransform"
class CResultTransformNodeDef : public INodeDef {
 public:
  explicit CResultTransformNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::string m_trans_type;
};

// "Custom"
class CCustomNodeDef : public INodeDef {
 public:
  explicit CCustomNodeDef(const rapidjson::Value& node);
  void print_params() const;
  std::string m_custom_type;
};

// Register-style types (TopN, Register, Proposal, RoiAlign, Algutils): the
// callback set and the shared record that every node of this definition
// works on.
using RegisterNodeMap = std::unordered_map<std::string, RegisterNodeCallbacks>;

class CRegisterNodeDef : public INodeDef {
 public:
  CRegisterNodeDef(const rapidjson::Value& node, const RegisterNodeMap& register_map);
  // Releases the state NodeParse made (the type's handle) when no node took
  // it over: a model refused after this definition, or an engine that never
  // built its nodes, would leak it otherwise.
  ~CRegisterNodeDef() override;
  CRegisterNodeDef(const CRegisterNodeDef&) = delete;
  CRegisterNodeDef& operator=(const CRegisterNodeDef&) = delete;
  // The callback set's dump_params, when it has one.
  void print_params();
  // A node takes over the shared record; from then on the node's destroy
  // releases the type's state. A built-in type whose state an earlier node
  // (an earlier engine on this graph) released is parsed afresh first.
  // 0, or -1 with an Error line when that parse fails.
  int hand_state_to_node();
  RegisterNodeCallbacks m_callbacks;
  qvop_nnx_register_node_share_t m_share;

 private:
  // Fills the shared record's parse-time fields and runs NodeParse; 0 or -1.
  int parse_state();
  bool m_state_in_node = false;
};

// The parameter reader: the value at JSON Pointer `path` from `value`
// (from_root) or from its "param" member, typed as a NodeParamValue. Arrays
// are copied into the definition's reader buffer of that path (the same
// buffer on every read). 0 or -1.
int get_nodedef_value(INodeDef* def, const rapidjson::Value& value, const char* path,
                      NodeParamValue* out, bool from_root);

// Prints a definition's type parameters after dump_params; types without a
// printer print "unsupport node type: %d\n".
void print_node_def_params(INodeDef* def);

}  // namespace NNX
}  // namespace QVOP

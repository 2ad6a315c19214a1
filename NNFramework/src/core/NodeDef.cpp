/*
 * Turns the JSON of each model node into a typed definition and prints it. The INodeDef
 * constructor reads the name, type and blob lists, then the derived constructor reads that type's
 * own keys below param. Constructors cannot return a status, so a failed required read goes
 * through require(), which logs it and sets m_error_code to -1. A derived constructor still runs
 * after its base has failed, so the code has to be checked once the object is built.
 * Register-style nodes also carry callbacks, which can read parameters back through
 * register_param_reader() and get_nodedef_value().
 */
#include "core/NodeDef.h"

#include <rapidjson/pointer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "node/AlgutilsNode.h"
#include "node/ProposalNode.h"
#include "node/ROIAlignNode.h"
#include "node/TopNNode.h"
#include "qvop_nnx.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

// A required key: the read's condition text names the key and the field.
#define NODEDEF_REQUIRE_KEY(function, key, field)                                \
  require(m_utilsFunc.get_value(CfgValue, key, field) == QVOP_NNX_SOK, function, \
          "m_utilsFunc.get_value(CfgValue, \"" key "\", " #field ") == QVOP_NNX_SOK")
// The count argument is a variable that some callers use after the read as the number of entries.
// As in the macro above, key is joined to the message text at compile time, so it must be a string
// literal.
#define NODEDEF_REQUIRE_COUNTED(function, key, field, count)                            \
  require(m_utilsFunc.get_value(CfgValue, key, field, count) == QVOP_NNX_SOK, function, \
          "m_utilsFunc.get_value(CfgValue, \"" key "\", " #field ", " #count ") == QVOP_NNX_SOK")

namespace QVOP {
namespace NNX {

namespace node_def_detail {

void print_list(const char* label, const std::vector<std::string>& items) {
  std::printf("%s", label);
  for (const std::string& item : items) std::printf("%s,", item.c_str());
  std::putchar('\n');
}

// The format is applied once per value and is given a double, so it must hold exactly one
// floating-point conversion, such as %0.2f.
template <typename T>
void print_values(const char* label, const T* values, int count, const char* format) {
  std::printf("%s", label);
  for (int i = 0; i < count; ++i) std::printf(format, static_cast<double>(values[i]));
  std::putchar('\n');
}

void print_floats(const char* label, const std::vector<float>& values, const char* format) {
  print_values(label, values.data(), static_cast<int>(values.size()), format);
}

// A list of one value becomes `count` copies of it.
void broadcast_single(std::vector<float>& values, int count) {
  // [0.5] with a count of 3 becomes [0.5, 0.5, 0.5], while an empty or longer list is left as it
  // is. A count of 0 turns the single value into an empty list.
  if (values.size() == 1) values.assign(static_cast<size_t>(count), values[0]);
}

}  // namespace node_def_detail

using namespace node_def_detail;

// m_type stays NodeTypeInvaild until both the name and a known type have been read, so a failed
// definition cannot be taken for a real node type. The blob, data type and device keys are
// optional: their read results are ignored.
INodeDef::INodeDef(const rapidjson::Value& node) : m_type(NodeTypeInvaild), CfgValue(node) {
  if (!NODEDEF_REQUIRE_KEY("INodeDef", "name", m_name)) return;
  std::string NodeTypeStr;
  if (!NODEDEF_REQUIRE_KEY("INodeDef", "type", NodeTypeStr)) return;
  const int type = convertStringToNodeType(NodeTypeStr.c_str());
  if (!require(type != NodeTypeInvaild, "INodeDef", "m_type != NodeTypeInvaild")) return;
  m_type = type;
  m_utilsFunc.get_value(CfgValue, "bottom", m_bottom_names);
  m_utilsFunc.get_value(CfgValue, "top", m_top_names);
  m_utilsFunc.get_value(CfgValue, "bottom_data_type", m_bottom_data_types);
  m_utilsFunc.get_value(CfgValue, "top_data_type", m_top_data_types);
  m_utilsFunc.get_value(CfgValue, "run_device", m_run_device);
}

// The buffers are released with std::free, so a definition that owns them needs an m_reader_alloc
// that hands out malloc-style memory.
INodeDef::~INodeDef() {
  if (!m_owns_reader_buffers) return;
  for (auto& entry : m_reader_buffers) std::free(entry.second);
}

// The error code is set here on failure and not cleared on success, so a later good check does not
// hide an earlier failure. The returned ok lets a constructor leave early.
bool INodeDef::require(bool ok, const char* function, const char* condition) {
  if (!ok) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, function, "%s\n", condition);
    m_error_code = -1;
  }
  return ok;
}

void INodeDef::dump_params() const {
  std::printf("****************%s**************\n", m_name.c_str());
  // The range check keeps an out-of-range type from reaching convertNodeTypeToString().
  if (m_type < 0 || m_type >= NodeTypeCount) {
    NNX_LOGE("Can't dump node params with type:%d\n", m_type);
    return;
  }
  std::printf("m_type\t\t:%s\n", convertNodeTypeToString(m_type));
  // These types end after the type line, without blob lists.
  if (m_type == NodeTypeToolConfig || m_type == NodeTypeConstants ||
      m_type == NodeTypeDataConvert) {
    return;
  }
  print_list("bottom blobs\t:", m_bottom_names);
  print_list("top blobs\t:", m_top_names);
  print_list("bottom datatype\t:", m_bottom_data_types);
  print_list("top datatype\t:", m_top_data_types);
  std::printf("run device\t:%s\n", m_run_device.c_str());
}

// Both values are required. IGraph::create() copies them into the graph and gives this node no
// vertex.
CCnnProfileNodeDef::CCnnProfileNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  int ret = m_utilsFunc.get_value(CfgValue, "param/alg_name", m_alg_name);
  if (!require(ret == QVOP_NNX_SOK, "CCnnProfileNodeDef", "ret == QVOP_NNX_SOK")) return;
  ret = m_utilsFunc.get_value(CfgValue, "param/alg_version", m_alg_version);
  require(ret == QVOP_NNX_SOK, "CCnnProfileNodeDef", "ret == QVOP_NNX_SOK");
}

void CCnnProfileNodeDef::print_params() const {
  std::printf("algName\t\t:%s\n", m_alg_name.c_str());
}

// Everything up to resize_height is required, and the first missing key ends the constructor with
// the later members unread. Mean and norm are optional, and their sizes change only when the read
// succeeds.
CPreprocNodeDef::CPreprocNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  const char* fn = "CPreprocNodeDef";
  if (!NODEDEF_REQUIRE_KEY(fn, "param/resize_mode", m_strResizeMode)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/fixed_scale", m_iIsFixedScale)) return;
  int size = 3;
  if (!NODEDEF_REQUIRE_COUNTED(fn, "param/fill_color", m_aFillColorRGB, size)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/csc_mode", m_strCscMode)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/color_space", m_color_space)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/resize_width", m_resize_width)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/resize_height", m_resize_height)) return;
  int count = 3;
  if (m_utilsFunc.get_value(CfgValue, "param/mean", m_mean, count) == QVOP_NNX_SOK) {
    m_mean_size = count;
  }
  // Set back to 3 so that the norm read starts with the full count, not with what the mean read
  // left in it.
  count = 3;
  if (m_utilsFunc.get_value(CfgValue, "param/norm", m_norm, count) == QVOP_NNX_SOK) {
    m_norm_size = count;
  }
  m_utilsFunc.get_value(CfgValue, "param/is_cvt_first", m_is_cvt_first);
  // The base constructor has already read this key into m_top_data_types; this fills the separate
  // member of this class.
  m_utilsFunc.get_value(CfgValue, "top_data_type", m_preproc_top_data_types);
}

void CPreprocNodeDef::print_params() const {
  std::printf("resize mode\t:%s\n", m_strResizeMode.c_str());
  std::printf("scale mode\t:%d\n", m_iIsFixedScale);
  std::printf("fill color\t:%d,%d,%d\n", m_aFillColorRGB[0], m_aFillColorRGB[1],
              m_aFillColorRGB[2]);
  std::printf("csc mode\t:%s\n", m_strCscMode.c_str());
  std::printf("is_cvt_first\t:%d\n", m_is_cvt_first);
  print_values("mean value\t:", m_mean, m_mean_size, "%0.2f,");
  print_values("norm value\t:", m_norm, m_norm_size, "%0.6f,");
  std::printf("colorspace\t:%s\n", m_color_space.c_str());
  std::printf("resize width\t:%d\n", m_resize_width);
  std::printf("resize height\t:%d\n", m_resize_height);
}

CResizeNodeDef::CResizeNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  const char* fn = "CResizeNodeDef";
  if (!NODEDEF_REQUIRE_KEY(fn, "param/resize_mode", m_strResizeMode)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/fixed_scale", m_iIsFixedScale)) return;
  // The fill colour is required only with a non-zero fixed_scale. print_params() applies the same
  // test, so a colour that was not read is not printed.
  if (m_iIsFixedScale != 0) {
    int len = 3;
    if (!NODEDEF_REQUIRE_COUNTED(fn, "param/fill_color", m_aFillColorRGB, len)) return;
  }
  if (!NODEDEF_REQUIRE_KEY(fn, "param/resize_width", m_iWidth)) return;
  NODEDEF_REQUIRE_KEY(fn, "param/resize_height", m_iHeight);
}

void CResizeNodeDef::print_params() const {
  std::printf("resize width\t:%d\n", m_iWidth);
  std::printf("resize height\t:%d\n", m_iHeight);
  std::printf("resize mode\t:%s\n", m_strResizeMode.c_str());
  std::printf("scale mode\t:%d\n", m_iIsFixedScale);
  if (m_iIsFixedScale != 0) {
    std::printf("fill color: %d,%d,%d\n", m_aFillColorRGB[0], m_aFillColorRGB[1],
                m_aFillColorRGB[2]);
  }
}

CConvertNodeDef::CConvertNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  if (!NODEDEF_REQUIRE_KEY("CConvertNodeDef", "param/csc_mode", m_strCscMode)) return;
  NODEDEF_REQUIRE_KEY("CConvertNodeDef", "param/color_space", m_color_space);
}

void CConvertNodeDef::print_params() const {
  std::printf("cscMode\t\t:%s\n", m_strCscMode.c_str());
  std::printf("colorspace\t:%s\n", m_color_space.c_str());
}

// The size member itself is passed as the count, and print_params() loops over that same member.
// CNormNodeDef works the same way.
CMeanNodeDef::CMeanNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  NODEDEF_REQUIRE_COUNTED("CMeanNodeDef", "param/mean", m_pfMean, m_iMeanSize);
}

void CMeanNodeDef::print_params() const {
  print_values("mean value\t:", m_pfMean, m_iMeanSize, "%0.2f,");
}

CNormNodeDef::CNormNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  NODEDEF_REQUIRE_COUNTED("CNormNodeDef", "param/norm", m_pfNormalValue, m_iNormalSize);
}

void CNormNodeDef::print_params() const {
  print_values("norm value\t:", m_pfNormalValue, m_iNormalSize, "%0.6f,");
}

// This is top_data_type inside param, separate from the key of the same name at the node's root
// that the base reads. It is optional, so its absence sets no error.
CSplitNodeDef::CSplitNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  m_utilsFunc.get_value(CfgValue, "param/top_data_type", m_split_top_data_types);
}

CPermuteNodeDef::CPermuteNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  if (!NODEDEF_REQUIRE_KEY("CPermuteNodeDef", "param/order", m_order)) return;
  // An order of another length sets the error code, but the values already read stay in m_order.
  require(m_order.size() == 4, "CPermuteNodeDef", "m_order.size() == 4");
}

void CPermuteNodeDef::print_params() const {
  std::printf("order nums\t: %d\n", static_cast<int>(m_order.size()));
  std::printf("order\t\t:");
  // No separator is printed: {0, 3, 1, 2} appears as 0312.
  for (int value : m_order) std::printf("%d", value);
  std::putchar('\n');
}

CFlattenNodeDef::CFlattenNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  if (!NODEDEF_REQUIRE_KEY("CFlattenNodeDef", "param/axis", m_axis)) return;
  NODEDEF_REQUIRE_KEY("CFlattenNodeDef", "param/end_axis", m_end_axis);
}

void CFlattenNodeDef::print_params() const {
  std::printf("axis\t\t: %d\n", m_axis);
  std::printf("end_axis\t: %d\n", m_end_axis);
}

// Takes the weights from the first section in cnn_list whose node name equals m_name; when there
// is none, the definition fails before its param keys are read. read_optional_lists() has to run
// after the name maps, because it translates names through m_map_output_name.
CInferenceNodeDef::CInferenceNodeDef(
    const rapidjson::Value& node, const std::vector<CnnSection>& cnn_list,
    const std::unordered_map<std::string, std::string>& engine_versions)
    : INodeDef(node) {
  const char* fn = "CInferenceNodeDef";
  const CnnSection* engine = nullptr;
  for (const CnnSection& section : cnn_list) {
    if (section.node_name() == m_name) {
      engine = &section;
      break;
    }
  }
  if (engine == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "can't find node %s in json file!\n", m_name.c_str());
    m_error_code = -1;
    return;
  }
  // Pointer and size are borrowed from the section, not copied. IGraph::releaseCnn() clears both
  // when the sections are released, so users of this definition must expect a null pointer.
  m_weight_data = engine->engine_data;
  m_weight_size = engine->engine_size;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/cnn_engine", m_cnn_engin)) return;
  auto version = engine_versions.find(m_cnn_engin);
  // An engine without a listed version is accepted and gets an empty version string.
  m_engine_version = version != engine_versions.end() ? version->second : "";
  if (!read_batch()) return;
  if (!read_name_map("param/map_input_name", m_map_input_name)) return;
  if (!read_name_map("param/map_output_name", m_map_output_name)) return;
  m_utilsFunc.get_value(CfgValue, "param/infer_type", m_infer_type);
  m_utilsFunc.get_value(CfgValue, "param/recurrent_tmax", m_recurrent_tmax);
  m_utilsFunc.get_value(CfgValue, "param/net_type", m_net_type);
  m_utilsFunc.get_value(CfgValue, "param/max_roi_frame_cnt", m_max_roi_frame_cnt);
  m_utilsFunc.get_value(CfgValue, "param/core_num", m_core_num);
  m_utilsFunc.get_value(CfgValue, "param/model_priority", m_model_priority);
  read_optional_lists();
}

// The batch comes from one of two places, and dynamic_shape takes precedence: batchsize is read
// only when dynamic_shape is absent.
bool CInferenceNodeDef::read_batch() {
  const char* fn = "CInferenceNodeDef";
  if (m_utilsFunc.has_member(CfgValue, "param/dynamic_shape") == 0) {
    // Reading into a local leaves m_batch at its earlier value when the read fails.
    int batch = m_batch;
    if (!NODEDEF_REQUIRE_KEY(fn, "param/batchsize", batch)) return false;
    m_batch = batch;
    return true;
  }
  std::vector<const rapidjson::Value*> dynamic_shape;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/dynamic_shape", dynamic_shape)) return false;
  std::vector<std::string> dynamic_shape_max_v;
  // Only the first entry of dynamic_shape and the first string of its max list decide the batch.
  if (!require(
          m_utilsFunc.get_value(*(dynamic_shape[0]), "max", dynamic_shape_max_v) == QVOP_NNX_SOK,
          fn,
          "m_utilsFunc.get_value(*(dynamic_shape[0]), \"max\", dynamic_shape_max_v) == "
          "QVOP_NNX_SOK")) {
    return false;
  }
  // "name:N,C,H,W": the batch is N. A string without the dimensions would
  // leave nothing to read.
  const std::vector<std::string> named = CJsonUtils::split(dynamic_shape_max_v[0], ':');
  const std::vector<std::string> dims =
      named.size() >= 2 ? CJsonUtils::split(named[1], ',') : std::vector<std::string>();
  if (dims.empty()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "dynamic_shape max(%s) has no dims\n",
                     dynamic_shape_max_v[0].c_str());
    m_error_code = -1;
    return false;
  }
  // For "data:8,3,640,640" the part after the colon splits into 8, 3, 640 and 640, so m_batch
  // becomes 8.
  m_batch = static_cast<int32_t>(std::strtol(dims[0].c_str(), nullptr, 10));
  return true;
}

// Each entry is split at its first colon, and an entry without one maps to itself. Entries that
// share a left name collect under it: "a:x", "a:y" and "b" give a -> {x, y} and b -> {b}, while
// "a:x:y" gives a -> {x:y}.
bool CInferenceNodeDef::read_name_map(
    const char* key, std::unordered_map<std::string, std::vector<std::string>>& map) {
  std::vector<std::string> map_names;
  // key is a variable here, so the macro that joins string literals cannot be used and the same
  // message is built by hand.
  const std::string condition =
      std::string("m_utilsFunc.get_value(CfgValue, \"") + key + "\", map_names) == QVOP_NNX_SOK";
  if (!require(m_utilsFunc.get_value(CfgValue, key, map_names) == QVOP_NNX_SOK, "CInferenceNodeDef",
               condition.c_str())) {
    return false;
  }
  for (const std::string& entry : map_names) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) {
      map[entry].push_back(entry);
    } else {
      map[entry.substr(0, colon)].push_back(entry.substr(colon + 1));
    }
  }
  return true;
}

// A missing list is no error. A malformed entry in one of the first two lists sets the error code
// and returns at once, so the lists after it stay unread.
void CInferenceNodeDef::read_optional_lists() {
  const char* fn = "CInferenceNodeDef";
  std::vector<std::string> entries;
  m_utilsFunc.get_value(CfgValue, "param/bottom_no_check", entries);
  for (const std::string& entry : entries) {
    const std::vector<std::string> pair = CJsonUtils::split(entry, ':');
    if (pair.size() < 2) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "param/bottom_no_check item %s is not name:value\n",
                       entry.c_str());
      m_error_code = -1;
      return;
    }
    // A repeated name is only warned about; the later value replaces the earlier one.
    if (m_bottom_no_check.count(pair[0]) != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_WARNING, fn, "item %s is already existed\n", pair[0].c_str());
    }
    m_bottom_no_check[pair[0]] = pair[1];
  }
  // Cleared so that entries of the previous list cannot be taken for this one when the key is
  // absent.
  entries.clear();
  m_utilsFunc.get_value(CfgValue, "param/top_mem_type", entries);
  for (const std::string& entry : entries) {
    const std::vector<std::string> pair = CJsonUtils::split(entry, ':');
    if (pair.size() < 2) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "param/top_mem_type item %s is not blob:type\n",
                       entry.c_str());
      m_error_code = -1;
      return;
    }
    m_top_mem_type[pair[0]] = pair[1];
  }
  std::vector<std::string> origins;
  m_utilsFunc.get_value(CfgValue, "param/top_origin", origins);
  // An empty or missing list keeps whatever m_top_origin already holds.
  if (!origins.empty()) m_top_origin = origins;
  entries.clear();
  m_utilsFunc.get_value(CfgValue, "param/blobname_dim0_diff", entries);
  for (const std::string& name : entries) {
    // The listed names are left-hand names of map_output_name, and the first name mapped to each
    // is stored. With "out:blob" in that map, "out" is stored as blob; a name without a mapping is
    // dropped without a message.
    auto mapped = m_map_output_name.find(name);
    if (mapped != m_map_output_name.end() && !mapped->second.empty()) {
      m_dim0_diff_names.push_back(mapped->second[0]);
    }
  }
  m_utilsFunc.get_value(CfgValue, "param/attr", m_attr);
}

void CInferenceNodeDef::print_params() const {
  std::printf("infer engine\t:%s\n", m_cnn_engin.c_str());
  std::printf("infer version\t:%s\n", m_engine_version.c_str());
  std::printf("weight data\t:%p\n", m_weight_data);
  // The cast gives printf the exact type that %llx expects, whatever integer type m_weight_size
  // has.
  std::printf("wetght size\t:0x%llx\n", static_cast<unsigned long long>(m_weight_size));
  std::printf("batch size\t:%d\n", m_batch);
  std::printf("infer datatype\t:%s\n", m_infer_type.c_str());
  std::printf("map input name\t:");
  for (const auto& entry : m_map_input_name)
    for (const std::string& name : entry.second)
      std::printf("%s -> %s,  ", entry.first.c_str(), name.c_str());
  std::putchar('\n');
  std::printf("map output name\t:");
  for (const auto& entry : m_map_output_name)
    for (const std::string& name : entry.second)
      std::printf("%s -> %s,  ", entry.first.c_str(), name.c_str());
  std::putchar('\n');
  std::printf("output mem type\t:");
  for (const auto& entry : m_top_mem_type)
    std::printf("%s >> %s,  ", entry.first.c_str(), entry.second.c_str());
  std::putchar('\n');
}

// The keys down to anchors/boxes are required and read in turn, so the first missing one leaves
// the later members unread. Those read after the activation choice are optional.
CYoloPostNodeDef::CYoloPostNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  const char* fn = "CYoloPostNodeDef";
  if (!NODEDEF_REQUIRE_KEY(fn, "param/yolo_type", m_str_proc_type)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/nms", m_nms_all)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/activate_type", m_str_activate_type)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/multi_objects", m_multi_objects)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/batch_group_size", m_batch_group_size)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/max_object_num", m_max_obj_num)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/classes/num", m_class_num)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/classes/activation_thresh", m_thresh)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/anchors/num", m_layer_num)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/anchors/boxes", m_anchors)) return;
  // "default" is replaced here so that later users see a concrete activation: v5 becomes
  // smooth_logistic, and a type outside the four listed becomes logistic. Another configured value
  // is kept as it is.
  if (m_str_activate_type == "default") {
    const std::string& t = m_str_proc_type;
    const bool smooth = t == "v4" || t == "v5" || t == "v5_rot180" || t == "v7";
    m_str_activate_type = smooth ? "smooth_logistic" : "logistic";
    std::printf("yolo node param/activate_type is default , %s use default activate_type:%s\n",
                m_str_proc_type.c_str(), m_str_activate_type.c_str());
  }
  // Clearing first means that a missing key cannot leave earlier values behind.
  m_nms_thresh.clear();
  m_utilsFunc.get_value(CfgValue, "param/classes/nms_thresh", m_nms_thresh);
  m_utilsFunc.get_value(CfgValue, "param/net_w", m_net_w);
  m_utilsFunc.get_value(CfgValue, "param/net_h", m_net_h);
  m_utilsFunc.get_value(CfgValue, "param/user_data_chn_num", m_user_data_chn_num);
  m_utilsFunc.get_value(CfgValue, "param/input_protocol", m_input_protocol);
  m_utilsFunc.get_value(CfgValue, "param/opt_mode", m_opt_mode);
}

void CYoloPostNodeDef::print_params() const {
  std::printf("yolo type\t:%s\n", m_str_proc_type.c_str());
  std::printf("activa type\t:%s\n", m_str_activate_type.c_str());
  std::printf("multi objs\t:%d\n", m_multi_objects);
  std::printf("nms all\t\t:%0.2f\n", m_nms_all);
  std::printf("class num\t:%d\n", m_class_num);
  std::printf("max obj num\t:%d\n", m_max_obj_num);
  std::printf("batch group size:%d\n", m_batch_group_size);
  std::printf("layer num\t:%d\n", m_layer_num);
  print_floats("thresh\t\t:", m_thresh, "%0.2f,");
  print_floats("nms class\t:", m_nms_thresh, "%0.2f, ");
  std::printf("anchors\t\t:");
  // The first row continues the label's line; later rows are indented to line up under it.
  for (size_t row = 0; row < m_anchors.size(); ++row) {
    if (row > 0) std::printf("\t\t ");
    for (float value : m_anchors[row]) std::printf("%0.2f, ", value);
    std::putchar('\n');
  }
}

// A threshold list may hold one value for all classes. Spreading it needs m_class_num, so that
// step comes after the reads and is not reached when a required key is missing.
CVLFusionHeadNodeDef::CVLFusionHeadNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  const char* fn = "CVLFusionHeadNodeDef";
  if (!NODEDEF_REQUIRE_KEY(fn, "param/nms", m_nms_all)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/batch_group_size", m_batch_group_size)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/max_object_num", m_max_obj_num)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/pre_nms_top_n", m_pre_nms_top_n)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/classes/num", m_class_num)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/classes/activation_thresh", m_thresh)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/disable_minus_one", m_disable_minus_one)) return;
  if (!NODEDEF_REQUIRE_KEY(fn, "param/score_agg", m_score_agg)) return;
  m_nms_thresh.clear();
  m_utilsFunc.get_value(CfgValue, "param/classes/nms_thresh", m_nms_thresh);
  m_utilsFunc.get_value(CfgValue, "param/classes/minimum_attr_thresh", m_minimum_attr_thresh);
  m_utilsFunc.get_value(CfgValue, "param/enable_centerness", m_enable_centerness);
  // A negative count would make the broadcast grow a list without bound.
  if (!require(m_class_num >= 0, fn, "m_class_num >= 0")) return;
  // With 3 classes, a list of [0.4] becomes [0.4, 0.4, 0.4], one entry per class. Lists with no
  // value or with several keep their length.
  broadcast_single(m_nms_thresh, m_class_num);
  broadcast_single(m_thresh, m_class_num);
  broadcast_single(m_minimum_attr_thresh, m_class_num);
}

void CVLFusionHeadNodeDef::print_params() const {
  std::printf("score_agg\t:%s\n", m_score_agg.c_str());
  std::printf("disable_minus_one\t:%d\n", m_disable_minus_one);
  std::printf("nms all\t\t:%0.2f\n", m_nms_all);
  std::printf("class num\t:%d\n", m_class_num);
  std::printf("max obj num\t:%d\n", m_max_obj_num);
  std::printf("batch group size:%d\n", m_batch_group_size);
  std::printf("pre_nms_top_n\t:%d\n", m_pre_nms_top_n);
  print_floats("thresh\t\t:", m_thresh, "%0.2f,");
  print_floats("nms class\t:", m_nms_thresh, "%0.2f, ");
  // This list is optional, so its label is printed only when there are values to show.
  if (!m_minimum_attr_thresh.empty()) {
    print_floats("minimum_attr_thresh\t:", m_minimum_attr_thresh, "%0.2f, ");
  }
}

// The six values are stored row by row: theta_r_c goes to m_theta[(r - 1) * 3 + (c - 1)], so
// theta_2_1 lands at index 3. All six are optional, as the read results are ignored.
CSTNNodeDef::CSTNNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  static const char* const kKeys[6] = {"param/theta_1_1", "param/theta_1_2", "param/theta_1_3",
                                       "param/theta_2_1", "param/theta_2_2", "param/theta_2_3"};
  for (int i = 0; i < 6; ++i) m_utilsFunc.get_value(CfgValue, kKeys[i], m_theta[i]);
}

void CSTNNodeDef::print_params() const {
  // Each label is a complete format string, in the same order as the keys in the constructor, so
  // the two tables must change together.
  static const char* const kLabels[6] = {"theta_1_1\t: %f\n", "theta_1_2\t: %f\n",
                                         "theta_1_3\t: %f\n", "theta_2_1\t: %f\n",
                                         "theta_2_2\t: %f\n", "theta_2_3\t: %f\n"};
  for (int i = 0; i < 6; ++i) std::printf(kLabels[i], static_cast<double>(m_theta[i]));
  std::putchar('\n');
}

CResultTransformNodeDef::CResultTransformNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  NODEDEF_REQUIRE_KEY("CResultTransformNodeDef", "param/trans_type", m_trans_type);
}

void CResultTransformNodeDef::print_params() const {
  std::printf("trans_type\t: %s\n", m_trans_type.c_str());
  std::putchar('\n');
}

CCustomNodeDef::CCustomNodeDef(const rapidjson::Value& node) : INodeDef(node) {
  NODEDEF_REQUIRE_KEY("CCustomNodeDef", "param/custom_type", m_custom_type);
}

void CCustomNodeDef::print_params() const {
  std::printf("custom_type\t: %s\n", m_custom_type.c_str());
  std::putchar('\n');
}

namespace node_def_detail {

// The built-in callback sets of the register-style types; each type's fill
// routine joins this table when its node lands.
using RegisterFill = int (*)(RegisterNodeCallbacks* callbacks);

// The types listed here have to match the built-in case labels in the CRegisterNodeDef
// constructor, which treats a null result as an error.
RegisterFill builtin_register_fill(int type) {
  switch (type) {
    case NodeTypeAlgutils:
      return &AlgutilsNode_Register;
    case NodeTypeROIAlign:
      return &RoiAlignNode_Register;
    case NodeTypeTopN:
      return &TopNNode_Register;
    case NodeTypeProposal:
      return &ProposalNode_Register;
    default:
      return nullptr;
  }
}

// Callbacks reach this function through m_share.reader. Paths are resolved below the node's param
// object, because from_root is false.
int register_param_reader(void* owner, const char* path, NodeParamValue* out) {
  INodeDef* def = static_cast<INodeDef*>(owner);
  if (def == nullptr || path == nullptr || out == nullptr) return -1;
  return get_nodedef_value(def, def->CfgValue, path, out, false);
}

enum class ElementKind { kInt, kFloat, kString, kNestedArray, kOther };

// IsInt accepts only values that fit a signed int, and IsFloat only floating-point numbers within
// float range. So 1.0 counts as a float, while 3000000000, booleans, null and objects end up as
// kOther, which adaptive_type_search() rejects.
ElementKind element_kind(const rapidjson::Value& v) {
  if (v.IsInt()) return ElementKind::kInt;
  if (v.IsFloat()) return ElementKind::kFloat;
  if (v.IsString()) return ElementKind::kString;
  if (v.IsArray()) return ElementKind::kNestedArray;
  return ElementKind::kOther;
}

// The reader value type of `v`, or -1 with the reason logged.
int adaptive_type_search(const rapidjson::Value& v) {
  // One float makes the whole array a float array: [1, 2.5] gives FLOAT_ARRAY and [1, 2] gives
  // INT_ARRAY. Strings mixed with numbers are refused. An empty array sets no flag and so comes
  // out as INT_ARRAY.
  if (v.IsArray()) {
    bool strings = false;
    bool numbers = false;
    bool floats = false;
    for (const auto& element : v.GetArray()) {
      switch (element_kind(element)) {
        case ElementKind::kInt:
          numbers = true;
          break;
        case ElementKind::kFloat:
          numbers = true;
          floats = true;
          break;
        case ElementKind::kString:
          strings = true;
          break;
        case ElementKind::kNestedArray:
          NNX_LOGE("unsupport type. only support one dim array.\n");
          return -1;
        default:
          NNX_LOGE("unsupport value type. (unknow type)\n");
          return -1;
      }
    }
    if (strings && numbers) {
      NNX_LOGE("if value type is Array. Elements inside the array must be the same type.\n");
      return -1;
    }
    if (strings) return QVOP_NNX_PARAM_STRING_ARRAY;
    return floats ? QVOP_NNX_PARAM_FLOAT_ARRAY : QVOP_NNX_PARAM_INT_ARRAY;
  }
  if (v.IsInt()) return QVOP_NNX_PARAM_INT;
  if (v.IsFloat()) return QVOP_NNX_PARAM_FLOAT;
  if (v.IsString()) return QVOP_NNX_PARAM_STRING;
  NNX_LOGE("cat find mutch value type. only support string/int/float/array(one dim).\n");
  return -1;
}

// The reader buffer of `path`, made once; null (logged) when it cannot be.
void* node_malloc(INodeDef* def, const std::string& path, size_t bytes, int type) {
  // A second read of the same path gets the buffer of the first, so pointers handed out earlier
  // are not replaced.
  auto found = def->m_reader_buffers.find(path);
  if (found != def->m_reader_buffers.end()) return found->second;
  void* buffer = def->m_reader_alloc(bytes);
  if (buffer == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_FATAL, "node_malloc", "%s",
                     type == QVOP_NNX_PARAM_FLOAT_ARRAY
                         ? "node malloc fail (node value type array_float)\n"
                         : "node malloc fail (node value type array_int)\n");
    return nullptr;
  }
  // The map entry is what lets the INodeDef destructor find and free the buffer.
  def->m_reader_buffers[path] = buffer;
  return buffer;
}

}  // namespace node_def_detail

// path is a JSON Pointer, written with a leading slash: with from_root false, /register_name finds
// register_name inside param, unlike the param/... paths the constructors use. out is written only
// on success; every error return leaves it untouched.
int get_nodedef_value(INodeDef* def, const rapidjson::Value& value, const char* path,
                      NodeParamValue* out, bool from_root) {
  rapidjson::Pointer pointer(path);
  if (!pointer.IsValid()) return -1;
  // A node object without a param member is searched from this null value, where a path with a key
  // finds nothing, so the call returns -1.
  static const rapidjson::Value kNull;
  const rapidjson::Value* start = &value;
  if (!from_root) {
    auto param = value.IsObject() ? value.FindMember("param") : value.MemberEnd();
    start = value.IsObject() && param != value.MemberEnd() ? &param->value : &kNull;
  }
  const rapidjson::Value* target = pointer.Get(*start);
  if (target == nullptr) return -1;
  const int type = adaptive_type_search(*target);
  if (type < 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_FATAL, "get_nodedef_value", "adaptive search type fail\n");
    return -1;
  }
  switch (type) {
    case QVOP_NNX_PARAM_STRING:
      // The text is not copied: the pointer refers to the JSON value's own storage and is valid
      // only as long as that value lives.
      out->value.str = target->GetString();
      out->count = 1;
      break;
    case QVOP_NNX_PARAM_FLOAT:
      out->value.f = static_cast<float>(target->GetDouble());
      out->count = 1;
      break;
    case QVOP_NNX_PARAM_INT:
      out->value.i = target->GetInt();
      out->count = 1;
      break;
    default: {
      const size_t count = target->Size();
      // String arrays hold pointers, the others 4-byte ints or floats, so three floats need 12
      // bytes.
      const size_t element = type == QVOP_NNX_PARAM_STRING_ARRAY ? sizeof(const char*) : 4;
      void* buffer = nullptr;
      // An empty array allocates nothing and succeeds with a null array and a count of 0, so a
      // reader must test the count before using the pointer.
      if (count > 0) {
        buffer = node_malloc(def, path, count * element, type);
        if (buffer == nullptr) return -1;
      }
      for (size_t i = 0; i < count; ++i) {
        const rapidjson::Value& item = (*target)[static_cast<rapidjson::SizeType>(i)];
        if (type == QVOP_NNX_PARAM_FLOAT_ARRAY) {
          // GetDouble also accepts integers, which a float array may contain.
          static_cast<float*>(buffer)[i] = static_cast<float>(item.GetDouble());
        } else if (type == QVOP_NNX_PARAM_INT_ARRAY) {
          static_cast<int32_t*>(buffer)[i] = item.GetInt();
        } else {
          static_cast<const char**>(buffer)[i] = item.GetString();
        }
      }
      out->value.array = buffer;
      out->count = static_cast<int32_t>(count);
      break;
    }
  }
  out->type = type;
  return 0;
}

// Takes the callbacks from a built-in set chosen by type or from the registered set named in the
// node, then lets NodeParse build the shared state. A failed base constructor leaves m_type as
// NodeTypeInvaild and so ends in the default branch.
CRegisterNodeDef::CRegisterNodeDef(const rapidjson::Value& node,
                                   const RegisterNodeMap& register_map)
    : INodeDef(node) {
  const char* fn = "CRegisterNodeDef";
  // Both structures are zeroed first because the destructor tests m_share.handle and
  // m_callbacks.Destroy even when this constructor returned early.
  std::memset(&m_callbacks, 0, sizeof(m_callbacks));
  std::memset(&m_share, 0, sizeof(m_share));
  int ret = QVOP_NNX_SOK;
  switch (m_type) {
    case NodeTypeTopN:
    case NodeTypeProposal:
    case NodeTypeROIAlign:
    case NodeTypeAlgutils: {
      RegisterFill fill = builtin_register_fill(m_type);
      ret = fill != nullptr ? fill(&m_callbacks) : -1;
      if (!require(ret == QVOP_NNX_SOK, fn, "ret == QVOP_NNX_SOK")) return;
      break;
    }
    case NodeTypeRegister: {
      NodeParamValue name_value;
      std::memset(&name_value, 0, sizeof(name_value));
      std::string register_name;
      // A missing name is looked up as the empty name; a value that is no
      // text names no set at all.
      bool usable = true;
      if (get_nodedef_value(this, CfgValue, "/register_name", &name_value, false) == 0) {
        usable = name_value.type == QVOP_NNX_PARAM_STRING;
        if (usable) register_name = name_value.value.str;
      }
      auto set = usable ? register_map.find(register_name) : register_map.end();
      if (set == register_map.end()) {
        std::printf("error : register_name:%s is not in register_node_param\n",
                    register_name.c_str());
        m_error_code = -1;
      } else {
        m_callbacks = set->second;
      }
      break;
    }
    default:
      std::printf(
          "m_type:%d is not NodeTypeTopN or NodeTypeRegister or NodeTypeProposal or "
          "NodeTypeROIAlign\n",
          m_type);
      m_error_code = -1;
      return;
  }
  // Stops before NodeParse when the node's callback set was not found.
  if (m_error_code != 0) return;
  require(parse_state() == QVOP_NNX_SOK, fn, "ret == QVOP_NNX_SOK");
}

CRegisterNodeDef::~CRegisterNodeDef() {
  // Once hand_state_to_node() has run, the state is left to the node; destroying it here as well
  // would act on the same handle twice.
  if (!m_state_in_node && m_share.handle != nullptr && m_callbacks.Destroy != nullptr) {
    m_callbacks.Destroy(&m_share);
  }
}

// Clears the state and rebuilds it through NodeParse, which can fetch parameters with reader and
// reader_owner. Clearing drops the old handle without freeing it, so call this only while no
// handle is held. A set without NodeParse counts as success, and any failure code becomes -1.
int CRegisterNodeDef::parse_state() {
  std::memset(&m_share, 0, sizeof(m_share));
  m_share.input_num = static_cast<int32_t>(m_bottom_names.size());
  m_share.output_num = static_cast<int32_t>(m_top_names.size());
  m_share.reader_owner = this;
  m_share.reader = &register_param_reader;
  if (m_callbacks.NodeParse == nullptr) return QVOP_NNX_SOK;
  return m_callbacks.NodeParse(&m_share) == QVOP_NNX_SOK ? QVOP_NNX_SOK : -1;
}

int CRegisterNodeDef::hand_state_to_node() {
  // A registered set's NodeParse runs once per definition; its Destroy
  // decides what a later node finds. The built-in sets free their handle in
  // Destroy, so a later engine needs a fresh one.
  const bool spent = m_state_in_node && m_type != NodeTypeRegister && m_share.handle == nullptr;
  // spent is worked out before this flag is set; otherwise the first hand-over of a built-in set
  // without a handle would parse again.
  m_state_in_node = true;
  if (spent && parse_state() != QVOP_NNX_SOK) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CRegisterNode", "%s\n", "ret == QVOP_NNX_SOK");
    return -1;
  }
  return QVOP_NNX_SOK;
}

void CRegisterNodeDef::print_params() {
  if (m_callbacks.dump_params != nullptr) m_callbacks.dump_params(&m_share);
}

// static_cast does no checking, so m_type must name the class the definition was really built as.
// A new node type needs a case here, or it is reported as unsupported.
void print_node_def_params(INodeDef* def) {
  switch (def->m_type) {
    case NodeTypeToolConfig:
      static_cast<CCnnProfileNodeDef*>(def)->print_params();
      break;
    case NodeTypePreproc:
      static_cast<CPreprocNodeDef*>(def)->print_params();
      break;
    case NodeTypeInference:
      static_cast<CInferenceNodeDef*>(def)->print_params();
      break;
    case NodeTypeYolo:
      static_cast<CYoloPostNodeDef*>(def)->print_params();
      break;
    case NodeTypeResize:
      static_cast<CResizeNodeDef*>(def)->print_params();
      break;
    case NodeTypeConvert:
      static_cast<CConvertNodeDef*>(def)->print_params();
      break;
    case NodeTypeNorm:
      static_cast<CNormNodeDef*>(def)->print_params();
      break;
    case NodeTypeMean:
      static_cast<CMeanNodeDef*>(def)->print_params();
      break;
    // These types share one class, and their output comes from the set's dump_params callback if
    // it has one.
    case NodeTypeTopN:
    case NodeTypeRegister:
    case NodeTypeProposal:
    case NodeTypeROIAlign:
      static_cast<CRegisterNodeDef*>(def)->print_params();
      break;
    // Nothing further is printed for these types; listing them keeps them out of the unsupported
    // message.
    case NodeTypeAlgutils:
    case NodeTypeSplit:
    case NodeTypeTranspose:
      break;
    case NodeTypePermute:
      static_cast<CPermuteNodeDef*>(def)->print_params();
      break;
    case NodeTypeFlatten:
      static_cast<CFlattenNodeDef*>(def)->print_params();
      break;
    case NodeTypeSTN:
      static_cast<CSTNNodeDef*>(def)->print_params();
      break;
    case NodeTypeResultTransform:
      static_cast<CResultTransformNodeDef*>(def)->print_params();
      break;
    case NodeTypeCustom:
      static_cast<CCustomNodeDef*>(def)->print_params();
      break;
    case NodeTypeVLFusionHead:
      static_cast<CVLFusionHeadNodeDef*>(def)->print_params();
      break;
    default:
      std::printf("unsupport node type: %d\n", def->m_type);
      break;
  }
}

}  // namespace NNX
}  // namespace QVOP

#undef NODEDEF_REQUIRE_KEY
#undef NODEDEF_REQUIRE_COUNTED

// The inference node's command interface: queries of its maps for the
// serial network's linking and for callers, and the few settings that go
// on to the engine.
#include <cstdio>
#include <cstring>

#include "node/InferenceNode.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace inference_control_detail {

// The get command converts this value when the node has no bottoms, the set command refuses a code
// that converts to it, and the by-name list turns it into a flag.
constexpr uint32_t kUnsetCs = 188;

// The capacity message of a name-value list command.
const char* capacity_message(uint32_t cmd) {
  // Each text is a printf format for fits(), which passes an int and then an unsigned long, so a
  // new message has to keep %d first and %lu second.
  switch (cmd) {
    case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE:
      return "NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE failed pParam->num:%d should more than  "
             "netinput_num:%lu\n";
    case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE:
      return "NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE failed pParam->num:%d should "
             "more than  netinput_num:%lu\n";
    case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE:
      return "NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE failed pParam->num:%d should "
             "more than  netinput_num:%lu\n";
    case NODE_CMD_INFER_GET_INPUT_CS_BY_NAME:
      return "NODE_CMD_INFER_GET_INPUT_CS_BY_NAME failed pParam->num:%d should more than  "
             "netinput_num:%lu\n";
    case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX:
      return "NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX failed pParam->num:%d should more "
             "than  netinput_num:%lu\n";
    case NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX:
      return "NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX failed pParam->num:%d should more than  "
             "netinput_num:%lu\n";
    default:
      return "NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO failed pParam->num:%d should more than  "
             "netinput_num:%lu\n";
  }
}

// list->num arrives as the number of entries the caller has room for. Equal room is enough,
// whatever the message says: 3 entries fit in num 3, and an empty map fits in num 0. On refusal
// num is left as it came.
bool fits(NameValueList* list, size_t entries, uint32_t cmd) {
  if (list->num >= entries) return true;
  NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", capacity_message(cmd), static_cast<int>(list->num),
                   static_cast<unsigned long>(entries));
  return false;
}

// Writes one entry per map entry, in the map's order; the count becomes
// the number written.
template <typename Map, typename Fill>
int write_entries(NameValueList* list, const Map& map, uint32_t cmd, Fill fill) {
  if (!fits(list, map.size(), cmd)) return -1;
  uint32_t k = 0;
  for (const auto& entry : map) {
    NameValueEntry& out = list->entries[k++];
    // snprintf cuts a name that is too long for the field and still ends it with a zero byte; the
    // cut is not reported.
    std::snprintf(out.name, sizeof(out.name), "%s", entry.first.c_str());
    fill(out, entry.second);
  }
  // num changes meaning here, from room offered to entries filled: a caller with room for 8 and a
  // map of 3 gets 3 back, and must set num again before reusing the list.
  list->num = k;
  return 0;
}

// size must be the real size of the caller's buffer, which param cannot tell. With 32, up to 31
// characters fit before the ending zero and longer text is cut.
void write_text(void* param, size_t size, const std::string& text) {
  std::snprintf(static_cast<char*>(param), size, "%s", text.c_str());
}

}  // namespace inference_control_detail

using namespace inference_control_detail;

// What param points to depends on cmd and cannot be checked here: the caller must pass the record,
// list or buffer that the command expects. Null is refused before the switch, even for commands
// that would not use it.
int CInferenceNode::control(uint32_t cmd, void* param) {
  if (param == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (param))");
    return -1;
  }
  switch (cmd) {
    case NNX_NODE_INFER_GET_INPUT_RESO: {
      // The answer is built in a local and copied as bytes, which works whatever the alignment of
      // the caller's buffer; the other fixed-size answers go out the same way.
      const NodeReso reso{m_input_width, m_input_height};
      std::memcpy(param, &reso, sizeof(reso));
      return 0;
    }
    case NNX_NODE_INFER_GET_INPUT_CS: {
      // This reports the first bottom only. A node without bottoms answers with the conversion of
      // kUnsetCs instead of failing.
      const uint32_t cs = m_bottom_name.empty() ? kUnsetCs : m_map_input_cs[m_bottom_name[0]];
      const int32_t code = static_cast<int32_t>(convertImageCsToNnxCs(cs));
      std::memcpy(param, &code, sizeof(code));
      return 0;
    }
    case NNX_NODE_INFER_SET_INPUT_CS: {
      int32_t code = 0;
      std::memcpy(&code, param, sizeof(code));
      // Converting before storing means that a refused code leaves the map as it was. The new
      // value goes to the first bottom only; NNX_NODE_SET_INPUT_CS_BY_NAME can reach the others.
      const uint32_t qvivs_cs = convertNnxCsToImageCs(static_cast<uint32_t>(code));
      if (qvivs_cs == kUnsetCs || m_bottom_name.empty()) {
        NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "qvivs_cs != QVIVS_COLORSPACE_NR");
        return -1;
      }
      m_map_input_cs[m_bottom_name[0]] = qvivs_cs;
      return 0;
    }
    case NNX_NODE_INFER_GET_CUDA_STREAM:
      NNX_LOG_AT_LEVEL(ALG_LOG_WARNING, "control", "unsupport get cuda stream, cmd : 0x%x\n", cmd);
      return -1;
    case NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO:
      return control_inputs_reso(param);
    case NNX_NODE_INFER_GET_INPUT_DEPTH:
      return control_input_depth(param);
    case QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE:
      return control_input_shape(param);
    case NODE_CMD_INFER_GET_ENGINE_NAME:
      write_text(param, 32, m_inferName);
      return 0;
    case NODE_CMD_INFER_SET_INPUT_MATRIX:
      return control_input_matrix(param);
    // These commands share the NameValueList layout and differ in the map they read. A new one
    // needs a case here, in control_list() and in capacity_message(), since the defaults of the
    // last two would otherwise take it.
    case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE:
    case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE:
    case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE:
    case NODE_CMD_INFER_GET_INPUT_CS_BY_NAME:
    case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX:
    case NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX:
      return control_list(cmd, param);
    case NODE_CMD_INFER_GET_INFER_TYPE:
      write_text(param, 32, m_infer_type);
      return 0;
    case NODE_CMD_INFER_GET_WEIGHTS_SIZE:
      std::memcpy(param, &m_weights_size, sizeof(m_weights_size));
      return 0;
    case NODE_CMD_INFER_GET_BATCH:
      std::memcpy(param, &m_batch, sizeof(m_batch));
      return 0;
    case NODE_CMD_INFER_GET_VERSION:
      write_text(param, 128, m_version);
      return 0;
    case NNX_NODE_GET_MEM_INFO:
      return answer_mem_info(param);
    case NNX_NODE_SET_INPUT_CS_BY_NAME:
      return control_input_cs_by_name(param);
    default:
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "unsupport cmd : 0x%x\n", cmd);
      return -1;
  }
}

int CInferenceNode::control_list(uint32_t cmd, void* param) {
  auto* list = static_cast<NameValueList*>(param);
  auto set_value = [](NameValueEntry& out, int32_t value) { out.value = value; };
  // The entry receives the handle held by the map, not a copy of the matrix contents.
  auto set_matrix = [](NameValueEntry& out, qvop_matrix_t matrix) { out.matrix = matrix; };
  switch (cmd) {
    case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE:
      return write_entries(list, m_map_bottom_matrix_type, cmd, set_value);
    case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE:
      return write_entries(list, m_bottom_data_type, cmd, set_value);
    case NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE:
      return write_entries(list, m_top_data_type, cmd, set_value);
    case NODE_CMD_INFER_GET_INPUT_CS_BY_NAME:
      return write_entries(list, m_map_input_cs, cmd, [](NameValueEntry& out, uint32_t cs) {
        // The answer is a flag, not a colour space code: 1 while the input is still at 188, 0 once
        // it holds another value.
        out.value = cs == kUnsetCs ? 1 : 0;
      });
    case NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX:
      return write_entries(list, m_map_bottom_matrix, cmd, set_matrix);
    default:
      return write_entries(list, m_map_top_matrix, cmd, set_matrix);
  }
}

int CInferenceNode::control_inputs_reso(void* param) {
  auto* list = static_cast<NameValueList*>(param);
  // The room test counts the whole map, including the 0 by 0 inputs that the loop leaves out, so
  // num can come back lower than the map's size.
  if (!fits(list, m_map_input_reso.size(), NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO)) return -1;
  uint32_t k = 0;
  for (const auto& entry : m_map_input_reso) {
    // Width is packed into the low 16 bits and height into the high 16: 640 by 480 becomes
    // 0x01E00280.
    const NodeReso& reso = entry.second;
    if (reso.width == 0 && reso.height == 0) continue;
    // The caller's names stay; only the value words are filled.
    list->entries[k++].value =
        static_cast<int32_t>(static_cast<uint32_t>(reso.width) | (uint32_t{reso.height} << 16));
  }
  list->num = k;
  return 0;
}

int CInferenceNode::control_input_depth(void* param) {
  if (m_inferEngine == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (m_inferEngine))");
    return -1;
  }
  // The first bottom whose engine matrix has 5 dimensions decides, by its dimension 2: sizes 1, 3,
  // 8, 224, 224 give 8. If none has 5, the answer stays 1. A null matrix met on the way fails the
  // command and leaves param unwritten.
  int32_t depth = 1;
  for (const std::string& bottom : m_bottom_name) {
    const std::string blob = first_engine_blob(m_map_input_name, bottom);
    qvop_matrix_t syncMatrix = IAT_GetInputMatrix(m_inferEngine, blob.c_str());
    if (syncMatrix == nullptr) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (syncMatrix))");
      return -1;
    }
    if (QVOP_Matrix_Ndims(syncMatrix) == 5) {
      depth = QVOP_Matrix_Size(syncMatrix, 2);
      break;
    }
  }
  std::memcpy(param, &depth, sizeof(depth));
  return 0;
}

int CInferenceNode::control_input_shape(void* param) {
  auto* list = static_cast<ShapeList*>(param);
  if (list->num == 0) {
    NNX_LOG_AT_LEVEL(
        ALG_LOG_ERROR, "control",
        "inference node control QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE failed, pParam->num == 0");
    return -1;
  }
  if (m_inferEngine == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (m_inferEngine))");
    return -1;
  }
  // Shapes go to the engine one at a time with no rollback: if entry 2 fails, entries 0 and 1 have
  // already been handed over.
  for (uint32_t k = 0; k < list->num; ++k) {
    const ShapeEntry& shape = list->shapes[k];
    // A null name is replaced by printable text because %s needs a valid pointer. The lookup is
    // skipped for it, and the empty blob name then fails the entry.
    const char* name = shape.name != nullptr ? shape.name : "(null)";
    const std::string blob =
        shape.name != nullptr ? first_engine_blob(m_map_input_name, shape.name) : "";
    if (blob.empty()) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                       "inference node control QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE failed, "
                       "pParam->shape[%d].name:%s is not in the map\n",
                       static_cast<int>(k), name);
      return -1;
    }
    const int r = IAT_SetInputShape(m_inferEngine, blob.c_str(), shape.word0, shape.word1);
    if (r != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "IAT_SetInputShape failed, ret:0x%0x\n",
                       static_cast<unsigned>(r));
      return -1;
    }
  }
  return 0;
}

int CInferenceNode::control_input_matrix(void* param) {
  auto* record = static_cast<InputMatrixRecord*>(param);
  // strnlen stops at the field's size, so a name that fills the field to its last byte needs no
  // ending zero.
  const std::string name(record->blob_name, strnlen(record->blob_name, sizeof(record->blob_name)));
  const std::string blob = first_engine_blob(m_map_input_name, name);
  if (blob.empty()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                     "inference node control NODE_CMD_INFER_SET_INPUT_MATRIX failed, "
                     "pParam->blob_name:%s is not in the map\n",
                     name.c_str());
    return -1;
  }
  if (m_inferEngine == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (m_inferEngine))");
    return -1;
  }
  const int r = IAT_SetInputMatrix(m_inferEngine, blob.c_str(), record->matrix);
  if (r != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "IAT_SetInputMatrix failed, ret:0x%0x\n",
                     static_cast<unsigned>(r));
    return -1;
  }
  return 0;
}

int CInferenceNode::control_input_cs_by_name(void* param) {
  auto* record = static_cast<InputCsRecord*>(param);
  // The range is tested on the signed value, before the cast to unsigned further down, so that -1
  // is refused instead of turning into a huge code.
  const int32_t cs = record->cs;
  // Codes 0 to 8 and 100 to 125 name colour spaces.
  if (cs < 0 || cs > 125 || (cs >= 9 && cs <= 99)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                     "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :%d >= %d\n", cs, 8);
    return -1;
  }
  const std::string name(record->name, strnlen(record->name, sizeof(record->name)));
  // find() makes an unknown name an error; the index operator would add an entry for it to the
  // map.
  auto entry = m_map_input_cs.find(name);
  if (entry == m_map_input_cs.end()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                     "[%s] NNX_NODE_SET_INPUT_CS_BY_NAME failed can't match %s in m_map_input_cs\n",
                     m_name.c_str(), name.c_str());
    return -1;
  }
  entry->second = convertNnxCsToImageCs(static_cast<uint32_t>(cs));
  return 0;
}

}  // namespace NNX
}  // namespace QVOP

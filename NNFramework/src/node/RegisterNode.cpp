/*
 * Adapts a table of C-style callbacks to the node interface. The constructor points the node at a
 * share record kept in its definition, and the callbacks receive their counts, blob arrays,
 * command and memory figures through that record. Creation fills the arrays from the workspace,
 * lets the Create callback add or replace matrices, and binds what changed back to the blob names.
 * The shadow vectors hold the matrices as last seen by the node, which is how a change is noticed.
 * Running is a count check followed by the Process callback.
 */
#include "node/RegisterNode.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

CRegisterNode::CRegisterNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  auto* register_def = static_cast<CRegisterNodeDef*>(def);
  m_registerNodeParam = register_def->m_callbacks;
  m_register_node_share = &register_def->m_share;
  // A constructor has no return value, so failures here are kept in m_construct_ret and create()
  // turns them into -1.
  if (register_def->hand_state_to_node() != QVOP_NNX_SOK) m_construct_ret = -1;
  qvop_nnx_register_node_share_t* share = m_register_node_share;
  share->print_params = m_print_params;
  share->platform_config = ctx != nullptr ? ctx->config() : nullptr;
  share->memory_handle = workspace != nullptr ? workspace->m_mem_handle : nullptr;
  share->alg_utils_handle = workspace != nullptr ? workspace->m_alg_utils : nullptr;
  const int inputs = share->input_num > 0 ? share->input_num : 0;
  const int outputs = share->output_num > 0 ? share->output_num : 0;
  // At least one slot is requested even for a count of zero, because calloc(0) may return null and
  // would then look like a failed allocation.
  share->input_blob = static_cast<void**>(std::calloc(inputs > 0 ? inputs : 1, sizeof(void*)));
  if (share->input_blob == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CRegisterNode", "%s\n",
                     "m_register_node_share->input_blob != NULL");
    m_construct_ret = -1;
  }
  share->output_blob = static_cast<void**>(std::calloc(outputs > 0 ? outputs : 1, sizeof(void*)));
  if (share->output_blob == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CRegisterNode", "%s\n",
                     "m_register_node_share->output_blob != NULL");
    m_construct_ret = -1;
  }
  // The shadows have the same lengths as the blob arrays, so one index serves both.
  m_input_shadow.assign(static_cast<size_t>(inputs), nullptr);
  m_output_shadow.assign(static_cast<size_t>(outputs), nullptr);
}

CRegisterNode::~CRegisterNode() {
  // Destroy ran already when the network destroyed the node; a second call
  // would release the type's resources twice.
  if (!m_destroyed) destroy();
}

// Nulling the pointers makes a second call harmless and makes a later create() on this node return
// -1, since it refuses null arrays.
void CRegisterNode::release_blob_arrays() {
  if (m_register_node_share == nullptr) return;
  std::free(m_register_node_share->input_blob);
  std::free(m_register_node_share->output_blob);
  m_register_node_share->input_blob = nullptr;
  m_register_node_share->output_blob = nullptr;
}

// Fills empty slots and leaves those that already hold a matrix alone. A blob that has no buffer
// or no matrix yet keeps its null slot, so a later create() can fill it. The shadow gets the same
// pointer, otherwise publish_changed() would take the binding for a change made by the callback.
void CRegisterNode::bind_unbound(void** blobs, std::vector<qvop_matrix_t>& shadow,
                                 const std::vector<std::string>& names, int count) {
  for (int i = 0; i < count && static_cast<size_t>(i) < names.size(); ++i) {
    if (blobs[i] != nullptr || !m_workspace->has_buffer(names[i])) continue;
    Buffer* buffer = m_workspace->get_buffer(names[i]);
    if (buffer == nullptr || buffer->m_mats.empty()) continue;
    blobs[i] = m_workspace->get_buffer_matrix(names[i], m_name);
    shadow[i] = blobs[i];
  }
}

// Binds to the workspace each non-null slot that differs from its shadow. With shadow {A, null}
// and slots {A, B} after Create, only B is bound, under names[1]. A changed slot that holds an
// invalid matrix or has no name is an error. The shadow is updated after a successful binding, so
// a slot that failed still counts as changed.
int CRegisterNode::publish_changed(void** blobs, std::vector<qvop_matrix_t>& shadow,
                                   const std::vector<std::string>& names, int count) {
  for (int i = 0; i < count; ++i) {
    if (blobs[i] == nullptr || blobs[i] == shadow[i]) continue;
    int ret = -1;
    if (QVOP_Matrix_Is_Valid(blobs[i]) && static_cast<size_t>(i) < names.size()) {
      ret = m_workspace->set_buffer_matrix(names[i], m_name, blobs[i]);
    }
    if (ret != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "%s\n", "ret == 0");
      return -1;
    }
    shadow[i] = blobs[i];
  }
  return 0;
}

int CRegisterNode::create() {
  qvop_nnx_register_node_share_t* share = m_register_node_share;
  if (m_construct_ret != 0 || share == nullptr || share->input_blob == nullptr ||
      share->output_blob == nullptr) {
    return -1;
  }
  share->batch = m_batch;
  // The slots are bound before the callback runs, so Create can read the shapes of matrices that
  // exist already.
  bind_unbound(share->input_blob, m_input_shadow, m_bottom_name, share->input_num);
  bind_unbound(share->output_blob, m_output_shadow, m_top_name, share->output_num);
  // A nonzero flag means Create is not called again, while the binding before it and the
  // publishing after it still happen. Only a negative result is a failure; positive values pass.
  if (share->created == 0) {
    if (m_registerNodeParam.Create == nullptr || m_registerNodeParam.Create(share) < 0) return -1;
  }
  m_created = share->created;
  if (publish_changed(share->input_blob, m_input_shadow, m_bottom_name, share->input_num) != 0)
    return -1;
  return publish_changed(share->output_blob, m_output_shadow, m_top_name, share->output_num);
}

int CRegisterNode::destroy() {
  if (m_register_node_share != nullptr && !m_destroyed) {
    // The callback goes first because it may still need the blob arrays, which are freed just
    // below.
    if (m_registerNodeParam.Destroy != nullptr) m_registerNodeParam.Destroy(m_register_node_share);
    // The next engine on this graph must run Create again.
    m_register_node_share->created = 0;
    release_blob_arrays();
    m_destroyed = true;
  }
  return 0;
}

int CRegisterNode::run() {
  qvop_nnx_register_node_share_t* share = m_register_node_share;
  if (share == nullptr) return -1;
  // The callback indexes its arrays by these counts, so they must agree with the names given to
  // the node. A negative count fails here too.
  if (share->input_num != static_cast<int>(m_bottom_name.size()) ||
      share->output_num != static_cast<int>(m_top_name.size())) {
    NNX_LOGE(
        "m_register_node_share->input_num:%d !=  m_bottom_name.size():%lu || "
        "m_register_node_share->output_num:%d != m_top_name.size():%lu\n",
        share->input_num, static_cast<unsigned long>(m_bottom_name.size()), share->output_num,
        static_cast<unsigned long>(m_top_name.size()));
    return -1;
  }
  if (m_registerNodeParam.Process == nullptr) return -1;
  return m_registerNodeParam.Process(share);
}

// Two commands get special treatment: the memory query is answered from the share record without
// any callback, and the recreate command rebinds blobs around the callback. Every other command
// goes straight to Control, with the command and its parameter passed inside the share record.
int CRegisterNode::control(uint32_t cmd, void* param) {
  qvop_nnx_register_node_share_t* share = m_register_node_share;
  if (share == nullptr) return -1;
  if (cmd == NNX_NODE_GET_MEM_INFO) {
    if (param == nullptr) return -1;
    // The whole mem_size array is copied, so param must point to at least that many bytes.
    std::memcpy(param, share->mem_size, sizeof(share->mem_size));
    return 0;
  }
  if (cmd == NNX_NODE_RECREATE_BOTTOM) {
    NodeParamValue alg_type;
    std::memset(&alg_type, 0, sizeof(alg_type));
    // The type is checked before the string member is used, because the value is a union-like
    // record whose other forms hold no text pointer.
    if (share->reader == nullptr ||
        share->reader(share->reader_owner, "/alg_type", &alg_type) != 0 ||
        alg_type.type != QVOP_NNX_PARAM_STRING) {
      return -1;
    }
    if (std::strcmp(alg_type.value.str, "matmul_with_yoloseg") != 0) {
      NNX_LOGE("not support alg_type:%s\n", alg_type.value.str);
      return -1;
    }
    // Unlike bind_unbound(), this overwrites slots that are already filled, since the bottoms may
    // have been replaced. The shadow follows, so the new input does not count as a change made by
    // the callback.
    for (int i = 0; i < share->input_num && static_cast<size_t>(i) < m_bottom_name.size(); ++i) {
      Buffer* buffer = m_workspace->get_buffer(m_bottom_name[i]);
      if (buffer == nullptr || buffer->m_mats.empty()) continue;
      qvop_matrix_t m = m_workspace->get_buffer_matrix(m_bottom_name[i], m_name);
      if (m != share->input_blob[i]) {
        share->input_blob[i] = m;
        m_input_shadow[i] = m;
      }
    }
    // A missing Control callback is accepted for this command, unlike for the general ones below,
    // and the outputs are still bound again. Here any nonzero result stops the work, before the
    // outputs are touched.
    if (m_registerNodeParam.Control != nullptr) {
      share->command = cmd;
      share->control_param = param;
      const int ret = m_registerNodeParam.Control(share);
      if (ret != 0) {
        NNX_LOGE("registerNodeParam.control failed, cmd is :%d\n", static_cast<int>(cmd));
        return ret;
      }
    }
    for (int i = 0; i < share->output_num && static_cast<size_t>(i) < m_top_name.size(); ++i) {
      if (QVOP_Matrix_Is_Valid(share->output_blob[i])) {
        m_workspace->set_buffer_matrix(m_top_name[i], m_name, share->output_blob[i]);
      }
      m_output_shadow[i] = share->output_blob[i];
    }
    return 0;
  }
  if (m_registerNodeParam.Control == nullptr) {
    NNX_LOGE("error (%s) m_registerNodeParam.control is null\n", m_name.c_str());
    return -1;
  }
  share->command = cmd;
  share->control_param = param;
  return m_registerNodeParam.Control(share);
}

}  // namespace NNX
}  // namespace QVOP

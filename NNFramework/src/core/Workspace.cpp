/*
 * Stores the matrices and images that the nodes of a network exchange, by blob name. CWorkspace
 * owns one Buffer per blob and mostly forwards to it, while each Buffer keeps entries per node: a
 * node's position in the name list is its index in the matrix, image and secondary lists. Reading
 * for a node that is not listed falls back to the first entry. init_buffer has to be called for a
 * blob before anything can be set on it. Attribute matrices live in a separate map with no link to
 * nodes.
 */
#include "core/Workspace.h"

#include <cstdio>
#include <cstring>

#include "qvivs_alg_utils.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

// Returns the first match, or -1 for a node that is not listed. The result can lie past the end of
// one of the entry lists, so callers compare it with the size of the list they index.
int Buffer::position_of(const std::string& node_name) const {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (m_names[i] == node_name) return static_cast<int>(i);
  }
  return -1;
}

int Buffer::set_matrix(const std::string& node_name, qvop_matrix_t matrix) {
  const int at = position_of(node_name);
  if (at >= 0 && static_cast<size_t>(at) < m_mats.size()) {
    m_mats[at] = matrix;
    return 0;
  }
  // Name and matrix are appended together so that their positions agree. On an empty buffer the
  // first node gets 0 and the second 1; setting the first again replaces entry 0.
  m_names.push_back(node_name);
  m_mats.push_back(matrix);
  return 0;
}

qvop_matrix_t Buffer::get_matrix(const std::string& node_name) const {
  if (m_mats.empty()) {
    NNX_LOGE("m_mats is empty, please call set_matrix first (node_name:%s)\n", node_name.c_str());
    return nullptr;
  }
  const int at = position_of(node_name);
  // A node without an entry of its own shares the first one registered for the blob.
  if (at < 0) return m_mats[0];
  // The node's entry may be an image list instead; never read past the list.
  if (static_cast<size_t>(at) >= m_mats.size()) {
    NNX_LOGE("get_matrix fail; node %s has no matrix entry\n", node_name.c_str());
    return nullptr;
  }
  return m_mats[at];
}

// Adds an entry for a new node or replaces the one it has. Unlike set_matrix, it refuses a node
// that is listed but has no image entry.
int Buffer::set_image(const std::string& node_name, const ImageList& images) {
  const int at = position_of(node_name);
  if (at < 0) {
    m_names.push_back(node_name);
    m_images.push_back(images);
    return 0;
  }
  // Reached when the node's name is listed but the blob has no images, as happens after
  // set_matrix.
  if (m_images.empty()) {
    NNX_LOGE(
        "error: set_image fail; m_images size is 0!\n maybe nnx_json preproc node has same bottom "
        "and top name, user except skip image preprocess, now can't call api "
        "QVOP_NNX_Engine_SetInputImg! please use QVOP_NNX_Engine_SetInput instead!\n");
    return -1;
  }
  if (static_cast<size_t>(at) >= m_images.size()) {
    NNX_LOGE("set_image fail; node %s has no image entry\n", node_name.c_str());
    return -1;
  }
  m_images[at] = images;
  return 0;
}

int Buffer::get_image(const std::string& node_name, ImageList& images) const {
  if (m_images.empty()) {
    NNX_LOGE("m_images is empty, please call set_image first\n");
    return -1;
  }
  const int at = position_of(node_name);
  // An unlisted node reads the first image list, as in get_matrix. On failure `images` is left
  // unchanged.
  const size_t index = at < 0 ? 0 : static_cast<size_t>(at);
  if (index >= m_images.size()) {
    NNX_LOGE("get_image fail; node %s has no image entry\n", node_name.c_str());
    return -1;
  }
  images = m_images[index];
  return 0;
}

int Buffer::set_secondary_matrix(const std::string& node_name, qvop_matrix_t matrix) {
  // An empty node name stands for the first listed node. Any other name must already be listed, so
  // the node's matrix or images have to be set before its secondary matrix.
  int at = node_name.empty() && !m_names.empty() ? 0 : position_of(node_name);
  if (at < 0) {
    NNX_LOGE("can't find producer %s\n", node_name.c_str());
    return -1;
  }
  if (static_cast<size_t>(at) < m_secondary_mats.size()) {
    m_secondary_mats[at] = matrix;
  } else {
    m_secondary_mats.push_back(matrix);
  }
  return 0;
}

// Having no secondary matrix is a normal case, so null is returned without an error line. An empty
// or unlisted name reads the first entry.
qvop_matrix_t Buffer::get_secondary_matrix(const std::string& node_name) const {
  if (m_secondary_mats.empty()) return nullptr;
  const int at = node_name.empty() ? 0 : position_of(node_name);
  const size_t index = at < 0 ? 0 : static_cast<size_t>(at);
  return index < m_secondary_mats.size() ? m_secondary_mats[index] : nullptr;
}

// Copies the blob name, node names and matrix handles, but neither images nor secondary matrices.
// The handles in the copy refer to the same matrices as the originals.
int Buffer::get_buffer_info(Buffer* info) const {
  if (info == nullptr) {
    NNX_LOGE("get_buffer_info param error pInfois null\n");
    return -1;
  }
  info->name = name;
  info->m_names = m_names;
  info->m_mats = m_mats;
  return 0;
}

// Creates the memory handle first because the algorithm utilities are given it. A failure does not
// throw: it sets m_status to -1 and leaves the handle null, which the destructor relies on. The
// second step is tried even if the first one failed.
CWorkspace::CWorkspace(const std::string& name, Context* ctx) : m_name(name) {
  const std::string handle_name = "##" + name;
  qvivs_sdk_utils_mem_create_s record;
  std::memset(&record, 0, sizeof(record));
  record.debug = 1;
  std::snprintf(record.name, sizeof(record.name), "%s", handle_name.c_str());
  record.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  if (QVIVS_SDK_Utils_Mem_Create(&m_mem_handle, &record) != 0) {
    m_mem_handle = nullptr;
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CWorkspace", "SDK_Utils_Mem_Create failed\n");
    m_status = -1;
  }
  qvivs_alg_utils_create_param_tag param;
  std::memset(&param, 0, sizeof(param));
  param.platform_config = ctx != nullptr ? ctx->config() : nullptr;
  param.name = record.name;
  param.mem_handle = m_mem_handle;
  // Only a negative result is an error here, whereas the memory call above treats any nonzero
  // result as one.
  if (QVIVS_ALG_Utils_Create(&m_alg_utils, &param) < 0) {
    m_alg_utils = nullptr;
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CWorkspace", "ALG_Utils_Create failed.\n");
    m_status = -1;
  }
}

// Deletes the buffers, so pointers obtained from get_buffer end with the workspace. The utilities
// go before the memory handle they were created with.
CWorkspace::~CWorkspace() {
  for (auto it = m_buffers.begin(); it != m_buffers.end();) {
    delete it->second;
    it = m_buffers.erase(it);
  }
  if (m_alg_utils != nullptr) QVIVS_ALG_Utils_Destroy(m_alg_utils);
  if (m_mem_handle != nullptr) QVIVS_SDK_Utils_Mem_Delete(m_mem_handle);
}

int CWorkspace::init_buffer(const std::string& blob) {
  // A second call keeps the existing buffer and still returns 0. Replacing it would lose its
  // entries and leave pointers from get_buffer dangling.
  if (has_buffer(blob)) {
    NNX_LOGW("Buffer for %s is already exist.\n", blob.c_str());
    return 0;
  }
  m_buffers[blob] = new Buffer(blob);
  NNX_LOGI("add buffer %s\n", blob.c_str());
  return 0;
}

// The quiet way to test for a blob; get_buffer logs an error when it is missing.
bool CWorkspace::has_buffer(const std::string& blob) const { return m_buffers.count(blob) != 0; }

Buffer* CWorkspace::get_buffer(const std::string& blob) const {
  auto it = m_buffers.find(blob);
  if (it == m_buffers.end()) {
    NNX_LOGE("Buffer for %s does not exist.\n", blob.c_str());
    return nullptr;
  }
  // The workspace keeps ownership, so callers must not delete the buffer.
  return it->second;
}

int CWorkspace::set_buffer_matrix(const std::string& blob, const std::string& node,
                                  qvop_matrix_t m) {
  // Checked before the lookup, so an invalid matrix never replaces a stored one.
  if (!QVOP_Matrix_Is_Valid(m)) return -1;
  Buffer* buf = get_buffer(blob);
  NNX_CHECK_NOTNULL(buf);
  return buf->set_matrix(node, m);
}

// Null can mean that the blob has no buffer, that it has no matrices, or that the node's entry is
// not a matrix; the log line tells which.
qvop_matrix_t CWorkspace::get_buffer_matrix(const std::string& blob,
                                            const std::string& node) const {
  Buffer* buf = get_buffer(blob);
  if (buf == nullptr) {
    NNX_LOGE("%s\n", "(NULL != (buf))");
    return nullptr;
  }
  return buf->get_matrix(node);
}

int CWorkspace::set_buffer_secondary_matrix(const std::string& blob, const std::string& node,
                                            qvop_matrix_t m) {
  if (!QVOP_Matrix_Is_Valid(m)) return -1;
  Buffer* buf = get_buffer(blob);
  NNX_CHECK_NOTNULL(buf);
  return buf->set_secondary_matrix(node, m) == 0 ? 0 : -1;
}

qvop_matrix_t CWorkspace::get_buffer_secondary_matrix(const std::string& blob,
                                                      const std::string& node) const {
  Buffer* buf = get_buffer(blob);
  if (buf == nullptr) {
    NNX_LOGE("%s\n", "(NULL != (buf))");
    return nullptr;
  }
  return buf->get_secondary_matrix(node);
}

int CWorkspace::set_buffer_image(const std::string& blob, const std::string& node,
                                 const ImageList& images) {
  Buffer* buf = get_buffer(blob);
  NNX_CHECK_NOTNULL(buf);
  return buf->set_image(node, images);
}

int CWorkspace::get_buffer_image(const std::string& blob, const std::string& node,
                                 ImageList& images) const {
  Buffer* buf = get_buffer(blob);
  NNX_CHECK_NOTNULL(buf);
  return buf->get_image(node, images);
}

int CWorkspace::get_buffer_info(const std::string& blob, Buffer* info) const {
  auto it = m_buffers.find(blob);
  if (it == m_buffers.end()) {
    NNX_LOGE("Buffer for %s does not exist.\n", blob.c_str());
    NNX_LOGE("get_buffer_info %s 's buff is null\n", blob.c_str());
    return -1;
  }
  // A null `info` is caught in Buffer::get_buffer_info, after the blob has been found.
  return it->second->get_buffer_info(info);
}

// Setting the same name again replaces the stored handle.
int CWorkspace::set_attr_matrix(const std::string& name, qvop_matrix_t m) {
  if (!QVOP_Matrix_Is_Valid(m)) return -1;
  m_attr_mats[name] = m;
  return 0;
}

qvop_matrix_t CWorkspace::get_attr_matrix(const std::string& name) const {
  auto it = m_attr_mats.find(name);
  if (it == m_attr_mats.end()) {
    NNX_LOGE("get_attr_matrix %s failed\n", name.c_str());
    return nullptr;
  }
  return it->second;
}

}  // namespace NNX
}  // namespace QVOP

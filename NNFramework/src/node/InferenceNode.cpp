/*
 * Runs a neural network through an inference engine and ties the engine's input and output
 * matrices to workspace buffers. The constructor reads the definition and records failure in
 * m_construct_ret. create() checks versions, settles platform settings, builds the engine and then
 * links the matrices, in that order because each step uses the results of earlier ones. run()
 * agrees on a batch, runs the engine and sets the active ranges of the results. Blob names of the
 * graph and of the engine differ, so both directions go through name maps filled from the
 * definition.
 */
#include "node/InferenceNode.h"

#include <cstdlib>
#include <cstring>

#include "qvop_buffer.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace inference_node_detail {

// Marks a bottom with no picture format set. Such a bottom keeps its full matrix height and gets
// no entry in m_map_input_reso beyond the initial 0 x 0.
constexpr uint32_t kUnsetPictureCs = 188;
// The SoC's neural processor is device class 3.
constexpr int kSocInferDevice = 3;
// Stands for "no particular device": init_platform_params() replaces it with kSocInferDevice.
constexpr int kDefaultInferDevice = 7;
// Memory kinds are bits and can be combined: host plus device is 1 | 2 = 3.
constexpr int kMemHost = 1;
constexpr int kMemDevice = 2;
constexpr int kMemUnspecified = 4;

bool is_one_of(int value, std::initializer_list<int> list) {
  for (int entry : list) {
    if (entry == value) return true;
  }
  return false;
}

// Splits at every '.', keeping empty parts.
std::vector<std::string> version_parts(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "2.10.3" gives three parts. Empty text gives one empty part, so the result always has at least
  // one entry, and a trailing dot adds an empty part at the end.
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

bool starts_with(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares unequal, so it needs no length test of its own.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Padded width, height and channel counts of a 4-D matrix in its layout;
// zeros for an order that is neither.
struct OutputPitches {
  int w = 0;
  int h = 0;
  int c = 0;
  const char* layout = "unknown";
};

// Derives padded sizes by dividing neighbouring byte steps. For dense nchw floats of 1 x 3 x 224 x
// 224 the steps are 602112, 200704, 896 and 4, giving w 896 / 4 = 224, h 200704 / 896 = 224 and c
// 602112 / 200704 = 3. Rows padded to 1024 bytes would give w 256.
OutputPitches output_pitches(qvop_matrix_t m) {
  static const int kNchw[4] = {0, 1, 2, 3};
  static const int kNhwc[4] = {0, 2, 3, 1};
  const int* s = QVOP_Matrix_Steps(m);
  OutputPitches p;
  // A zero step gives 0 instead of a division by zero.
  auto ratio = [](int a, int b) { return b != 0 ? a / b : 0; };
  if (QVOP_Matrix_CheckStorageOrder(m, kNchw) == 1) {
    p = {ratio(s[2], s[3]), ratio(s[1], s[2]), ratio(s[0], s[1]), "nchw"};
  } else if (QVOP_Matrix_CheckStorageOrder(m, kNhwc) == 1) {
    // In nhwc the channel is innermost, so dimension 1 has the smallest step. The same dense
    // picture has steps 602112, 4, 2688 and 12, and c is 12 / 4 = 3.
    p = {ratio(s[2], s[3]), ratio(s[0], s[2]), ratio(s[3], s[1]), "nhwc"};
  }
  return p;
}

}  // namespace inference_node_detail

using namespace inference_node_detail;

CInferenceNode::CInferenceNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  // Clears plat_priv along with the rest. destroy() frees that pointer when it is not null, and it
  // runs from the destructor even if create() was never called.
  std::memset(&m_stInferCfg, 0, sizeof(m_stInferCfg));
  auto* infer_def = static_cast<CInferenceNodeDef*>(def);
  m_inferName = infer_def->m_cnn_engin;
  m_devType = convertStrToInferDevices(infer_def->m_run_device.c_str());
  m_infer_dt = kInferNone;
  if (!infer_def->m_infer_type.empty()) {
    const int code = convertStrToMatDt(infer_def->m_infer_type.c_str());
    // An unknown type name is not an error here: m_infer_dt stays kInferNone, which
    // init_platform_params() later turns into int8.
    if (code >= 0) m_infer_dt = syncMatDtToInferDt(code);
  }
  m_infer_type = infer_def->m_infer_type;
  m_weights = infer_def->m_weight_data;
  m_weights_size = infer_def->m_weight_size;
  m_map_input_name = infer_def->m_map_input_name;
  m_map_output_name = infer_def->m_map_output_name;
  m_net_type = infer_def->m_net_type;
  m_attr_names = infer_def->m_attr;

  m_stInferCfg.platform_config = ctx != nullptr ? ctx->config() : nullptr;
  // The network type selects the one extra limit the engine needs and the name it is given. Other
  // types leave both as they are.
  if (m_net_type == "lstm") {
    m_stInferCfg.lstm_time_step = infer_def->m_recurrent_tmax;
    if (m_stInferCfg.lstm_time_step < 1) {
      NNX_LOGW("when m_net_type is lstm, TimeStep:%d should be > 0, use default 300\n",
               infer_def->m_recurrent_tmax);
      m_stInferCfg.lstm_time_step = 300;
    }
    m_net_name = "lstm";
  } else if (m_net_type == "roi") {
    m_stInferCfg.max_roi_frame_cnt = infer_def->m_max_roi_frame_cnt;
    if (m_stInferCfg.max_roi_frame_cnt < 1) {
      NNX_LOGW("when m_net_type is roi, max_roi_frame_cnt:%d should be > 0, use default 1\n",
               infer_def->m_max_roi_frame_cnt);
      m_stInferCfg.max_roi_frame_cnt = 1;
    }
    m_net_name = "frcnn";
  }

  // Types are matched to names by position: a longer list would name
  // blobs the node does not have.
  const auto& bottom_types = infer_def->m_bottom_data_types;
  const auto& top_types = infer_def->m_top_data_types;
  if (bottom_types.size() > m_bottom_name.size()) {
    NNX_LOGE("bottom_data_type has %lu entries, more than the %lu bottoms\n",
             static_cast<unsigned long>(bottom_types.size()),
             static_cast<unsigned long>(m_bottom_name.size()));
    // A constructor has no return value, so the failure is kept for create() to refuse. Returning
    // here leaves the input and memory type maps unfilled, which makes the node unusable.
    m_construct_ret = -1;
    return;
  }
  if (top_types.size() > m_top_name.size()) {
    NNX_LOGE("top_data_type has %lu entries, more than the %lu tops\n",
             static_cast<unsigned long>(top_types.size()),
             static_cast<unsigned long>(m_top_name.size()));
    m_construct_ret = -1;
    return;
  }
  // The type list may be shorter than the name list; the remaining bottoms then have no entry in
  // the type map.
  for (size_t j = 0; j < bottom_types.size(); ++j) {
    const int dt = convertStrToMatDt(bottom_types[j].c_str());
    if (dt < 0) {
      NNX_LOGE("%s\n", "dt >= 0");
      m_construct_ret = -1;
      return;
    }
    set_input_data_type(m_bottom_name[j], dt);
  }
  for (size_t j = 0; j < top_types.size(); ++j) {
    const int dt = convertStrToMatDt(top_types[j].c_str());
    if (dt < 0) {
      NNX_LOGE("%s\n", "dt >= 0");
      m_construct_ret = -1;
      return;
    }
    set_output_data_type(m_top_name[j], dt);
  }
  for (const std::string& bottom : m_bottom_name) {
    m_map_input_cs[bottom] = kUnsetPictureCs;
    m_map_input_reso[bottom] = NodeReso{0, 0};
  }
  for (const std::string& top : m_top_name) {
    auto entry = infer_def->m_top_mem_type.find(top);
    // The converted name is a bit position: 0 gives kMemHost, 1 gives kMemDevice and 2 gives
    // kMemUnspecified. A top without an entry also becomes unspecified and is resolved in
    // init_platform_params().
    m_top_mem_type[top] = entry != infer_def->m_top_mem_type.end()
                              ? 1 << convertStrToMemType(entry->second.c_str())
                              : kMemUnspecified;
  }
  if (!infer_def->m_bottom_no_check.empty()) m_bottom_no_check = infer_def->m_bottom_no_check;
  if (!infer_def->m_top_origin.empty()) m_top_origin = infer_def->m_top_origin;
  if (!infer_def->m_dim0_diff_names.empty()) m_blobname_dim0_diff = infer_def->m_dim0_diff_names;
}

CInferenceNode::~CInferenceNode() { destroy(); }

// Returns the first engine name mapped to a graph blob. A missing entry and an empty list both
// give "", which callers treat as a configuration error; further names in the list are ignored.
std::string CInferenceNode::first_engine_blob(
    const std::unordered_map<std::string, std::vector<std::string>>& map, const std::string& name) {
  auto entry = map.find(name);
  if (entry == map.end() || entry->second.empty()) return "";
  return entry->second[0];
}

int CInferenceNode::create() {
  // A node whose definition could not be read has nothing sound to build.
  NNX_CHECK_TEXT(m_construct_ret == 0, "QVOP_NNX_SOK == m_construct_ret");
  m_version = static_cast<CInferenceNodeDef*>(m_node_def)->m_engine_version;
  int ret = check_version();
  NNX_CHECK_TEXT(ret == 0, "QVOP_NNX_SOK == ret");
  // Must come before the configuration below, which reads m_platform_type, and before
  // init_workspace(), which reads the memory flags.
  ret = init_platform_params();
  NNX_CHECK_TEXT(ret == 0, "QVOP_NNX_SOK == ret");

  auto* def = static_cast<CInferenceNodeDef*>(m_node_def);
  // Input conversion by the engine is off unless the first top was declared as QVOP_MATRIX_32S_Q12
  // and the platform is in the list. A first top without a declared type leaves it off.
  m_stInferCfg.input_convert = 0;
  m_stInferCfg.model_priority = def->m_model_priority;
  m_stInferCfg.alg_utils_handle = m_workspace->m_alg_utils;
  if (!m_top_name.empty()) {
    auto first = m_top_data_type.find(m_top_name[0]);
    if (first != m_top_data_type.end() && first->second == QVOP_MATRIX_32S_Q12 &&
        is_one_of(m_platform_type, {6, 8, 9, 22, 23, 26})) {
      m_stInferCfg.input_convert = 1;
    }
  }
  // A batch set beforehand wins over the one in the definition.
  if (m_batch_set == 0) m_batch = def->m_batch;
  m_inferEngine =
      iat::createInfernceEngine(m_inferName.c_str(), m_devType, 0, m_batch, 0, 0, 0, m_weights,
                                m_weights_size, m_infer_dt, m_net_name, &m_stInferCfg);
  NNX_CHECK_NOTNULL(m_inferEngine);
  // These blobs have to be named to the engine before init_workspace() asks it for matrices.
  for (const std::string& name : m_blobname_dim0_diff) {
    IAT_SetDim0DiffBlob(m_inferEngine, name.c_str());
  }
  iat::InferCaps caps;
  std::memset(&caps, 0, sizeof(caps));
  IAT_GetCaps(m_inferEngine, &caps);
  m_data_order = static_cast<int32_t>(caps.reserved_after[0]);
  // An order above 1 is reported but does not stop creation.
  if (m_data_order > 1) {
    NNX_LOGW("platform don't support this data order:%d! Please check IAT_GetCaps() func \n",
             m_data_order);
  }
  ret = init_workspace();
  NNX_CHECK_TEXT(ret == 0, "QVOP_NNX_SOK == ret");
  read_memory_sizes();
  return 0;
}

void CInferenceNode::read_memory_sizes() {
  const int r0 = IAT_get_meminfo_u64(m_inferEngine, &m_host_mem_size, 0);
  const int r1 = IAT_get_meminfo_u64(m_inferEngine, &m_dev_mem_size, 1);
  if ((r0 & r1) == 0) return;
  // The fallback query fills 32-bit counters, so it writes to locals instead of the wider members.
  int32_t host = 0;
  int32_t dev = 0;
  const int r2 = IAT_get_meminfo(m_inferEngine, &host, 0);
  const int r3 = IAT_get_meminfo(m_inferEngine, &dev, 1);
  // Going through uint32_t avoids sign extension: a 3 GiB figure arrives as -1073741824 in an
  // int32_t and comes out as 3221225472.
  m_host_mem_size = static_cast<uint32_t>(host);
  m_dev_mem_size = static_cast<uint32_t>(dev);
  if ((r2 & r3) != 0) NNX_LOGW("IAT_get_meminfo INFERENCE_MEM failed!!!\n");
}

// Accepts a model whose major version equals the library's and whose minor version is not above
// it. Models marked "latest" or "0.0.0" skip the comparison, and so does an engine that answers
// kSkipVersionCheck.
int CInferenceNode::check_version() {
  if (starts_with(m_version, "latest") || starts_with(m_version, "0.0.0")) return 0;
  iat::InferVersion version;
  std::memset(&version, 0, sizeof(version));
  const int r = iat::getInferEngineVersion(m_inferName, &version);
  if (r == iat::kSkipVersionCheck) return 0;
  if (r != 0) {
    NNX_LOGE("Get platform Version fail.\n");
    return r;
  }
  const std::vector<std::string> parts = version_parts(m_version);
  // The patch part must be present but is not compared.
  if (parts.size() < 3) {
    NNX_LOGE("cfg version format error. must major.minor.patch,only has size %ld \n",
             static_cast<long>(parts.size()));
    return -1;
  }
  // strtol gives 0 for a part that has no leading number, so an empty major part is compared as
  // version 0.
  const int major = static_cast<int>(std::strtol(parts[0].c_str(), nullptr, 10));
  const int minor = static_cast<int>(std::strtol(parts[1].c_str(), nullptr, 10));
  // The top byte is the major version and the next one the minor: 0x02050000 is 2.5. A model
  // marked 2.3.9 then passes, while 2.6.0 and 3.0.0 are refused.
  const int lib_major = static_cast<int>(version.version >> 24);
  const int lib_minor = static_cast<int>((version.version >> 16) & 0xFFu);
  if (major != lib_major) {
    NNX_LOGE("nnx model major version (%d) != lib major version (%d)!\n", major, lib_major);
    return -1;
  }
  if (lib_minor < minor) {
    NNX_LOGE(
        "nnx model inference node model(%s) minor version (%d) should not be greater than lib "
        "minor version (%d)!\n",
        m_inferName.c_str(), minor, lib_minor);
    return -1;
  }
  return 0;
}

int CInferenceNode::init_platform_params() {
  // Without a context the platform counts as 0, which is also a value in the list that
  // update_output() tests.
  m_platform_type = m_ctx != nullptr ? m_ctx->config()->platform_type : 0;
  // The default has to be replaced before the device check below, which accepts kSocInferDevice
  // alone.
  if (m_devType == kDefaultInferDevice) m_devType = kSocInferDevice;
  NNX_CHECK_TEXT(m_inferName.compare("vedezu") == 0, "((m_inferName.compare(\"vedezu\")) == (0))");
  NNX_CHECK_TEXT(m_devType == kSocInferDevice, "((m_devType) == (QVIVS_ALG_DEV_TYPE_FPGA))");
  m_mem_flags = kMemHost | kMemDevice;
  if (m_infer_dt == kInferNone) m_infer_dt = kInferInt8;
  for (auto& entry : m_top_mem_type) {
    // Replaces the whole value, so no unspecified bit is left when create_output_matrixs() tests
    // for host and device memory.
    if ((entry.second & kMemUnspecified) != 0) entry.second = kMemHost | kMemDevice;
  }
  return 0;
}

// Links the engine's matrices to the workspace: bottoms first, then attributes, then tops. It
// needs a created engine, because the matrices are fetched from it by name.
int CInferenceNode::init_workspace() {
  for (const std::string& bottom : m_bottom_name) {
    const int ret = create_intput_matrixs(bottom);
    NNX_CHECK(ret == QVOP_NNX_SOK);
  }
  for (const std::string& name : m_attr_names) {
    const int ret = create_attr_matrixs(name);
    NNX_CHECK(ret == QVOP_NNX_SOK);
  }
  for (const std::string& top : m_top_name) {
    const int ret = create_output_matrixs(top);
    NNX_CHECK(ret == QVOP_NNX_SOK);
  }
  return 0;
}

// Links one bottom to its engine input. If the buffer already has a matching matrix, the engine is
// pointed at that one; otherwise the engine's own matrix is put into the buffer for this node.
int CInferenceNode::create_intput_matrixs(const std::string& bottom) {
  auto mapped = m_map_input_name.find(bottom);
  if (mapped == m_map_input_name.end()) {
    NNX_LOGE("Can't found blob name:%s! Please check config!\n", bottom.c_str());
    const int s32Ret = -1;
    NNX_CHECK(s32Ret == 0);
  }
  const std::vector<std::string>& blobNameVec = mapped->second;
  // A bottom feeds exactly one engine input; an empty or longer list is a configuration error.
  NNX_CHECK(blobNameVec.size() == 1);
  const uint32_t cs = m_map_input_cs[bottom];
  qvop_matrix_t syncMatrix = IAT_GetInputMatrix(m_inferEngine, blobNameVec[0].c_str());
  NNX_CHECK(syncMatrix != NULL);
  // The memory handle is attached before the pointers are requested, so that it is already in
  // place when the matrix has to supply memory.
  int s32Ret = QVOP_Matrix_AddMemHandle(syncMatrix, m_hMem);
  NNX_CHECK(s32Ret == 0);
  if ((m_mem_flags & kMemHost) != 0) {
    // The pointer is requested to prove that host memory is there at creation time instead of
    // finding out during a run. The device pointer below is tested for the same reason.
    void* pDataPtr = QVOP_Matrix_Ptr2(syncMatrix, nullptr);
    NNX_CHECK(pDataPtr != NULL);
  }
  if ((m_mem_flags & kMemDevice) != 0) {
    void* pDataPtr_HW = QVOP_Matrix_Ptr2_HW(syncMatrix, nullptr);
    NNX_CHECK(pDataPtr_HW != NULL);
  }

  static const int kNchw[4] = {0, 1, 2, 3};
  static const int kNhwc[4] = {0, 2, 3, 1};
  // Width and height stay 0 for a matrix that is not 4-D or is stored in neither order.
  int w = 0;
  int h = 0;
  if (QVOP_Matrix_Ndims(syncMatrix) == 4 &&
      (QVOP_Matrix_CheckStorageOrder(syncMatrix, kNchw) == 1 ||
       QVOP_Matrix_CheckStorageOrder(syncMatrix, kNhwc) == 1)) {
    h = QVOP_Matrix_Size(syncMatrix, 2);
    w = QVOP_Matrix_Size(syncMatrix, 3);
  }
  // A 4:2:0 picture holds its chroma rows below the luma rows.
  if (cs == 0 || cs == 12 || cs == 15) h = 2 * h / 3;
  // Format 3 has this layout on the listed platforms alone. It is not among the values above, so
  // the height is never reduced twice.
  if (cs == 3 && is_one_of(m_platform_type, {12, 29, 36, 38, 39, 40, 57, 68})) h = 2 * h / 3;
  // The node's own input size is that of its first bottom; other bottoms do not change it.
  if (!m_bottom_name.empty() && bottom == m_bottom_name[0]) {
    m_input_width = static_cast<uint16_t>(w);
    m_input_height = static_cast<uint16_t>(h);
  }
  if (cs != kUnsetPictureCs) {
    m_map_input_reso[bottom] = NodeReso{static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  }

  Buffer info("");
  s32Ret = m_workspace->get_buffer_info(bottom, &info);
  NNX_CHECK(0 == s32Ret);
  bool bound = false;
  if (!info.m_mats.empty()) {
    qvop_matrix_t producer = info.m_mats[0];
    // The engine will read the producer's memory as if it were its own, so type, sizes and byte
    // steps must all agree. Two 224-wide float inputs with row steps of 896 and 1024 hold equal
    // sizes but cannot be shared.
    bool same = QVOP_Matrix_Is_Valid(producer) &&
                QVOP_Matrix_Type(producer) == QVOP_Matrix_Type(syncMatrix) &&
                QVOP_Matrix_Ndims(producer) == 4 && QVOP_Matrix_Ndims(syncMatrix) == 4;
    // Testing same in the loop condition keeps the dimension queries from running on an invalid
    // handle or one that is not 4-D.
    for (int d = 0; same && d < 4; ++d) {
      same = QVOP_Matrix_Size(producer, d) == QVOP_Matrix_Size(syncMatrix, d) &&
             QVOP_Matrix_Stepi(producer, d) == QVOP_Matrix_Stepi(syncMatrix, d);
    }
    // The producer must also have memory on each side this node uses, or the engine would be given
    // a matrix without data there.
    if (same && (m_mem_flags & kMemHost) != 0) same = QVOP_Matrix_Has_Ptr(producer) != 0;
    if (same && (m_mem_flags & kMemDevice) != 0) same = QVOP_Matrix_Has_Ptr_HW(producer) != 0;
    // The engine may still refuse the matrix; bound then stays false and the node takes the route
    // below.
    bound = same && IAT_SetInputMatrix(m_inferEngine, blobNameVec[0].c_str(), producer) == 0;
  }
  // With a matrix of its own in the buffer, the node depends on something else to fill it before
  // the run, since fill_input() copies nothing.
  if (!bound) {
    s32Ret = m_workspace->set_buffer_matrix(bottom, m_name, syncMatrix);
    NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  }
  m_map_bottom_matrix_type[bottom] = QVOP_Matrix_Type(syncMatrix);
  // Records the engine's own matrix even when the producer's was bound, so this entry does not
  // tell which of the two the engine reads.
  m_map_bottom_matrix[bottom] = syncMatrix;
  return 0;
}

// Links an attribute to its engine input through the input name map. Unlike a bottom it is
// registered as an attribute matrix, with no attempt to share an existing one.
int CInferenceNode::create_attr_matrixs(const std::string& name) {
  auto mapped = m_map_input_name.find(name);
  if (mapped == m_map_input_name.end()) {
    NNX_LOGE("Can't found blob name:%s! Please check config!\n", name.c_str());
    const int s32Ret = -1;
    NNX_CHECK(s32Ret == 0);
  }
  const std::vector<std::string>& blobNameVec = mapped->second;
  NNX_CHECK(blobNameVec.size() == 1);
  qvop_matrix_t syncMatrix = IAT_GetInputMatrix(m_inferEngine, blobNameVec[0].c_str());
  NNX_CHECK(syncMatrix != NULL);
  const int s32Ret = m_workspace->set_attr_matrix(name, syncMatrix);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  return 0;
}

// Publishes an engine output as the matrix of a top, so that readers of the top use the engine's
// memory without a copy.
int CInferenceNode::create_output_matrixs(const std::string& top) {
  const std::string blobName = first_engine_blob(m_map_output_name, top);
  if (blobName.empty()) {
    NNX_LOGE("Can't found blob name! Please check config!\n");
    const int s32Ret = -1;
    NNX_CHECK(s32Ret == 0);
  }
  qvop_matrix_t syncMatrix = IAT_GetOutputMatrix(m_inferEngine, blobName.c_str());
  NNX_CHECK(syncMatrix != NULL);
  int s32Ret = QVOP_Matrix_AddMemHandle(syncMatrix, m_hMem);
  NNX_CHECK(s32Ret == 0);
  // Each top has its own memory kinds, unlike the inputs, which share m_mem_flags.
  const int mem_type = m_top_mem_type[top];
  if ((mem_type & kMemHost) != 0) {
    void* pDataPtr = QVOP_Matrix_Ptr2(syncMatrix, nullptr);
    NNX_CHECK(pDataPtr != NULL);
  }
  if ((mem_type & kMemDevice) != 0) {
    void* pDataPtr_HW = QVOP_Matrix_Ptr2_HW(syncMatrix, nullptr);
    NNX_CHECK(pDataPtr_HW != NULL);
  }
  const int ndims = QVOP_Matrix_Ndims(syncMatrix);
  // This block mainly serves the log, but its type checks can still fail creation for matrices of
  // 2 to 4 dimensions.
  if (ndims >= 2 && ndims <= 4) {
    const int dtType = QVOP_Matrix_Type(syncMatrix);
    NNX_CHECK(dtType >= 0);
    const int dtSize = GetMatDtSize(dtType);
    NNX_CHECK(dtSize >= 1);
    const int* sizes = QVOP_Matrix_Sizes(syncMatrix);
    if (ndims == 4) {
      const OutputPitches p = output_pitches(syncMatrix);
      NNX_LOGI(
          "create_output_matrixs blobName :%s dimmm n:%d c:%d h:%d w:%d w_stride:%d h_stride:%d "
          "c_stride:%d layout:%s dataType:%d\n",
          blobName.c_str(), sizes[0], sizes[1], sizes[2], sizes[3], p.w, p.h, p.c, p.layout,
          dtType);
    } else if (ndims == 2) {
      NNX_LOGI("create_output_matrixs blobName :%s dimmm n:%d c:%d dataType:%d\n", blobName.c_str(),
               sizes[0], sizes[1], dtType);
    } else {
      NNX_LOGI("create_output_matrixs blobName :%s dimmm n:%d c:%d h:%d dataType:%d\n",
               blobName.c_str(), sizes[0], sizes[1], sizes[2], dtType);
    }
  }
  s32Ret = m_workspace->set_buffer_matrix(top, m_name, syncMatrix);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  const int64_t bufferSize = QVOP_Buffer_Size(QVOP_Matrix_GetSyncBuffer(syncMatrix));
  // The buffer must hold exactly the items of dimension 0 with nothing before or after them: 4
  // items of 602112 bytes need 2408448. The product is taken in 64 bits so that large outputs do
  // not overflow int.
  NNX_CHECK_TEXT(bufferSize == static_cast<int64_t>(QVOP_Matrix_Size(syncMatrix, 0)) *
                                   QVOP_Matrix_Stepi(syncMatrix, 0),
                 "((bufferSize) == (QVOP_Matrix_Size(syncMatrix, 0) * "
                 "QVOP_Matrix_Stepi(syncMatrix, 0)))");
  m_map_top_matrix[top] = syncMatrix;
  return 0;
}

int CInferenceNode::run() {
  // Bottoms listed in m_bottom_no_check may have a different item count without failing the run.
  const int batch = get_bottom_batch(m_bottom_no_check);
  if (batch < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  if (fill_input() < 0) {
    NNX_LOGE("fill Failed.\n");
    return -1;
  }
  // The null test turns a run without a created engine into an error return. A result of 0 or
  // above from the engine counts as success.
  if (m_inferEngine == nullptr || IAT_RunInference(m_inferEngine, batch) < 0) {
    NNX_LOGE("Run inference Failed.\n");
    return -1;
  }
  return update_output(batch) < 0 ? -1 : 0;
}

// The SoC engine reads its inputs from the matrices bound at creation (or
// converts the caller's bound matrices itself): nothing to copy here.
int CInferenceNode::fill_input() { return 0; }

// Gives the tops their active ranges after a run, so that readers know how many items are valid.
// It must follow the engine call, since one of its two ways reads the range the engine left.
int CInferenceNode::update_output(int batch) {
  for (const std::string& top : m_top_name) {
    qvop_matrix_t topMatrix = m_workspace->get_buffer_matrix(top, m_name);
    int s32Ret = topMatrix != nullptr ? 0 : -1;
    NNX_CHECK(s32Ret == 0);
    const std::string blobName = first_engine_blob(m_map_output_name, top);
    if (blobName.empty()) {
      NNX_LOGE("Can't found blob name! Please check config!\n");
      s32Ret = -1;
      NNX_CHECK(s32Ret == 0);
    }
    // On these platforms the batch passed to the engine is taken as the output count: a batch of 3
    // makes items 0 to 2 active.
    if (is_one_of(m_platform_type,
                  {0, 1, 24, 32, 36, 37, 38, 39, 40, 47, 49, 54, 61, 69, 72, 80})) {
      s32Ret = QVOP_Matrix_SetActiveRange(topMatrix, 0, 0, batch);
      NNX_CHECK(s32Ret == 0);
      continue;
    }
    qvop_matrix_t syncMatrix = IAT_GetOutputMatrix(m_inferEngine, blobName.c_str());
    NNX_CHECK(syncMatrix != NULL);
    int start = 0;
    int length = 0;
    s32Ret = QVOP_Matrix_GetActiveRange(syncMatrix, 0, &start, &length);
    NNX_CHECK(s32Ret == 0);
    // On the other platforms the engine's own count is kept, which may differ from the batch, and
    // the range is made to start at 0. A range starting at 2 with length 3 becomes items 0 to 2.
    s32Ret = QVOP_Matrix_SetActiveRange(syncMatrix, 0, 0, length);
    NNX_CHECK(s32Ret == 0);
  }
  return 0;
}

// Can be called again after a success: both pointers are set to null once released, so the call
// from the destructor then finds nothing to do.
int CInferenceNode::destroy() {
  // The engine goes first, because it was created with the configuration that holds plat_priv.
  if (m_inferEngine != nullptr) {
    iat::destroyInferEngine(m_inferEngine);
    m_inferEngine = nullptr;
  }
  if (m_stInferCfg.plat_priv != nullptr) {
    if (QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, m_stInferCfg.plat_priv) != 0) {
      NNX_LOGE("%s\n", "0 == QVIVS_SDK_Utils_Mem_FreeCpu(m_hMem, (void *)m_stInferCfg.plat_priv)");
      // The pointer is kept when freeing fails, so a later call tries again.
      return -1;
    }
    m_stInferCfg.plat_priv = nullptr;
  }
  return 0;
}

}  // namespace NNX
}  // namespace QVOP

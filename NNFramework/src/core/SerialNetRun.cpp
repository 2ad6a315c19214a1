// Running the serial network: one pass over the node list with dumps and
// profiling, the profile report, and the network's control commands.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/SerialNet.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "utils/Dump.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace serial_net_run_detail {

// Number of matrix slots in one debug record: the slot check walks this many, and a bottom with
// more source names is refused.
constexpr int kDebugSlots = 8;

// CPU time of the calling thread only, in nanoseconds: 2 s and 5 ns give 2000000005. Time spent
// blocked or work done on other threads is not in it. A failed clock read gives 0. The double
// holds whole nanoseconds exactly up to 2^53, about 104 days of CPU time.
uint64_t thread_cpu_ns() {
  struct timespec now;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<uint64_t>(static_cast<double>(now.tv_sec) * 1e9 +
                               static_cast<double>(now.tv_nsec));
}

// Makes the blob's matrix for `owner` CPU-readable; false when it cannot.
bool declare_cpu_access(CWorkspace* workspace, const std::string& blob, const std::string& owner) {
  // A blob without a buffer, or with no matrices because it holds images, has nothing to declare
  // and counts as success. Asking has_buffer first avoids the error line that get_buffer logs for
  // an unknown blob.
  if (!workspace->has_buffer(blob)) return true;
  Buffer* buffer = workspace->get_buffer(blob);
  if (buffer == nullptr || buffer->m_mats.empty()) return true;
  return QVOP_Matrix_ReadWrite(workspace->get_buffer_matrix(blob, owner)) == 0;
}

// The blobs a debug record stands for: an inference bottom's engine blobs,
// else the bottom itself.
std::vector<std::string> source_names(INode* node, const std::string& bottom) {
  // The cast below is valid only for inference nodes, so other types return here. A bottom missing
  // from the map gives an empty list, and the caller then makes no matrix for it.
  if (node->m_type != NodeTypeInference) return {bottom};
  auto* def = static_cast<CInferenceNodeDef*>(node->m_node_def);
  auto mapped = def->m_map_input_name.find(bottom);
  return mapped != def->m_map_input_name.end() ? mapped->second : std::vector<std::string>();
}

// Declared apart from its definition because GCC does not accept the attribute on a definition. It
// makes the compiler check the arguments against the format string.
void info_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void info_line(const char* format, ...) {
  // Nothing is printed unless info logging is enabled for the module, which is why run() sets that
  // level while profiling.
  if (!AlgBaseFunc_LogEnabled(NNX_LOG_MODULE, ALG_LOG_INFO)) return;
  va_list args;
  va_start(args, format);
  AlgBaseFunc_LogPrintV(NNX_LOG_MODULE, AlgBaseFunc_LevelName(ALG_LOG_INFO), __FILE__, __LINE__,
                        "profile", format, args);
  va_end(args);
}

}  // namespace serial_net_run_detail

using namespace serial_net_run_detail;

// Dumps one side of a node, its tops or its bottoms. A negative name suffix setting turns that
// side off, 0 uses the names as they are, and a positive one adds m_transpose_suffix, so "data"
// with the suffix "_t" is looked up as "data_t". Blobs that cannot be found are skipped, so a dump
// never fails the run.
void CSerialNet::dump_blobs(INode* node, int index, bool tops) {
  const int suffix = tops ? node->m_top_name_suffix : node->m_bottom_name_suffix;
  if (suffix < 0) return;
  const std::vector<std::string>& names = tops ? node->m_top_name : node->m_bottom_name;
  const int direction = tops ? 1 : 0;
  for (const std::string& name : names) {
    const std::string blob = suffix > 0 ? name + m_transpose_suffix : name;
    Buffer* buffer = m_workspace->get_buffer(blob);
    if (buffer == nullptr) continue;
    if (!buffer->m_mats.empty()) {
      qvop_matrix_t m = m_workspace->get_buffer_matrix(blob, node->m_name);
      // The buffer can hold matrices while this node's own entry is an image list, in which case
      // get_matrix returns null.
      if (m == nullptr) continue;
      dump_data(m_dump_path, index, blob, m, m_dump_format, direction, m_dump_prefix);
      if (!buffer->m_secondary_mats.empty()) {
        qvop_matrix_t secondary = m_workspace->get_buffer_secondary_matrix(blob, node->m_name);
        if (secondary != nullptr) {
          dump_data(m_dump_path, index, blob, secondary, m_dump_format, direction, m_dump_prefix);
        }
      }
    } else if (!tops) {
      ImageList images;
      if (m_workspace->get_buffer_image(blob, node->m_name, images) != 0) continue;
      for (size_t k = 0; k < images.size(); ++k) {
        // The image number goes in above the low four bits of the index: node 3 with k = 2 gives 3
        // | 32 = 35, and the first image keeps the plain node index.
        dump_data(m_dump_path, index | static_cast<int>(k << 4), blob, images[k], m_dump_format,
                  direction, m_dump_prefix);
      }
    }
  }
}

// Makes the inputs CPU-readable, runs the nodes in list order, then does the same for the outputs
// and closes the profile count. For each node the order is: debug input, bottom dump, timed run,
// cost sums, top dump. Any failure ends the pass with -1.
int CSerialNet::run() {
  if (m_profile_switch) {
    const int level = AlgBaseFunc_GetLogLevel(NNX_LOG_MODULE);
    if (level <= ALG_LOG_WARNING) {
      // Remembered so that switching profiling off through control() can put the level back.
      m_saved_log_level = level;
      AlgBaseFunc_SetLogLevel(NNX_LOG_MODULE, ALG_LOG_INFO);
    }
    // A full window is cleared at the start of the next pass rather than when it is reported, so
    // the results stay readable in between. With a count of 10, pass 10 reports and pass 11 starts
    // from zero. The clearing is also needed because profile() turns the sums into averages in
    // place.
    if (m_run_count >= m_profile_count) {
      m_total_cost = 0;
      m_total_cpu_cost = 0;
      std::fill(m_node_cost.begin(), m_node_cost.end(), 0);
      std::fill(m_node_cpu_cost.begin(), m_node_cpu_cost.end(), 0);
      m_run_batch_sum = 0;
      m_run_count = 0;
    }
  }
  for (const std::string& input : m_graph->get_input_names()) {
    // The graph knows the blob by its original name while the workspace may hold it under a
    // renamed one. The consumer is therefore looked up with `input` and the matrix with `blob`.
    const std::string consumer = m_graph->get_node_name_by_blob(input, true, false);
    auto renamed = m_input_rename.find(input);
    const std::string& blob = renamed != m_input_rename.end() ? renamed->second : input;
    if (!declare_cpu_access(m_workspace, blob, consumer)) {
      NNX_LOGE("NNX runtime failure\n");
      return -1;
    }
  }
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    INode* node = m_nodes[i];
    // Must come before the bottom dump and the run: it overwrites the node's bottoms with the
    // debug matrices, so the dump shows the data the node will really read.
    if (fill_debug_bottom_matrix(node) != 0) {
      NNX_LOGE("NNX runtime failure\n");
      return -1;
    }
    const bool dumping = m_dump_switch && m_dump_count != 0;
    // Direction 1 dumps bottoms, 0 dumps tops and 2 dumps both. Bottoms go out before the run so
    // that they show the node's input even if it works in place.
    if (dumping && (m_dump_direction == 1 || m_dump_direction == 2)) {
      dump_blobs(node, static_cast<int>(i), false);
    }
    const uint64_t wall_start = m_profile_switch ? do_gettimeofday() : 0;
    // The clocks are read right around node->run(), which keeps the debug conversion and the dumps
    // out of the cost.
    const uint64_t cpu_start = thread_cpu_ns();
    const int ret = node->run();
    const uint64_t cpu_end = thread_cpu_ns();
    // Both 0 and 1 are good results. 1 also ends the pass early, but only after this node's costs
    // and top dump are done.
    if (ret != 0 && ret != 1) {
      NNX_LOGE("NNX runtime failure\n");
      return -1;
    }
    if (m_profile_switch) {
      const uint64_t wall = do_gettimeofday() - wall_start;
      // Wall time is summed in microseconds and CPU time in nanoseconds, as the divisors in
      // profile() show. Index i is the same in the node list and both cost lists.
      m_node_cost[i] += wall;
      m_total_cost += wall;
      m_node_cpu_cost[i] += cpu_end - cpu_start;
      m_total_cpu_cost += cpu_end - cpu_start;
    }
    if (m_dump_switch) {
      if (m_dump_count != 0 && (m_dump_direction == 0 || m_dump_direction == 2)) {
        dump_blobs(node, static_cast<int>(i), true);
      }
      // The count goes down once per node, not once per pass: 5 on a network of 3 nodes covers one
      // pass and the first two nodes of the next. Only a count above zero is lowered, so a
      // negative one never runs out.
      if (m_dump_count > 0) --m_dump_count;
    }
    if (ret == 1) break;
  }
  for (const std::string& output : m_graph->get_output_names()) {
    // As for the inputs, but the matrix is picked by the node that produces the blob.
    const std::string producer = m_graph->get_node_name_by_blob(output, false, false);
    auto renamed = m_output_rename.find(output);
    const std::string& blob = renamed != m_output_rename.end() ? renamed->second : output;
    if (!declare_cpu_access(m_workspace, blob, producer)) {
      NNX_LOGE("NNX runtime failure\n");
      return -1;
    }
  }
  if (m_profile_switch) {
    ++m_run_count;
    // A network without nodes has no first node to ask.
    m_run_batch_sum += m_nodes.empty() ? 0 : m_nodes[0]->get_bottom_batch();
    if (m_run_count >= m_profile_count) profile();
  }
  return 0;
}

// Turns the summed costs into averages in place, logs a line per node and one for the network, and
// saves the result if asked. As the sums are overwritten, they have to be cleared before more
// passes are added, which run() does at the start of the next window.
void CSerialNet::profile() {
  if (!m_profile_switch) {
    NNX_LOGW("Please set profile switch enviroment first\n");
    return;
  }
  info_line("\n\n");
  // Nothing to average without a count.
  const uint64_t divisor = m_profile_count > 0 ? static_cast<uint64_t>(m_profile_count) : 0;
  // One entry per node, in node order, so that it lines up with the name and cost lists handed to
  // dump_profile_result.
  std::vector<NodeMemInfo> mem(m_nodes.size());
  uint64_t host_total = 0;
  uint64_t dev_total = 0;
  for (size_t i = 0; i < m_nodes.size(); ++i) {
    uint8_t record[64] = {0};
    const int ret = m_nodes[i]->control(NNX_NODE_GET_MEM_INFO, record);
    NodeMemInfo info;
    // Zeroed so that a node whose query fails adds nothing to the memory totals and has a zero
    // entry in `mem`.
    std::memset(&info, 0, sizeof(info));
    if (ret != 0) {
      NNX_LOGE("node %s control failed!!!! ret:%d\n", m_node_names[i].c_str(), ret);
    } else {
      std::memcpy(&info, record, sizeof(info));
    }
    // Whole-number division drops the remainder: 10001 microseconds over 4 passes give 2500,
    // printed as 2.500 ms.
    m_node_cost[i] = divisor != 0 ? m_node_cost[i] / divisor : 0;
    m_node_cpu_cost[i] = divisor != 0 ? m_node_cpu_cost[i] / divisor : 0;
    const double wall_ms = m_node_cost[i] / 1000.0;
    const double cpu_ms = m_node_cpu_cost[i] / 1000000.0;
    if (ret == 0) {
      info_line(
          "Node [ %-4u - %-20s], average cost %-8.3f ms, average cost cpu %-8.3f ms.  "
          "host_mem_size:%llu KB  dev_mem_size:%llu KB\n",
          static_cast<unsigned>(i), m_node_names[i].c_str(), wall_ms, cpu_ms,
          static_cast<unsigned long long>(info.host_bytes() >> 10),
          static_cast<unsigned long long>(info.dev_bytes() >> 10));
    } else {
      info_line("Node [ %-4u - %-20s], average cost %-8.3f ms.  get mem failed!!!!\n",
                static_cast<unsigned>(i), m_node_names[i].c_str(), wall_ms);
    }
    mem[i] = info;
    // Totals are summed in bytes and shifted to KB only once, at the end. Two nodes of 1536 bytes
    // each print 1 KB, while the total prints 3 KB.
    host_total += info.host_bytes();
    dev_total += info.dev_bytes();
  }
  int run_batch = 0;
  // The cost tested here is already the average. The batch is reported as 0 when the last node
  // averaged under one microsecond, for instance because every pass stopped before reaching it.
  if (!m_nodes.empty() && m_node_cost.back() != 0) run_batch = m_nodes[0]->get_bottom_batch();
  m_total_cost = divisor != 0 ? m_total_cost / divisor : 0;
  m_total_cpu_cost = divisor != 0 ? m_total_cpu_cost / divisor : 0;
  info_line(
      "\n***************************tid:%d, net %s profile  latency:%-8.3f ms cpu_latency:%-8.3f "
      "ms host_mem_size:%llu KB  dev_mem_size:%llu KB  run_batch %d ************************* "
      "\n\n",
      static_cast<int>(syscall(SYS_gettid)), m_name.c_str(), m_total_cost / 1000.0,
      m_total_cpu_cost / 1000000.0, static_cast<unsigned long long>(host_total >> 10),
      static_cast<unsigned long long>(dev_total >> 10), run_batch);
  if (m_profile_save != 0) {
    // Holds only pointers to the network's lists and the local `mem`, so it is good for this call
    // alone.
    const ProfileInput input{&m_node_names, &m_node_cost, &m_node_cpu_cost, &mem};
    dump_profile_result(m_dump_path, m_graph_name, input, m_profile_not_cover ? 1 : 0,
                        &m_profile_save_count, static_cast<unsigned>(run_batch));
  }
}

// With a node name the command goes to the first node of that name; with a null name it is a
// command to the network itself. An unknown name or network command is logged and returns -1.
int CSerialNet::control(const char* node_name, uint32_t cmd, void* param) {
  if (node_name != nullptr) {
    for (INode* node : m_nodes) {
      if (node->m_name != node_name) continue;
      // Handled by the network instead of the node because the answer needs the source matrices in
      // m_workspace.
      if (cmd == NNX_NODE_GET_DEBUG_BOTTOM_MATRIX)
        return control_get_debug_bottom_matrix(node, param);
      return node->control(cmd, param);
    }
    NNX_LOGE("error node_name:%s  can't find it\n", node_name);
    return -1;
  }
  switch (cmd) {
    case NNX_NODE_GET_MEM_INFO: {
      void* pOutInfo = param;
      NNX_CHECK_NOTNULL(pOutInfo);
      uint64_t host = 0;
      uint64_t dev = 0;
      for (size_t i = 0; i < m_nodes.size(); ++i) {
        uint8_t record[64] = {0};
        const int ret = m_nodes[i]->control(NNX_NODE_GET_MEM_INFO, record);
        if (ret != 0) {
          NNX_LOGW("node %s control failed!!!! ret:%d\n", m_nodes[i]->m_name.c_str(), ret);
          // A node that cannot answer is left out, so the total covers the nodes that did and the
          // command still succeeds.
          continue;
        }
        NodeMemInfo info;
        std::memcpy(&info, record, sizeof(info));
        host += info.host_bytes();
        dev += info.dev_bytes();
      }
      // The caller's record must have room for 64 bytes. The totals are stored in KB, whereas the
      // records read from the nodes are in bytes.
      std::memset(pOutInfo, 0, 64);
      NodeMemInfo total;
      total.set(host >> 10, dev >> 10);
      std::memcpy(pOutInfo, &total, sizeof(total));
      return 0;
    }
    case NNX_NET_GET_PROFILE_INFO: {
      void* pOutInfo = param;
      NNX_CHECK_NOTNULL(pOutInfo);
      // The answer is 64 bytes: average batch, total ms, inference ms and their ratio at offsets
      // 0, 4, 8 and 12, four bytes each, with zeros after them.
      std::memset(pOutInfo, 0, 64);
      uint64_t total = 0;
      uint64_t infer = 0;
      for (size_t i = 0; i < m_nodes.size(); ++i) {
        total += m_node_cost[i];
        if (m_nodes[i]->m_type == NodeTypeInference) infer += m_node_cost[i];
      }
      const int32_t d = m_run_count != 0 ? m_run_count : m_profile_count;
      int32_t avg_batch = 0;
      float total_ms = 0.0f;
      float infer_ms = 0.0f;
      // Nothing ran and no count was set: the averages stay 0.
      if (d > 0) {
        // Whole-number division again: a batch sum of 10 over 4 passes gives 2.
        avg_batch = m_run_batch_sum / d;
        total_ms = static_cast<float>((total / static_cast<uint64_t>(d)) / 1000.0);
        infer_ms = static_cast<float>((infer / static_cast<uint64_t>(d)) / 1000.0);
      }
      const float ratio = total_ms > 0.01f ? infer_ms / total_ms : 100.0f;
      auto* out = static_cast<uint8_t*>(pOutInfo);
      std::memcpy(out, &avg_batch, 4);
      std::memcpy(out + 4, &total_ms, 4);
      std::memcpy(out + 8, &infer_ms, 4);
      std::memcpy(out + 12, &ratio, 4);
      return 0;
    }
    case NNX_NET_SET_PROFILE: {
      if (param == nullptr) return -1;
      const auto* p = static_cast<const NetProfileParam*>(param);
      if (p->on != 0) {
        m_profile_switch = true;
        // A count of 0 or a null path keeps the earlier setting. m_dump_path is shared: blob dumps
        // and the node report are written there too.
        if (p->count != 0) m_profile_count = p->count;
        if (p->save != 0) {
          m_profile_save = 1;
          if (p->dump_path != nullptr) m_dump_path = p->dump_path;
        } else {
          m_profile_save = 0;
        }
      } else {
        m_profile_switch = false;
        m_total_cost = 0;
        std::fill(m_node_cost.begin(), m_node_cost.end(), 0);
        m_run_batch_sum = 0;
        m_run_count = 0;
        AlgBaseFunc_SetLogLevel(NNX_LOG_MODULE, m_saved_log_level);
      }
      return 0;
    }
    case NNX_NET_SET_DUMP: {
      if (param == nullptr) return -1;
      const auto* p = static_cast<const NetDumpParam*>(param);
      if (p->on != 0) {
        m_dump_switch = true;
        // A zero count and null strings keep the earlier values, while format and direction are
        // overwritten each time. Switching off clears just the switch, so the other settings are
        // still there when dumping is turned on again.
        if (p->count != 0) m_dump_count = p->count;
        if (p->dump_path != nullptr) m_dump_path = p->dump_path;
        if (p->prefix != nullptr) m_dump_prefix = p->prefix;
        m_dump_format = p->format;
        m_dump_direction = p->direction;
      } else {
        m_dump_switch = false;
      }
      return 0;
    }
    case NNX_NET_GET_NAME: {
      void* pParam = param;
      NNX_CHECK_NOTNULL(pParam);
      // The caller's record must hold 192 bytes. The name gets at most 127 characters and a
      // terminator, so one of 130 characters loses its last three.
      std::memset(pParam, 0, 192);
      std::snprintf(static_cast<char*>(pParam), 128, "%s", m_graph_name.c_str());
      return 0;
    }
    case NNX_NET_QUERY_SINGLE_PREPROC_CONSUMER: {
      void* pParam = param;
      NNX_CHECK_NOTNULL(pParam);
      // The record is used both ways: the blob name comes in through the first 128 bytes, and the
      // 32-bit answer goes out at offset 128.
      auto* record = static_cast<uint8_t*>(pParam);
      const std::string blob(reinterpret_cast<const char*>(record),
                             strnlen(reinterpret_cast<const char*>(record), 128));
      int32_t result = 0;
      int consumers = 0;
      INode* consumer = nullptr;
      for (INode* node : m_nodes) {
        for (const std::string& bottom : node->m_bottom_name) {
          if (bottom == blob) {
            ++consumers;
            consumer = node;
            // Stops at the first match so that a node listing the blob twice among its bottoms
            // counts as one consumer.
            break;
          }
        }
      }
      // `consumer` holds the last match, so it is meaningful only when the count is 1. No
      // consumer, several consumers, or a single one of another type all answer 0.
      if (consumers == 1 && consumer->m_type == NodeTypePreproc) result = 1;
      std::memcpy(record + 128, &result, 4);
      return 0;
    }
    default:
      NNX_LOGE("Unsupport cmd:0x%x for null name\n", cmd);
      return -1;
  }
}

// Hands out matrices through which a caller can supply a node's input. They are also kept in
// m_debug_bottom_mats, and from the next run() on their contents replace the bottoms just before
// the node runs. If the first record has no name, all bottoms are answered; otherwise only the
// named ones are.
int CSerialNet::control_get_debug_bottom_matrix(INode* node, void* param) {
  const char* fn = "control_get_debug_bottom_matrix";
  if (param == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed param is null\n");
    return -1;
  }
  if (node->m_type == NodeTypePreproc) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn,
                     "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed error node_type:Preproc is not "
                     "support \n");
    return -1;
  }
  auto* p = static_cast<DebugBottomParam*>(param);
  if (p->infos == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed infos is null\n");
    return -1;
  }
  if (p->num == 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed num is == 0\n");
    return -1;
  }
  const std::vector<std::string> bottoms = node->m_bottom_name;
  // Names count up to the first empty one: "a", "", "b" gives 1, and the third record is ignored.
  uint32_t named = 0;
  while (named < p->num && p->infos[named].name[0] != '\0') ++named;
  // The caller must clear all slots beforehand. This keeps a handle already stored there from
  // being overwritten, and slots past the last source stay null.
  auto slots_clear = [&](uint32_t k) {
    for (uint32_t s = 0; s < kDebugSlots; ++s) {
      if (p->infos[k].matrix[s] != nullptr) {
        NNX_LOG_AT_LEVEL(
            ALG_LOG_ERROR, fn,
            "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed pParam->num:%u infos[%u].matrix[%u] "
            "is not null should be clear !!!\n",
            p->num, k, s);
        return false;
      }
    }
    return true;
  };
  // Fills info k with the debug matrices of one bottom's source names.
  auto fill = [&](uint32_t k, const std::string& bottom, bool rename) {
    const std::vector<std::string> sources = source_names(node, bottom);
    // The record has eight slots; more source names cannot be answered.
    if (sources.size() > static_cast<size_t>(kDebugSlots)) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn,
                       "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed bottom %s has %lu source names, "
                       "more than %d\n",
                       bottom.c_str(), static_cast<unsigned long>(sources.size()), kDebugSlots);
      return -1;
    }
    for (size_t pos = 0; pos < sources.size(); ++pos) {
      const std::string& source = sources[pos];
      auto known = node->m_debug_bottom_mats.find(source);
      // A source that was asked for earlier keeps its matrix and no second one is made; a request
      // by name gets the same handle back.
      if (known != node->m_debug_bottom_mats.end()) {
        if (!rename) p->infos[k].matrix[pos] = known->second;
        continue;
      }
      qvop_matrix_t src = m_workspace->get_buffer_matrix(source, node->m_name);
      int s32Ret = QVOP_Matrix_Is_Valid(src) ? 0 : -1;
      NNX_CHECK(s32Ret == 0);
      // The new matrix takes its dimensions, sizes, steps and type from the node's current one,
      // but the contents are not copied here.
      qvop_matrix_t copy = nullptr;
      s32Ret =
          QVOP_Matrix_Create2(&copy, QVOP_Matrix_Ndims(src), QVOP_Matrix_Sizes(src),
                              QVOP_Matrix_Steps(src), QVOP_Matrix_Type(src), nullptr, nullptr, 0);
      NNX_CHECK(s32Ret == 0);
      p->infos[k].matrix[pos] = copy;
      // The name written back is the source name, which for an inference node is the engine blob
      // and may differ from the bottom's name.
      if (rename) std::snprintf(p->infos[k].name, sizeof(p->infos[k].name), "%s", source.c_str());
      // This entry is what makes fill_debug_bottom_matrix act on the source in later passes.
      node->m_debug_bottom_mats[source] = copy;
    }
    return 0;
  };
  if (named == 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_INFO, fn,
                     "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX get all bottom bottom_name.size():%lu\n",
                     static_cast<unsigned long>(bottoms.size()));
    // In this mode num is the room the caller offers: 2 records for 3 bottoms fail before any
    // matrix is made. On success num becomes 3.
    if (p->num < bottoms.size()) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn,
                       "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed pParam->num:%u should more than  "
                       "m_bottom_name num:%lu\n",
                       p->num, static_cast<unsigned long>(bottoms.size()));
      return -1;
    }
    for (uint32_t k = 0; k < bottoms.size(); ++k) {
      if (!slots_clear(k) || fill(k, bottoms[k], true) != 0) return -1;
    }
    p->num = static_cast<uint32_t>(bottoms.size());
    return 0;
  }
  if (named > bottoms.size()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn,
                     "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed name_cnt:%d should not more than  "
                     "m_bottom_name num:%lu\n",
                     static_cast<int>(named), static_cast<unsigned long>(bottoms.size()));
    return -1;
  }
  for (uint32_t j = 0; j < named; ++j) {
    if (!slots_clear(j)) return -1;
    // The name may fill its array without a terminator, so the length is bounded.
    const std::string name(p->infos[j].name, strnlen(p->infos[j].name, sizeof(p->infos[j].name)));
    NNX_LOG_AT_LEVEL(
        ALG_LOG_INFO, fn,
        "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX name_cnt:%u  bottom_name.size():%lu [%u]:%s\n", named,
        static_cast<unsigned long>(bottoms.size()), j, name.c_str());
    // The name is compared with the node's bottoms, before source_names maps it to engine blobs.
    if (std::find(bottoms.begin(), bottoms.end(), name) == bottoms.end()) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn,
                       "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed name:%s is not correct\n",
                       name.c_str());
      return -1;
    }
    if (fill(j, name, false) != 0) return -1;
  }
  // Tells the caller how many records were answered, which can be fewer than were passed in.
  p->num = named;
  return 0;
}

// Converts each debug matrix into the node's matrix of the same source name, replacing what
// earlier nodes wrote there. run() calls this for every node in every pass, and a node without
// debug matrices returns at once. A missing target or a failed conversion fails the whole pass.
int CSerialNet::fill_debug_bottom_matrix(INode* node) {
  if (node->m_debug_bottom_mats.empty()) return 0;
  for (const auto& entry : node->m_debug_bottom_mats) {
    qvop_matrix_t bottom = m_workspace->get_buffer_matrix(entry.first, node->m_name);
    const int s32Ret = bottom != nullptr ? 0 : -1;
    NNX_CHECK(s32Ret == 0);
    NNX_LOGI("fill_debug_bottom_matrix dataCVT name:%s\n", entry.first.c_str());
    void* src[1] = {entry.second};
    void* dst[1] = {bottom};
    if (QVIVS_ALG_Utils_DataTypeConvert(m_alg_utils, src, 1, dst) != 0) {
      NNX_LOGE("data Convert error\n");
      return -1;
    }
  }
  return 0;
}

}  // namespace NNX
}  // namespace QVOP

/*
 * Runs a top-N selection over the input blobs and flattens the answer into rows of four 32-bit
 * words. The parse callback reads the parameter lists into a handle kept in the shared node
 * struct. Create checks those lists, then allocates the outputs and a scratch result matrix.
 * Process lets the library fill the scratch matrix and unpacks it into the outputs, and Destroy
 * frees the matrices and the handle. The callbacks depend on that order, because the handle is the
 * state that links them.
 */
#include "node/TopNNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "node/RegisterNodeShare.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"
#include "qvop_nnx.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace topn_node {

struct TopNNodeHandle {
  std::vector<int32_t> m_split_num;
  std::vector<uint32_t> m_top_num;
  std::vector<float> m_threshold;
  std::vector<qvop_matrix_t> created;  // destroyed by Destroy, in order
  // Plain copies of the three lists, refilled by Process on each run because the library call
  // takes bare pointers. Their fixed size is the reason CheckLists limits the list length.
  uint32_t top_array[kTopNMaxSplitNum] = {};
  int32_t split_array[kTopNMaxSplitNum] = {};
  float threshold_array[kTopNMaxSplitNum] = {};
  qvop_matrix_t result = nullptr;
  // Host address of row 0 of output i, taken in Create and used by Process to place records.
  uint8_t* first_row[kTopNMaxSplitNum] = {};
  int32_t batch = 0;  // pictures the outputs were made for
};

// Returns null both for a missing share and for a share without a handle, so callers need one test
// for the two cases.
TopNNodeHandle* HandleOf(qvop_nnx_register_node_share_t* p_shared) {
  return p_shared != nullptr ? static_cast<TopNNodeHandle*>(p_shared->handle) : nullptr;
}

// An optional array key of `type`; false (logged) when present with another type.
bool ReadOptionalArray(qvop_nnx_register_node_share_t* p_shared, const char* key, int32_t type,
                       NodeParamValue* v, bool* present) {
  *present = read_register_param(p_shared, key, v);
  if (*present && v->type != type) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "TopNNode_NodeParse",
                     "get_param_value %s failed!!!!!!  type:%d\n", key, v->type);
    return false;
  }
  return true;
}

// Copies the arrays into the handle's vectors, so v can be reused for the next key. The key
// /top_num is required; /split_num and /threshold leave their vector empty when absent, and
// CheckLists and Process read empty as not given.
bool ReadKeys(qvop_nnx_register_node_share_t* p_shared, TopNNodeHandle* h) {
  NodeParamValue v;
  const bool read = read_register_param(p_shared, "/top_num", &v);
  // Only integer counts: a float or text array would be read as counts bit
  // for bit.
  if (!read || v.type != QVOP_NNX_PARAM_INT_ARRAY) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "TopNNode_NodeParse",
                     "get_param_value /top_num failed!!!!!!  value.value.array:%p\n",
                     read ? v.value.array : nullptr);
    return false;
  }
  const int32_t* tops = static_cast<const int32_t*>(v.value.array);
  for (int i = 0; i < v.count; ++i) h->m_top_num.push_back(static_cast<uint32_t>(tops[i]));
  bool present = false;
  if (!ReadOptionalArray(p_shared, "/split_num", QVOP_NNX_PARAM_INT_ARRAY, &v, &present))
    return false;
  if (present) {
    const int32_t* splits = static_cast<const int32_t*>(v.value.array);
    h->m_split_num.assign(splits, splits + v.count);
  }
  if (!ReadOptionalArray(p_shared, "/threshold", QVOP_NNX_PARAM_FLOAT_ARRAY, &v, &present))
    return false;
  if (present) {
    const float* thresholds = static_cast<const float*>(v.value.array);
    h->m_threshold.assign(thresholds, thresholds + v.count);
  }
  return true;
}

// A {rows, columns} 8U matrix kept in the created list and counted.
int MakeKept(qvop_nnx_register_node_share_t* p_shared, TopNNodeHandle* h, int rows, int columns,
             qvop_matrix_t* out) {
  qvop_matrix_t m = nullptr;
  const int sizes[2] = {rows, columns};
  const int ret = QVOP_Matrix_Create2(&m, 2, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0);
  if (ret != 0 || m == nullptr) return -1;
  // Listed before any later step can fail, so Destroy also frees the matrices of a Create that
  // gave up halfway.
  h->created.push_back(m);
  add_register_mem(p_shared, register_matrix_bytes(m), false);
  *out = m;
  return 0;
}

// Checks that the lists agree in length and also completes them, since a missing split list is
// filled in here. It has to pass before Create or Process index the fixed arrays: neither of them
// checks the length again.
int CheckLists(qvop_nnx_register_node_share_t* p_shared, TopNNodeHandle* h) {
  const unsigned long tops = static_cast<unsigned long>(h->m_top_num.size());
  if (tops == 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "TopNNode_Create", "m_top_num.size():%lu <=0\n", tops);
    return -1;
  }
  if (!h->m_threshold.empty() && h->m_threshold.size() != h->m_top_num.size()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "TopNNode_Create",
                     "m_top_num.size():%lu != m_threshold.size():%lu\n", tops,
                     static_cast<unsigned long>(h->m_threshold.size()));
    return -1;
  }
  // Three top counts without a split list give {1, 1, 1}. The filled list stays in the handle, so
  // a later Create finds it complete.
  if (h->m_split_num.empty()) {
    h->m_split_num.assign(h->m_top_num.size(), 1);
    NNX_LOG_AT_LEVEL(
        ALG_LOG_INFO, "TopNNode_Create",
        "m_top_num.size():%lu  m_split_num.size() is 0, now expand to m_top_num.size():%lu\n", tops,
        tops);
  } else if (h->m_split_num.size() != h->m_top_num.size()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "TopNNode_Create",
                     "m_top_num.size():%lu != m_split_num.size():%lu\n", tops,
                     static_cast<unsigned long>(h->m_split_num.size()));
    return -1;
  }
  // Either one output collects the records of all splits, or there is exactly one output per
  // split. Process chooses its output index on this assumption.
  if (!((p_shared->output_num == 1) ||
        (static_cast<uint32_t>(p_shared->output_num) == h->m_split_num.size()))) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "TopNNode_Create", "%s\n",
                     "(p_shared->output_num == 1) || ((qvop_uint32_t)p_shared->output_num == "
                     "algHandle->m_split_num.size())");
    return -1;
  }
  if (tops > kTopNMaxSplitNum) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "TopNNode_Create", "m_top_num.size():%lu  > MAX_SPLIT_NUM:%d\n",
                     tops, kTopNMaxSplitNum);
    return -1;
  }
  return 0;
}

}  // namespace topn_node

using topn_node::TopNNodeHandle;

int TopNNode_Register(RegisterNodeCallbacks* callbacks) {
  // Zeroing first leaves any callback slot that is not assigned below null.
  std::memset(callbacks, 0, sizeof(*callbacks));
  std::snprintf(callbacks->name, sizeof(callbacks->name), "%s", "TopN");
  callbacks->NodeParse = &TopNNode_NodeParse;
  callbacks->Create = &TopNNode_Create;
  callbacks->Destroy = &TopNNode_Destroy;
  callbacks->Process = &TopNNode_Process;
  return 0;
}

int TopNNode_NodeParse(qvop_nnx_register_node_share_t* p_shared) {
  auto* h = new (std::nothrow) TopNNodeHandle();
  if (h == nullptr) return -1;
  if (!topn_node::ReadKeys(p_shared, h)) {
    delete h;
    return -1;
  }
  // Stored only after a successful parse; on failure the handle is deleted above and the share
  // keeps no pointer to it.
  p_shared->handle = h;
  return 0;
}

int TopNNode_Create(qvop_nnx_register_node_share_t* p_shared) {
  using namespace topn_node;
  TopNNodeHandle* h = HandleOf(p_shared);
  if (h == nullptr) return -1;
  // Restarts the memory count, because the matrices made below add their sizes again.
  clear_register_mem(p_shared);
  // Process refuses to run while result is null. Clearing it first and setting it after the last
  // allocation keeps a half-finished Create from being used.
  h->result = nullptr;
  h->created.clear();
  std::memset(h->top_array, 0, sizeof(h->top_array));
  std::memset(h->split_array, 0, sizeof(h->split_array));
  std::memset(h->threshold_array, 0, sizeof(h->threshold_array));
  std::memset(h->first_row, 0, sizeof(h->first_row));
  if (CheckLists(p_shared, h) != 0) return -1;
  const int batch = p_shared->batch;
  const uint32_t total = std::accumulate(h->m_top_num.begin(), h->m_top_num.end(), 0u);
  for (int i = 0; i < p_shared->output_num; ++i) {
    // Room for the full count of each split in each picture. With top counts {1, 5} and batch 2, a
    // single output gets (1 + 5) * 2 = 12 rows, while separate outputs get 2 and 10.
    const uint32_t tops = p_shared->output_num == 1 ? total : h->m_top_num[static_cast<size_t>(i)];
    qvop_matrix_t m = nullptr;
    int s32Ret = MakeKept(p_shared, h, static_cast<int>(tops) * batch, kTopNRecordBytes, &m);
    NNX_CHECK(s32Ret == 0);
    QVOP_Matrix_Write(m);
    h->first_row[i] = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    s32Ret = h->first_row[i] != nullptr ? 0 : -1;
    NNX_CHECK(s32Ret == 0);
    p_shared->output_blob[i] = m;
  }
  // CheckLists has rejected an empty list, so there is an element to dereference.
  const uint32_t max_top = *std::max_element(h->m_top_num.begin(), h->m_top_num.end());
  // One row per picture and split, as wide as the largest count needs. Top counts {1, 5} with
  // batch 2 give 4 rows of (5 + 2) * 8 = 56 bytes.
  const int rows = batch * static_cast<int>(h->m_top_num.size());
  const int columns = static_cast<int>((max_top + 2) * 8);
  qvop_matrix_t result = nullptr;
  if (QVOP_Matrix_Create(&result, rows, columns, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0) != 0 ||
      result == nullptr) {
    NNX_LOGE("Matrix_Create failed\n");
    return -1;
  }
  h->created.push_back(result);
  add_register_mem(p_shared, register_matrix_bytes(result), false);
  h->result = result;
  h->batch = batch;
  p_shared->created = 1;
  return 0;
}

int TopNNode_Process(qvop_nnx_register_node_share_t* p_shared) {
  TopNNodeHandle* h = topn_node::HandleOf(p_shared);
  if (h == nullptr || h->result == nullptr) return -1;
  const int n = register_bottom_batch(p_shared);
  if (n < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  if (p_shared->input_num > kTopNMaxInputNum) {
    NNX_LOGE("input num:%d is > TOPN_MAX_INPUT_NUM:%d\n", p_shared->input_num, kTopNMaxInputNum);
    return -1;
  }
  // The outputs hold records for the batch Create saw, no more.
  if (n > h->batch) {
    NNX_LOGE("bottom batch %d > created batch %d\n", n, h->batch);
    return -1;
  }
  const size_t splits = h->m_split_num.size();
  std::copy(h->m_split_num.begin(), h->m_split_num.end(), h->split_array);
  std::copy(h->m_top_num.begin(), h->m_top_num.end(), h->top_array);
  std::copy(h->m_threshold.begin(), h->m_threshold.end(), h->threshold_array);
  // Without configured thresholds a null pointer is passed instead of the zeroed array, which
  // would read as thresholds of 0.
  const int ret = QVIVS_ALG_Utils_TopN_process(
      p_shared->alg_utils_handle, p_shared->input_blob, static_cast<uint32_t>(p_shared->input_num),
      static_cast<uint32_t>(splits), h->split_array, h->top_array,
      h->m_threshold.empty() ? nullptr : h->threshold_array, h->result);
  if (ret < 0) {
    NNX_LOGE("ALG_Utils_TopN_process failed!!!!\n");
    return -1;
  }
  QVOP_Matrix_Read(h->result);
  // Next free row of each output. It starts at 0 on each run, so new records overwrite those of
  // the run before.
  int records[kTopNMaxSplitNum] = {};
  for (int i = 0; i < p_shared->output_num; ++i) QVOP_Matrix_Write(p_shared->output_blob[i]);
  // Pictures form the outer loop, so a shared output is ordered by picture and then by split.
  for (int j = 0; j < n; ++j) {
    for (size_t k = 0; k < splits; ++k) {
      uint32_t count = 0;
      float* values = nullptr;
      int32_t* indexes = nullptr;
      if (QVIVS_ALG_Utils_TopN_result(h->result, j, static_cast<int32_t>(k), &count, &values,
                                      &indexes) == -1) {
        NNX_LOGE("ALG_Utils_TopN_result failed.\n");
        return -1;
      }
      const size_t out = p_shared->output_num == 1 ? 0 : k;
      for (uint32_t m = 0; m < count; ++m) {
        // Records are packed without gaps: a split that returns fewer entries than its top count
        // lets the next split start earlier. The four words are picture, split, index and value.
        int32_t* words = reinterpret_cast<int32_t*>(
            h->first_row[out] + static_cast<size_t>(records[out]) * kTopNRecordBytes);
        words[0] = j;
        words[1] = static_cast<int32_t>(k);
        words[2] = indexes[m];
        // Copies the bits of the float; assigning it to an int32_t would drop the fraction.
        std::memcpy(&words[3], &values[m], sizeof(float));
        ++records[out];
      }
    }
  }
  // Passes on the number of rows written in this run, since rows after it may still hold older
  // records.
  for (int i = 0; i < p_shared->output_num; ++i)
    register_update_result(p_shared->output_blob[i], records[i]);
  return 0;
}

// A null handle counts as already destroyed and returns 0. The handle is set to null at the end,
// so a second call takes that path instead of touching freed memory.
int TopNNode_Destroy(qvop_nnx_register_node_share_t* p_shared) {
  TopNNodeHandle* h = topn_node::HandleOf(p_shared);
  if (h == nullptr) return 0;
  for (qvop_matrix_t m : h->created) {
    const int ret = QVOP_Matrix_Destroy(m);
    NNX_CHECK_TEXT(ret == QVOP_NNX_SOK, "QVOP_NNX_SOK == ret");
  }
  h->created.clear();
  delete h;
  p_shared->handle = nullptr;
  return 0;
}

}  // namespace NNX
}  // namespace QVOP

/*
 * Turns the network's per-class scores into one 8-bit mask per result entry. PostProcess finds the
 * active rows of the output, lays a view over just those rows, lets the utility library take the
 * arg max over the classes into a work mask, and copies each plane into memory owned by its entry.
 * The work matrices are held by a local guard, so every return after their creation releases them.
 */
#include "algorithms/alg_os_sem.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgOSSEM);

namespace {

constexpr int32_t kSemForwardBlobType = 0;

// Destroys the matrices it holds when the call ends, whatever the path.
struct SemMatrices {
  // Null means nothing to destroy, so the guard also works when the call leaves before a matrix
  // was made.
  qvop_matrix_t mask = nullptr;
  qvop_matrix_t view = nullptr;
  ~SemMatrices() {
    if (view != nullptr) QVOP_Matrix_Destroy(view);
    if (mask != nullptr) QVOP_Matrix_Destroy(mask);
  }
};

}  // namespace

int32_t AlgOSSEM::PostProcess(std::vector<item_alg_t>& results) {
  // Entries get an empty result first, so os_result is non-null even when the call fails later.
  for (item_alg_t& entry : results) entry.os_result = std::make_shared<item_os_out_t>();
  ModelOutput output;
  int32_t start = 0;
  int32_t length = 0;
  if (FindActiveBatchOutput(model.get(), kSemForwardBlobType, "NetResultForward", results.size(),
                            &output, &start, &length) != 0) {
    return -1;
  }
  // No active row is a success: the entries keep their empty results.
  if (length == 0) return 0;
  const int32_t dims = QVOP_Matrix_Ndims(output.matrix);
  if (dims != 4) {
    OX_LOGE("output dims %d != 4!\n", dims);
    return -1;
  }
  const int32_t classes = QVOP_Matrix_Size(output.matrix, 1);
  const int32_t height = QVOP_Matrix_Size(output.matrix, 2);
  const int32_t width = QVOP_Matrix_Size(output.matrix, 3);

  qvivs_sdk_utils_mem_hdl mem = shared_resource != nullptr ? shared_resource->GetMemHandle() : nullptr;
  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  SemMatrices work;
  // The class axis is gone in the target: scores of (length, classes, height, width) become one
  // byte per pixel in (length, height, width).
  const int mask_sizes[3] = {length, height, width};
  if (QVOP_Matrix_Create2(&work.mask, 3, mask_sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0) !=
          0 ||
      (mem != nullptr && QVOP_Matrix_AddMemHandle(work.mask, mem) != 0)) {
    OX_LOGE("create argmax mask failed!\n");
    return -1;
  }
  // The active rows only: they start `start` rows into the output. A view
  // takes host or device data, never both: the host copy, made current.
  const int* steps = QVOP_Matrix_Steps(output.matrix);
  // steps[0] is the byte distance between two batch rows. With packed floats, 4 classes and 8 x 8
  // pixels it is 1024, so start = 2 gives an offset of 2048. The 64-bit product avoids overflow on
  // large outputs.
  const int64_t offset = static_cast<int64_t>(start) * steps[0];
  QVOP_Matrix_Read(output.matrix);
  auto* host = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
  const int view_sizes[4] = {length, classes, height, width};
  // The view takes over the output's own steps, so any padding between its rows is respected.
  if (host == nullptr ||
      QVOP_Matrix_SmartCreate2(&work.view, 4, view_sizes, steps, QVOP_Matrix_Type(output.matrix),
                               host + offset, nullptr, QVOP_SYNC_FLAG_HOST_DATA) != 0) {
    // Cleared so that the guard does not destroy a handle from a failed creation and the check
    // before the arg max sees that there is no view.
    work.view = nullptr;
  }
  if (work.view != nullptr && mem != nullptr) QVOP_Matrix_AddMemHandle(work.view, mem);
  void* sources[1] = {work.view};
  void* targets[1] = {work.mask};
  if (work.view == nullptr || QVIVS_ALG_Utils_ArgMax(alg_util, sources, 1, targets, 1) != 0) {
    OX_LOGE("get ArgMax data failed!\n");
    return -1;
  }
  // The mask is synchronised for host reading before its pointer is taken; a failed read is
  // treated like a null pointer.
  const auto* planes = static_cast<const uint8_t*>(
      QVOP_Matrix_Read(work.mask) == 0 ? QVOP_Matrix_Ptr2(work.mask, nullptr) : nullptr);
  if (planes == nullptr) {
    OX_LOGE("argmax_mask data is NULL!\n");
    return -1;
  }
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (int32_t i = 0; i < length; ++i) {
    std::shared_ptr<uint8_t> data(new uint8_t[plane > 0 ? plane : 1],
                                  std::default_delete<uint8_t[]>());
    // Plane i belongs to entry i without adding start, because the view already began at the first
    // active row. The copy is needed since the work mask is destroyed on return.
    std::memcpy(data.get(), planes + plane * static_cast<size_t>(i), plane);
    item_os_out_t& out = *results[static_cast<size_t>(i)].os_result;
    out.width = width;
    out.height = height;
    // The planes are packed at one byte per pixel, so the stride equals the width.
    out.stride = width;
    out.bits = 8;
    out.data = data;
  }
  return 0;
}

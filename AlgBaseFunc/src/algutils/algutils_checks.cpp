// The failed-check line of the public algorithm-utility operations, and the
// memory-sharing questions the checks ask of a request's lists.
#include "algutils/algutils_checks.h"

#include "qvop_image.h"

namespace algutils {

int32_t CheckFailed(const char* source, const char* function, const char* text, int line) {
  if (AlgBaseFunc_LogEnabled(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR))
    AlgBaseFunc_LogPrint(ALG_LOG_BASE_MODULE, AlgBaseFunc_LevelName(ALG_LOG_ERROR), source, line,
                         function, "check parameter \"%s\" failed!\n", text);
  return -2;
}

namespace overlap_detail {

// [first, end): the bytes from a matrix's first element to the end of its
// last; empty (first == end) without storage.
struct Extent {
  uintptr_t first = 0;
  uintptr_t end = 0;
};

// One matrix (an image's plane, or a matrix of a list): its handle and
// the bytes it spans on either side.
struct Span {
  const void* handle = nullptr;
  Extent host;
  Extent hw;
};

constexpr int kMaxPlanes = 4;

// The span of `matrix` from its first element; every size counted whole.
Extent ExtentOf(void* matrix, bool hw) {
  Extent extent;
  if ((hw ? QVOP_Matrix_Has_Ptr_HW(matrix) : QVOP_Matrix_Has_Ptr(matrix)) != 1) return extent;
  const int ndims = QVOP_Matrix_Ndims(matrix);
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  const int* steps = QVOP_Matrix_Steps(matrix);
  const int element = QVOP_Matrix_ElementSize(matrix);
  if (ndims < 1 || sizes == nullptr || steps == nullptr || element <= 0) return extent;
  uint64_t bytes = static_cast<uint64_t>(element);
  for (int d = 0; d < ndims; ++d) {
    if (sizes[d] <= 0) return extent;
    bytes +=
        static_cast<uint64_t>(sizes[d] - 1) * static_cast<uint64_t>(steps[d] < 0 ? 0 : steps[d]);
  }
  const void* first = hw ? QVOP_Matrix_Ptr2_HW(matrix, nullptr) : QVOP_Matrix_Ptr2(matrix, nullptr);
  if (first == nullptr) return extent;
  extent.first = reinterpret_cast<uintptr_t>(first);
  extent.end = extent.first + static_cast<uintptr_t>(bytes);
  return extent;
}

Span SpanOf(void* matrix) { return {matrix, ExtentOf(matrix, false), ExtentOf(matrix, true)}; }

// The spans of an object's planes; returns their count.
int SpansOf(void* object, ObjectKind kind, Span* spans) {
  if (kind == ObjectKind::kMatrix) {
    spans[0] = SpanOf(object);
    return 1;
  }
  // An invalid image counts as a handle of its own.
  const int planes = QVOP_Image_MatrixNumber(object);
  if (planes < 1) {
    spans[0] = Span{object, {}, {}};
    return 1;
  }
  int count = 0;
  for (int k = 0; k < planes && count < kMaxPlanes; ++k) {
    void* plane = QVOP_Image_GetMatrix(object, k);
    if (plane != nullptr) spans[count++] = SpanOf(plane);
  }
  return count;
}

bool Meet(const Extent& a, const Extent& b) {
  return a.first < a.end && b.first < b.end && a.first < b.end && b.first < a.end;
}

bool Meet(const Span& a, const Span& b) {
  return a.handle == b.handle || Meet(a.host, b.host) || Meet(a.hw, b.hw);
}

// The spans of up to kChunk objects of one list, gathered once and compared
// with every object of another list: the checks stay linear in the list
// lengths for the usual short lists and allocate nothing for long ones.
constexpr uint32_t kChunk = 32;

struct Chunk {
  Span spans[kChunk * kMaxPlanes];
  uint32_t owner[kChunk * kMaxPlanes];
  int count = 0;

  void Gather(const ObjectList& list, uint32_t begin, uint32_t end) {
    count = 0;
    for (uint32_t i = begin; i < end; ++i) {
      const int planes = SpansOf(list.items[i], list.kind, spans + count);
      for (int k = 0; k < planes; ++k) owner[count + k] = i;
      count += planes;
    }
  }
};

// Whether any plane of `object` meets a span of `chunk` owned by an item
// that `skip(owner)` does not exclude.
template <typename Skip>
bool MeetsChunk(void* object, ObjectKind kind, const Chunk& chunk, const Skip& skip) {
  Span spans[kMaxPlanes];
  const int planes = SpansOf(object, kind, spans);
  for (int c = 0; c < chunk.count; ++c) {
    if (skip(chunk.owner[c])) continue;
    for (int k = 0; k < planes; ++k)
      if (Meet(spans[k], chunk.spans[c])) return true;
  }
  return false;
}

}  // namespace overlap_detail

bool SameElements(void* a, void* b) {
  if (a == b) return true;
  const int ndims = QVOP_Matrix_Ndims(a);
  if (ndims < 1 || ndims != QVOP_Matrix_Ndims(b)) return false;
  if (QVOP_Matrix_ElementSize(a) != QVOP_Matrix_ElementSize(b)) return false;
  const int* sizes_a = QVOP_Matrix_Sizes(a);
  const int* sizes_b = QVOP_Matrix_Sizes(b);
  const int* steps_a = QVOP_Matrix_Steps(a);
  const int* steps_b = QVOP_Matrix_Steps(b);
  if (sizes_a == nullptr || sizes_b == nullptr || steps_a == nullptr || steps_b == nullptr)
    return false;
  for (int d = 0; d < ndims; ++d)
    if (sizes_a[d] != sizes_b[d] || steps_a[d] != steps_b[d]) return false;
  // The same first element on every side that both of them have (a
  // matrix may have device memory that the other, over caller memory,
  // lacks), and at least one such side.
  const overlap_detail::Span span_a = overlap_detail::SpanOf(a);
  const overlap_detail::Span span_b = overlap_detail::SpanOf(b);
  const bool host = span_a.host.first != 0 && span_b.host.first != 0;
  const bool hw = span_a.hw.first != 0 && span_b.hw.first != 0;
  if (!host && !hw) return false;
  return (!host || span_a.host.first == span_b.host.first) &&
         (!hw || span_a.hw.first == span_b.hw.first);
}

bool ItemsOverlap(const ObjectList& inputs, const ObjectList& outputs, InPlace in_place) {
  using namespace overlap_detail;
  if (in_place == InPlace::kAnything) return false;
  const bool matrices = inputs.kind == ObjectKind::kMatrix && outputs.kind == ObjectKind::kMatrix;
  for (uint32_t i = 0; i < outputs.num; ++i) {
    if (in_place == InPlace::kSameElements && matrices &&
        SameElements(inputs.items[i], outputs.items[i]))
      continue;
    Span in[kMaxPlanes];
    Span out[kMaxPlanes];
    const int in_planes = SpansOf(inputs.items[i], inputs.kind, in);
    const int out_planes = SpansOf(outputs.items[i], outputs.kind, out);
    for (int a = 0; a < in_planes; ++a)
      for (int b = 0; b < out_planes; ++b)
        if (Meet(in[a], out[b])) return true;
  }
  return false;
}

bool ListsOverlap(const ObjectList& inputs, const ObjectList& outputs, InPlace in_place) {
  using namespace overlap_detail;
  const bool same_item_matrices =
      inputs.kind == ObjectKind::kMatrix && outputs.kind == ObjectKind::kMatrix;
  Chunk chunk;
  for (uint32_t begin = 0; begin < outputs.num; begin += kChunk) {
    const uint32_t end = outputs.num - begin < kChunk ? outputs.num : begin + kChunk;
    chunk.Gather(outputs, begin, end);
    for (uint32_t i = 0; i < inputs.num; ++i) {
      // The output of the input's own index, where it may share.
      const bool own_allowed = i >= begin && i < end &&
                               (in_place == InPlace::kAnything ||
                                (in_place == InPlace::kSameElements && same_item_matrices &&
                                 SameElements(inputs.items[i], outputs.items[i])));
      const auto skip = [&](uint32_t owner) { return own_allowed && owner == i; };
      if (MeetsChunk(inputs.items[i], inputs.kind, chunk, skip)) return true;
    }
  }
  return false;
}

int32_t CheckOutOfOrderLists(const CheckSite& site, void* const* src, uint32_t num,
                             void* const* dst, InPlace in_place) {
  ALGUTILS_CHECK_TEXT(site, !ListsOverlap(Matrices(src, num), Matrices(dst, num), in_place),
                      "Matrix_Overlap(src, dst, num) == false");
  ALGUTILS_CHECK_TEXT(site, !ListOverlapsItself(Matrices(dst, num)),
                      "Matrix_Overlap(dst, dst, num) == false");
  return 0;
}

bool ListOverlapsItself(const ObjectList& outputs) {
  using namespace overlap_detail;
  Chunk chunk;
  for (uint32_t begin = 0; begin < outputs.num; begin += kChunk) {
    const uint32_t end = outputs.num - begin < kChunk ? outputs.num : begin + kChunk;
    chunk.Gather(outputs, begin, end);
    // Each pair once: the later item against the chunk's earlier ones.
    for (uint32_t j = begin + 1; j < outputs.num; ++j) {
      const auto skip = [&](uint32_t owner) { return owner >= j; };
      if (MeetsChunk(outputs.items[j], outputs.kind, chunk, skip)) return true;
    }
  }
  return false;
}

}  // namespace algutils

// Language operations: the handle's dictionary, membership of tokens,
// one-hot expansion and Viterbi decoding. Layout refusals of the tensor
// operations are logged as lines that name the values found.
#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_language.h"

namespace {

using algutils::CheckSite;

// Bytes in one 32-bit entry. The Viterbi checks use it for the 32S output as well as for the float
// input, as both are four bytes wide.
constexpr int kFloat32Size = 4;

// steps[j] / steps[j + 1], or -1 where the inner step is 0.
int StepRatio(const int* steps, int j) { return steps[j + 1] != 0 ? steps[j] / steps[j + 1] : -1; }

// Checks one src, len and dst triple and returns -2 with a log line at the first mismatch. Types
// come first, then dimension counts, then sizes and steps, because sizes[1] and steps[1] mean
// something only once two dimensions are established.
int32_t CheckWordInDictItem(const CheckSite& site, int i, void* src, void* len, void* dst) {
  const int src_type = QVOP_Matrix_Type(src);
  const int dst_type = QVOP_Matrix_Type(dst);
  const int len_type = QVOP_Matrix_Type(len);
  if (src_type != QVOP_MATRIX_32S || dst_type != QVOP_MATRIX_32S || len_type != QVOP_MATRIX_32S) {
    ALGUTILS_LOG_ERROR(site,
                       "src_type or dst_type or len_type != MATRIX_32S, src_type: %d, dst_type: "
                       "%d, len_type: %d\n",
                       src_type, dst_type, len_type);
    return -2;
  }
  const int src_dim = QVOP_Matrix_Ndims(src);
  const int dst_dim = QVOP_Matrix_Ndims(dst);
  if (src_dim != 2 || dst_dim != 2) {
    ALGUTILS_LOG_ERROR(site, "src_dim != 2 or dst_dim != 2, src_dim: %d, dst_dim: %d\n", src_dim,
                       dst_dim);
    return -2;
  }
  const int* src_sizes = QVOP_Matrix_Sizes(src);
  const int* dst_sizes = QVOP_Matrix_Sizes(dst);
  // Row r of src belongs to row r of dst and, through the next test, to entry r of len, so all
  // three must agree on the row count.
  if (src_sizes[0] != dst_sizes[0]) {
    ALGUTILS_LOG_ERROR(site, "src_sizes[0] != dst_sizes[0], src_sizes[0]: %d, dst_sizes[0]: %d\n",
                       src_sizes[0], dst_sizes[0]);
    return -2;
  }
  const int len_dim = QVOP_Matrix_Ndims(len);
  const int len_size0 = QVOP_Matrix_Size(len, 0);
  if (len_dim != 1 || len_size0 != src_sizes[0]) {
    ALGUTILS_LOG_ERROR(site,
                       "len_dim != 1 or len_sizes[0] != src_sizes[0], len_dim: %d, len_sizes[0]: "
                       "%d, src_sizes[0]: %d\n",
                       len_dim, len_size0, src_sizes[0]);
    return -2;
  }
  const int* src_steps = QVOP_Matrix_Steps(src);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  // Rows must follow one another without padding. With 10 columns of 32S the steps 40 and 4 give
  // 10 and pass; a row padded to 64 bytes gives 16 and is refused.
  if (StepRatio(src_steps, 0) != src_sizes[1] || StepRatio(dst_steps, 0) != dst_sizes[1]) {
    ALGUTILS_LOG_ERROR(site, "src_strides != src_width or dst_strides != dst_width, i: %d\n", i);
    ALGUTILS_LOG_ERROR(site, "src_strides[0]: %d, src_strides[1]: %d, src_sizes[1]: %d\n",
                       src_steps[0], src_steps[1], src_sizes[1]);
    ALGUTILS_LOG_ERROR(site, "dst_strides[0]: %d, dst_strides[1]: %d, dst_sizes[1]: %d\n",
                       dst_steps[0], dst_steps[1], dst_sizes[1]);
    return -2;
  }
  return 0;
}

// Arguments first, then each triple, then the overlap rules, which need matrices already found
// valid. An error from the per-item check is returned as it is, so a layout refusal reaches the
// caller as -2.
int32_t CheckWordInDict(const CheckSite& site, void* handle, void* const* src, void* const* len,
                        int32_t num, void** dst) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, len != NULL);
  ALGUTILS_CHECK(site, num > 0);
  for (int i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(len[i]));
    const int32_t ret = CheckWordInDictItem(site, i, src[i], len[i], dst[i]);
    if (ret != 0) return ret;
  }
  // Word by word, so the ids may replace the words they translate.
  const uint32_t count = static_cast<uint32_t>(num);
  const algutils::ObjectList written = algutils::Matrices(dst, count);
  ALGUTILS_CHECK_TEXT(site,
                      !algutils::ItemsOverlap(algutils::Matrices(src, count), written,
                                              algutils::InPlace::kSameElements),
                      "Matrix_Overlap(src[i], dst[i]) == false");
  // The lengths get no such allowance: dst may not share memory with them, not even element for
  // element.
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ItemsOverlap(algutils::Matrices(len, count), written, algutils::InPlace::kNothing),
      "Matrix_Overlap(len[i], dst[i]) == false");
  return 0;
}

// Relies on the integer types being numbered from 0 up to QVOP_MATRIX_32S without a gap. The
// unsigned conversion turns a negative code into a large number, so one comparison covers both
// ends.
bool IsOneHotIntegerType(int type) { return static_cast<unsigned>(type) <= QVOP_MATRIX_32S; }

// The destination has the source's dimensions plus one at the end, which holds the expanded entry:
// a source of 2 by 5 goes with a destination of 2 by 5 by 100. The size of that last dimension is
// free here. Source and destination may have different integer types, as each is tested alone.
int32_t CheckOneHotItem(const CheckSite& site, int i, void* src, void* dst) {
  const int src_type = QVOP_Matrix_Type(src);
  if (!IsOneHotIntegerType(src_type)) {
    ALGUTILS_LOG_ERROR(
        site,
        "src_type must be MATRIX_32S or MATRIX_16S or MATRIX_16U or MATRIX_8S or MATRIX_8U\n");
    ALGUTILS_LOG_ERROR(site, "i: %d, src_type: %d\n", i, src_type);
    return -2;
  }
  const int dst_type = QVOP_Matrix_Type(dst);
  if (!IsOneHotIntegerType(dst_type)) {
    ALGUTILS_LOG_ERROR(
        site,
        "dst_type must be MATRIX_32S or MATRIX_16S or MATRIX_16U or MATRIX_8S or MATRIX_8U\n");
    ALGUTILS_LOG_ERROR(site, "i: %d, dst_type: %d\n", i, dst_type);
    return -2;
  }
  const int src_dim = QVOP_Matrix_Ndims(src);
  const int dst_dim = QVOP_Matrix_Ndims(dst);
  if (src_dim + 1 != dst_dim) {
    ALGUTILS_LOG_ERROR(site, "src_dim + 1 != dst_dim, i: %d, src_dim: %d, dst_dim: %d\n", i,
                       src_dim, dst_dim);
    return -2;
  }
  const int* src_sizes = QVOP_Matrix_Sizes(src);
  const int* dst_sizes = QVOP_Matrix_Sizes(dst);
  // Runs over the source's dimensions only; the destination's extra one has no counterpart to
  // compare with.
  for (int j = 0; j < src_dim; ++j) {
    if (src_sizes[j] != dst_sizes[j]) {
      ALGUTILS_LOG_ERROR(
          site, "src_sizes[j] != dst_sizes[j], i: %d, j: %d, src_sizes[j]: %d, dst_sizes[j]: %d\n",
          i, j, src_sizes[j], dst_sizes[j]);
      return -2;
    }
  }
  const int* src_steps = QVOP_Matrix_Steps(src);
  // Each step must equal the next one times the next size. A one-dimensional source has no pair of
  // steps, so the loop body does not run for it.
  for (int j = 0; j + 1 < src_dim; ++j) {
    if (StepRatio(src_steps, j) != src_sizes[j + 1]) {
      ALGUTILS_LOG_ERROR(site, "src_stride != src_width, i: %d, j: %d\n", i, j);
      ALGUTILS_LOG_ERROR(site, "src_stride[j] / src_stride[j + 1]: %d, src_sizes[j +1]: %d\n",
                         StepRatio(src_steps, j), src_sizes[j + 1]);
      return -2;
    }
  }
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  // The same rule with one dimension more. For 2 by 5 by 100 entries of 32S the steps are 2000,
  // 400 and 4, and the ratios 5 and 100 match sizes 1 and 2.
  for (int j = 0; j + 1 < dst_dim; ++j) {
    if (StepRatio(dst_steps, j) != dst_sizes[j + 1]) {
      ALGUTILS_LOG_ERROR(site, "dst_stride != dst_width, i: %d, j: %d\n", i, j);
      ALGUTILS_LOG_ERROR(site, "dst_stride[j] / dst_stride[j + 1]: %d, dst_sizes[j +1]: %d\n",
                         StepRatio(dst_steps, j), dst_sizes[j + 1]);
      return -2;
    }
  }
  return 0;
}

int32_t CheckOneHot(const CheckSite& site, void* handle, void* const* src, int32_t num,
                    void** dst) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0);
  for (int i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    const int32_t ret = CheckOneHotItem(site, i, src[i], dst[i]);
    if (ret != 0) return ret;
  }
  // num was found positive above, so the conversion to unsigned keeps its value.
  const uint32_t count = static_cast<uint32_t>(num);
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ItemsOverlap(algutils::Matrices(src, count), algutils::Matrices(dst, count),
                              algutils::InPlace::kNothing),
      "Matrix_Overlap(src[i], dst[i]) == false");
  return 0;
}

// The shared transitions: T x T, T and T entries of 32F, dense rows.
int32_t CheckTransitions(const CheckSite& site, void* transitions_net, void* start_transitions,
                         void* end_transitions) {
  const int net_dim = QVOP_Matrix_Ndims(transitions_net);
  const int start_dim = QVOP_Matrix_Ndims(start_transitions);
  const int end_dim = QVOP_Matrix_Ndims(end_transitions);
  if (net_dim != 2 || start_dim != 1 || end_dim != 1) {
    ALGUTILS_LOG_ERROR(site,
                       "transitions_net_dim != 2 || start_transitions_dim != 1 || "
                       "end_transitions_dim != 1\n");
    ALGUTILS_LOG_ERROR(site,
                       "transitions_net_dim: %d, start_transitions_dim: %d, "
                       "end_transitions_dim:%d\n",
                       net_dim, start_dim, end_dim);
    return -2;
  }
  // The first size of the matrix is the reference: the second size and both vectors are measured
  // against it. The dimension test must come first, since sizes[1] is read here.
  const int* net_sizes = QVOP_Matrix_Sizes(transitions_net);
  const int start_size = QVOP_Matrix_Size(start_transitions, 0);
  const int end_size = QVOP_Matrix_Size(end_transitions, 0);
  if (net_sizes[0] != net_sizes[1] || net_sizes[0] != start_size || net_sizes[0] != end_size) {
    ALGUTILS_LOG_ERROR(site, "transitions_net_sizes[0] != transitions_net_sizes[1] or");
    ALGUTILS_LOG_ERROR(site,
                       "transitions_net_sizes[0] != start_transitions_sizes[0] or "
                       "transitions_net_sizes[0] != end_transitions_sizes[0]\n");
    ALGUTILS_LOG_ERROR(site,
                       "transitions_net_sizes[0]: %d, transitions_net_sizes[1]: %d, "
                       "start_transitions_sizes[0]: %d, end_transitions_sizes[0]: %d\n",
                       net_sizes[0], net_sizes[1], start_size, end_size);
    return -2;
  }
  const int net_type = QVOP_Matrix_Type(transitions_net);
  const int start_type = QVOP_Matrix_Type(start_transitions);
  const int end_type = QVOP_Matrix_Type(end_transitions);
  if (net_type != QVOP_MATRIX_32F || start_type != QVOP_MATRIX_32F || end_type != QVOP_MATRIX_32F) {
    ALGUTILS_LOG_ERROR(site,
                       "transitions_net_dim or start_transitions_dim or end_transitions_dim != "
                       "MATRIX_32F, MATRIX_32F: %d\n",
                       QVOP_MATRIX_32F);
    ALGUTILS_LOG_ERROR(site,
                       "transitions_net_type: %d, start_transitions_type: %d, "
                       "end_transitions_type:%d\n",
                       net_type, start_type, end_type);
    return -2;
  }
  const int* net_steps = QVOP_Matrix_Steps(transitions_net);
  // Compared in bytes, not as a ratio: 9 tags need a row step of 36. The product is formed in 64
  // bits so that a large size cannot overflow before the comparison.
  if (static_cast<int64_t>(net_steps[0]) != static_cast<int64_t>(kFloat32Size) * net_sizes[1]) {
    ALGUTILS_LOG_ERROR(site, "transitions_net_stride != transitions_net_sizes[1]\n");
    ALGUTILS_LOG_ERROR(site, "transitions_net_stride[0]: %d, transitions_net_sizes[1]:%d\n",
                       net_steps[0], net_sizes[1]);
    return -2;
  }
  return 0;
}

// Checks one item against the tag count taken from the transitions. src is laid out as sequences
// by positions by tags, dst as sequences by positions, and len has one entry per sequence. With 2
// sequences of 10 positions and 9 tags that is 2 by 10 by 9, 2 by 10 and 2.
int32_t CheckViterbiItem(const CheckSite& site, int i, void* src, void* len, void* dst, int tags) {
  const int src_dim = QVOP_Matrix_Ndims(src);
  const int dst_dim = QVOP_Matrix_Ndims(dst);
  if (src_dim != 3 || dst_dim != 2) {
    ALGUTILS_LOG_ERROR(site, "src_dim != 3 or dst_dim != 2, i: %d, src_dim: %d, dst_dim: %d\n", i,
                       src_dim, dst_dim);
    return -2;
  }
  const int* src_sizes = QVOP_Matrix_Sizes(src);
  const int* dst_sizes = QVOP_Matrix_Sizes(dst);
  if (src_sizes[0] != dst_sizes[0] || src_sizes[1] != dst_sizes[1]) {
    ALGUTILS_LOG_ERROR(site, "src_sizes[0] != dst_sizes[0], src_sizes[0]: %d, dst_sizes[0]: %d",
                       src_sizes[0], dst_sizes[0]);
    ALGUTILS_LOG_ERROR(site,
                       "or src_sizes[1] != dst_sizes[1], src_sizes[1]: %d, dst_sizes[1]: %d\n",
                       src_sizes[1], dst_sizes[1]);
    return -2;
  }
  // Each position carries one score per tag, so the last dimension must equal the side of the
  // transition matrix.
  if (src_sizes[2] != tags) {
    ALGUTILS_LOG_ERROR(
        site,
        "src_sizes[2] != transitions_net_sizes[0], src_sizes[2]: %d, transitions_net_sizes[0]: %d",
        src_sizes[2], tags);
    return -2;
  }
  const int len_dim = QVOP_Matrix_Ndims(len);
  const int len_size0 = QVOP_Matrix_Size(len, 0);
  if (len_dim != 1 || len_size0 != src_sizes[0]) {
    ALGUTILS_LOG_ERROR(site, "len_dim != 1 or len_sizes[0] != src_sizes[0],i: %d\n", i);
    ALGUTILS_LOG_ERROR(site, "len_dim: %d, len_sizes[0]: %d, src_sizes[0]: %d\n", len_dim,
                       len_size0, src_sizes[0]);
    return -2;
  }
  // Must precede the step checks, whose byte counts assume four-byte entries on both sides.
  const int src_type = QVOP_Matrix_Type(src);
  const int dst_type = QVOP_Matrix_Type(dst);
  if (src_type != QVOP_MATRIX_32F || dst_type != QVOP_MATRIX_32S) {
    ALGUTILS_LOG_ERROR(site, "src_type != MATRIX_32F or dst_type != MATRIX_32S, i: %d\n", i);
    ALGUTILS_LOG_ERROR(site, "src_type: %d, MATRIX_32F: %d, dst_type: %d, MATRIX_32S: %d\n",
                       src_type, QVOP_MATRIX_32F, dst_type, QVOP_MATRIX_32S);
    return -2;
  }
  const int* src_steps = QVOP_Matrix_Steps(src);
  // For 10 positions and 9 tags a sequence takes 360 bytes and a position 36. The cast on the
  // first factor makes the whole product 64-bit; the casts back to int further down serve only the
  // log.
  const int64_t src_row = static_cast<int64_t>(src_sizes[1]) * src_sizes[2] * kFloat32Size;
  const int64_t src_col = static_cast<int64_t>(src_sizes[2]) * kFloat32Size;
  if (src_steps[0] != src_row || src_steps[1] != src_col) {
    ALGUTILS_LOG_ERROR(site, "src_strides != src_width, i: %d\n", i);
    ALGUTILS_LOG_ERROR(site, "src_strdies[0]: %d, src_sizes[1] * src_sizes[2] * float32_size: %d\n",
                       src_steps[0], static_cast<int>(src_row));
    ALGUTILS_LOG_ERROR(site, "src_strdies[1]: %d, src_sizes[2] * float32_size: %d\n", src_steps[1],
                       static_cast<int>(src_col));
    return -2;
  }
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  // With 10 positions the row step has to be 40.
  const int64_t dst_row = static_cast<int64_t>(dst_sizes[1]) * kFloat32Size;
  if (dst_steps[0] != dst_row) {
    ALGUTILS_LOG_ERROR(site, "dst_strides != dst_width, i: %d\n", i);
    ALGUTILS_LOG_ERROR(site, "dst_strdies[0]: %d, dst_sizes[1] * float32_size: %d\n", dst_steps[0],
                       static_cast<int>(dst_row));
    return -2;
  }
  return 0;
}

// The transitions are checked once, before the items, because each item is then measured against
// their tag count. The overlap rules come last and cover everything the decoding reads: scores,
// lengths and the three transition matrices.
int32_t CheckViterbi(const CheckSite& site, void* handle, void* const* src, void* const* len,
                     void* transitions_net, void* start_transitions, void* end_transitions,
                     int32_t num, void** dst) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, len != NULL);
  ALGUTILS_CHECK(site, transitions_net != NULL);
  ALGUTILS_CHECK(site, start_transitions != NULL);
  ALGUTILS_CHECK(site, end_transitions != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(transitions_net));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(start_transitions));
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(end_transitions));
  int32_t ret = CheckTransitions(site, transitions_net, start_transitions, end_transitions);
  if (ret != 0) return ret;
  // Read only after CheckTransitions has succeeded; by then both sides of the matrix and both
  // vectors are known to have this size.
  const int tags = QVOP_Matrix_Size(transitions_net, 0);
  for (int i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(len[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ret = CheckViterbiItem(site, i, src[i], len[i], dst[i], tags);
    if (ret != 0) return ret;
  }
  const uint32_t count = static_cast<uint32_t>(num);
  const algutils::ObjectList written = algutils::Matrices(dst, count);
  // Gathered in one list so that a single call can test all three against the destinations.
  void* shared[3] = {transitions_net, start_transitions, end_transitions};
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ItemsOverlap(algutils::Matrices(src, count), written, algutils::InPlace::kNothing),
      "Matrix_Overlap(src[i], dst[i]) == false");
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ItemsOverlap(algutils::Matrices(len, count), written, algutils::InPlace::kNothing),
      "Matrix_Overlap(len[i], dst[i]) == false");
  // The transitions are read by every item.
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ListsOverlap(algutils::Matrices(shared, 3), written, algutils::InPlace::kNothing),
      "Matrix_Overlap(transitions, dst, num) == false");
  return 0;
}

}  // namespace

// The dictionary has no handle of its own; it is reached through the handle passed here, as in the
// three calls that follow. ptr must not be null, whatever count says.
extern "C" int QVIVS_ALG_Utils_NLP_DictCreateFromInt(void* handle, const int32_t* ptr,
                                                     int32_t count) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_NLP_DictCreateFromInt");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, ptr != NULL);
  return algutils::PlatformOf(handle).DictCreateFromInt(ptr, count);
}

// Needs only the handle, which identifies the dictionary to drop.
extern "C" int QVIVS_ALG_Utils_NLP_DictDestroy(void* handle) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_NLP_DictDestroy");
  ALGUTILS_CHECK(site, handle != NULL);
  return algutils::PlatformOf(handle).DictDestroy();
}

// An empty list of specials is refused, so size must be at least 1.
extern "C" int QVIVS_ALG_Utils_NLP_DictExtendSpecial(void* handle, const int32_t* specials,
                                                     int32_t size) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_NLP_DictExtendSpecial");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, specials != NULL);
  ALGUTILS_CHECK(site, size > 0);
  return algutils::PlatformOf(handle).DictExtendSpecial(specials, size);
}

extern "C" int QVIVS_ALG_Utils_NLP_WordInDict(void* handle, void* const* src, void* const* len,
                                              int32_t num, void** dst) {
  // The site is built in the entry and handed down, so refusals from the nested checks are logged
  // under the public name.
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_NLP_WordInDict");
  const int32_t ret = CheckWordInDict(site, handle, src, len, num, dst);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).WordInDict(src, len, num, dst);
}

// The checks come first and also test the handle, which PlatformOf then uses. A refusal returns
// before the platform sees any of the lists.
extern "C" int QVIVS_ALG_Utils_NLP_OneHot(void* handle, void* const* src, int32_t num, void** dst) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_NLP_OneHot");
  const int32_t ret = CheckOneHot(site, handle, src, num, dst);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).OneHot(src, num, dst);
}

// One set of transitions serves all num items. The arguments keep their order on the way to the
// platform; the three transition matrices are plain void pointers, so an exchange among them would
// compile unnoticed.
extern "C" int QVIVS_ALG_Utils_NLP_Viterbi(void* handle, void* const* src, void* const* len,
                                           void* transitions_net, void* start_transitions,
                                           void* end_transitions, int32_t num, void** dst) {
  const CheckSite site = algutils::MainSite("QVIVS_ALG_Utils_NLP_Viterbi");
  const int32_t ret = CheckViterbi(site, handle, src, len, transitions_net, start_transitions,
                                   end_transitions, num, dst);
  if (ret != 0) return ret;
  return algutils::PlatformOf(handle).Viterbi(src, len, transitions_net, start_transitions,
                                              end_transitions, num, dst);
}

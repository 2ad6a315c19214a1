// Network-input preparation of the plain unit (see CnnPreProc_c.h).
#include "algutils/CnnPreProc_c.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#define CNNPRE_C_SSE 1
#else
#define CNNPRE_C_SSE 0
#endif

#if CNNPRE_C_SSE && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CNNPRE_C_AVX2 1
#else
#define CNNPRE_C_AVX2 0
#endif

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "algutils/binary16.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

namespace cnnpre_c {

const char kCnnPreFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/CnnPreProc_c";
const char kHelperModule[] = "alg_basefunc";

// The driver's messages, written when the unit's picture steps log (`logs`
// in scope): the NEON unit's preparation fails silently.
#define CNNPRE_C_KERNEL_LOG(...)                                                        \
  do {                                                                                  \
    if (logs)                                                                           \
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, ::algutils::cnnpre_c::kCnnPreFile, \
                 "CnnPreProcess", __VA_ARGS__);                                         \
  } while (0)
#define CNNPRE_C_HELPER_LOG(function, ...)                       \
  ALG_LOG_AT(::algutils::cnnpre_c::kHelperModule, ALG_LOG_ERROR, \
             ::algutils::cnnpre_c::kCnnPreFile, (function), __VA_ARGS__)

constexpr int kMaxDestinations = 3;
constexpr int kFillableSpaces = 11;

bool IsYuv420(int32_t cs) {
  return cs == QVOP_IVS_COLORSPACE_YUV420 || cs == QVOP_IVS_COLORSPACE_YUV420SP ||
         cs == QVOP_IVS_COLORSPACE_YUV420SP_VU;
}

bool IsPlainRgbOrY(int32_t cs) {
  return cs == QVOP_IVS_COLORSPACE_Y || cs == QVOP_IVS_COLORSPACE_RGB ||
         cs == QVOP_IVS_COLORSPACE_RGBP || cs == QVOP_IVS_COLORSPACE_BGR ||
         cs == QVOP_IVS_COLORSPACE_BGRP;
}

// Corners down to even, an even lower-right corner one lower: even spans.
void AlignEven(QVOP_Rect_t* r) {
  r->ul.x &= ~1;
  r->ul.y &= ~1;
  if ((r->lr.x & 1) == 0) --r->lr.x;
  if ((r->lr.y & 1) == 0) --r->lr.y;
}

// The conversion record in force: the caller's, or the kernel's own one.
qvivs_image_ext_param_t ConversionRecord(const CNNPreProcessParam* param) {
  qvivs_image_ext_param_t record;
  memset(&record, 0, sizeof(record));
  if (param->csc_param != nullptr) {
    memcpy(&record, param->csc_param, sizeof(record));
    return record;
  }
  record.size = sizeof(record);
  if (param->fixed_scale == 1) {
    record.is_fixed_scale = 1;
    record.fill_color = 0x808080;
  }
  return record;
}

// IMAGE_DECODE_CSC_MODE, read at each use, overrides the mode by name.
int32_t CscModeFromEnvironment(int32_t mode) {
  const char* text = getenv("IMAGE_DECODE_CSC_MODE");
  if (text == nullptr) return mode;
  if (strcmp(text, "JPEG") == 0) return QVIVS_CSC_MODE_JPEG;
  if (strcmp(text, "BT601") == 0) return QVIVS_CSC_MODE_BT601;
  if (strcmp(text, "BT709") == 0) return QVIVS_CSC_MODE_BT709;
  return mode;
}

// Writes `pattern` (bytes per sample) over every sample of a pw x ph plane
// outside the rectangle [x0, x1) x [y0, y1).
void FillOutside(uint8_t* plane, int32_t stride, int32_t pw, int32_t ph, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1, const uint8_t* pattern, int bytes) {
  if (plane == nullptr) return;
  auto run = [&](uint8_t* row, int32_t from, int32_t to) {
    for (int32_t x = from; x < to; ++x)
      memcpy(row + static_cast<ptrdiff_t>(x) * bytes, pattern, static_cast<size_t>(bytes));
  };
  for (int32_t r = 0; r < ph; ++r) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(r) * stride;
    if (r < y0 || r >= y1) {
      run(row, 0, pw);
    } else {
      run(row, 0, x0 < pw ? x0 : pw);
      run(row, x1 > 0 ? x1 : 0, pw);
    }
  }
}

uint8_t* Plane(const qvivs_pic_img_t* p, int i) {
  void* const a[3] = {p->buffer_addr1.addr1, p->buffer_addr1.addr2, p->buffer_addr1.addr3};
  return static_cast<uint8_t*>(a[i]);
}

// Moves a plane address by `offset` bytes, when it is set.
void Move(void** addr, ptrdiff_t offset) {
  if (*addr != nullptr) *addr = static_cast<uint8_t*>(*addr) + offset;
}

// The working 8-bit tensors of float, fixed-point and half outputs; they
// are destroyed on every path.
static_assert(kMaxDestinations <= AlgUtilsACCUnit::kKeptMatrices,
              "a working tensor per destination");

// True when `m` already has this shape, layout and type.
bool SameShape(void* m, int ndims, const int* sizes, const int* steps, int type) {
  if (QVOP_Matrix_Ndims(m) != ndims || QVOP_Matrix_Type(m) != type) return false;
  const int* have_sizes = QVOP_Matrix_Sizes(m);
  const int* have_steps = QVOP_Matrix_Steps(m);
  if (have_sizes == nullptr || have_steps == nullptr) return false;
  for (int d = 0; d < ndims; ++d) {
    if (have_sizes[d] != sizes[d] || have_steps[d] != steps[d]) return false;
  }
  return true;
}

// The 8-bit working tensors between the picture steps and the
// normalisation, kept in the unit: a call with the shapes of the last one
// takes no memory, a kept tensor is zeroed as a new one comes.
class WorkingTensors {
 public:
  // One per destination: dimension 0 `src_num`, the other sizes and the
  // steps (divided by `divisor`) of the destination, 8U with its channels.
  // `covered`: the call writes every sample the normalisation reads, so a
  // kept tensor needs no zeroing.
  bool Take(AlgUtilsACCUnit& unit, void* const* dsts, int n, uint32_t src_num, int divisor,
            void* mem_handle, bool covered) {
    for (int k = 0; k < n; ++k) {
      const int ndims = QVOP_Matrix_Ndims(dsts[k]);
      const int* sizes = QVOP_Matrix_Sizes(dsts[k]);
      const int* steps = QVOP_Matrix_Steps(dsts[k]);
      if (ndims < 1 || ndims > 5 || sizes == nullptr || steps == nullptr) return false;
      int work_sizes[5], work_steps[5];
      for (int d = 0; d < ndims; ++d) {
        work_sizes[d] = d == 0 ? static_cast<int>(src_num) : sizes[d];
        work_steps[d] = steps[d] / divisor;
      }
      const int type =
          QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_8U, QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(dsts[k])));
      void*& kept = unit.kept_matrix(k);
      if (kept != nullptr && SameShape(kept, ndims, work_sizes, work_steps, type)) {
        void* buffer = QVOP_Matrix_GetSyncBuffer(kept);
        if (buffer == nullptr || QVOP_Buffer_Write(buffer) != 0) return false;
        void* host = QVOP_Buffer_Ptr(buffer);
        if (host == nullptr) return false;
        if (!covered) memset(host, 0, static_cast<size_t>(QVOP_Buffer_Size(buffer)));
        matrices_[k] = kept;
        continue;
      }
      if (kept != nullptr) QVOP_Matrix_Destroy(kept);
      kept = nullptr;
      void* m = nullptr;
      if (QVOP_Matrix_Create2(&m, ndims, work_sizes, work_steps, type, nullptr, nullptr, 0) != 0 ||
          m == nullptr) {
        return false;
      }
      if (mem_handle != nullptr) QVOP_Matrix_AddMemHandle(m, mem_handle);
      kept = m;
      matrices_[k] = m;
    }
    return true;
  }
  void* const* list() const { return matrices_; }

 private:
  void* matrices_[kMaxDestinations] = {};
};

// Resize tables of a picture of `cs` resized into w x h.
uint64_t ResizeWordsFor(int32_t cs, int32_t w, int32_t h) {
  qvivs_pic_img_t from, to;
  memset(&from, 0, sizeof(from));
  memset(&to, 0, sizeof(to));
  from.image_info.color_space = cs;
  to.image_info.color_space = cs;
  to.image_info.width = w;
  to.image_info.height = h;
  return QVIVS_ImageResize_WorkWords(&from, &to);
}

constexpr int64_t kWorkAlign = 16;

// The unit's scratch as `head` bytes followed by `words` of resize tables
// (16-byte aligned): the start, or null when the scratch cannot hold them.
uint8_t* ScratchWithWork(AlgUtilsACCUnit& unit, int64_t head, uint64_t words, int32_t** work) {
  const int64_t tables = (head + kWorkAlign - 1) & ~(kWorkAlign - 1);
  if (head < 0 || words > static_cast<uint64_t>(UINT32_MAX) / sizeof(int32_t)) return nullptr;
  const int64_t size = tables + static_cast<int64_t>(words * sizeof(int32_t)) + kWorkAlign;
  if (size > static_cast<int64_t>(UINT32_MAX - 4095u)) return nullptr;
  if (update_qvop_buffer(unit, static_cast<uint32_t>(size)) != 0) return nullptr;
  void* buffer = unit.scratch_buffer();
  if (buffer == nullptr || QVOP_Buffer_Size(buffer) < static_cast<uint64_t>(size)) return nullptr;
  QVOP_Buffer_Discard(buffer);
  QVOP_Buffer_ReadWrite(buffer);
  auto* host = static_cast<uint8_t*>(QVOP_Buffer_Ptr(buffer));
  if (host == nullptr) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(host + tables);
  *work =
      reinterpret_cast<int32_t*>((at + kWorkAlign - 1) & ~static_cast<uintptr_t>(kWorkAlign - 1));
  return host;
}

// The unit's scratch buffer as a w x h picture of `cs`, laid out as the
// picture creator lays it out, then `words` of resize tables; false when
// the scratch cannot hold them.
bool ScratchPicture(AlgUtilsACCUnit& unit, int32_t cs, int32_t w, int32_t h, uint64_t words,
                    qvivs_pic_img_t* picture, int32_t** work) {
  const int64_t size = Image_CalSize(cs, w, h);
  if (size <= 0) return false;
  uint8_t* host = ScratchWithWork(unit, size, words, work);
  return host != nullptr && QVIVS_ImageCreateWithBuffer(picture, w, h, cs, host, nullptr) == 0;
}

bool AtLeastTwo(const qvivs_pic_img_t& a, const qvivs_pic_img_t& b) {
  return a.image_info.width >= 2 && a.image_info.height >= 2 && b.image_info.width >= 2 &&
         b.image_info.height >= 2;
}

// The plain unit's picture steps: the portable routines, each failure logged.
class PortablePictureSteps : public CnnPrePictureSteps {
 public:
  int Copy(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to) override {
    const bool logs = true;
    const int ret = QVIVS_ImageCopy_c(&from, &to, 1);
    if (ret != 0) CNNPRE_C_KERNEL_LOG("ImageCopy failed, ret:%d\n", ret);
    return ret;
  }
  int Resize(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to, int32_t* work) override {
    const bool logs = true;
    const int ret = work != nullptr ? QVIVS_ImageResize_in(&from, &to, work)
                                    : QVIVS_ImageResize_c(&from, &to, 1);
    if (ret != 0) CNNPRE_C_KERNEL_LOG("ImageResize failed, ret:%d\n", ret);
    return ret;
  }
  int Convert(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to,
              const qvivs_image_ext_param_t& record) override {
    const bool logs = true;
    const int ret = QVIVS_ImageConvertExt_c(&from, nullptr, &to, nullptr, 1, record);
    if (ret != 0) CNNPRE_C_KERNEL_LOG("ImageConvertExt failed, ret:%d\n", ret);
    return ret;
  }
  bool Logs() const override { return true; }
};

// The source picture into the target, by colour spaces and sizes. 0, or
// non-zero after the failing call's message.
int Transfer(AlgUtilsACCUnit& unit, CnnPrePictureSteps& steps, const qvivs_pic_img_t& src,
             const qvivs_pic_img_t& target, const qvivs_image_ext_param_t& record) {
  const bool logs = steps.Logs();
  const qvivs_pic_img_info_t& s = src.image_info;
  const qvivs_pic_img_info_t& t = target.image_info;
  const bool same_cs = s.color_space == t.color_space;
  const bool same_size = s.width == t.width && s.height == t.height;
  if (same_cs && same_size) return steps.Copy(src, target);
  if (same_cs) {
    if (!AtLeastTwo(src, target)) {
      CNNPRE_C_KERNEL_LOG(
          "src_img width,height[%d:%d], dst_img width,height[%d:%d], must be greater than or "
          "equal to 2\n",
          s.width, s.height, t.width, t.height);
      return -1;
    }
    int32_t* work = nullptr;
    if (ScratchWithWork(unit, 0, QVIVS_ImageResize_WorkWords(&src, &target), &work) == nullptr)
      return -1;
    return steps.Resize(src, target, work);
  }
  if (same_size) return steps.Convert(src, target, record);
  qvivs_pic_img_t tmp;
  int32_t* work = nullptr;
  if (record.is_cvt_first == 1) {
    if (!ScratchPicture(unit, t.color_space, s.width, s.height,
                        ResizeWordsFor(t.color_space, t.width, t.height), &tmp, &work))
      return -1;
    int ret = steps.Convert(src, tmp, record);
    if (ret != 0) return ret;
    if (!AtLeastTwo(tmp, target)) {
      CNNPRE_C_KERNEL_LOG(
          "convert_dst_img width,height[%d:%d], dst_img width,height[%d:%d], must be greater "
          "than or equal to 2\n",
          tmp.image_info.width, tmp.image_info.height, t.width, t.height);
      return -1;
    }
    return steps.Resize(tmp, target, work);
  }
  if (!ScratchPicture(unit, s.color_space, t.width, t.height,
                      ResizeWordsFor(s.color_space, t.width, t.height), &tmp, &work))
    return -1;
  if (!AtLeastTwo(tmp, target)) {
    CNNPRE_C_KERNEL_LOG(
        "resize_dst_img width,height[%d:%d], dst_img width,height[%d:%d], must be greater than "
        "or equal to 2\n",
        tmp.image_info.width, tmp.image_info.height, t.width, t.height);
    return -1;
  }
  const int ret = steps.Resize(src, tmp, work);
  if (ret != 0) return ret;
  return steps.Convert(tmp, target, record);
}

// ---- Normalisation ----------------------------------------------------------

// One matrix as the walk reads it.
struct Walked {
  uint8_t* base = nullptr;
  const int* steps = nullptr;
};

#if CNNPRE_C_SSE
// Four samples' (p - sub) * mul in single precision, the scalar steps.
inline __m128 NormalizeFour(__m128i bytes_in_lanes, __m128 sub, __m128 mul) {
  return _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(bytes_in_lanes), sub), mul);
}

// Stores four results as float, or as int32 saturated like SaturateToS32.
inline void StoreFour(float* d, __m128 v) { _mm_storeu_ps(d, v); }
inline void StoreFour(int32_t* d, __m128 v) {
  const __m128i t = _mm_cvttps_epi32(v);  // INT32_MIN where out of range or NaN
  const __m128i high = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
  const __m128i nan = _mm_castps_si128(_mm_cmpunord_ps(v, v));
  const __m128i r =
      _mm_or_si128(_mm_andnot_si128(high, t), _mm_and_si128(high, _mm_set1_epi32(INT32_MAX)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_andnot_si128(nan, r));
}

// Sixteen bytes into four vectors of 32-bit lanes.
inline void Widen16(const uint8_t* s, __m128i out[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
  out[0] = _mm_unpacklo_epi16(lo, zero);
  out[1] = _mm_unpackhi_epi16(lo, zero);
  out[2] = _mm_unpacklo_epi16(hi, zero);
  out[3] = _mm_unpackhi_epi16(hi, zero);
}

// The leading samples of a row in vector steps (float and int32 results);
// returns how many were written. Interleaved rows go 48 samples at a time:
// the channel pattern of four lanes repeats every three vectors.
template <typename T>
int64_t NormalizeRowVector(const uint8_t* s, uint8_t* d, int64_t samples, int interleaved,
                           int channel, const float sub[3], const float mul[3]) {
  T* out = reinterpret_cast<T*>(d);
  __m128 a[3], b[3];
  if (interleaved) {
    for (int v = 0; v < 3; ++v) {
      const int c = (4 * v) % 3;
      a[v] = _mm_setr_ps(sub[c], sub[(c + 1) % 3], sub[(c + 2) % 3], sub[c]);
      b[v] = _mm_setr_ps(mul[c], mul[(c + 1) % 3], mul[(c + 2) % 3], mul[c]);
    }
  } else {
    a[0] = a[1] = a[2] = _mm_set1_ps(sub[channel]);
    b[0] = b[1] = b[2] = _mm_set1_ps(mul[channel]);
  }
  // Written out in full: the constants of each vector are fixed, and a
  // loop over them left the compiler indexing them in memory.
  const __m128 a0 = a[0], a1 = a[1], a2 = a[2], b0 = b[0], b1 = b[1], b2 = b[2];
  int64_t j = 0;
  for (; j + 48 <= samples; j += 48) {
    __m128i l[12];
    Widen16(s + j, l);
    Widen16(s + j + 16, l + 4);
    Widen16(s + j + 32, l + 8);
    T* o = out + j;
    StoreFour(o, NormalizeFour(l[0], a0, b0));
    StoreFour(o + 4, NormalizeFour(l[1], a1, b1));
    StoreFour(o + 8, NormalizeFour(l[2], a2, b2));
    StoreFour(o + 12, NormalizeFour(l[3], a0, b0));
    StoreFour(o + 16, NormalizeFour(l[4], a1, b1));
    StoreFour(o + 20, NormalizeFour(l[5], a2, b2));
    StoreFour(o + 24, NormalizeFour(l[6], a0, b0));
    StoreFour(o + 28, NormalizeFour(l[7], a1, b1));
    StoreFour(o + 32, NormalizeFour(l[8], a2, b2));
    StoreFour(o + 36, NormalizeFour(l[9], a0, b0));
    StoreFour(o + 40, NormalizeFour(l[10], a1, b1));
    StoreFour(o + 44, NormalizeFour(l[11], a2, b2));
  }
  return j;
}
#endif

#if CNNPRE_C_AVX2
// NormalizeRowVector in 256-bit steps, where the processor has AVX2: the
// same single-precision steps on eight samples at a time.
#define CNNPRE_C_WIDE __attribute__((always_inline, target("avx2"))) inline

CNNPRE_C_WIDE void StoreEight(float* d, __m256 v) { _mm256_storeu_ps(d, v); }
CNNPRE_C_WIDE void StoreEight(int32_t* d, __m256 v) {
  const __m256i t = _mm256_cvttps_epi32(v);  // INT32_MIN where out of range or NaN
  const __m256i high =
      _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
  const __m256i nan = _mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q));
  const __m256i r = _mm256_blendv_epi8(t, _mm256_set1_epi32(INT32_MAX), high);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_andnot_si256(nan, r));
}

// Eight bytes at s, normalised into d.
template <typename T>
CNNPRE_C_WIDE void NormalizeEight(const uint8_t* s, T* d, __m256 sub, __m256 mul) {
  const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
  StoreEight(d, _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(lanes), sub), mul));
}

// Interleaved rows go 48 samples at a time: the channel pattern of eight
// lanes repeats every three vectors.
template <typename T>
__attribute__((noinline, target("avx2"))) int64_t NormalizeRowWide(const uint8_t* s, uint8_t* d,
                                                                   int64_t samples, int interleaved,
                                                                   int channel, const float sub[3],
                                                                   const float mul[3]) {
  T* out = reinterpret_cast<T*>(d);
  float a[3][8], b[3][8];
  for (int v = 0; v < 3; ++v) {
    for (int l = 0; l < 8; ++l) {
      const int c = interleaved ? (8 * v + l) % 3 : channel;
      a[v][l] = sub[c];
      b[v][l] = mul[c];
    }
  }
  const __m256 a0 = _mm256_loadu_ps(a[0]), a1 = _mm256_loadu_ps(a[1]), a2 = _mm256_loadu_ps(a[2]);
  const __m256 b0 = _mm256_loadu_ps(b[0]), b1 = _mm256_loadu_ps(b[1]), b2 = _mm256_loadu_ps(b[2]);
  int64_t j = 0;
  for (; j + 48 <= samples; j += 48) {
    NormalizeEight(s + j, out + j, a0, b0);
    NormalizeEight(s + j + 8, out + j + 8, a1, b1);
    NormalizeEight(s + j + 16, out + j + 16, a2, b2);
    NormalizeEight(s + j + 24, out + j + 24, a0, b0);
    NormalizeEight(s + j + 32, out + j + 32, a1, b1);
    NormalizeEight(s + j + 40, out + j + 40, a2, b2);
  }
  return j;
}
#undef CNNPRE_C_WIDE
#endif

// One row of samples: out = store((p - sub[c]) * mul[c]); the channel is
// fixed for a plane row and cycles through 0, 1, 2 for interleaved pixels.
template <typename T, typename Store>
void NormalizeRow(const uint8_t* s, uint8_t* d, int64_t samples, int interleaved, int channel,
                  const float sub[3], const float mul[3], Store store) {
  int64_t from = 0;
#if CNNPRE_C_SSE
  // Only float (identity) and int32 (SaturateToS32) results take vectors.
  if constexpr (std::is_same<T, float>::value || std::is_same<T, int32_t>::value) {
#if CNNPRE_C_AVX2
    if (__builtin_cpu_supports("avx2"))
      from = NormalizeRowWide<T>(s, d, samples, interleaved, channel, sub, mul);
    else
#endif
      from = NormalizeRowVector<T>(s, d, samples, interleaved, channel, sub, mul);
  }
#endif
  if (interleaved) {
    for (int64_t j = from; j + 2 < samples; j += 3) {
      for (int k = 0; k < 3; ++k) {
        const T v = store((static_cast<float>(s[j + k]) - sub[k]) * mul[k]);
        memcpy(d + (j + k) * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
      }
    }
    return;
  }
  const float a = sub[channel], b = mul[channel];
  for (int64_t j = from; j < samples; ++j) {
    const T v = store((static_cast<float>(s[j]) - a) * b);
    memcpy(d + j * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
  }
}

// Walks the batch by the layout of `dst_cs`, row by row, each matrix with
// its own steps.
template <typename T, typename Store>
int32_t WalkBatch(void* src, void* dst, uint32_t count, int32_t dst_cs, const char* name,
                  const float sub[3], const float mul[3], Store store) {
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Write(dst);
  const int ndims = QVOP_Matrix_Ndims(src);
  const int* sizes = QVOP_Matrix_Sizes(src);
  Walked s{static_cast<uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr)), QVOP_Matrix_Steps(src)};
  Walked d{static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr)), QVOP_Matrix_Steps(dst)};
  if ((ndims != 4 && ndims != 5) || sizes == nullptr || s.base == nullptr || d.base == nullptr ||
      s.steps == nullptr || d.steps == nullptr) {
    return 0;
  }
  const bool five = ndims == 5;
  const int64_t depth = five ? sizes[2] : 1;
  const int64_t height = five ? sizes[3] : sizes[2];
  const int64_t width = five ? sizes[4] : sizes[3];
  const int64_t batches =
      five ? (depth > 0 ? static_cast<int64_t>(count) / depth : 0) : static_cast<int64_t>(count);
  if (batches <= 0 || depth <= 0 || height <= 0 || width <= 0) return 0;
  int planes = 1, interleaved = 0;
  switch (dst_cs) {
    case QVOP_IVS_COLORSPACE_Y:
      break;
    case QVOP_IVS_COLORSPACE_RGBP:
    case QVOP_IVS_COLORSPACE_BGRP:
      planes = 3;
      break;
    case QVOP_IVS_COLORSPACE_RGB:
    case QVOP_IVS_COLORSPACE_BGR:
      interleaved = 1;
      break;
    default:
      CNNPRE_C_HELPER_LOG(name, "Not support color space:%d\n", dst_cs);
      return -2;
  }
  const int row_dim = five ? 3 : 2;
  const int64_t samples = interleaved ? width * 3 : width;
  for (int64_t n = 0; n < batches; ++n) {
    for (int64_t z = 0; z < depth; ++z) {
      for (int64_t r = 0; r < height; ++r) {
        for (int c = 0; c < planes; ++c) {
          auto offset = [&](const int* st) {
            return n * st[0] + c * static_cast<int64_t>(st[1]) + (five ? z * st[2] : 0) +
                   r * static_cast<int64_t>(st[row_dim]);
          };
          NormalizeRow<T>(s.base + offset(s.steps), d.base + offset(d.steps), samples, interleaved,
                          c, sub, mul, store);
        }
      }
    }
  }
  return 0;
}

// Truncation toward zero into 32-bit signed, saturated; NaN gives 0.
int32_t SaturateToS32(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Truncation toward zero into 0..255; negatives and NaN give 0.
uint8_t SaturateToU8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<uint32_t>(v));
}

}  // namespace cnnpre_c

// ---- Helpers ------------------------------------------------------------------

int getEvenAlignFlags(int32_t src_cs, int32_t dst_cs, int32_t is_cvt_first, bool* src_align,
                      bool* dst_align) {
  using cnnpre_c::IsPlainRgbOrY;
  using cnnpre_c::IsYuv420;
  *src_align = false;
  *dst_align = false;
  if ((IsYuv420(src_cs) && dst_cs == QVOP_IVS_COLORSPACE_Y) ||
      (IsPlainRgbOrY(src_cs) && IsPlainRgbOrY(dst_cs))) {
    return 0;
  }
  if (is_cvt_first != 0) {
    *src_align = IsYuv420(src_cs) || IsYuv420(dst_cs);
    *dst_align = IsYuv420(dst_cs);
  } else {
    *src_align = IsYuv420(src_cs);
    *dst_align = IsYuv420(src_cs) || IsYuv420(dst_cs);
  }
  return 0;
}

int getSrcRect(void* const* src_image, const QVOP_Rect_t* src_rect, uint32_t index,
               uint32_t disable_roi, bool src_align, QVOP_Rect_t* rect) {
  void* image = src_image[index];
  if (src_rect != nullptr) {
    *rect = src_rect[index];
  } else if (disable_roi == 1) {
    rect->ul.x = 0;
    rect->ul.y = 0;
    rect->lr.x = QVOP_Image_Width(image) - 1;
    rect->lr.y = QVOP_Image_Height(image) - 1;
  } else {
    qvivs_rect_t roi;
    const int ret = QVOP_Image_GetROI(image, &roi);
    if (ret != 0) return ret;
    rect->ul.x = roi.ul.x;
    rect->ul.y = roi.ul.y;
    rect->lr.x = roi.lr.x;
    rect->lr.y = roi.lr.y;
  }
  if (src_align) cnnpre_c::AlignEven(rect);
  return 0;
}

int getRectXYWH(const QVOP_Rect_t* rect, bool align, int32_t* x, int32_t* y, int32_t* w,
                int32_t* h) {
  QVOP_Rect_t r = *rect;
  if (align) cnnpre_c::AlignEven(&r);
  *x = r.ul.x;
  *y = r.ul.y;
  *w = r.lr.x - r.ul.x + 1;
  *h = r.lr.y - r.ul.y + 1;
  return 0;
}

int calcFixedScaleRect(int32_t mode, bool align, int32_t ws, int32_t hs, int32_t wd, int32_t hd,
                       int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  const int32_t mask = align ? ~1 : ~0;
  // Products in 64 bits: pictures of up to 32767 a side cannot overflow.
  if (static_cast<int64_t>(hd) * ws <= static_cast<int64_t>(wd) * hs) {
    *h = hd;
    *w = (hs != 0 ? static_cast<int32_t>(static_cast<int64_t>(hd) * ws / hs) : 0) & mask;
    *y = 0;
    *x = (mode == 1 || mode == 2) ? ((wd - *w) >> 1) & mask : 0;
  } else {
    *w = wd;
    *h = (ws != 0 ? static_cast<int32_t>(static_cast<int64_t>(wd) * hs / ws) : 0) & mask;
    *x = 0;
    *y = mode == 1 ? ((hd - *h) >> 1) & mask : mode == 2 ? hd - *h : 0;
  }
  return *w == 0 || *h == 0 ? -1 : 0;
}

int fillFixedScalePadAreas(const qvivs_pic_img_t* image, int32_t x, int32_t y, int32_t w, int32_t h,
                           uint32_t fill_color, int32_t csc_mode) {
  using cnnpre_c::FillOutside;
  using cnnpre_c::Plane;
  const char* kName = "fillFixedScalePadAreas";
  const int32_t mode =
      cnnpre_c::CscModeFromEnvironment(csc_mode == 0 ? QVIVS_CSC_MODE_BT709 : csc_mode);
  const qvivs_pic_img_info_t& i = image->image_info;
  const int32_t cs = i.color_space;
  const bool yuv = cs == QVIVS_COLORSPACE_I420 || cs == QVIVS_COLORSPACE_GRAY ||
                   cs == QVIVS_COLORSPACE_NV12 || cs == QVIVS_COLORSPACE_NV21;
  const bool rgb = cs == QVIVS_COLORSPACE_BGR24P || cs == QVIVS_COLORSPACE_BGR24 ||
                   cs == QVIVS_COLORSPACE_RGB24P || cs == QVIVS_COLORSPACE_RGB24 ||
                   cs == QVIVS_COLORSPACE_ARGB || cs == QVIVS_COLORSPACE_RGBA ||
                   cs == QVIVS_COLORSPACE_BGRA;
  if (!yuv && !rgb) {
    CNNPRE_C_HELPER_LOG(kName, "not support fill color : %d only support %d colors\n", cs,
                        cnnpre_c::kFillableSpaces);
    return -300;
  }
  uint8_t c0 = fill_color & 0xFF, c1 = (fill_color >> 8) & 0xFF, c2 = (fill_color >> 16) & 0xFF;
  if (yuv && (fill_color & 0xFFFFFFu) != 0x808080u) {
    const csc_pixel_func to_yuv = Csc_SelectRgb2Yuv(mode, kName);
    if (to_yuv == nullptr) return -1;
    const int r = c0, g = c1, b = c2;
    to_yuv(r, g, b, &c0, &c1, &c2);
  }
  const int32_t x1 = x + w, y1 = y + h;
  const int32_t W = i.width, H = i.height;
  switch (cs) {
    case QVIVS_COLORSPACE_GRAY:
      FillOutside(Plane(image, 0), i.stride, W, H, x, y, x1, y1, &c0, 1);
      break;
    case QVIVS_COLORSPACE_I420:
      FillOutside(Plane(image, 0), i.stride, W, H, x, y, x1, y1, &c0, 1);
      FillOutside(Plane(image, 1), i.uv_stride, W / 2, H / 2, x / 2, y / 2, x1 / 2, y1 / 2, &c1, 1);
      FillOutside(Plane(image, 2), i.uv_stride, W / 2, H / 2, x / 2, y / 2, x1 / 2, y1 / 2, &c2, 1);
      break;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21: {
      const uint8_t pair[2] = {cs == QVIVS_COLORSPACE_NV12 ? c1 : c2,
                               cs == QVIVS_COLORSPACE_NV12 ? c2 : c1};
      FillOutside(Plane(image, 0), i.stride, W, H, x, y, x1, y1, &c0, 1);
      FillOutside(Plane(image, 1), i.uv_stride, W / 2, H / 2, x / 2, y / 2, x1 / 2, y1 / 2, pair,
                  2);
      break;
    }
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24: {
      const uint8_t rgb3[3] = {c0, c1, c2}, bgr3[3] = {c2, c1, c0};
      FillOutside(Plane(image, 0), i.stride, W, H, x, y, x1, y1,
                  cs == QVIVS_COLORSPACE_RGB24 ? rgb3 : bgr3, 3);
      break;
    }
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P: {
      const bool forward = cs == QVIVS_COLORSPACE_RGB24P;
      const uint8_t first = forward ? c0 : c2, last = forward ? c2 : c0;
      FillOutside(Plane(image, 0), i.stride, W, H, x, y, x1, y1, &first, 1);
      FillOutside(Plane(image, 1), i.stride, W, H, x, y, x1, y1, &c1, 1);
      FillOutside(Plane(image, 2), i.stride, W, H, x, y, x1, y1, &last, 1);
      break;
    }
    default: {
      const uint8_t argb[4] = {0, c0, c1, c2}, rgba[4] = {c0, c1, c2, 0}, bgra[4] = {c2, c1, c0, 0};
      const uint8_t* pattern = cs == QVIVS_COLORSPACE_ARGB   ? argb
                               : cs == QVIVS_COLORSPACE_RGBA ? rgba
                                                             : bgra;
      FillOutside(Plane(image, 0), i.stride, W, H, x, y, x1, y1, pattern, 4);
      break;
    }
  }
  return 0;
}

int cropPicImg(qvivs_pic_img_t* image, int32_t x, int32_t y, int32_t w, int32_t h) {
  using cnnpre_c::Move;
  qvivs_pic_img_info_t& i = image->image_info;
  const ptrdiff_t rows = static_cast<ptrdiff_t>(i.stride) * y;
  const ptrdiff_t chroma_rows = static_cast<ptrdiff_t>(i.uv_stride) * (y / 2);
  ptrdiff_t o0 = rows + x, o1 = 0, o2 = 0;
  switch (i.color_space) {
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
      o0 = rows + 3 * static_cast<ptrdiff_t>(x);
      break;
    case QVIVS_COLORSPACE_ARGB:
    case QVIVS_COLORSPACE_RGBA:
    case QVIVS_COLORSPACE_ABGR:
    case QVIVS_COLORSPACE_BGRA:
      o0 = rows + 4 * static_cast<ptrdiff_t>(x);
      break;
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      o1 = o2 = o0;
      break;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      o1 = chroma_rows + x;
      break;
    case QVIVS_COLORSPACE_I420:
      o1 = o2 = chroma_rows + x / 2;
      break;
    default:
      break;
  }
  for (qvivs_pic_img_addr_t* a : {&image->buffer_addr1, &image->buffer_addr2}) {
    Move(&a->addr1, o0);
    Move(&a->addr2, o1);
    Move(&a->addr3, o2);
  }
  i.width = w;
  i.height = h;
  return 0;
}

int getSrcAlignment(void* const* src_image, const CNNPreProcessParam* param,
                    qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  int32_t fixed = param->fixed_scale;
  int32_t is_cvt_first = 0;
  if (param->csc_param != nullptr) {
    const qvivs_image_ext_param_t record = cnnpre_c::ConversionRecord(param);
    fixed = record.is_fixed_scale;
    is_cvt_first = record.is_cvt_first;
  }
  if (fixed == 0) {
    ctrl->src_alignment = 0;
    return 0;
  }
  const int32_t cs = param->csc_param != nullptr && is_cvt_first != 0
                         ? ctrl->dst_cs
                         : QVOP_Image_ColorSpace(src_image[0]);
  ctrl->src_alignment = cnnpre_c::IsYuv420(cs) ? 2 : 1;
  return 0;
}

int getMeanNormVectors(const CNNPreProcessParam* param, int32_t dst_cs, float mean[3],
                       float norm[3]) {
  for (int c = 0; c < 3; ++c) {
    mean[c] = 0.0f;
    norm[c] = 1.0f;
  }
  // A missing value list leaves its defaults rather than reading through null.
  if (param->mean != nullptr) {
    if (param->mean_mode == 1) {
      mean[0] = mean[1] = mean[2] = param->mean[0];
    } else if (param->mean_mode == 2) {
      for (int c = 0; c < 3; ++c) mean[c] = param->mean[c];
    }
  }
  switch (param->norm_mode) {
    case 1:
      norm[0] = norm[1] = norm[2] = 0.00392157f;
      break;
    case 2:
      norm[0] = norm[1] = norm[2] = 0.0078125f;
      break;
    case 3:
      if (param->normalize_value != nullptr)
        norm[0] = norm[1] = norm[2] = param->normalize_value[0];
      break;
    case 4:
      if (param->normalize_value != nullptr)
        for (int c = 0; c < 3; ++c) norm[c] = param->normalize_value[c];
      break;
    default:
      break;
  }
  if (param->dest_data_type == CNN_PREPROCESS_DEST_Q12)
    for (int c = 0; c < 3; ++c) norm[c] *= 4096.0f;
  if (dst_cs == QVOP_IVS_COLORSPACE_BGR || dst_cs == QVOP_IVS_COLORSPACE_BGRP) {
    float t = mean[0];
    mean[0] = mean[2];
    mean[2] = t;
    t = norm[0];
    norm[0] = norm[2];
    norm[2] = t;
  }
  return 0;
}

int32_t subMeanAndNormalizeU8toF32(void* src, void* dst, uint32_t count,
                                   const CNNPreProcessParam* param, int32_t dst_cs) {
  float m[3], f[3];
  getMeanNormVectors(param, dst_cs, m, f);
  return cnnpre_c::WalkBatch<float>(src, dst, count, dst_cs, "subMeanAndNormalizeU8toF32", m, f,
                                    [](float v) { return v; });
}

int32_t subMeanAndNormalizeU8toS32(void* src, void* dst, uint32_t count,
                                   const CNNPreProcessParam* param, int32_t dst_cs) {
  float m[3], f[3];
  getMeanNormVectors(param, dst_cs, m, f);
  return cnnpre_c::WalkBatch<int32_t>(src, dst, count, dst_cs, "subMeanAndNormalizeU8toS32", m, f,
                                      &cnnpre_c::SaturateToS32);
}

int32_t subMeanAndNormalizeU8toF16(void* src, void* dst, uint32_t count,
                                   const CNNPreProcessParam* param, int32_t dst_cs) {
  float m[3], f[3];
  getMeanNormVectors(param, dst_cs, m, f);
  return cnnpre_c::WalkBatch<binary16>(src, dst, count, dst_cs, "subMeanAndNormalizeU8toF16", m, f,
                                       &FloatToHalf);
}

int32_t subMeanAndNormalizeAndQuantizeU8toU8(void* src, void* dst, uint32_t count,
                                             const CNNPreProcessParam* param, int32_t dst_cs) {
  float m[3], f[3];
  getMeanNormVectors(param, dst_cs, m, f);
  float scale = 1.0f, bias = 0.0f;
  QVOP_Matrix_GetScaleAndBias(dst, &scale, &bias);
  // ((p - m) f) s + b as (p - n) k, constants per channel.
  float k[3], n[3];
  for (int c = 0; c < 3; ++c) {
    k[c] = scale * f[c];
    n[c] = m[c] - bias / k[c];
  }
  return cnnpre_c::WalkBatch<uint8_t>(src, dst, count, dst_cs,
                                      "subMeanAndNormalizeAndQuantizeU8toU8", n, k,
                                      &cnnpre_c::SaturateToU8);
}

// ---- The kernel ---------------------------------------------------------------

namespace cnnpre_c {

struct Normalizer {
  int32_t (*run)(void*, void*, uint32_t, const CNNPreProcessParam*, int32_t);
  const char* failure;
  int divisor;  // of the destination's steps for the working tensor
};

// The working-tensor road of float, fixed-point and half outputs; null for
// the others.
const Normalizer* NormalizerOf(int32_t dest_data_type) {
  static const Normalizer kF32 = {&subMeanAndNormalizeU8toF32,
                                  "subMeanAndNormalizeU8toF32 failed, ret:%d\n", 4};
  static const Normalizer kS32 = {&subMeanAndNormalizeU8toS32,
                                  "subMeanAndNormalizeU8toS32 failed, ret:%d\n", 4};
  static const Normalizer kF16 = {&subMeanAndNormalizeU8toF16,
                                  "subMeanAndNormalizeU8toF16 failed, ret:%d\n", 2};
  switch (dest_data_type) {
    case CNN_PREPROCESS_DEST_FLOAT32:
      return &kF32;
    case CNN_PREPROCESS_DEST_Q12:
      return &kS32;
    case CNN_PREPROCESS_DEST_FLOAT16:
      return &kF16;
    default:
      return nullptr;
  }
}

// Step 10 over the written batch; 0 or the first failing code.
int32_t NormalizeBatch(void* const* work, void* const* dsts, int ndst, uint32_t src_num,
                       const CNNPreProcessParam* param, int32_t dst_cs, bool logs) {
  const Normalizer* normalizer = NormalizerOf(param->dest_data_type);
  for (int k = 0; k < ndst; ++k) {
    if (normalizer != nullptr) {
      QVOP_Matrix_Read(work[k]);
      QVOP_Matrix_Write(dsts[k]);
      const int32_t ret = normalizer->run(work[k], dsts[k], src_num, param, dst_cs);
      if (ret != 0) {
        CNNPRE_C_KERNEL_LOG(normalizer->failure, ret);
        return ret;
      }
      continue;
    }
    const bool quantised =
        param->dest_data_type == CNN_PREPROCESS_DEST_INT8 ||
        (param->dest_data_type == 255 && QVOP_Matrix_Type(dsts[k]) == QVOP_MATRIX_8U);
    if (!quantised) continue;
    float scale = 1.0f, bias = 0.0f;
    QVOP_Matrix_GetScaleAndBias(dsts[k], &scale, &bias);
    if (scale == 1.0f && bias == 0.0f) continue;
    QVOP_Matrix_ReadWrite(dsts[k]);
    const int32_t ret =
        subMeanAndNormalizeAndQuantizeU8toU8(dsts[k], dsts[k], src_num, param, dst_cs);
    if (ret != 0) {
      CNNPRE_C_KERNEL_LOG("subMeanAndNormalizeAndQuantizeU8toU8 failed, ret:%d\n", ret);
      return ret;
    }
  }
  return 0;
}

// Steps 6 and 7: the part of the destination picture the source goes to,
// filled around as the placement asks. 0 or -1 after its message.
int Place(const qvivs_pic_img_t& src, const qvivs_image_ext_param_t& record,
          const QVOP_Rect_t* dst_rect, uint32_t dst_fill_flag, bool dst_align, int32_t dst_cs,
          bool logs, qvivs_pic_img_t* target) {
  const int32_t wd = target->image_info.width, hd = target->image_info.height;
  if (dst_align && ((wd & 1) != 0 || (hd & 1) != 0)) {
    CNNPRE_C_KERNEL_LOG("dst matrix is not even aligned with color space %d\n", dst_cs);
    return -1;
  }
  int32_t x = 0, y = 0, w = wd, h = hd;
  bool fill = false;
  if (record.is_fixed_scale != 0) {
    const int32_t ws = src.image_info.width, hs = src.image_info.height;
    if (calcFixedScaleRect(record.is_fixed_scale, dst_align, ws, hs, wd, hd, &x, &y, &w, &h) != 0) {
      CNNPRE_C_KERNEL_LOG(
          "get fisedscale out rect width or height is 0. rect_width:%d  rect_height:%d, "
          "rect_left:%d rect_top:%d\n",
          w, h, x, y);
      CNNPRE_C_KERNEL_LOG(
          "src_img_w:%d src_img_h:%d dst_img_w:%d dst_img_h:%d  is_fixed_scale:%d "
          "dst_need_align:%d\n",
          ws, hs, wd, hd, record.is_fixed_scale, dst_align ? 1 : 0);
      return -1;
    }
    fill = w < wd || h < hd;
    if (!fill) return 0;
  } else if (dst_rect != nullptr) {
    getRectXYWH(dst_rect, dst_align, &x, &y, &w, &h);
    fill = dst_fill_flag == 1;
  } else {
    return 0;
  }
  if (fill && fillFixedScalePadAreas(target, x, y, w, h, record.fill_color, record.csc_mode) != 0) {
    return -1;
  }
  return cropPicImg(target, x, y, w, h);
}

// Step 5: the record of source i's crop, its region set to the crop and its
// planes declared for reading. 0 or -1 after its message.
int DescribeSource(void* const* src_image, const QVOP_Rect_t* src_list, uint32_t i,
                   uint32_t disable_roi, bool src_align, bool luma_only, bool logs,
                   qvivs_pic_img_t* picture) {
  QVOP_Rect_t rect;
  if (getSrcRect(src_image, src_list, i, disable_roi, src_align, &rect) != 0) return -1;
  qvivs_rect_t crop;
  crop.ul.x = rect.ul.x;
  crop.ul.y = rect.ul.y;
  crop.lr.x = rect.lr.x;
  crop.lr.y = rect.lr.y;
  memset(picture, 0, sizeof(*picture));
  if (QVOP_Image_Construct_QvivsPicImg_Rect(src_image[i], picture, QVOP_PICIMG_FLAG_VIR, &crop) !=
      0) {
    CNNPRE_C_KERNEL_LOG("src_image[%d]_w_h(%d_%d), tmp_Rect_ul_x_y_(%d_%d)_lr_x_y(%d_%d)\n",
                        static_cast<int>(i), QVOP_Image_Width(src_image[i]),
                        QVOP_Image_Height(src_image[i]), rect.ul.x, rect.ul.y, rect.lr.x,
                        rect.lr.y);
    return -1;
  }
  // The luma plane alone needs no 4:2:0 alignment: the crop is taken as
  // given rather than as the region the image aligned it to.
  if (luma_only) {
    memset(picture, 0, sizeof(*picture));
    if (QVOP_Image_Construct_QvivsPicImg(src_image[i], picture, QVOP_PICIMG_FLAG_VIR, 0) != 0)
      return -1;
    picture->image_info.color_space = QVIVS_COLORSPACE_GRAY;
    picture->image_info.channels = 1;
    cropPicImg(picture, rect.ul.x, rect.ul.y, rect.lr.x - rect.ul.x + 1, rect.lr.y - rect.ul.y + 1);
  }
  for (int p = 0; p < QVOP_Image_MatrixNumber(src_image[i]); ++p) {
    if (QVOP_Matrix_Read(QVOP_Image_GetMatrix(src_image[i], p)) != 0) break;
  }
  return 0;
}

// ---- Conversion and normalisation in bands of rows ------------------------------
//
// A request whose last picture step is a colour conversion into a whole 4-D
// destination converts a few rows at a time into the unit's scratch and
// normalises them at once, while they are still in the first-level cache:
// the 8-bit picture never goes to memory and back. Every sample is computed
// by the same steps as on the whole-picture road.

// Destination rows per band: even, so that 4:2:0 chroma rows stay whole.
constexpr int32_t kBandRows = 8;

// Layouts whose rows cropPicImg moves plane by plane.
bool BandableSource(int32_t cs) {
  switch (cs) {
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
    case QVIVS_COLORSPACE_I420:
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
    case QVIVS_COLORSPACE_GRAY:
      return true;
    default:
      return false;
  }
}

inline float KeepFloat(float v) { return v; }

using RowNormalizeFn = void (*)(const uint8_t* s, uint8_t* d, int64_t samples, int interleaved,
                                int channel, const float sub[3], const float mul[3]);

template <typename T, T (*kStore)(float)>
void NormalizeRowTo(const uint8_t* s, uint8_t* d, int64_t samples, int interleaved, int channel,
                    const float sub[3], const float mul[3]) {
  NormalizeRow<T>(s, d, samples, interleaved, channel, sub, mul, kStore);
}

// Picture 0 of a 4-D destination and the normalisation of its rows.
struct BandDestination {
  uint8_t* base = nullptr;
  const int* steps = nullptr;  // bytes: picture, plane, row, element
  int planes = 1, interleaved = 0;
  int64_t samples = 0;
  int32_t height = 0;
  RowNormalizeFn row = nullptr;
  float sub[3] = {}, mul[3] = {};

  // Rows y0 .. y0 + rows - 1 of the destination from the 8-bit band.
  void Normalize(const qvivs_pic_img_t& band, int32_t y0, int32_t rows) const {
    const int64_t band_stride = band.image_info.stride;
    for (int32_t r = 0; r < rows; ++r) {
      for (int c = 0; c < planes; ++c) {
        const uint8_t* s = Plane(&band, c) + r * band_stride;
        uint8_t* d =
            base + c * static_cast<int64_t>(steps[1]) + (y0 + r) * static_cast<int64_t>(steps[2]);
        row(s, d, samples, interleaved, c, sub, mul);
      }
    }
  }
};

// The destination of a banded request, or false when the request takes the
// whole-picture road: one source into one whole 4-D destination, no
// rectangle or letterbox, a layout the normalisation walks.
bool BandDestinationOf(void* dst, uint32_t src_num, int ndst, bool covered,
                       const CNNPreProcessParam* param, int32_t dst_cs, BandDestination* out) {
  if (src_num != 1 || ndst != 1 || !covered) return false;
  switch (param->dest_data_type) {
    case CNN_PREPROCESS_DEST_FLOAT32:
      out->row = &NormalizeRowTo<float, &KeepFloat>;
      break;
    case CNN_PREPROCESS_DEST_Q12:
      out->row = &NormalizeRowTo<int32_t, &SaturateToS32>;
      break;
    case CNN_PREPROCESS_DEST_FLOAT16:
      out->row = &NormalizeRowTo<binary16, &FloatToHalf>;
      break;
    default:
      return false;
  }
  switch (dst_cs) {
    case QVOP_IVS_COLORSPACE_Y:
      break;
    case QVOP_IVS_COLORSPACE_RGBP:
    case QVOP_IVS_COLORSPACE_BGRP:
      out->planes = 3;
      break;
    case QVOP_IVS_COLORSPACE_RGB:
    case QVOP_IVS_COLORSPACE_BGR:
      out->interleaved = 1;
      break;
    default:
      return false;
  }
  if (QVOP_Matrix_Ndims(dst) != 4 || QVOP_Matrix_Write(dst) != 0) return false;
  const int* sizes = QVOP_Matrix_Sizes(dst);
  out->base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  out->steps = QVOP_Matrix_Steps(dst);
  if (sizes == nullptr || out->base == nullptr || out->steps == nullptr || sizes[0] < 1 ||
      sizes[2] < 1 || sizes[3] < 1) {
    return false;
  }
  out->samples = out->interleaved ? static_cast<int64_t>(sizes[3]) * 3 : sizes[3];
  out->height = sizes[2];
  getMeanNormVectors(param, dst_cs, out->sub, out->mul);
  return true;
}

// Whether Transfer would end in a conversion of a picture the band crop
// handles into the target's size and layout.
bool EndsInBandableConversion(const qvivs_pic_img_t& src, const qvivs_pic_img_t& target,
                              const qvivs_image_ext_param_t& record, const BandDestination& d) {
  const qvivs_pic_img_info_t& s = src.image_info;
  const qvivs_pic_img_info_t& t = target.image_info;
  if (s.color_space == t.color_space || !BandableSource(s.color_space)) return false;
  const bool same_size = s.width == t.width && s.height == t.height;
  if (!same_size && record.is_cvt_first == 1) return false;
  return t.width > 0 && t.height == d.height &&
         d.samples == (d.interleaved ? static_cast<int64_t>(t.width) * 3 : t.width);
}

// The unit's scratch as a picture (when `picture` is set: of `cs`, w x h,
// laid out as the picture creator lays it out), `band` bytes, and the
// tables of a resize into that picture.
bool ScratchWithBand(AlgUtilsACCUnit& unit, int32_t cs, int32_t w, int32_t h, int64_t band,
                     qvivs_pic_img_t* picture, uint8_t** band_memory, int32_t** work) {
  const int64_t picture_bytes = picture != nullptr ? Image_CalSize(cs, w, h) : 0;
  if (picture_bytes < 0 || band <= 0) return false;
  const int64_t head = (picture_bytes + 63) & ~int64_t{63};
  const uint64_t words = picture != nullptr ? ResizeWordsFor(cs, w, h) : 0;
  uint8_t* host = ScratchWithWork(unit, head + band, words, work);
  if (host == nullptr) return false;
  *band_memory = host + head;
  if (picture == nullptr) return true;
  return picture_bytes > 0 && QVIVS_ImageCreateWithBuffer(picture, w, h, cs, host, nullptr) == 0;
}

// The scratch of a banded transfer: the picture the conversion reads (the
// source, or the resize's result in the scratch), the band memory after
// it and the resize's tables. False, nothing done, when the scratch cannot
// hold them: the request then takes the whole-picture road.
bool BandScratch(AlgUtilsACCUnit& unit, const qvivs_pic_img_t& src, const qvivs_pic_img_t& target,
                 qvivs_pic_img_t* from, uint8_t** band, int32_t** work) {
  const qvivs_pic_img_info_t& s = src.image_info;
  const qvivs_pic_img_info_t& t = target.image_info;
  const int64_t band_bytes = Image_CalSize(t.color_space, t.width, kBandRows);
  *from = src;
  if (s.width == t.width && s.height == t.height)
    return ScratchWithBand(unit, 0, 0, 0, band_bytes, nullptr, band, work);
  return ScratchWithBand(unit, s.color_space, t.width, t.height, band_bytes, from, band, work);
}

// Transfer of a request EndsInBandableConversion admits, over the scratch
// BandScratch laid out: the conversion made band by band, each band
// normalised into `d` at once. 0, or non-zero after the failing call's
// message.
int TransferInBands(CnnPrePictureSteps& steps, const qvivs_pic_img_t& src,
                    const qvivs_pic_img_t& target, const qvivs_image_ext_param_t& record,
                    qvivs_pic_img_t from, uint8_t* band, int32_t* work, const BandDestination& d) {
  const bool logs = steps.Logs();
  const qvivs_pic_img_info_t& t = target.image_info;
  if (from.image_info.width != src.image_info.width ||
      from.image_info.height != src.image_info.height) {
    if (!AtLeastTwo(from, target)) {
      CNNPRE_C_KERNEL_LOG(
          "resize_dst_img width,height[%d:%d], dst_img width,height[%d:%d], must be greater "
          "than or equal to 2\n",
          from.image_info.width, from.image_info.height, t.width, t.height);
      return -1;
    }
    const int ret = steps.Resize(src, from, work);
    if (ret != 0) return ret;
  }
  for (int32_t y0 = 0; y0 < t.height; y0 += kBandRows) {
    const int32_t rows = t.height - y0 < kBandRows ? t.height - y0 : kBandRows;
    qvivs_pic_img_t in = from;
    cropPicImg(&in, 0, y0, t.width, rows);
    qvivs_pic_img_t out;
    if (QVIVS_ImageCreateWithBuffer(&out, t.width, rows, t.color_space, band, nullptr) != 0)
      return -1;
    const int ret = steps.Convert(in, out, record);
    if (ret != 0) return ret;
    d.Normalize(out, y0, rows);
  }
  return 0;
}
}  // namespace cnnpre_c

int32_t RunCnnPreProcess(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                         uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                         const qvivs_alg_utils_cnnpre_param_tag* ctrl, CnnPrePictureSteps& steps) {
  using namespace cnnpre_c;
  AlgUtilsACCUnit& unit = UnitOf(self);
  const bool logs = steps.Logs();
  const QVOP_Rect_t* src_list =
      ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_DST ? nullptr : src_rect;
  const QVOP_Rect_t* dst_list = ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_DST ? src_rect
                                : ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_SRC_DST
                                    ? src_rect + src_num
                                    : nullptr;
  const qvivs_image_ext_param_t record = ConversionRecord(param);
  if (record.reserved[0] != 0) return -1;
  // Room for three destination handles: a longer list is refused unread.
  if (ctrl->dst_matrix_num > static_cast<uint32_t>(kMaxDestinations)) return -1;

  const int32_t src_cs = QVOP_Image_ColorSpace(src_image[0]);
  bool src_align = false, dst_align = false;
  getEvenAlignFlags(src_cs, ctrl->dst_cs, record.is_cvt_first, &src_align, &dst_align);

  const bool dst_is_list = ctrl->dst_matrix_num != 0;
  const int ndst = dst_is_list ? static_cast<int>(ctrl->dst_matrix_num) : 1;
  void* dsts[kMaxDestinations] = {};
  for (int k = 0; k < ndst; ++k) dsts[k] = dst_is_list ? static_cast<void* const*>(dst)[k] : dst;
  const int ndims = QVOP_Matrix_Ndims(dsts[0]);
  int32_t depth = 1;
  if (ndims == 5) {
    depth = QVOP_Matrix_Size(dsts[0], 2);
    if (depth < 1) return -1;
  }

  WorkingTensors tensors;
  void* const* work = dsts;
  BandDestination bands;
  bool banding = false, normalised = false;
  if (const Normalizer* normalizer = NormalizerOf(param->dest_data_type)) {
    AlgUtilsPlatform* platform = unit.platform();
    // Whole 4-D pictures into one destination, no rectangle or letterbox:
    // every sample read afterwards is written first.
    const bool covered =
        ndims == 4 && ndst == 1 && dst_list == nullptr && record.is_fixed_scale == 0;
    if (!tensors.Take(unit, dsts, ndst, src_num, normalizer->divisor,
                      platform != nullptr ? platform->mem_handle() : nullptr, covered)) {
      CNNPRE_C_KERNEL_LOG("QVOP_Matrix_Create2 failed.\n");
      return -1;
    }
    work = tensors.list();
    banding = BandDestinationOf(dsts[0], src_num, ndst, covered, param, ctrl->dst_cs, &bands);
  }
  for (int k = 0; k < ndst; ++k) QVOP_Matrix_Write(work[k]);

  int32_t batch = 0, slice = 0;
  for (uint32_t i = 0; i < src_num; ++i) {
    qvivs_pic_img_t target;
    memset(&target, 0, sizeof(target));
    int ret;
    if (ndims == 5) {
      if (dst_is_list) {
        CNNPRE_C_KERNEL_LOG(
            "QVOP_Matrix_Construct_QvivsPicImg_Index5d not support qvop_matrix_t* !!!\n");
        return -1;
      }
      if (slice == depth) {
        ++batch;
        slice = 0;
      }
      ret = QVOP_Matrix_Construct_QvivsPicImg_Index5d(work[0], &target, QVOP_PICIMG_FLAG_VIR, batch,
                                                      slice, ctrl->dst_cs);
      ++slice;
    } else {
      ret = QVOP_MatrixArray_Construct_QvivsPicImg_Index4d(
          work, ndst, &target, QVOP_PICIMG_FLAG_VIR, static_cast<int>(i), ctrl->dst_cs);
    }
    // A record without planes must not be written through.
    if (ret != 0) return -1;

    // A 4:2:0 source into a luma destination is read as its luma plane.
    const bool luma_only = IsYuv420(src_cs) && ctrl->dst_cs == QVOP_IVS_COLORSPACE_Y;
    qvivs_pic_img_t source;
    if (DescribeSource(src_image, src_list, i, ctrl->disable_roi, src_align, luma_only, logs,
                       &source) != 0) {
      return -1;
    }
    if (Place(source, record, dst_list != nullptr ? &dst_list[i] : nullptr, ctrl->dst_fill_flag,
              dst_align, ctrl->dst_cs, logs, &target) != 0) {
      return -1;
    }
    qvivs_pic_img_t from;
    uint8_t* band = nullptr;
    int32_t* work = nullptr;
    if (banding && EndsInBandableConversion(source, target, record, bands) &&
        BandScratch(unit, source, target, &from, &band, &work)) {
      if (TransferInBands(steps, source, target, record, from, band, work, bands) != 0) return -1;
      normalised = true;
      continue;
    }
    if (Transfer(unit, steps, source, target, record) != 0) return -1;
  }

  if (!normalised) {
    const int32_t ret = NormalizeBatch(work, dsts, ndst, src_num, param, ctrl->dst_cs, logs);
    if (ret != 0) {
      CNNPRE_C_KERNEL_LOG("subMeanAndNormalize failed, ret:%d\n", ret);
      return ret;
    }
  }
  getSrcAlignment(src_image, param, const_cast<qvivs_alg_utils_cnnpre_param_tag*>(ctrl));
  return 0;
}

int32_t CnnPreProcess_c(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                        uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                        const qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  cnnpre_c::PortablePictureSteps steps;
  return RunCnnPreProcess(self, src_image, src_rect, src_num, dst, param, ctrl, steps);
}

}  // namespace algutils

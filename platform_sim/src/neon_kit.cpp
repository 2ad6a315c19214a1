// The NEON arithmetic kit stand-in (neon_kit.h): vector bodies of eight
// elements and scalar tails that do the same arithmetic, so a result does
// not depend on where in a row its element lies (subnormal values apart:
// the target's vector unit flushes them to zero).
#include "platform_sim/neon_kit.h"

#include <string.h>

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform_sim/sim_control.h"
#include "sim_neon.h"

namespace platform_sim {

namespace kit_detail {

// ---- Call log ----------------------------------------------------------------

struct KitLog {
  // Guards both fields below. Record and the public accessors take it themselves, and std::mutex
  // is not recursive, so none of them may be called with it held.
  std::mutex mu;
  std::deque<KitCall> calls;
  // Calls since the last clear, including those already dropped from the bounded queue, so it can
  // exceed calls.size().
  uint64_t count = 0;
};

// The function-local static is built on first use, and C++ makes that thread-safe, so the log also
// works when called during static initialisation.
KitLog& kit_log() {
  static KitLog log;
  return log;
}

// Keeps the newest kKitLogCapacity calls: the oldest entry leaves before a new one enters, while
// the count goes on rising.
void Record(const KitCall& call) {
  KitLog& log = kit_log();
  std::lock_guard<std::mutex> lock(log.mu);
  if (log.calls.size() == kKitLogCapacity) log.calls.pop_front();
  log.calls.push_back(call);
  ++log.count;
}

// ---- Scalar rules ------------------------------------------------------------

template <typename T>
constexpr bool kIsFloat = std::is_same<T, float>::value;

// Copying through memcpy lets `at` have any alignment and avoids reading bytes through a pointer
// of another type.
template <typename T>
inline T LoadAt(const uint8_t* at) {
  T value;
  memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
inline void StoreAt(uint8_t* at, T value) {
  memcpy(at, &value, sizeof(T));
}

// Takes 64 bits so that the sum of two 32-bit values arrives intact. For uint8_t, 300 becomes 255
// and -5 becomes 0.
template <typename D>
inline D SaturateInt(int64_t value) {
  if (value < std::numeric_limits<D>::min()) return std::numeric_limits<D>::min();
  if (value > std::numeric_limits<D>::max()) return std::numeric_limits<D>::max();
  return static_cast<D>(value);
}

// What the vector unit's float-to-integer conversion does: toward zero,
// saturated at the 32-bit ends, NaN 0; then narrowed with saturation.
template <typename D>
inline D FromFloat(float t) {
  // A float destination takes the value unchanged, with no rounding or limits.
  if constexpr (kIsFloat<D>) {
    return t;
  } else {
    int32_t whole = 0;
    // NaN and out-of-range values are sorted out before the cast, which would be undefined for
    // them in C++. The bound is 2147483648.0f because the largest int32_t, 2147483647, has no
    // exact float.
    if (t != t)
      whole = 0;
    else if (t >= 2147483648.0f)
      whole = std::numeric_limits<int32_t>::max();
    else if (t < -2147483648.0f)
      whole = std::numeric_limits<int32_t>::min();
    else
      whole = static_cast<int32_t>(t);
    // The second limit applies to the 32-bit result: 1e10 becomes 2147483647, then 255 for
    // uint8_t.
    return SaturateInt<D>(whole);
  }
}

// Scalar twin of ConvertRow's vector body. Integers never pass through float on the way to another
// integer type, so large int32_t values keep their low digits. Floats are truncated: 2.9 gives 2
// and -2.9 gives -2.
template <typename S, typename D>
inline D ConvertOne(S value) {
  if constexpr (kIsFloat<S>)
    return FromFloat<D>(value);
  else if constexpr (kIsFloat<D>)
    return static_cast<float>(value);
  else
    return SaturateInt<D>(value);
}

template <typename S, typename D>
inline D ScaleOne(S value, float alpha, float beta) {
  // Multiply and add are separate steps to match ScaleRow's vector body. A fused operation would
  // round once instead of twice and could differ in the last bit. As uint8_t, 200 * 1.5 + 10 = 310
  // ends up as 255.
  float t = static_cast<float>(value) * alpha;
  t = t + beta;
  return FromFloat<D>(t);
}

// Nearest integer, halves away from zero, saturated: the fraction left by
// truncation is exact in single precision, so comparing it with 0.5 decides.
inline int32_t RoundAwayOne(float t) {
  // For 2.5 the whole part is 2 and the fraction 0.5, giving 3; -2.5 gives -3 and 2.4 stays 2. NaN
  // yields 0, as both comparisons below are false.
  const int32_t whole = FromFloat<int32_t>(t);
  const float fraction = t - static_cast<float>(whole);
  // Wider than the result because the step may leave the 32-bit range: for 3e9 the whole part is
  // already 2147483647 and the large remainder still adds one.
  int64_t result = whole;
  if (fraction >= 0.5f) ++result;
  if (fraction <= -0.5f) --result;
  return SaturateInt<int32_t>(result);
}

// ---- Vector steps of eight elements ------------------------------------------

struct Ints8 {
  // Elements 0 to 3 in row order; hi holds 4 to 7.
  int32x4_t lo;
  int32x4_t hi;
};
struct Floats8 {
  float32x4_t lo;
  float32x4_t hi;
};

// The unnamed second parameter only selects the overload by element type, and its value is
// ignored. Every overload yields 32-bit lanes. Zero-extended bytes are at most 255, so viewing
// them as signed changes nothing.
inline Ints8 LoadInts(const uint8_t* at, uint8_t) {
  const uint16x8_t wide = vmovl_u8(vld1_u8(at));
  return {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(wide))),
          vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(wide)))};
}
// Sign extension keeps negative values: the byte 0xFF becomes -1, not 255.
inline Ints8 LoadInts(const uint8_t* at, int8_t) {
  const int16x8_t wide = vmovl_s8(vld1_s8(reinterpret_cast<const int8_t*>(at)));
  return {vmovl_s16(vget_low_s16(wide)), vmovl_s16(vget_high_s16(wide))};
}
// Widening as unsigned keeps 65535 positive in the signed 32-bit lanes.
inline Ints8 LoadInts(const uint8_t* at, uint16_t) {
  const uint16x8_t v = vld1q_u16(reinterpret_cast<const uint16_t*>(at));
  return {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(v))),
          vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(v)))};
}
inline Ints8 LoadInts(const uint8_t* at, int16_t) {
  const int16x8_t v = vld1q_s16(reinterpret_cast<const int16_t*>(at));
  return {vmovl_s16(vget_low_s16(v)), vmovl_s16(vget_high_s16(v))};
}
// Already 32 bits wide, so eight elements take two loads and no widening.
inline Ints8 LoadInts(const uint8_t* at, int32_t) {
  const int32_t* p = reinterpret_cast<const int32_t*>(at);
  return {vld1q_s32(p), vld1q_s32(p + 4)};
}

// Narrows in two saturating steps, 32 to 16 to 8 bits. This equals a single clamp, as the signed
// 16-bit range contains the whole byte range: 70000 goes to 32767, then 255, and -5 ends at 0.
inline void StoreInts(uint8_t* at, const Ints8& v, uint8_t) {
  const int16x8_t narrow = vcombine_s16(vqmovn_s32(v.lo), vqmovn_s32(v.hi));
  vst1_u8(at, vqmovun_s16(narrow));
}
// The same two steps with a signed end: 200 becomes 127 and -200 becomes -128.
inline void StoreInts(uint8_t* at, const Ints8& v, int8_t) {
  const int16x8_t narrow = vcombine_s16(vqmovn_s32(v.lo), vqmovn_s32(v.hi));
  vst1_s8(reinterpret_cast<int8_t*>(at), vqmovn_s16(narrow));
}
// Narrows straight to unsigned 16 bits. Going through signed 16 bits would cap 40000 at 32767.
inline void StoreInts(uint8_t* at, const Ints8& v, uint16_t) {
  vst1q_u16(reinterpret_cast<uint16_t*>(at), vcombine_u16(vqmovun_s32(v.lo), vqmovun_s32(v.hi)));
}
inline void StoreInts(uint8_t* at, const Ints8& v, int16_t) {
  vst1q_s16(reinterpret_cast<int16_t*>(at), vcombine_s16(vqmovn_s32(v.lo), vqmovn_s32(v.hi)));
}
inline void StoreInts(uint8_t* at, const Ints8& v, int32_t) {
  int32_t* p = reinterpret_cast<int32_t*>(at);
  vst1q_s32(p, v.lo);
  vst1q_s32(p + 4, v.hi);
}

inline Floats8 LoadFloats(const uint8_t* at) {
  const float* p = reinterpret_cast<const float*>(at);
  return {vld1q_f32(p), vld1q_f32(p + 4)};
}
inline void StoreFloats(uint8_t* at, const Floats8& v) {
  float* p = reinterpret_cast<float*>(at);
  vst1q_f32(p, v.lo);
  vst1q_f32(p + 4, v.hi);
}

// Integers beyond 2^24 may lose low bits here: 16777217 becomes 16777216.0f.
inline Floats8 ToFloats(const Ints8& v) { return {vcvtq_f32_s32(v.lo), vcvtq_f32_s32(v.hi)}; }
// Truncates toward zero, saturates at the 32-bit ends and turns NaN into 0, which FromFloat
// repeats for single elements.
inline Ints8 ToInts(const Floats8& v) { return {vcvtq_s32_f32(v.lo), vcvtq_s32_f32(v.hi)}; }

template <typename S>
inline Floats8 LoadAsFloats(const uint8_t* at) {
  // S() is a throwaway value whose type picks the LoadInts overload. Float input skips the integer
  // stage.
  if constexpr (kIsFloat<S>)
    return LoadFloats(at);
  else
    return ToFloats(LoadInts(at, S()));
}

template <typename D>
inline void StoreFromFloats(uint8_t* at, const Floats8& v) {
  // Integer results are truncated and then saturated to D; no rounding to nearest takes place.
  if constexpr (kIsFloat<D>)
    StoreFloats(at, v);
  else
    StoreInts(at, ToInts(v), D());
}

// ---- Rows ----------------------------------------------------------------------

constexpr int32_t kStep = 8;

// The two unnamed floats are unused. They give this function the RowFn signature, so that it fits
// in the same table as ScaleRow.
template <typename S, typename D>
void ConvertRow(int32_t width, const uint8_t* src, uint8_t* dst, float, float) {
  int32_t x = 0;
  // Handles full groups of eight and never touches memory past the row. With width 19, elements 0
  // to 15 go here and 16 to 18 to the scalar loop.
  for (; x + kStep <= width; x += kStep) {
    const uint8_t* from = src + x * sizeof(S);
    uint8_t* to = dst + x * sizeof(D);
    // D is an integer type in this branch, because RowOf creates no conversion between equal
    // types.
    if constexpr (kIsFloat<S>)
      StoreInts(to, ToInts(LoadFloats(from)), D());
    else if constexpr (kIsFloat<D>)
      StoreFloats(to, ToFloats(LoadInts(from, S())));
    else
      StoreInts(to, LoadInts(from, S()), D());
  }
  // Source and destination offsets are scaled separately, since the element sizes may differ.
  for (; x < width; ++x)
    StoreAt<D>(dst + x * sizeof(D), ConvertOne<S, D>(LoadAt<S>(src + x * sizeof(S))));
}

// Computes value * alpha + beta in single precision for every type pair, integer to integer
// included, so 32-bit inputs beyond 2^24 can lose low bits even with alpha 1 and beta 0.
template <typename S, typename D>
void ScaleRow(int32_t width, const uint8_t* src, uint8_t* dst, float alpha, float beta) {
  const float32x4_t beta4 = vdupq_n_f32(beta);
  int32_t x = 0;
  for (; x + kStep <= width; x += kStep) {
    const Floats8 v = LoadAsFloats<S>(src + x * sizeof(S));
    // Multiply, then add, as two rounded operations. Changing this to a fused form would make
    // results depend on whether an element falls in the vector body or the tail.
    const Floats8 t = {vaddq_f32(vmulq_n_f32(v.lo, alpha), beta4),
                       vaddq_f32(vmulq_n_f32(v.hi, alpha), beta4)};
    StoreFromFloats<D>(dst + x * sizeof(D), t);
  }
  // Finishes the last width % 8 elements with the same arithmetic one at a time.
  for (; x < width; ++x)
    StoreAt<D>(dst + x * sizeof(D), ScaleOne<S, D>(LoadAt<S>(src + x * sizeof(S)), alpha, beta));
}

using RowFn = void (*)(int32_t width, const uint8_t* src, uint8_t* dst, float alpha, float beta);

// Maps a type code to its C++ type. The primary template has no body, so a code without a
// specialisation fails to compile.
template <int code>
struct TypeOf;
template <>
struct TypeOf<NEON_KIT_8U> {
  using type = uint8_t;
};
template <>
struct TypeOf<NEON_KIT_8S> {
  using type = int8_t;
};
template <>
struct TypeOf<NEON_KIT_16U> {
  using type = uint16_t;
};
template <>
struct TypeOf<NEON_KIT_16S> {
  using type = int16_t;
};
template <>
struct TypeOf<NEON_KIT_32S> {
  using type = int32_t;
};
template <>
struct TypeOf<NEON_KIT_32F> {
  using type = float;
};

// The type codes must be exactly 0 to 5: the tables are built from every code below this number,
// and FindRow uses the same bound. A new type needs a TypeOf specialisation and a higher count
// together.
constexpr int kTypeCount = 6;

// Undoes the table index: pair 23 means source code 23 / 6 = 3 and destination code 23 % 6 = 5.
template <bool kScaled, int pair>
constexpr RowFn RowOf() {
  using S = typename TypeOf<pair / kTypeCount>::type;
  using D = typename TypeOf<pair % kTypeCount>::type;
  // Scaling between equal types is valid, so this return comes before the check for equal types.
  if constexpr (kScaled) return &ScaleRow<S, D>;
  // Equal types are no pair of the plain conversion.
  if constexpr (std::is_same<S, D>::value)
    return nullptr;
  else
    return &ConvertRow<S, D>;
}

// Expands the sequence 0 to 35 into one function pointer per pair, in index order, at compile
// time.
template <bool kScaled, int... pair>
constexpr std::array<RowFn, sizeof...(pair)> MakeRows(std::integer_sequence<int, pair...>) {
  return {{RowOf<kScaled, pair>()...}};
}

// By source type * kTypeCount + destination type.
template <bool kScaled>
constexpr std::array<RowFn, kTypeCount * kTypeCount> kRows =
    MakeRows<kScaled>(std::make_integer_sequence<int, kTypeCount * kTypeCount>());

// Returns null for a code outside the table and, without scaling, for equal types. The range check
// must come first, because the codes arrive from C callers and index the array directly.
template <bool kScaled>
RowFn FindRow(int src_type, int dst_type) {
  if (src_type < 0 || src_type >= kTypeCount || dst_type < 0 || dst_type >= kTypeCount)
    return nullptr;
  return kRows<kScaled>[src_type * kTypeCount + dst_type];
}

void RunRows(RowFn row, neon_kit_size_t size, const void* src, size_t src_stride, void* dst,
             size_t dst_stride, float alpha, float beta) {
  // An unsupported pair or an empty size ends here without touching src or dst, and the caller
  // gets no error.
  if (row == nullptr || size.width <= 0 || size.height <= 0) return;
  // Strides are in bytes, so the row offsets are computed on byte pointers.
  const uint8_t* from = static_cast<const uint8_t*>(src);
  uint8_t* to = static_cast<uint8_t*>(dst);
  for (int32_t y = 0; y < size.height; ++y)
    row(size.width, from + y * src_stride, to + y * dst_stride, alpha, beta);
}

// Element-wise rows of two sources: `vector` on eight elements, `scalar` on
// one, both from the same arithmetic.
template <typename T, typename Vector, typename Scalar>
void TwoSourceRows(neon_kit_size_t size, const T* a, size_t a_stride, const T* b, size_t b_stride,
                   T* dst, size_t dst_stride, const Vector& vector, const Scalar& scalar) {
  if (size.width <= 0 || size.height <= 0) return;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* ra = reinterpret_cast<const uint8_t*>(a) + y * a_stride;
    const uint8_t* rb = reinterpret_cast<const uint8_t*>(b) + y * b_stride;
    uint8_t* rd = reinterpret_cast<uint8_t*>(dst) + y * dst_stride;
    int32_t x = 0;
    // The fixed factor 4 is the element size, so T must be a 4-byte type, as float and int32_t
    // are. Both sources are loaded before the store, so dst may be a or b itself with the same
    // stride.
    for (; x + kStep <= size.width; x += kStep) vector(ra + x * 4, rb + x * 4, rd + x * 4);
    for (; x < size.width; ++x)
      StoreAt<T>(rd + x * 4, scalar(LoadAt<T>(ra + x * 4), LoadAt<T>(rb + x * 4)));
  }
}

// alpha * a + beta * b + gamma on four lanes, each step rounded.
inline float32x4_t WeightedSum4(float32x4_t a, float alpha, float32x4_t b, float beta,
                                float32x4_t gamma) {
  return vaddq_f32(vaddq_f32(vmulq_n_f32(a, alpha), vmulq_n_f32(b, beta)), gamma);
}

// Scalar twin of WeightedSum4: two products, their sum, then gamma, in that order. Float addition
// is not associative, so reordering the steps here alone would make tail elements differ from
// vector ones.
inline float WeightedSumOne(float a, float alpha, float b, float beta, float gamma) {
  const float pa = a * alpha;
  const float pb = b * beta;
  const float sum = pa + pb;
  return sum + gamma;
}

// RoundAwayOne on four lanes.
inline int32x4_t RoundAway4(float32x4_t t) {
  // Truncates toward zero, so the fraction below has the sign of t and at most one of the two
  // corrections applies.
  const int32x4_t whole = vcvtq_s32_f32(t);
  const float32x4_t fraction = vsubq_f32(t, vcvtq_f32_s32(whole));
  // A true comparison is all ones, -1 as an integer.
  const int32x4_t up = vreinterpretq_s32_u32(vcgeq_f32(fraction, vdupq_n_f32(0.5f)));
  const int32x4_t down = vreinterpretq_s32_u32(vcleq_f32(fraction, vdupq_n_f32(-0.5f)));
  // Subtracting -1 adds one: 2.5 has whole 2 and up -1, giving 3. For -2.5, down is -1 and gives
  // -3. The saturating forms keep values at the 32-bit ends from wrapping, where RoundAwayOne uses
  // 64 bits.
  return vqaddq_s32(vqsubq_s32(whole, up), down);
}

// The log record of an add of `type` elements.
KitCall KitAddCall(KitOp op, int type, neon_kit_size_t size, size_t a_stride, size_t b_stride,
                   size_t dst_stride) {
  // Both sources and the destination share one element type here. The weighted adds fill in alpha,
  // beta and gamma themselves before recording.
  KitCall call;
  call.op = op;
  call.src_type = type;
  call.dst_type = type;
  call.width = size.width;
  call.height = size.height;
  call.src_stride = a_stride;
  call.src2_stride = b_stride;
  call.dst_stride = dst_stride;
  return call;
}

}  // namespace kit_detail

// Returns a copy made under the lock, oldest call first, so the caller can walk it while other
// threads keep recording.
std::vector<KitCall> kit_calls() {
  kit_detail::KitLog& log = kit_detail::kit_log();
  std::lock_guard<std::mutex> lock(log.mu);
  return std::vector<KitCall>(log.calls.begin(), log.calls.end());
}

// To learn how many calls a step made, compare this before and after it; the size of kit_calls()
// stops growing at the capacity.
uint64_t kit_call_count() {
  kit_detail::KitLog& log = kit_detail::kit_log();
  std::lock_guard<std::mutex> lock(log.mu);
  return log.count;
}

// Resets the queue and the counter under one lock, so no other thread sees one cleared without the
// other.
void clear_kit_calls() {
  kit_detail::KitLog& log = kit_detail::kit_log();
  std::lock_guard<std::mutex> lock(log.mu);
  log.calls.clear();
  log.count = 0;
}

}  // namespace platform_sim

using platform_sim::KitCall;
using platform_sim::KitOp;
namespace kit = platform_sim::kit_detail;

extern "C" {

void neon_kit_convert(neon_kit_size_t size, neon_kit_type_e src_type, const void* src,
                      size_t src_stride, neon_kit_type_e dst_type, void* dst, size_t dst_stride) {
  KitCall call;
  call.op = KitOp::kConvert;
  call.src_type = src_type;
  call.dst_type = dst_type;
  call.width = size.width;
  call.height = size.height;
  call.src_stride = src_stride;
  call.dst_stride = dst_stride;
  // Recorded before the type pair and size are checked, so calls that convert nothing appear in
  // the log too.
  kit::Record(call);
  // ConvertRow ignores the last two arguments; they only complete the shared signature.
  kit::RunRows(kit::FindRow<false>(src_type, dst_type), size, src, src_stride, dst, dst_stride,
               1.0f, 0.0f);
}

void neon_kit_convert_scaled(neon_kit_size_t size, neon_kit_type_e src_type, const void* src,
                             size_t src_stride, neon_kit_type_e dst_type, void* dst,
                             size_t dst_stride, double alpha, double beta) {
  KitCall call;
  call.op = KitOp::kConvertScaled;
  call.src_type = src_type;
  call.dst_type = dst_type;
  call.width = size.width;
  call.height = size.height;
  call.src_stride = src_stride;
  call.dst_stride = dst_stride;
  // The log keeps the factors in double precision as passed, while the arithmetic uses them
  // rounded to float.
  call.alpha = alpha;
  call.beta = beta;
  kit::Record(call);
  // The scaled table also has rows for equal types, so all 36 pairs of known types do work here.
  kit::RunRows(kit::FindRow<true>(src_type, dst_type), size, src, src_stride, dst, dst_stride,
               static_cast<float>(alpha), static_cast<float>(beta));
}

void neon_kit_add_f32(neon_kit_size_t size, const float* a, size_t a_stride, const float* b,
                      size_t b_stride, float* dst, size_t dst_stride) {
  kit::Record(kit::KitAddCall(KitOp::kAdd, NEON_KIT_32F, size, a_stride, b_stride, dst_stride));
  kit::TwoSourceRows<float>(
      size, a, a_stride, b, b_stride, dst, dst_stride,
      [](const uint8_t* ra, const uint8_t* rb, uint8_t* rd) {
        // Loads eight floats from each source, adds them lane by lane and stores them; the second
        // lambda does the same for a single tail element.
        const kit::Floats8 va = kit::LoadFloats(ra);
        const kit::Floats8 vb = kit::LoadFloats(rb);
        kit::StoreFloats(rd, {vaddq_f32(va.lo, vb.lo), vaddq_f32(va.hi, vb.hi)});
      },
      [](float x, float y) { return x + y; });
}

void neon_kit_add_s32(neon_kit_size_t size, const int32_t* a, size_t a_stride, const int32_t* b,
                      size_t b_stride, int32_t* dst, size_t dst_stride) {
  // Recorded as the same operation as the float add; the type code tells them apart.
  kit::Record(kit::KitAddCall(KitOp::kAdd, NEON_KIT_32S, size, a_stride, b_stride, dst_stride));
  kit::TwoSourceRows<int32_t>(
      size, a, a_stride, b, b_stride, dst, dst_stride,
      [](const uint8_t* ra, const uint8_t* rb, uint8_t* rd) {
        const kit::Ints8 va = kit::LoadInts(ra, int32_t());
        const kit::Ints8 vb = kit::LoadInts(rb, int32_t());
        // The saturating add stops at the 32-bit ends: 2147483647 + 1 stays 2147483647 instead of
        // turning negative.
        kit::StoreInts(rd, {vqaddq_s32(va.lo, vb.lo), vqaddq_s32(va.hi, vb.hi)}, int32_t());
      },
      [](int32_t x, int32_t y) {
        // Adding in 64 bits cannot overflow, so clamping afterwards gives what vqaddq_s32 gives.
        return kit::SaturateInt<int32_t>(static_cast<int64_t>(x) + static_cast<int64_t>(y));
      });
}

void neon_kit_weighted_add_f32(neon_kit_size_t size, const float* a, size_t a_stride, double alpha,
                               const float* b, size_t b_stride, double beta, double gamma,
                               float* dst, size_t dst_stride) {
  KitCall call =
      kit::KitAddCall(KitOp::kWeightedAdd, NEON_KIT_32F, size, a_stride, b_stride, dst_stride);
  call.alpha = alpha;
  call.beta = beta;
  call.gamma = gamma;
  kit::Record(call);
  // Narrowed once, so the vector body and the scalar tail use identical single-precision factors.
  const float fa = static_cast<float>(alpha);
  const float fb = static_cast<float>(beta);
  const float fg = static_cast<float>(gamma);
  // Spread over four lanes once and captured by value, so the row loop does not rebuild it.
  const float32x4_t g4 = vdupq_n_f32(fg);
  kit::TwoSourceRows<float>(
      size, a, a_stride, b, b_stride, dst, dst_stride,
      [=](const uint8_t* ra, const uint8_t* rb, uint8_t* rd) {
        const kit::Floats8 va = kit::LoadFloats(ra);
        const kit::Floats8 vb = kit::LoadFloats(rb);
        kit::StoreFloats(rd, {kit::WeightedSum4(va.lo, fa, vb.lo, fb, g4),
                              kit::WeightedSum4(va.hi, fa, vb.hi, fb, g4)});
      },
      [=](float x, float y) { return kit::WeightedSumOne(x, fa, y, fb, fg); });
}

void neon_kit_weighted_add_s32(neon_kit_size_t size, const int32_t* a, size_t a_stride,
                               double alpha, const int32_t* b, size_t b_stride, double beta,
                               double gamma, int32_t* dst, size_t dst_stride) {
  KitCall call =
      kit::KitAddCall(KitOp::kWeightedAdd, NEON_KIT_32S, size, a_stride, b_stride, dst_stride);
  call.alpha = alpha;
  call.beta = beta;
  call.gamma = gamma;
  kit::Record(call);
  const float fa = static_cast<float>(alpha);
  const float fb = static_cast<float>(beta);
  const float fg = static_cast<float>(gamma);
  const float32x4_t g4 = vdupq_n_f32(fg);
  kit::TwoSourceRows<int32_t>(
      size, a, a_stride, b, b_stride, dst, dst_stride,
      [=](const uint8_t* ra, const uint8_t* rb, uint8_t* rd) {
        // The integers are weighted as floats, so values beyond 2^24 may lose low bits even with
        // alpha 1, beta 0 and gamma 0. neon_kit_add_s32 stays in integers and is exact up to
        // saturation.
        const kit::Floats8 va = kit::ToFloats(kit::LoadInts(ra, int32_t()));
        const kit::Floats8 vb = kit::ToFloats(kit::LoadInts(rb, int32_t()));
        kit::StoreInts(rd,
                       {kit::RoundAway4(kit::WeightedSum4(va.lo, fa, vb.lo, fb, g4)),
                        kit::RoundAway4(kit::WeightedSum4(va.hi, fa, vb.hi, fb, g4))},
                       int32_t());
      },
      [=](int32_t x, int32_t y) {
        // Rounds to nearest, unlike the truncating conversions above: 3 * 0.5 + 4 * 0.25 + 0 = 2.5
        // gives 3, the same as RoundAway4 on the vector side.
        return kit::RoundAwayOne(
            kit::WeightedSumOne(static_cast<float>(x), fa, static_cast<float>(y), fb, fg));
      });
}

}  // extern "C"

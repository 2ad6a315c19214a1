// Every kernel of the NEON and SoC columns of the kernel table against the
// plain kernel of its operation, through the public operations: the same
// seeded request on a handle over the plain unit and on the chip's handle
// with the unit preferred, every result and every storage byte compared
// (bit for bit, or within the one tolerance table below). The requests come
// from one builder per operation over a fixed set of cross-cutting cases:
// one element, widths 1 to 33 around the vector widths, odd heights, padded
// rows, lists that mix what a kernel serves with what it declines, every
// accepted destination type, and requests in place, which must either be
// refused with nothing written or give what separate memory gives. A kernel
// that joins the table is compared here without new test code; an
// operation that gets its first own kernel needs a builder below first.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "algutils/algutils_operations.h"
#include "arm_fixture.h"
#include "cnnpre_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_alg_utils_ops_thresh.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "tensor_fixture.h"

namespace kernel_table_test {

using algutils::Op;
using arm_test::Seeded;
using tensor_test::Code;
using tensor_test::F16;
using tensor_test::F32;
using tensor_test::F64;
using tensor_test::kBaseBytes;
using tensor_test::S16;
using tensor_test::S32;
using tensor_test::S8;
using tensor_test::U16;
using tensor_test::U8;

// ---- Tolerances ------------------------------------------------------------------

// Where a unit's kernel may differ from the plain one, and why. A builder
// names the row its request falls under; every other request is compared
// bit for bit. Elements of floating types are compared within
// `absolute` + `relative` x |plain value|, integer elements within
// `absolute`; elements within `border` of an edge of the last two
// dimensions not at all; bytes outside the elements always exactly.
using algutils::KernelColumn;

struct Tolerance {
  Op op;
  KernelColumn column;
  const char* when;
  double absolute;
  double relative;
  int border;
  const char* reason;
};

const Tolerance kTolerances[] = {
    {Op::Arithmetic, KernelColumn::kNeon, "8-bit weighted sum", 1.0, 0.0, 0,
     "the vector steps round both products before the sum, the plain kernel fuses them"},
    {Op::Approximate_SoftMax, KernelColumn::kNeon, "soft-max", 1e-7, 1e-4, 0,
     "the group's sum is taken in four lanes, mode 0 uses a polynomial exponential"},
    {Op::DataTypeConvert, KernelColumn::kNeon, "from floating point", 1.0, 0.0, 0,
     "the NEON kit truncates fractions toward zero, the plain kernel rounds them"},
    {Op::MatrixMultiply, KernelColumn::kNeon, "single precision", 1e-3, 1e-5, 0,
     "the GEMM library sums the terms in its own order"},
    {Op::MedianBlur, KernelColumn::kNeon, "window borders", 0.0, 0.0, 3,
     "where the window leaves the matrix the NEON unit repeats the edge rows and columns, the "
     "plain kernel keeps the source element"},
    {Op::OpticalFlowPyrLK, KernelColumn::kNeon, "tracking", 2e-2, 0.0, 0,
     "window sums in integers against float sums, and edge rows repeated against reflected"},
    {Op::CnnPreProcess, KernelColumn::kNeon, "8-bit pictures", 4.0, 0.0, 0,
     "the NEON picture routines round their interpolation and conversion steps in fixed point "
     "(1/64 for 4:2:0 into planes)"},
    {Op::CnnPreProcess, KernelColumn::kNeon, "normalised pictures", 4.0 / 255.0 + 1e-6, 0.0, 0,
     "the same steps before the normalisation to [0, 1]"},
    {Op::CnnPreProcess, KernelColumn::kNeon, "fixed-point pictures", 4.0 * 4096.0 / 255.0 + 1e-3,
     0.0, 0, "the same steps before the normalisation, in units of 2^-12"},
    // What the SoC unit declines goes on to the NEON unit.
    {Op::CnnPreProcess, KernelColumn::kSoc, "8-bit pictures", 4.0, 0.0, 0,
     "the scaler's fixed-point steps, or the NEON unit's for what it declines"},
    {Op::CnnPreProcess, KernelColumn::kSoc, "normalised pictures", 4.0 / 255.0 + 1e-6, 0.0, 0,
     "the same steps before the normalisation to [0, 1]"},
    {Op::CnnPreProcess, KernelColumn::kSoc, "fixed-point pictures", 4.0 * 4096.0 / 255.0 + 1e-3,
     0.0, 0, "the same steps before the normalisation, in units of 2^-12"},
    {Op::BilinearResize, KernelColumn::kSoc, "hardware resize", 2.0, 0.0, 0,
     "the scaler's fixed-point interpolation against the plain kernel's"},
    {Op::BilinearResize, KernelColumn::kNeon, "hardware resize", 1.0, 0.0, 0,
     "12-bit weights rounded once at 2^24 against the plain kernel's weights"},
    {Op::MatrixResize, KernelColumn::kNeon, "8-bit bilinear", 1.0, 0.0, 0,
     "12-bit weights rounded once at 2^24 against the plain kernel's weights"},
    // Values within +-1000: 1e-5 of their range.
    {Op::MatrixResize, KernelColumn::kNeon, "float bilinear", 2e-2, 0.0, 0,
     "32F tensors go to the NEON interpolation, whose vector columns round every product"},
    {Op::RoiAlign, KernelColumn::kNeon, "pooling", 2e-2, 1e-5, 0,
     "separate products and a reciprocal of the sample count against fused terms and a "
     "division"},
    {Op::PlateGrayEdge, KernelColumn::kNeon, "8-bit edges", 1.0, 0.0, 0,
     "the vector lanes take the root as a twice-refined reciprocal-root estimate"},
    // Outputs within -1..1.
    {Op::PlateGrayEdge, KernelColumn::kNeon, "float edges", 1e-4, 0.0, 0,
     "the vector lanes take the root as a twice-refined reciprocal-root estimate"},
    {Op::InterPolate, KernelColumn::kNeon, "bilinear", 2e-2, 0.0, 0,
     "the vector columns round every product, the plain kernel fuses three of its additions"},
};

// The row of `when` for the unit's column; null (bit for bit) when only
// another column has one.
const Tolerance* ToleranceOf(Op op, KernelColumn column, const char* when) {
  if (when == nullptr) return nullptr;
  bool named = false;
  for (const Tolerance& t : kTolerances) {
    if (t.op != op || strcmp(t.when, when) != 0) continue;
    if (t.column == column) return &t;
    named = true;
  }
  if (!named)
    ADD_FAILURE() << "no tolerance row \"" << when << "\" for " << algutils::Info(op).name;
  return nullptr;
}

// ---- Cases -----------------------------------------------------------------------

// Where an operation's outputs lie: apart from its inputs, over them (the
// same object, or one over the same memory), or apart but holding a copy
// of them (what an in-place request must give).
enum class Placement { kApart, kInPlace, kCopy };

struct Case {
  int rows = 1;
  int cols = 1;
  int pad = 0;      // spare elements after each row
  int count = 1;    // list items
  int variant = 0;  // the first item's variant; item i takes variant + i
  Placement placement = Placement::kApart;
};

// The fixed set: one element per variant; widths 1 to 33 around the 4-,
// 8- and 16-lane steps with odd heights, every other one with padded rows;
// three-item lists of neighbouring variants, apart and in place (a list in
// place with an item a kernel declines after one it serves is where a
// second pass would read what the first wrote).
std::vector<Case> CasesFor(int variants) {
  std::vector<Case> cases;
  for (int v = 0; v < variants; ++v) cases.push_back({1, 1, 0, 1, v, Placement::kApart});
  const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33};
  const int heights[] = {1, 3, 5, 7};
  int k = 0;
  for (int w : widths) {
    cases.push_back(
        {heights[k % 4], w, k % 2 == 1 ? k % 5 + 1 : 0, 1, k % variants, Placement::kApart});
    ++k;
  }
  for (int v = 0; v < variants; ++v) cases.push_back({5, 17, 3, 3, v, Placement::kApart});
  for (int v = 0; v < variants; ++v)
    cases.push_back(
        {v % 2 == 0 ? 3 : 4, v % 2 == 0 ? 9 : 33, v % 2 == 0 ? 0 : 2, 3, v, Placement::kInPlace});
  return cases;
}

// ---- The objects of one request --------------------------------------------------

// A matrix (or an image plane, or a buffer as bytes) of a request, as the
// comparison walks it.
struct Region {
  const void* handle = nullptr;  // the matrix (or plane); null for other memory
  std::vector<int> sizes;
  std::vector<int> steps;
  int code = 0;
  uint8_t* base = nullptr;
  size_t span = 0;  // bytes from the first element to the end of the last
  // Another region holds the same bytes as the destination's type: the
  // comparison reads them through that one.
  bool covered = false;
};

Region RegionOf(void* matrix) {
  Region r;
  r.handle = matrix;
  const int n = QVOP_Matrix_Ndims(matrix);
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  const int* steps = QVOP_Matrix_Steps(matrix);
  r.sizes.assign(sizes, sizes + n);
  r.steps.assign(steps, steps + n);
  r.code = QVOP_Matrix_Type(matrix);
  r.base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  r.span = static_cast<size_t>(QVOP_Matrix_ElementSize(matrix));
  for (int d = 0; d < n; ++d) r.span += static_cast<size_t>(sizes[d] - 1) * steps[d];
  return r;
}

enum class Values {
  kAny,       // integers over their whole range, floats in +-1000
  kDistinct,  // floats without ties (arg-max positions are then unique)
  kSmall,     // within +-4 (products and sums stay exact enough)
  kBinary,    // 0 or 255 (masks)
};

// The objects of one request, made from one seed: two worlds of the same
// seed and placement hold the same bytes in the same order.
class World {
 public:
  World(algutils_test::AlgUtilsObjectsTest& fixture, uint32_t seed, Placement placement)
      : fixture_(fixture), draw_(seed), placement_(placement) {}
  ~World() {
    for (void* matrix : overlays_) QVOP_Matrix_Destroy(matrix);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Seeded& draw() { return draw_; }
  Placement placement() const { return placement_; }
  const std::vector<Region>& regions() const { return regions_; }

  // A matrix of `code` with `pad` spare elements after each row (the
  // dimension before the last), elements drawn by `values`, the spare
  // bytes drawn too.
  void* Matrix(const std::vector<int>& sizes, int code, int pad = 0, Values values = Values::kAny) {
    const int element = QVOP_Matrix_TypeElementSize(code);
    std::vector<int> pads(sizes.size(), 0);
    if (sizes.size() >= 2) pads[sizes.size() - 2] = pad * element;
    std::vector<int> order(sizes.size());
    for (size_t d = 0; d < order.size(); ++d) order[d] = static_cast<int>(d);
    void* matrix = fixture_.Matrix(sizes, code, tensor_test::StepsFor(sizes, order, pads, element));
    if (matrix == nullptr) return nullptr;
    Fill(RegionOf(matrix), values);
    Keep(matrix);
    return matrix;
  }

  // The destination of an element-wise operation on `src`: a new matrix of
  // `code` and src's layout (its bytes drawn); in place src itself, or for
  // another code of the same element size a matrix over src's elements; a
  // copy of src's bytes for the copy (of the same element size).
  void* Output(void* src, int code) {
    const Region from = RegionOf(src);
    if (placement_ == Placement::kInPlace) {
      if (code == from.code) return src;
      void* out = nullptr;
      EXPECT_EQ(QVOP_Matrix_Create2(&out, static_cast<int>(from.sizes.size()), from.sizes.data(),
                                    from.steps.data(), code, from.base, nullptr,
                                    QVOP_SYNC_FLAG_HOST_DATA),
                0);
      if (out == nullptr) return nullptr;
      overlays_.push_back(out);
      regions_[IndexOf(src)].covered = true;
      Keep(out);
      return out;
    }
    // Elements of another size: a dense matrix of src's sizes.
    if (QVOP_Matrix_TypeElementSize(code) != QVOP_Matrix_TypeElementSize(from.code))
      return Matrix(from.sizes, code);
    void* out = fixture_.Matrix(from.sizes, code, from.steps);
    if (out == nullptr) return nullptr;
    const Region to = RegionOf(out);
    if (placement_ == Placement::kCopy && to.span == from.span)
      memcpy(to.base, from.base, from.span);
    else
      for (size_t i = 0; i < to.span; ++i) to.base[i] = static_cast<uint8_t>(draw_.Pick(0, 255));
    Keep(out);
    return out;
  }

  // A destination of another shape: in place a dense matrix over the first
  // bytes of `src`'s storage (which must hold them), else a new drawn one.
  void* Over(void* src, const std::vector<int>& sizes, int code) {
    if (placement_ != Placement::kInPlace) return Matrix(sizes, code);
    const Region from = RegionOf(src);
    void* out = Overlay(from.base, sizes, code);
    if (out != nullptr) {
      EXPECT_LE(RegionOf(out).span, from.span) << "an overlay larger than its source";
    }
    return out;
  }

  // A source and a destination of other shapes and types: in place both
  // over one block of caller memory, else two matrices. The source's
  // elements are drawn by `values`.
  struct Two {
    void* src;
    void* dst;
  };
  Two Pair(const std::vector<int>& src_sizes, int src_code, int pad, Values values,
           const std::vector<int>& dst_sizes, int dst_code) {
    if (placement_ != Placement::kInPlace)
      return {Matrix(src_sizes, src_code, pad, values), Matrix(dst_sizes, dst_code)};
    size_t src_bytes = static_cast<size_t>(QVOP_Matrix_TypeElementSize(src_code));
    size_t dst_bytes = static_cast<size_t>(QVOP_Matrix_TypeElementSize(dst_code));
    for (int s : src_sizes) src_bytes *= static_cast<size_t>(s + pad);
    for (int s : dst_sizes) dst_bytes *= static_cast<size_t>(s);
    memory_.emplace_back(src_bytes > dst_bytes ? src_bytes : dst_bytes);
    uint8_t* block = memory_.back().data();
    const int element = QVOP_Matrix_TypeElementSize(src_code);
    std::vector<int> pads(src_sizes.size(), 0);
    if (src_sizes.size() >= 2) pads[src_sizes.size() - 2] = pad * element;
    std::vector<int> order(src_sizes.size());
    for (size_t d = 0; d < order.size(); ++d) order[d] = static_cast<int>(d);
    const std::vector<int> steps = tensor_test::StepsFor(src_sizes, order, pads, element);
    void* src = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&src, static_cast<int>(src_sizes.size()), src_sizes.data(),
                                  steps.data(), src_code, block, nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    if (src == nullptr) return {nullptr, nullptr};
    overlays_.push_back(src);
    Fill(RegionOf(src), values);
    Keep(src);
    return {src, Overlay(block, dst_sizes, dst_code)};
  }

  // A picture of w x h (4:2:0 sizes made even) with, for `margin`, a
  // region of interest at (margin, margin / 2) in a larger image; every
  // plane byte drawn.
  void* Picture(int w, int h, int cs, int margin = 0) {
    const bool yuv420 = cs == QVOP_IVS_COLORSPACE_YUV420 || cs == QVOP_IVS_COLORSPACE_YUV420SP ||
                        cs == QVOP_IVS_COLORSPACE_YUV420SP_VU;
    const int even = yuv420 ? 2 : 1;
    w = (w + even - 1) / even * even;
    h = (h + even - 1) / even * even;
    const int x = margin / even * even, y = margin / 2 / even * even;
    void* image = fixture_.Image(w + 2 * x, h + 2 * y, cs);
    if (image == nullptr) return nullptr;
    if (margin > 0) {
      const qvivs_rect_t roi = {{static_cast<int16_t>(x), static_cast<int16_t>(y)},
                                {static_cast<int16_t>(x + w - 1), static_cast<int16_t>(y + h - 1)}};
      EXPECT_EQ(QVOP_Image_SetROI(image, &roi), 0);
    }
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      const Region plane = RegionOf(QVOP_Image_GetMatrix(image, k));
      for (size_t i = 0; i < plane.span; ++i)
        plane.base[i] = static_cast<uint8_t>(draw_.Pick(0, 255));
      regions_.push_back(plane);
    }
    return image;
  }

  // The destination picture of a same-shape operation on `src`: src itself
  // in place, a twin with src's bytes (and region) for the copy, else a new
  // drawn picture of the same shape and region.
  void* PictureOutput(void* src, int cs) {
    if (placement_ == Placement::kInPlace) return src;
    qvivs_rect_t roi{};
    QVOP_Image_GetROI(src, &roi);
    void* out = fixture_.Image(QVOP_Image_Width(src), QVOP_Image_Height(src), cs);
    if (out == nullptr) return nullptr;
    EXPECT_EQ(QVOP_Image_SetROI(out, &roi), 0);
    const bool copy = placement_ == Placement::kCopy && cs == QVOP_Image_ColorSpace(src);
    for (int k = 0; k < QVOP_Image_MatrixNumber(out); ++k) {
      const Region plane = RegionOf(QVOP_Image_GetMatrix(out, k));
      if (copy)
        memcpy(plane.base, RegionOf(QVOP_Image_GetMatrix(src, k)).base, plane.span);
      else
        for (size_t i = 0; i < plane.span; ++i)
          plane.base[i] = static_cast<uint8_t>(draw_.Pick(0, 255));
      regions_.push_back(plane);
    }
    return out;
  }

  // A buffer of `size` drawn bytes.
  void* Buffer(unsigned size) {
    void* buffer = fixture_.Buffer(size);
    if (buffer == nullptr) return nullptr;
    Region r;
    r.sizes = {static_cast<int>(size)};
    r.steps = {1};
    r.code = QVOP_MATRIX_8U;
    r.base = static_cast<uint8_t*>(QVOP_Buffer_Ptr(buffer));
    r.span = size;
    for (size_t i = 0; i < r.span; ++i) r.base[i] = static_cast<uint8_t>(draw_.Pick(0, 255));
    regions_.push_back(r);
    return buffer;
  }

  // Caller memory of `size` drawn bytes that the comparison also covers.
  uint8_t* Bytes(size_t size) {
    memory_.emplace_back(size);
    std::vector<uint8_t>& bytes = memory_.back();
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(draw_.Pick(0, 255));
    Region r;
    r.sizes = {static_cast<int>(size)};
    r.steps = {1};
    r.base = bytes.data();
    r.span = size;
    regions_.push_back(r);
    return bytes.data();
  }

  // The index of the first region of `matrix`.
  size_t IndexOf(const void* matrix) const {
    for (size_t k = 0; k < regions_.size(); ++k)
      if (regions_[k].handle == matrix) return k;
    ADD_FAILURE() << "not a matrix of this request";
    return 0;
  }

  // Every byte of every region, in order.
  std::vector<uint8_t> Snapshot() const {
    std::vector<uint8_t> all;
    for (const Region& r : regions_) all.insert(all.end(), r.base, r.base + r.span);
    return all;
  }

 private:
  void Keep(void* matrix) { regions_.push_back(RegionOf(matrix)); }

  // A dense matrix over `memory`, recorded as a region of its own.
  void* Overlay(uint8_t* memory, const std::vector<int>& sizes, int code) {
    void* out = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&out, static_cast<int>(sizes.size()), sizes.data(), nullptr, code,
                                  memory, nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    if (out == nullptr) return nullptr;
    overlays_.push_back(out);
    Keep(out);
    return out;
  }

  void Fill(const Region& r, Values values) {
    for (size_t i = 0; i < r.span; ++i) r.base[i] = static_cast<uint8_t>(draw_.Pick(0, 255));
    const int base = QVOP_MATRIX_TYPE_BASE(r.code);
    const int channels = QVOP_MATRIX_TYPE_CHANNEL(r.code);
    tensor_test::ForEachIndex(r.sizes, [&](const int* index) {
      ptrdiff_t offset = 0;
      for (size_t d = 0; d < r.sizes.size(); ++d) offset += index[d] * r.steps[d];
      for (int c = 0; c < channels; ++c)
        tensor_test::WriteValue(r.base + offset + c * kBaseBytes[base], base, Value(base, values));
    });
  }

  double Value(int base, Values values) {
    switch (values) {
      case Values::kBinary:
        return draw_.Chance(40) ? 255 : 0;
      case Values::kSmall:
        return tensor_test::IsInteger(base) ? draw_.Pick(base == U8 || base == U16 ? 0 : -4, 4)
                                            : draw_.Uniform(-4.0, 4.0);
      case Values::kDistinct:
        if (!tensor_test::IsInteger(base)) return draw_.Uniform(-1000.0, 1000.0);
        break;
      case Values::kAny:
        break;
    }
    return arm_test::RandomValue(draw_, base);
  }

  algutils_test::AlgUtilsObjectsTest& fixture_;
  Seeded draw_;
  Placement placement_;
  std::vector<Region> regions_;
  std::vector<std::vector<uint8_t>> memory_;
  std::vector<void*> overlays_;  // matrices over memory the world holds
};

// ---- Requests and builders -------------------------------------------------------

struct Request {
  std::function<int(void* handle)> run;
  // The regions (indexes into the world's) that an in-place request writes,
  // compared with those of the copy placement.
  std::vector<size_t> outputs;
  const char* tolerance = nullptr;  // a row of kTolerances, or bit for bit
};

// A builder makes one request of its operation for a case in a world.
using Build = Request (*)(World& world, const Case& c);

struct Builder {
  Op op;
  int variants;
  Build build;
};

// The index that the next region of `world` gets.
size_t Next(const World& world) { return world.regions().size(); }

// The elements of the inputs of element-wise operations.
const int kIntegerTypes[] = {U8, S8, U16, S16, S32};
const int kArithmeticTypes[] = {U8, S8, U16, S16, S32, F32};

// Arithmetic: the modes the NEON kernel serves and those it leaves to the
// plain unit (a float item among integer ones is a declined item in the
// middle of a served list).
Request BuildArithmetic(World& w, const Case& c) {
  const int32_t modes[] = {
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD,      QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED,
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF,
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND,   QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR,
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR,   QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT,
      QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS};
  const int32_t mode = modes[c.variant % 9];
  auto a = std::make_shared<std::vector<void*>>();
  auto b = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  bool bytes = false;
  for (int i = 0; i < c.count; ++i) {
    // Float items only for the modes that have them, between integer ones.
    const bool bits = mode >= QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND &&
                      mode <= QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT;
    const int type =
        bits ? kIntegerTypes[(c.variant + i) % 5] : kArithmeticTypes[(c.variant + i) % 6];
    bytes = bytes || type == U8 || type == S8;
    a->push_back(w.Matrix({c.rows, c.cols}, type, c.pad));
    b->push_back(w.Matrix({c.rows, c.cols}, type, c.pad));
    const int dst_type =
        mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS && w.placement() == Placement::kApart
            ? kArithmeticTypes[(c.variant / 6 + i) % 6]
            : type;
    d->push_back(w.Output(a->back(), dst_type));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  if (mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED && bytes)
    r.tolerance = "8-bit weighted sum";
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    qvivs_alg_utils_arithmetic_param_tag ctrl{};
    ctrl.mode = mode;
    ctrl.alpha = 0.25f;
    ctrl.beta = 0.75f;
    return QVIVS_ALG_Utils_Arithmetic(handle, a->data(), b->data(), n, d->data(), &ctrl);
  };
  return r;
}

// Thresholds: the eight rules on each element type, one type per list (the
// driver's rule), the rule's values inside the type's range.
Request BuildThresh(World& w, const Case& c) {
  const int types[] = {U8, S8, U16, S16, S32, F32};
  const int type = types[(c.variant / 8) % 6];
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    s->push_back(w.Matrix({c.rows, c.cols}, type, c.pad));
    d->push_back(w.Output(s->back(), type));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  qvivs_alg_utils_thresh_param_tag ctrl{};
  ctrl.mode = c.variant % 8;
  const bool signed8 = type == S8;
  ctrl.thresh_low = signed8 ? -20.0f : 60.0f;
  ctrl.thresh_high = signed8 ? 70.0f : 180.0f;
  ctrl.min_value = signed8 ? -100.0f : 10.0f;
  ctrl.mid_value = signed8 ? 5.0f : 100.0f;
  ctrl.max_value = signed8 ? 120.0f : 250.0f;
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_Thresh(handle, s->data(), n, d->data(), &ctrl);
  };
  return r;
}

// Dilation and erosion: the windows the NEON engine runs (full rectangles
// of 8U) and those it leaves (masks, other types).
Request BuildDilateErode(World& w, const Case& c) {
  struct Window {
    int kx, ky, px, py;
    bool mask;
  };
  const Window windows[] = {{3, 3, -1, -1, false}, {5, 3, -1, -1, false},  {1, 1, 0, 0, false},
                            {4, 3, 1, 1, false},   {15, 7, -1, -1, false}, {3, 3, -1, -1, true}};
  const Window win = windows[c.variant % 6];
  const int types[] = {U8, U8, S16, F32, U16, S8, S32, F64};
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const int type = types[(c.variant / 6 + i) % 8];
    s->push_back(w.Matrix({c.rows, c.cols}, type, c.pad));
    d->push_back(w.Output(s->back(), type));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  auto mask = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(win.kx * win.ky), 1);
  if (win.mask) (*mask)[1] = 0;
  const bool dilate = c.variant % 2 == 0;
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    qvivs_alg_utils_dilate_erode_param_tag ctrl{};
    ctrl.mask = win.mask ? mask->data() : nullptr;
    ctrl.kernel_x = win.kx;
    ctrl.kernel_y = win.ky;
    ctrl.point_x = win.px;
    ctrl.point_y = win.py;
    return dilate ? QVIVS_ALG_Utils_Dilate(handle, s->data(), n, d->data(), &ctrl)
                  : QVIVS_ALG_Utils_Erode(handle, s->data(), n, d->data(), &ctrl);
  };
  return r;
}

// Median filter: the square windows of the NEON unit on 8U and 32F, and
// the requests it hands to the plain kernel (other types, windows, masks).
Request BuildMedianBlur(World& w, const Case& c) {
  struct Window {
    int k, ky;
    bool mask;
  };
  const Window windows[] = {
      {3, 3, false}, {5, 5, false}, {7, 7, false}, {3, 5, false}, {3, 3, true}};
  const Window win = windows[c.variant % 5];
  const int types[] = {U8, F32, U8, S16, F32, U16};
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  r.tolerance = "window borders";
  for (int i = 0; i < c.count; ++i) {
    const int type = types[(c.variant / 5 + i) % 6];
    s->push_back(w.Matrix({c.rows, c.cols}, type, c.pad));
    d->push_back(w.Output(s->back(), type));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  auto mask = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(win.k * win.ky), 1);
  (*mask)[0] = 0;
  (*mask)[1] = 0;
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    qvivs_alg_utils_medianblur_param_tag ctrl{};
    ctrl.templates = win.mask ? mask->data() : nullptr;
    ctrl.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
    ctrl.kernel_x = win.k;
    ctrl.kernel_y = win.ky;
    ctrl.point_x = -1;
    ctrl.point_y = -1;
    return QVIVS_ALG_Utils_MedianBlur(handle, s->data(), n, d->data(), &ctrl);
  };
  return r;
}

// Labelling: both connectivities into each label type, with a stats
// buffer of the label type's largest size.
Request BuildCCL(World& w, const Case& c) {
  const int label_types[] = {U8, U16, S32};
  const int label_type = label_types[c.variant % 3];
  const int32_t connectivity = c.variant / 3 % 2 == 0 ? 4 : 8;
  auto s = std::make_shared<std::vector<void*>>();
  auto l = std::make_shared<std::vector<void*>>();
  auto st = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    // Dense labels: their row step may not exceed the source's columns.
    const World::Two pair =
        w.Pair({c.rows, c.cols}, U8, 0, Values::kBinary, {c.rows, c.cols}, label_type);
    s->push_back(pair.src);
    l->push_back(pair.dst);
    st->push_back(w.Buffer(32 * (label_type == U8 ? 40 : 64)));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const int32_t max_area = c.rows * c.cols;
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_CCL(handle, s->data(), n, connectivity, c.variant % 2, max_area,
                               l->data(), st->data());
  };
  return r;
}

// Image flip: the colour spaces of the NEON routines and YUV420, which it
// leaves to the plain unit, each flag pair, with and without regions.
Request BuildImageFlip(World& w, const Case& c) {
  const int spaces[] = {QVOP_IVS_COLORSPACE_Y,    QVOP_IVS_COLORSPACE_YUV420SP,
                        QVOP_IVS_COLORSPACE_RGB,  QVOP_IVS_COLORSPACE_YUV420,
                        QVOP_IVS_COLORSPACE_BGRP, QVOP_IVS_COLORSPACE_YUV420SP_VU,
                        QVOP_IVS_COLORSPACE_BGR,  QVOP_IVS_COLORSPACE_RGBP};
  const int roi = c.pad > 0 ? 1 : 0;
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const int cs = spaces[(c.variant + i) % 8];
    const size_t src_first = Next(w);
    s->push_back(w.Picture(c.cols, c.rows, cs, c.pad));
    const size_t dst_first = Next(w);
    d->push_back(w.PictureOutput(s->back(), cs));
    const bool in_place = w.placement() == Placement::kInPlace;
    for (size_t k = in_place ? src_first : dst_first; k < (in_place ? dst_first : Next(w)); ++k)
      r.outputs.push_back(k);
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const int flags = c.variant / 8 % 4;
  r.run = [=](void* handle) {
    qvivs_alg_utils_image_flip_param_tag ctrl{};
    ctrl.vertical_flip = flags & 1;
    ctrl.horizontal_flip = flags >> 1;
    ctrl.src_roi = roi;
    ctrl.dst_roi = roi;
    return QVIVS_ALG_Utils_ImageFlip(handle, s->data(), n, d->data(), &ctrl);
  };
  return r;
}

// Element-type conversion between the eight base types (the NEON kit has
// six), two- and three-dimensional, dimension 0 partly active at times.
Request BuildDataTypeConvert(World& w, const Case& c) {
  const int types[] = {U8, S8, U16, S16, S32, F32, F64, F16};
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const int v = c.variant + 9 * i;
    const int src_type = types[v % 8];
    // In place: another type of the same element size over the source.
    const int partner[8] = {S8, U8, S16, U16, F32, S32, F64, U16};
    const int dst_type = w.placement() == Placement::kApart ? types[v / 8 % 8] : partner[v % 8];
    if (!tensor_test::IsInteger(src_type) && tensor_test::IsInteger(dst_type))
      r.tolerance = "from floating point";
    const std::vector<int> sizes =
        c.variant % 3 == 2 ? std::vector<int>{2, c.rows, c.cols} : std::vector<int>{c.rows, c.cols};
    s->push_back(w.Matrix(sizes, src_type, c.pad));
    d->push_back(w.Output(s->back(), dst_type));
    r.outputs.push_back(w.IndexOf(d->back()));
    if (c.rows > 1 && c.variant % 4 == 1) {
      QVOP_Matrix_SetActiveRange(s->back(), 0, 0, c.rows - 1);
      if (d->back() != s->back()) QVOP_Matrix_SetActiveRange(d->back(), 0, 0, c.rows - 1);
    }
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_DataTypeConvert(handle, s->data(), n, d->data());
  };
  return r;
}

// Matrix products: 32F on the GEMM library (dense) and on the plain
// kernel (padded rows are still dense columns), 8S into 8S and 32S on the
// plain kernel, every transposition, with and without accumulation.
Request BuildMatrixMultiply(World& w, const Case& c) {
  struct Types {
    int a, c;
  };
  const Types triples[] = {{F32, F32}, {F32, F32}, {S8, S8}, {S8, S32}};
  const int trans_a = c.variant % 2, trans_b = c.variant / 2 % 2;
  const float beta = c.variant / 4 % 2 == 0 ? 0.0f : 1.0f;
  const int m = c.rows, k = c.cols, nn = 1 + (c.cols + c.rows) % 7;
  auto a = std::make_shared<std::vector<void*>>();
  auto b = std::make_shared<std::vector<void*>>();
  auto out = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const Types t = triples[(c.variant / 8 + i) % 4];
    if (t.a == F32) r.tolerance = "single precision";
    b->push_back(w.Matrix(trans_b ? std::vector<int>{nn, k} : std::vector<int>{k, nn}, t.a, 0,
                          Values::kSmall));
    // In place: C over A's memory.
    const World::Two pair = w.Pair(trans_a ? std::vector<int>{k, m} : std::vector<int>{m, k}, t.a,
                                   c.pad, Values::kSmall, {m, nn}, t.c);
    a->push_back(pair.src);
    r.outputs.push_back(Next(w) - 1);
    out->push_back(pair.dst);
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
    ctrl.transA = trans_a;
    ctrl.transB = trans_b;
    ctrl.alpha = 1.0f;
    ctrl.beta = beta;
    return QVIVS_ALG_Utils_MatrixMultiply(handle, a->data(), n, b->data(), n, out->data(), &ctrl);
  };
  return r;
}

// Soft-max over each axis of 32F and 32S_Q12 tensors, the three modes.
Request BuildSoftMax(World& w, const Case& c) {
  const int src_type = c.variant / 3 % 2 == 0 ? Code(F32) : QVOP_MATRIX_32S_Q12;
  const int axis = c.variant / 6 % 3;
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  r.tolerance = "soft-max";
  for (int i = 0; i < c.count; ++i) {
    s->push_back(w.Matrix({2, c.rows, c.cols}, src_type, c.pad, Values::kSmall));
    d->push_back(w.Output(s->back(), Code(F32)));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const int32_t mode = c.variant % 3;
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_Approximate_SoftMax(handle, s->data(), n, d->data(), axis, mode);
  };
  return r;
}

// Axis permutations of 4-D 32-bit tensors: the tiles of the NEON unit take
// those moving the innermost axis outward, the plain kernel the others.
Request BuildTranspose(World& w, const Case& c) {
  static const uint32_t kAxes[][4] = {{0, 1, 3, 2}, {0, 3, 1, 2}, {3, 2, 1, 0}, {0, 2, 1, 3},
                                      {1, 0, 3, 2}, {2, 3, 0, 1}, {0, 1, 2, 3}, {1, 3, 0, 2}};
  const uint32_t* axis = kAxes[c.variant % 8];
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const int type = (c.variant + i) % 2 == 0 ? Code(F32) : Code(S32);
    const std::vector<int> sizes = {1 + i % 2, 2, c.rows, c.cols};
    std::vector<int> permuted(4);
    for (int j = 0; j < 4; ++j) permuted[j] = sizes[axis[j]];
    const World::Two pair = w.Pair(sizes, type, c.pad, Values::kAny, permuted, type);
    s->push_back(pair.src);
    r.outputs.push_back(Next(w) - 1);
    d->push_back(pair.dst);
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_TransPose(handle, s->data(), n, d->data(), axis);
  };
  return r;
}

// Arg-max along each axis of 32F tensors of one to four dimensions into 8U
// and 32S indexes; values without ties.
Request BuildArgMax(World& w, const Case& c) {
  const int dims = 1 + c.variant % 4;
  const uint32_t axis = static_cast<uint32_t>(c.variant / 4 % dims);
  const int dst_type = c.variant / 16 % 2 == 0 ? Code(S32) : Code(U8);
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    std::vector<int> sizes;
    const int all[4] = {1 + i, 2, c.rows, c.cols};
    for (int j = 4 - dims; j < 4; ++j) sizes.push_back(all[j]);
    std::vector<int> reduced;
    for (int j = 0; j < dims; ++j)
      if (j != static_cast<int>(axis)) reduced.push_back(sizes[j]);
    if (reduced.empty()) reduced.push_back(1);
    const World::Two pair = w.Pair(sizes, Code(F32), c.pad, Values::kDistinct, reduced, dst_type);
    s->push_back(pair.src);
    r.outputs.push_back(Next(w) - 1);
    d->push_back(pair.dst);
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_ArgMax(handle, s->data(), n, d->data(), axis);
  };
  return r;
}

// CRC-32 over buffers of every length up to a few vector blocks, from every
// start offset within eight bytes.
Request BuildCrc32(World& w, const Case& c) {
  const size_t length = static_cast<size_t>(c.rows * c.cols * (1 + c.count) + c.pad);
  const size_t offset = static_cast<size_t>(c.variant % 8);
  uint8_t* bytes = w.Bytes(length + offset);
  uint8_t* crc = w.Bytes(4);
  Request r;
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_CRC32_u64(handle, bytes + offset, length,
                                     reinterpret_cast<uint32_t*>(crc));
  };
  return r;
}

// Pyramidal tracking of points on a smooth textured pair of images, with
// and without given pyramids.
Request BuildOpticalFlow(World& w, const Case& c) {
  // Sizes that halve evenly for every level.
  const int width = 48 + 4 * (c.cols % 8), height = 32 + 4 * (c.rows % 4);
  const int levels = c.variant % 3;  // maxLevel
  const int win = c.variant / 3 % 2 == 0 ? 7 : 21;
  auto prev = std::make_shared<std::vector<void*>>();
  auto next = std::make_shared<std::vector<void*>>();
  const int shift = 1 + c.variant % 2;
  for (int level = 0; level <= levels; ++level) {
    const int lw = width >> level, lh = height >> level;
    if (level > 0 && c.variant / 6 % 2 == 0) break;
    void* p = w.Matrix({lh, lw}, U8);
    void* q = w.Matrix({lh, lw}, U8);
    // A smooth pattern moved by `shift` columns, so the points can be found.
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) {
        const double v = 128 + 60 * sin(0.35 * x + 0.2 * y) + 40 * cos(0.23 * y - 0.11 * x);
        static_cast<uint8_t*>(QVOP_Matrix_Ptr(p, y, x))[0] = static_cast<uint8_t>(v);
        const double u =
            128 + 60 * sin(0.35 * (x - shift) + 0.2 * y) + 40 * cos(0.23 * y - 0.11 * (x - shift));
        static_cast<uint8_t*>(QVOP_Matrix_Ptr(q, y, x))[0] = static_cast<uint8_t>(u);
      }
    prev->push_back(p);
    next->push_back(q);
  }
  const bool given = static_cast<int>(prev->size()) == levels + 1 && levels > 0;
  const int points = c.count * 4 + c.rows;
  const World::Two pair = w.Pair({points}, Code(F32, 2), 0, Values::kAny, {points}, Code(F32, 2));
  void* from = pair.src;
  void* to = pair.dst;
  auto* xy = static_cast<float*>(QVOP_Matrix_Ptr2(from, nullptr));
  for (int i = 0; i < points; ++i) {
    xy[2 * i] = static_cast<float>(w.draw().Uniform(8, width - 8));
    xy[2 * i + 1] = static_cast<float>(w.draw().Uniform(8, height - 8));
  }
  Request r;
  r.tolerance = "tracking";
  r.outputs.push_back(Next(w) - 1);
  void* status = w.Matrix({points}, U8);
  void* err = w.Matrix({points}, Code(F32));
  r.run = [=](void* handle) {
    qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl{};
    ctrl.winSizeX = win;
    ctrl.winSizeY = win;
    ctrl.maxLevel = static_cast<uint32_t>(levels);
    ctrl.pyramidGiven = given ? 1 : 0;
    return QVIVS_ALG_Utils_OpticalFlowPyrLK(handle, prev->data(), next->data(), from, to, status,
                                            err, &ctrl);
  };
  return r;
}

// Bilinear resize of pictures, regions on both sides, 4:2:0 into its luma.
Request BuildBilinearResize(World& w, const Case& c) {
  const int spaces[] = {QVOP_IVS_COLORSPACE_Y, QVOP_IVS_COLORSPACE_YUV420SP,
                        QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_BGRP,
                        QVOP_IVS_COLORSPACE_YUV420};
  const int roi = c.pad > 0 ? 1 : 0;
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  r.tolerance = "hardware resize";
  for (int i = 0; i < c.count; ++i) {
    const int cs = spaces[(c.variant + i) % 5];
    const int dst_cs =
        c.variant / 5 % 2 == 1 && cs == QVOP_IVS_COLORSPACE_YUV420SP ? QVOP_IVS_COLORSPACE_Y : cs;
    s->push_back(w.Picture(c.cols + 1, c.rows + 1, cs, c.pad));
    r.outputs.push_back(Next(w));
    d->push_back(w.placement() == Placement::kInPlace
                     ? s->back()
                     : w.Picture(2 * c.cols + 2, c.rows + 3, dst_cs, c.pad));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_BilinearResize(handle, s->data(), n, d->data(), roi, roi);
  };
  return r;
}

// Picture copies between regions of the same size.
Request BuildImageCopy(World& w, const Case& c) {
  const int spaces[] = {QVOP_IVS_COLORSPACE_Y, QVOP_IVS_COLORSPACE_YUV420SP,
                        QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_RGBP};
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const int cs = spaces[(c.variant + i) % 4];
    s->push_back(w.Picture(c.cols, c.rows, cs, c.pad));
    r.outputs.push_back(Next(w));
    d->push_back(w.PictureOutput(s->back(), cs));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) { return QVIVS_ALG_Utils_ImageCopy(handle, s->data(), n, d->data()); };
  return r;
}

// Resize with colour conversion between the common layouts.
Request BuildResizeWithCS(World& w, const Case& c) {
  const int spaces[] = {QVOP_IVS_COLORSPACE_YUV420SP, QVOP_IVS_COLORSPACE_RGB,
                        QVOP_IVS_COLORSPACE_BGRP, QVOP_IVS_COLORSPACE_Y};
  const char* scale_modes[] = {"bilinear", "nearest", nullptr};
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const int cs = spaces[(c.variant + i) % 4];
    const int dst_cs = spaces[(c.variant / 4 + i) % 4];
    s->push_back(w.Picture(c.cols + 3, c.rows + 3, cs));
    r.outputs.push_back(Next(w));
    d->push_back(w.placement() == Placement::kInPlace ? s->back()
                                                      : w.Picture(c.cols + 5, c.rows + 1, dst_cs));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const char* scale = scale_modes[c.variant / 16 % 3];
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_ResizeWithCS(handle, d->data(), s->data(), n, scale, "default");
  };
  return r;
}

// Matrix resize of 8-bit matrices of one to three channels (2-, 3- and 4-D)
// and of 4-D 32F tensors, both methods.
Request BuildMatrixResize(World& w, const Case& c) {
  const int codes[] = {Code(U8), Code(U8, 3), Code(U8, 2), Code(F32)};
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const int code = codes[(c.variant + i) % 4];
    std::vector<int> from = {c.rows, c.cols};
    std::vector<int> to = {c.rows + 2, 2 * c.cols};
    if (code == Code(F32) || c.variant / 4 % 2 == 1) {
      from = {1, 2, c.rows, c.cols};
      to = {1, 2, c.rows + 2, 2 * c.cols};
    }
    const World::Two pair = w.Pair(from, code, c.pad, Values::kAny, to, code);
    s->push_back(pair.src);
    r.outputs.push_back(Next(w) - 1);
    d->push_back(pair.dst);
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const int32_t method = c.variant / 8 % 2;
  bool floats = false;
  for (int i = 0; i < c.count; ++i) floats = floats || codes[(c.variant + i) % 4] == Code(F32);
  if (method == 0)
    r.tolerance = "8-bit bilinear";
  else if (floats)
    r.tolerance = "float bilinear";
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_MatrixResize(handle, s->data(), n, d->data(), method);
  };
  return r;
}

// Affine warps of 8-bit and float images: rotations with scale and shear,
// both borders, 32F and 64F matrices, inverse and forward, destinations of
// other sizes. The warp has no in-place form: destinations stay apart.
Request BuildWarpAffine(World& w, const Case& c) {
  const int codes[] = {Code(U8), Code(U8, 3), Code(U8, 2), Code(F32)};
  auto s = std::make_shared<std::vector<void*>>();
  auto m = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  const int v0 = c.variant;
  for (int i = 0; i < c.count; ++i) {
    const int code = codes[(v0 + i) % 4];
    s->push_back(w.Matrix({c.rows + 1, c.cols + 1}, code, c.pad));
    const bool f64 = (v0 + i) / 4 % 2 == 1;
    void* M = w.Matrix({2, 3}, f64 ? Code(F64) : Code(F32));
    const double angle = w.draw().Uniform(-3.2, 3.2), scale = w.draw().Uniform(0.5, 2.0);
    const double coeffs[6] = {
        scale * cos(angle), -scale * sin(angle) + 0.1, w.draw().Uniform(-3, c.cols + 3),
        scale * sin(angle), scale * cos(angle),        w.draw().Uniform(-3, c.rows + 3)};
    for (int k = 0; k < 6; ++k) {
      void* at = QVOP_Matrix_Ptr(M, k / 3, k % 3);
      if (f64)
        *static_cast<double*>(at) = coeffs[k];
      else
        *static_cast<float*>(at) = static_cast<float>(coeffs[k]);
    }
    m->push_back(M);
    d->push_back(w.Matrix({c.rows + 2, c.cols + 4}, code));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  qvivs_alg_utils_warp_param_tag ctrl{};
  ctrl.flags = v0 / 8 % 2 == 0 ? QVIVS_ALG_UTILS_WARP_INVERSE_MAP : 0;
  ctrl.borderType = static_cast<uint32_t>(v0 / 2 % 2);
  for (double& value : ctrl.borderValue) value = w.draw().Uniform(-10, 300);
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_WarpAffine(handle, s->data(), n, m->data(), d->data(), &ctrl);
  };
  return r;
}

// Interpolation of 4-D 32F tensors to a fixed size or by a scale.
Request BuildInterPolate(World& w, const Case& c) {
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  const int out_h = c.rows + 3, out_w = 2 * c.cols + 1;
  for (int i = 0; i < c.count; ++i) {
    const World::Two pair = w.Pair({1, 2, c.rows, c.cols}, Code(F32), c.pad, Values::kAny,
                                   {1, 2, out_h, out_w}, Code(F32));
    s->push_back(pair.src);
    r.outputs.push_back(Next(w) - 1);
    d->push_back(pair.dst);
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const int v = c.variant;
  if (v % 2 == QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR) r.tolerance = "bilinear";
  r.run = [=](void* handle) {
    qvivs_alg_utils_interpolate_param_tag p{};
    p.out_h = out_h;
    p.out_w = out_w;
    p.interp_method = v % 2;
    p.align_corners = v / 2 % 2;
    p.align_mode = v / 4 % 2;
    return QVIVS_ALG_Utils_InterPolate(handle, s->data(), n, d->data(), &p);
  };
  return r;
}

// Region pooling of a 32F map: 4- and 5-value region rows inside, across
// and outside the map, every sampling ratio, up to nine channels.
Request BuildRoiAlign(World& w, const Case& c) {
  const int n = 1 + c.variant % 2, channels = 1 + (c.variant + c.cols) % 9;
  const int k = 4 + c.variant / 2 % 2;
  const int regions = c.count + 2;
  void* map = w.Matrix({n, channels, c.rows, c.cols}, Code(F32), c.pad);
  void* rois = w.Matrix({regions, k}, Code(F32));
  auto* row = static_cast<float*>(QVOP_Matrix_Ptr2(rois, nullptr));
  const float scale = 0.5f;
  for (int i = 0; i < regions; ++i, row += k) {
    const float x1 = static_cast<float>(w.draw().Uniform(-0.5, 1.3) * c.cols / scale);
    const float y1 = static_cast<float>(w.draw().Uniform(-0.5, 1.3) * c.rows / scale);
    const float box[4] = {x1, y1, x1 + static_cast<float>(w.draw().Uniform(0, c.cols / scale)),
                          y1 + static_cast<float>(w.draw().Uniform(0, c.rows / scale))};
    if (k == 5) row[0] = static_cast<float>(w.draw().Pick(0, n - 1));
    memcpy(row + k - 4, box, sizeof(box));
  }
  qvivs_alg_utils_roialign_param_tag p{};
  p.pooled_h = 1 + c.variant / 4 % 3;
  p.pooled_w = 1 + c.variant / 4 % 4;
  p.spatial_scale = scale;
  p.sampling_ratio = static_cast<uint32_t>(c.variant / 2 % 4);
  void* dst = w.Matrix({regions, channels, p.pooled_h, p.pooled_w}, Code(F32));
  Request r;
  r.outputs.push_back(w.IndexOf(dst));
  r.tolerance = "pooling";
  r.run = [=](void* handle) {
    void* src[2] = {map, rois};
    return QVIVS_ALG_Utils_RoiAlign(handle, src, dst, &p);
  };
  return r;
}

// Grey-edge maps: Y and YUV420 bytes, 8-bit and float RGBP and BGRP planes
// (the float ones into four planes, both normalisations).
Request BuildPlateGrayEdge(World& w, const Case& c) {
  const int spaces[4] = {QVOP_IVS_COLORSPACE_Y, QVOP_IVS_COLORSPACE_YUV420,
                         QVOP_IVS_COLORSPACE_RGBP, QVOP_IVS_COLORSPACE_BGRP};
  const int cs = spaces[c.variant % 4];
  const bool colour = c.variant % 4 >= 2;
  const bool floats = colour && c.variant / 4 % 2 == 1;
  const int n = 1 + c.variant / 8 % 2;
  void* src = w.Matrix({n, colour ? 3 : 1, c.rows, c.cols}, Code(floats ? F32 : U8), c.pad);
  void* dst = w.Matrix({n, floats ? 4 : 1, c.rows, c.cols}, Code(floats ? F32 : U8));
  qvivs_alg_utils_plate_gray_edge_param_tag p{};
  p.src_cs = cs;
  p.normalize_range = floats ? c.variant / 8 % 2 : 0;
  Request r;
  r.outputs.push_back(w.IndexOf(dst));
  r.tolerance = floats ? "float edges" : "8-bit edges";
  r.run = [=](void* handle) {
    qvivs_alg_utils_plate_gray_edge_param_tag ctrl = p;
    return QVIVS_ALG_Utils_PlateGrayEdge(handle, src, dst, &ctrl);
  };
  return r;
}

// Colour conversion of three-channel 8-bit matrices (Lab and HSV).
Request BuildMatrixCvtColor(World& w, const Case& c) {
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    s->push_back(w.Matrix({c.rows, c.cols}, Code(U8, 3), c.pad));
    d->push_back(w.Output(s->back(), Code(U8, 3)));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const int32_t code = c.variant % 6;
  r.run = [=](void* handle) {
    static const float kFull = 1.0f;
    qvivs_alg_utils_cvt_color_param_tag ctrl{};
    ctrl.code = code;
    ctrl.coeffs = code >= 2 ? &kFull : nullptr;
    return QVIVS_ALG_Utils_MatrixCvtColor(handle, s->data(), n, d->data(), &ctrl);
  };
  return r;
}

// Colour-space conversion between pictures of the same size.
Request BuildConvertCS(World& w, const Case& c) {
  const int spaces[] = {QVOP_IVS_COLORSPACE_YUV420SP, QVOP_IVS_COLORSPACE_RGB,
                        QVOP_IVS_COLORSPACE_BGRP, QVOP_IVS_COLORSPACE_YUV420};
  const int src_cs = spaces[c.variant % 4];
  const int dst_cs = spaces[(c.variant / 4 + 1 + c.variant) % 4];
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    s->push_back(w.Picture(c.cols + 1, c.rows + 1, src_cs));
    r.outputs.push_back(Next(w));
    d->push_back(w.placement() == Placement::kInPlace ? s->back()
                                                      : w.Picture(c.cols + 1, c.rows + 1, dst_cs));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  const int32_t mode = c.variant / 16 % 4;
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_ConvertCS(handle, s->data(), n, d->data(), 0, 0, mode);
  };
  return r;
}

// Network input from pictures of each layout into each destination layout
// and element type.
Request BuildCnnPreProcess(World& w, const Case& c) {
  const int spaces[] = {QVOP_IVS_COLORSPACE_Y,     QVOP_IVS_COLORSPACE_RGB,
                        QVOP_IVS_COLORSPACE_RGBP,  QVOP_IVS_COLORSPACE_BGR,
                        QVOP_IVS_COLORSPACE_BGRP,  QVOP_IVS_COLORSPACE_YUV420SP,
                        QVOP_IVS_COLORSPACE_YUV420};
  const int src_cs = spaces[c.variant % 7];
  const int dst_cs = spaces[(c.variant / 7 + 1) % 5];
  const int32_t type = 1 + c.variant / 3 % 3;  // 32F, 8-bit, Q12
  const bool packed = dst_cs == QVOP_IVS_COLORSPACE_RGB || dst_cs == QVOP_IVS_COLORSPACE_BGR;
  const bool planar = dst_cs == QVOP_IVS_COLORSPACE_RGBP || dst_cs == QVOP_IVS_COLORSPACE_BGRP;
  const int base = type == 1 ? F32 : type == 3 ? S32 : U8;
  const int code = Code(base, packed ? 3 : 1, type == 3 ? 12 : 0);
  // In place: one picture, large enough for the tensor over its first plane.
  const bool in_place = w.placement() == Placement::kInPlace;
  const int count = in_place ? 1 : c.count;
  const int grow = in_place ? 4 : 2;
  auto images = std::make_shared<std::vector<void*>>();
  for (int i = 0; i < count; ++i)
    images->push_back(w.Picture(grow * c.cols + grow, grow * c.rows + grow, src_cs));
  Request r;
  r.tolerance = base == U8    ? "8-bit pictures"
                : base == F32 ? "normalised pictures"
                              : "fixed-point pictures";
  r.outputs.push_back(Next(w));
  const std::vector<int> sizes = {count, planar ? 3 : 1, c.rows + 1, c.cols + 1};
  void* dst = in_place ? w.Over(QVOP_Image_GetMatrix(images->front(), 0), sizes, code)
                       : w.Matrix(sizes, code);
  const uint32_t n = static_cast<uint32_t>(count);
  r.run = [=](void* handle) {
    CNNPreProcessParam p = cnnpre_test::PreParam(type);
    p.norm_mode = 1;
    qvivs_alg_utils_cnnpre_param_tag ctrl = cnnpre_test::Ctrl(dst_cs);
    return QVIVS_ALG_Utils_CnnPreProcess(handle, images->data(), nullptr, n, dst, &p, &ctrl);
  };
  return r;
}

// Points through a perspective matrix (two and three channels, 32F and
// 64F), element by element: in place allowed.
Request BuildPerspectiveTransform(World& w, const Case& c) {
  const int base = c.variant % 2 == 0 ? F32 : F64;
  const int channels = 2 + c.variant / 2 % 2;
  auto s = std::make_shared<std::vector<void*>>();
  auto m = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    s->push_back(w.Matrix({c.rows, c.cols}, Code(base, channels), c.pad, Values::kSmall));
    m->push_back(w.Matrix({channels + 1, channels + 1}, Code(base), 0, Values::kSmall));
    d->push_back(w.Output(s->back(), Code(base, channels)));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  const uint32_t n = static_cast<uint32_t>(c.count);
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_PerspectiveTransform(handle, s->data(), n, m->data(), d->data());
  };
  return r;
}

// One-hot expansion of integer tensors into each integer type.
Request BuildOneHot(World& w, const Case& c) {
  auto s = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  const int depth = 3 + c.variant % 5;
  for (int i = 0; i < c.count; ++i) {
    const World::Two pair =
        w.Pair({c.rows, c.cols}, kIntegerTypes[(c.variant + i) % 5], 0, Values::kSmall,
               {c.rows, c.cols, depth}, kIntegerTypes[(c.variant / 5 + i) % 5]);
    s->push_back(pair.src);
    r.outputs.push_back(Next(w) - 1);
    d->push_back(pair.dst);
  }
  const int32_t n = c.count;
  r.run = [=](void* handle) { return QVIVS_ALG_Utils_NLP_OneHot(handle, s->data(), n, d->data()); };
  return r;
}

// Viterbi decoding with shared transitions.
Request BuildViterbi(World& w, const Case& c) {
  const int tags = 2 + c.variant % 4;
  void* net = w.Matrix({tags, tags}, Code(F32), 0, Values::kSmall);
  void* start = w.Matrix({tags}, Code(F32), 0, Values::kSmall);
  void* end = w.Matrix({tags}, Code(F32), 0, Values::kSmall);
  auto s = std::make_shared<std::vector<void*>>();
  auto l = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    const World::Two pair =
        w.Pair({c.rows, c.cols, tags}, Code(F32), 0, Values::kSmall, {c.rows, c.cols}, Code(S32));
    s->push_back(pair.src);
    r.outputs.push_back(Next(w) - 1);
    d->push_back(pair.dst);
    void* len = w.Matrix({c.rows}, Code(S32));
    for (int b = 0; b < c.rows; ++b)
      static_cast<int32_t*>(QVOP_Matrix_Ptr2(len, &b))[0] = w.draw().Pick(1, c.cols);
    l->push_back(len);
  }
  const int32_t n = c.count;
  r.run = [=](void* handle) {
    return QVIVS_ALG_Utils_NLP_Viterbi(handle, s->data(), l->data(), net, start, end, n, d->data());
  };
  return r;
}

// Dictionary membership of token rows: the dictionary is made, used and
// destroyed within the request.
Request BuildWordInDict(World& w, const Case& c) {
  auto words = std::make_shared<std::vector<int32_t>>();
  for (int k = 0; k < 5 + c.variant; ++k) words->push_back(w.draw().Pick(0, 20));
  auto s = std::make_shared<std::vector<void*>>();
  auto l = std::make_shared<std::vector<void*>>();
  auto d = std::make_shared<std::vector<void*>>();
  Request r;
  for (int i = 0; i < c.count; ++i) {
    s->push_back(w.Matrix({c.rows, c.cols}, Code(S32)));
    auto* tokens = static_cast<int32_t*>(QVOP_Matrix_Ptr2(s->back(), nullptr));
    for (int k = 0; k < c.rows * c.cols; ++k) tokens[k] = w.draw().Pick(0, 25);
    void* len = w.Matrix({c.rows}, Code(S32));
    for (int b = 0; b < c.rows; ++b)
      static_cast<int32_t*>(QVOP_Matrix_Ptr2(len, &b))[0] = w.draw().Pick(0, c.cols);
    l->push_back(len);
    d->push_back(w.Output(s->back(), Code(S32)));
    r.outputs.push_back(w.IndexOf(d->back()));
  }
  const int32_t n = c.count;
  r.run = [=](void* handle) {
    if (QVIVS_ALG_Utils_NLP_DictCreateFromInt(handle, words->data(),
                                              static_cast<int32_t>(words->size())) != 0)
      return -100;
    const int result = QVIVS_ALG_Utils_NLP_WordInDict(handle, s->data(), l->data(), n, d->data());
    QVIVS_ALG_Utils_NLP_DictDestroy(handle);
    return result;
  };
  return r;
}

// The operations with a builder: every operation with a NEON or SoC
// kernel of its own must be here, and every per-pixel one, so that a
// kernel joining the table is compared at once.
const Builder kBuilders[] = {
    {Op::OpticalFlowPyrLK, 12, &BuildOpticalFlow},
    {Op::DilateErode, 12, &BuildDilateErode},
    {Op::Arithmetic, 18, &BuildArithmetic},
    {Op::img_thresh_base, 48, &BuildThresh},
    {Op::MedianBlur, 10, &BuildMedianBlur},
    {Op::CCL, 6, &BuildCCL},
    {Op::ImageFlip, 32, &BuildImageFlip},
    {Op::BilinearResize, 10, &BuildBilinearResize},
    {Op::ResizeWithCS, 16, &BuildResizeWithCS},
    {Op::MatrixResize, 16, &BuildMatrixResize},
    {Op::WarpAffine, 16, &BuildWarpAffine},
    {Op::MatrixCvtColor, 6, &BuildMatrixCvtColor},
    {Op::ConvertCS, 16, &BuildConvertCS},
    {Op::DataTypeConvert, 64, &BuildDataTypeConvert},
    {Op::MatrixMultiply, 16, &BuildMatrixMultiply},
    {Op::CnnPreProcess, 21, &BuildCnnPreProcess},
    {Op::Approximate_SoftMax, 18, &BuildSoftMax},
    {Op::InterPolate, 8, &BuildInterPolate},
    {Op::RoiAlign, 24, &BuildRoiAlign},
    {Op::PlateGrayEdge, 16, &BuildPlateGrayEdge},
    {Op::Transpose, 8, &BuildTranspose},
    {Op::ArgMax, 32, &BuildArgMax},
    {Op::PerspectiveTransform, 4, &BuildPerspectiveTransform},
    {Op::CRC32, 8, &BuildCrc32},
    {Op::ImageCopy, 4, &BuildImageCopy},
    {Op::WordInDict, 4, &BuildWordInDict},
    {Op::OneHot, 25, &BuildOneHot},
    {Op::Viterbi, 4, &BuildViterbi},
};

const Builder* BuilderOf(Op op) {
  for (const Builder& b : kBuilders)
    if (b.op == op) return &b;
  return nullptr;
}

// ---- The columns of the kernel table ----------------------------------------------

// Whether the NEON or SoC column of `op` holds a kernel of its own.
struct OwnKernels {
  bool neon = false;
  bool soc = false;
};

template <Op op>
OwnKernels OwnKernelsOf() {
  const auto& set = algutils::KernelsOf<op>();
  const auto own = [&](typename algutils::OpTraits<op>::Fn fn) {
    return fn != nullptr && fn != set.plain && !algutils::IsPlaceholder<op>(fn);
  };
  return {own(set.neon), own(set.soc)};
}

OwnKernels OwnKernelsOf(Op op) {
  switch (op) {
#define KERNEL_TABLE_TEST_CASE_(name, id, tmpl, words, params, args) \
  case Op::name:                                                     \
    return OwnKernelsOf<Op::name>();
    ALGUTILS_OPERATIONS(KERNEL_TABLE_TEST_CASE_)
#undef KERNEL_TABLE_TEST_CASE_
    default:
      return {};
  }
}

std::vector<Op> AllOperations() {
  std::vector<Op> ops;
  for (int i = 0; i < algutils::kBindingCount; ++i) ops.push_back(static_cast<Op>(i));
  return ops;
}

// ---- The comparison --------------------------------------------------------------

// Two worlds' regions: the same layouts, element values within `tolerance`
// (exact without one), every other byte equal. The message names the
// region, the element and both values.
::testing::AssertionResult SameRegions(const std::vector<Region>& got,
                                       const std::vector<Region>& want,
                                       const Tolerance* tolerance) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "different objects";
  for (size_t k = 0; k < got.size(); ++k) {
    const Region& a = got[k];
    const Region& b = want[k];
    if (a.span != b.span || a.sizes != b.sizes || a.steps != b.steps)
      return ::testing::AssertionFailure() << "object " << k << " of another layout";
    if (memcmp(a.base, b.base, a.span) == 0 || a.covered) continue;
    const int base = QVOP_MATRIX_TYPE_BASE(a.code);
    const int element = kBaseBytes[base];
    std::vector<bool> inside(a.span, false);
    std::string difference;
    const int border = tolerance == nullptr ? 0 : tolerance->border;
    const size_t n = a.sizes.size();
    const auto near_edge = [&](const int* index) {
      for (size_t d = n >= 2 ? n - 2 : 0; d < n; ++d)
        if (index[d] < border || index[d] >= a.sizes[d] - border) return true;
      return false;
    };
    tensor_test::ForEachIndex(a.sizes, [&](const int* index) {
      ptrdiff_t offset = 0;
      for (size_t d = 0; d < n; ++d) offset += index[d] * a.steps[d];
      for (int ch = 0; ch < QVOP_MATRIX_TYPE_CHANNEL(a.code); ++ch) {
        const size_t at = static_cast<size_t>(offset) + ch * element;
        for (int i = 0; i < element; ++i) inside[at + i] = true;
        if (!difference.empty() || memcmp(a.base + at, b.base + at, element) == 0) continue;
        if (border > 0 && near_edge(index)) continue;
        const double x = tensor_test::ReadValue(a.base + at, base);
        const double y = tensor_test::ReadValue(b.base + at, base);
        const double allowed =
            tolerance == nullptr ? 0.0 : tolerance->absolute + tolerance->relative * fabs(y);
        if (!(fabs(x - y) <= allowed) && !(isnan(x) && isnan(y)))
          difference = "object " + std::to_string(k) + " element " +
                       arm_test::IndexText(index, a.sizes.size()) + " channel " +
                       std::to_string(ch) + ": " + std::to_string(x) + " against " +
                       std::to_string(y);
      }
    });
    if (!difference.empty()) return ::testing::AssertionFailure() << difference;
    for (size_t i = 0; i < a.span; ++i)
      if (!inside[i] && a.base[i] != b.base[i])
        return ::testing::AssertionFailure()
               << "object " << k << " byte " << i << " outside the elements differs";
  }
  return ::testing::AssertionSuccess();
}

class KernelTableTest : public algutils_test::AlgUtilsObjectsTest,
                        public ::testing::WithParamInterface<Op> {
 protected:
  void SetUp() override {
    AlgUtilsObjectsTest::SetUp();
    plain_config_ = algutils_test::MakeConfig({0, 0, 0, 0, 0});
    chip_config_ = algutils_test::MakeConfig({1, 0, 0, 0, 0});
    plain_ = Create(Param(&plain_config_, "plain"));
    neon_ = Create(Param(&chip_config_, "neon"));
    soc_ = Create(Param(&chip_config_, "soc"));
    ASSERT_NE(plain_, nullptr);
    ASSERT_NE(neon_, nullptr);
    ASSERT_NE(soc_, nullptr);
    const int32_t id = algutils::Info(GetParam()).id;
    ASSERT_EQ(neon_->prefer_accunit_type(id, algutils::kUnitTypeNeon), 0);
    ASSERT_EQ(soc_->prefer_accunit_type(id, algutils::kUnitTypeSoc), 0);
    // Refusals log; these tests look at results and bytes.
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_SILENT);
  }

  static void* HandleOf(AlgUtilsPlatform* platform) { return static_cast<IAlgUtils*>(platform); }

  // One case on one unit's handle against the plain handle.
  void Compare(const Builder& builder, const Case& c, uint32_t seed, AlgUtilsPlatform* unit,
               KernelColumn column, int* served) {
    World plain_world(*this, seed, c.placement);
    World unit_world(*this, seed, c.placement);
    const Request plain = builder.build(plain_world, c);
    const Request other = builder.build(unit_world, c);
    const std::vector<uint8_t> before = plain_world.Snapshot();
    const int plain_result = plain.run(HandleOf(plain_));
    const int unit_result = other.run(HandleOf(unit));
    EXPECT_EQ(unit_result, plain_result);
    const Tolerance* tolerance = ToleranceOf(builder.op, column, plain.tolerance);
    EXPECT_TRUE(SameRegions(unit_world.regions(), plain_world.regions(), tolerance));
    if (plain_result == 0) ++*served;
    if (c.placement != Placement::kInPlace) return;
    if (plain_result == -2) {
      EXPECT_EQ(plain_world.Snapshot(), before) << "a refused request wrote";
      return;
    }
    // Accepted in place: what separate memory holding the same bytes gives.
    World copy_world(*this, seed, Placement::kCopy);
    const Request copy = builder.build(copy_world, c);
    EXPECT_EQ(copy.run(HandleOf(plain_)), plain_result);
    ASSERT_EQ(copy.outputs.size(), plain.outputs.size());
    std::vector<Region> in_place, apart;
    for (size_t k = 0; k < plain.outputs.size(); ++k) {
      in_place.push_back(plain_world.regions()[plain.outputs[k]]);
      apart.push_back(copy_world.regions()[copy.outputs[k]]);
    }
    EXPECT_TRUE(SameRegions(in_place, apart, nullptr)) << "in place differs from separate memory";
  }

  qvop_nnx_platform_config_t plain_config_{};
  qvop_nnx_platform_config_t chip_config_{};
  AlgUtilsPlatform* plain_ = nullptr;
  AlgUtilsPlatform* neon_ = nullptr;
  AlgUtilsPlatform* soc_ = nullptr;
};

TEST(KernelTableBuilders, EveryOwnKernelHasABuilder) {
  for (Op op : AllOperations()) {
    const OwnKernels own = OwnKernelsOf(op);
    if (own.neon || own.soc) {
      EXPECT_NE(BuilderOf(op), nullptr)
          << algutils::Info(op).name << " has a kernel of its own but no request builder here";
    }
  }
}

// The same seeded requests through the plain unit and through the NEON and
// SoC units where their columns hold kernels of their own (else the unit
// runs the plain kernel: the in-place cases still hold).
TEST_P(KernelTableTest, EveryCaseAgreesWithThePlainKernel) {
  const Builder* builder = BuilderOf(GetParam());
  ASSERT_NE(builder, nullptr);
  const OwnKernels own = OwnKernelsOf(GetParam());
  const std::vector<Case> cases = CasesFor(builder->variants);
  int served = 0;
  uint32_t seed = 151000u + 1000u * static_cast<uint32_t>(GetParam());
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(c.rows) + "x" + std::to_string(c.cols) + " pad " +
                 std::to_string(c.pad) + " items " + std::to_string(c.count) + " variant " +
                 std::to_string(c.variant) +
                 (c.placement == Placement::kInPlace ? " in place" : ""));
    ++seed;
    {
      SCOPED_TRACE(own.neon ? "NEON kernel" : "NEON unit, plain kernel");
      Compare(*builder, c, seed, neon_, KernelColumn::kNeon, &served);
    }
    if (own.soc) {
      SCOPED_TRACE("SoC kernel");
      int soc_served = 0;
      Compare(*builder, c, seed, soc_, KernelColumn::kSoc, &soc_served);
    }
    if (HasFatalFailure()) return;
  }
  // The cases must reach the kernels, not only the checks.
  EXPECT_GT(served, static_cast<int>(cases.size()) / 3);
}

INSTANTIATE_TEST_SUITE_P(Operations, KernelTableTest, ::testing::ValuesIn([] {
                           std::vector<Op> ops;
                           for (const Builder& b : kBuilders) ops.push_back(b.op);
                           return ops;
                         }()),
                         [](const ::testing::TestParamInfo<Op>& info) {
                           return std::string(algutils::Info(info.param).name);
                         });

}  // namespace kernel_table_test

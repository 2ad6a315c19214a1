// Random requests to the morphology, threshold, arithmetic and image
// operations: records of random values over valid handles (lists, counts
// and caller-sized arrays kept consistent) must give 0, -1 or -2 and never
// crash or read outside what the caller handed in. Run it under the address
// sanitizer. Seeded; the seed is printed with any failure.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algutils/ImgThresh_common.h"
#include "ops_fixture.h"
#include "qv_test/stress.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_alg_utils_ops_thresh.h"

namespace ops_test {
namespace {

using algutils::img_thresh_arg_t;
using algutils::img_thresh_base_param_t;

// Reads none of its arguments, writes nothing and answers 0. The threshold driver can therefore go
// through its own work on random records without any pixels being processed.
int32_t NoopThreshKernel(void* const*, void* const*, void* const*, void* const*, const int32_t*,
                         const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                         const int32_t*, uint32_t, img_thresh_base_param_t) {
  return 0;
}
// The six entries are written out by hand. If kThreshKernelTypes grew, the extra slots would be
// null by aggregate initialisation, so add an entry here with each new type.
const algutils::img_thresh_kernel_fn kNoopTable[algutils::kThreshKernelTypes] = {
    &NoopThreshKernel, &NoopThreshKernel, &NoopThreshKernel,
    &NoopThreshKernel, &NoopThreshKernel, &NoopThreshKernel};

// The units' threshold kernels run the common driver on what they get.
int32_t DriverKernel(IAlgUtils&, void* const* src, void** dst, uint32_t num,
                     const qvivs_alg_utils_thresh_param_tag* ctrl) {
  // Value-initialised, so fields not set below do not hold stack garbage when the driver reads
  // them.
  img_thresh_arg_t arg{};
  arg.base_param = algutils::MakeThreshBaseParam(*ctrl);
  arg.thresh_kernel_table = kNoopTable;
  return algutils::img_thresh(src, dst, num, arg);
}

// Fixture that holds pools of handles, a seeded generator and the Run methods that turn draws into
// calls. The pools are filled once per test and shared by all rounds, while the generator is
// reseeded for each round.
class RandomOpsTest : public OpsTest {
 public:
  void SetUp() override {
    // The base set-up comes first because BuildPool creates its handles through the base fixture's
    // helpers.
    OpsTest::SetUp();
    BuildPool();
  }

  // Seed of the current round, set by the test loop just before it reseeds rng_.
  uint32_t seed_ = 0;
  std::mt19937 rng_;
  // Pick indexes up to size() - 1 in each of these pools, so none of them may be empty once
  // BuildPool has run.
  std::vector<void*> matrix_pool_;
  std::vector<void*> image_pool_;
  std::vector<void*> buffer_pool_;

  void BuildPool() {
    const int types[] = {QVOP_MATRIX_8U,   QVOP_MATRIX_8S,     QVOP_MATRIX_16U,   QVOP_MATRIX_16S,
                         QVOP_MATRIX_32S,  QVOP_MATRIX_32F,    QVOP_MATRIX_64F,   QVOP_MATRIX_16F,
                         QVOP_MATRIX_8UC2, QVOP_MATRIX_8UC3,   QVOP_MATRIX_32SC2, QVOP_MATRIX_32FC2,
                         QVOP_MATRIX_8UC4, QVOP_MATRIX_32S_Q12};
    // A local generator with a fixed seed, apart from rng_, gives the pools the same shapes in
    // every run. Changing the order or number of draws below changes the shapes that a known seed
    // meets.
    std::mt19937 build(7);
    for (int type : types) {
      for (int ndims = 1; ndims <= 5; ++ndims) {
        // 14 types, 5 dimension counts and 3 variants give at most 210 matrices. Each dimension is
        // 1 to 6 long.
        for (int variant = 0; variant < 3; ++variant) {
          std::vector<int> sizes;
          for (int d = 0; d < ndims; ++d) sizes.push_back(1 + static_cast<int>(build() % 6));
          void* m = Matrix(sizes, type);
          // A type and shape that yields no matrix is left out, so this loop adds no null handles
          // to the pool.
          if (m == nullptr) continue;
          if (variant == 2) {
            const int d = static_cast<int>(build() % ndims);
            // The third variant narrows one dimension, so the pool also has matrices whose active
            // part does not start at 0. A dimension of size 1 would give a start of 1 and a last
            // argument of 0, so it is left whole.
            if (sizes[d] > 1) QVOP_Matrix_SetActiveRange(m, d, 1, sizes[d] - 1);
          }
          matrix_pool_.push_back(m);
        }
      }
    }
    // Shapes the operations like, so that checks get deep.
    for (int type : {QVOP_MATRIX_8U, QVOP_MATRIX_32F, QVOP_MATRIX_8UC3, QVOP_MATRIX_32S}) {
      matrix_pool_.push_back(Matrix({4, 6}, type));
      matrix_pool_.push_back(Matrix({1, 3, 4, 6}, type));
      matrix_pool_.push_back(Matrix({1, 3, 2, 3}, type));
    }
    // Ten spaces, two types and two forms, whole and with a region, make 40 images.
    const int spaces[] = {0, 1, 2, 3, 4, 5, 6, 7, 101, 104};
    for (int cs : spaces) {
      for (int type : {QVOP_MATRIX_8U, QVOP_MATRIX_16U}) {
        image_pool_.push_back(Image(16, 8, cs, type));
        void* with_roi = Image(32, 16, cs, type);
        // Even added together the pairs stay inside the 32 x 16 image: 2 + 17 = 19 and 2 + 9 = 11.
        qvivs_rect_t rect{{2, 2}, {17, 9}};
        QVOP_Image_SetROI(with_roi, &rect);
        image_pool_.push_back(with_roi);
      }
    }
    // Sizes run from a single byte to 8192, so operations that write to a buffer also meet ones
    // too small for their output.
    for (unsigned int size : {32u, 40u, 8160u, 8192u, 1u}) buffer_pool_.push_back(Buffer(size));
  }

  // Both ends are inclusive, and lo must not exceed hi. The draws in this class all go through
  // here or straight to rng_, so one extra draw shifts every later value of the round.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Int(0, 99) has 100 outcomes, so Chance(3) is true for 0, 1 and 2. Chance(0) is never true and
  // Chance(100) always is.
  bool Chance(int percent) { return Int(0, 99) < percent; }

  // A small value most of the time, now and then any 32-bit value.
  int32_t Field() {
    if (Chance(10)) return static_cast<int32_t>(rng_());
    // Reached in 90 of 100 cases, so about 9 in 100 overall give INT32_MAX or -1, evenly split.
    // The remaining 81 in 100 fall in -2 to 16.
    if (Chance(10)) return Chance(50) ? std::numeric_limits<int32_t>::max() : -1;
    return Int(-2, 16);
  }
  // Mixes ordinary fractions with values that are hard to convert or compare: NaN is false in
  // every ordered comparison, and 1e30 and infinity do not fit a 32-bit integer.
  float FloatField() {
    static const float kValues[] = {0.0f,
                                    0.25f,
                                    0.5f,
                                    0.75f,
                                    1.0f,
                                    -1.0f,
                                    128.0f,
                                    255.0f,
                                    256.f,
                                    1e30f,
                                    -32768.0f,
                                    40000.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity()};
    return kValues[Int(0, static_cast<int>(sizeof(kValues) / sizeof(kValues[0])) - 1)];
  }
  // Reserved words: mostly zero so that later checks are reached.
  int32_t Reserved() { return Chance(90) ? 0 : Field(); }

  uint32_t Count() {
    // Repeated entries act as weights: 1 comes up in 3 of 11 draws, 2 in 2 of 11. The neighbours
    // 32 and 33, and 1024 and 1025, try both sides of a bound at those sizes.
    static const uint32_t kCounts[] = {0, 1, 1, 1, 2, 2, 3, 32, 33, 1024, 1025};
    return kCounts[Int(0, static_cast<int>(sizeof(kCounts) / sizeof(kCounts[0])) - 1)];
  }

  // A handle of the wanted kind, now and then of another kind or null.
  void* Pick(const std::vector<void*>& pool) {
    if (Chance(3)) return nullptr;
    if (Chance(5)) {
      const std::vector<void*>* kinds[] = {&matrix_pool_, &image_pool_, &buffer_pool_};
      // The wanted pool is among the three, so a handle of another kind comes up in about 3 of 100
      // picks: 0.97 x 0.05 x 2/3.
      const auto& other = *kinds[Int(0, 2)];
      return other[Int(0, static_cast<int>(other.size()) - 1)];
    }
    return pool[Int(0, static_cast<int>(pool.size()) - 1)];
  }
  void* M() { return Pick(matrix_pool_); }
  void* I() { return Pick(image_pool_); }
  void* B() { return Pick(buffer_pool_); }

  // A list of `num` handles (at least one place, as callers allocate).
  std::vector<void*> List(uint32_t num, bool images = false) {
    // Half the lists repeat one handle, so that the per-item checks pass
    // and the later ones are reached; long lists repeat one handle anyway.
    void* same = images ? I() : M();
    // With num 0 the list still has one element, so data() is a real pointer and the count of zero
    // is tested apart from a null list.
    std::vector<void*> list(num == 0 ? 1 : num, same);
    if (Chance(50)) return list;
    // The first four places are drawn afresh, later ones with a chance of 1 in 100. A list of 1025
    // thus gets 4 new handles plus about 10 among the other 1021, which puts odd items deep inside
    // a long list.
    for (size_t i = 0; i < list.size(); ++i)
      if (i < 4 || Chance(1)) list[i] = images ? I() : M();
    return list;
  }
  template <typename T>
  T* OrNull(T* p) {
    // Only the pointer to the argument becomes null; null handles inside a list come from Pick.
    // Where one call holds several such draws, C++ leaves their order open, so a seed repeats
    // exactly only with the same build.
    return Chance(3) ? nullptr : p;
  }
  void* Handle() { return Chance(2) ? nullptr : handle_; }

  // Answers of the units: success, success with a positive result, refusal.
  void RandomAnswers() {
    const int32_t answers[] = {0, 1, -1};
// Expands once per entry of ALGUTILS_OPERATIONS, with one draw each. Adding an operation to that
// list therefore changes what every seed produces afterwards.
#define OPS_RANDOM_ANSWER_(name, id, tmpl, words, params, args) \
  SetResult<Op::name>(answers[Int(0, 2)]);
    ALGUTILS_OPERATIONS(OPS_RANDOM_ANSWER_)
#undef OPS_RANDOM_ANSWER_
  }

  void Expect(const char* op, int result) {
    // A positive unit answer, such as the 1 from RandomAnswers, must not come through as it is.
    // The check is non-fatal, so the rest of the round still runs.
    EXPECT_TRUE(result == 0 || result == -1 || result == -2) << op << " answered " << result;
  }

  void RunMorph();
  void RunThresh();
  void RunArith();
  void RunImage();
};

void RandomOpsTest::RunMorph() {
  {
    const uint32_t num = Count();
    // src is initialised before dst, so dst can copy it. The copy is a separate array holding the
    // same handles, which makes the call work in place.
    std::vector<void*> src = List(num), dst = Chance(50) ? src : List(num);
    qvivs_alg_utils_dilate_erode_param_tag ctrl{};
    ctrl.kernel_x = Field();
    ctrl.kernel_y = Field();
    ctrl.point_x = Field();
    ctrl.point_y = Field();
    ctrl.binary_value = Chance(50) ? 0 : Field();
    for (int32_t& word : ctrl.reserved) word = Reserved();
    std::vector<uint8_t> mask;
    // Both sides are bounded before the product is formed, so a mask is at most 64 x 64 = 4096
    // bytes. Kernels outside the range, and half of those inside, keep the null mask from the
    // initialiser.
    if (ctrl.kernel_x > 0 && ctrl.kernel_y > 0 && ctrl.kernel_x <= 64 && ctrl.kernel_y <= 64 &&
        Chance(50)) {
      mask.assign(static_cast<size_t>(ctrl.kernel_x) * ctrl.kernel_y, 1);
      ctrl.mask = mask.data();
    }
    Expect("Dilate", QVIVS_ALG_Utils_Dilate(Handle(), OrNull(src.data()), num, OrNull(dst.data()),
                                            OrNull(&ctrl)));
    // Erode reuses the record and lists, but only its handle may be replaced by null, so more of
    // these calls get past the pointer checks.
    Expect("Erode", QVIVS_ALG_Utils_Erode(Handle(), src.data(), num, dst.data(), &ctrl));
  }
  {
    const uint32_t num = Count();
    std::vector<void*> src = List(num), dst = Chance(50) ? src : List(num);
    qvivs_alg_utils_medianblur_param_tag ctrl{};
    ctrl.mode = Chance(50) ? 2 : Field();
    // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits, so a size computed too narrowly would
    // look empty.
    ctrl.kernel_x = Chance(5) ? 65536 : Field();
    ctrl.kernel_y = Chance(5) ? 65536 : Field();
    ctrl.point_x = Field();
    ctrl.point_y = Field();
    for (int32_t& word : ctrl.reserved) word = Reserved();
    // The template holds exactly kernel_x x kernel_y bytes where that is a
    // size a caller could have; otherwise one byte, which only the size
    // bound keeps from being over-read.
    std::vector<uint8_t> templates;
    if (Chance(60)) {
      // Widened before multiplying, since any product of two 32-bit values fits in 64 bits. The
      // signs are tested separately because -2 x -3 would pass as 6. At the limit, 65536 x 16 is
      // exactly 1 << 20 and still gets its full template.
      const int64_t bytes = static_cast<int64_t>(ctrl.kernel_x) * ctrl.kernel_y;
      templates.assign(ctrl.kernel_x > 0 && ctrl.kernel_y > 0 && bytes <= (1 << 20)
                           ? static_cast<size_t>(bytes)
                           : 1u,
                       0);
      for (uint8_t& byte : templates) byte = static_cast<uint8_t>(Int(0, 2));
      ctrl.templates = templates.data();
    }
    Expect("MedianBlur", QVIVS_ALG_Utils_MedianBlur(Handle(), OrNull(src.data()), num,
                                                    OrNull(dst.data()), OrNull(&ctrl)));
  }
  {
    const uint32_t num = Count();
    std::vector<void*> src = List(num), labels = List(num), stats(num == 0 ? 1 : num);
    // Each item gets its own draw from the buffer pool, null or wrong kinds included, and the
    // array is never shorter than the source list.
    for (void*& s : stats) s = B();
    Expect("CCL", QVIVS_ALG_Utils_CCL(Handle(), OrNull(src.data()), num, Field(), Field(), Field(),
                                      OrNull(labels.data()), OrNull(stats.data())));
  }
  {
    qvivs_alg_utils_find_contours_param_tag param{};
    param.mode = Field();
    param.method = Field();
    param.offset_x = Field();
    param.offset_y = Field();
    for (int32_t& word : param.reserved) word = Reserved();
    qvivs_alg_utils_find_contours_result_tag result{};
    Expect("FindContours",
           QVIVS_ALG_Utils_FindContours(Handle(), M(), B(), OrNull(&param), OrNull(&result)));
    qvivs_alg_utils_rotated_rect_tag rect{};
    Expect("MinAreaRect", QVIVS_ALG_Utils_MinAreaRect(Handle(), M(), OrNull(&rect)));
  }
}

void RandomOpsTest::RunThresh() {
  const uint32_t num = Count();
  std::vector<void*> src = List(num), dst = Chance(50) ? src : List(num);
  qvivs_alg_utils_thresh_param_tag ctrl{};
  // Field covers the modes outside 0 to 7, negative ones included.
  ctrl.mode = Chance(70) ? Int(0, 7) : Field();
  ctrl.thresh_high = FloatField();
  ctrl.thresh_low = FloatField();
  ctrl.min_value = FloatField();
  ctrl.mid_value = FloatField();
  ctrl.max_value = FloatField();
  // Filled with Field, not with Reserved as in the other records, so non-zero words are the usual
  // case here.
  for (int32_t& word : ctrl.reserved) word = Field();
  Expect("Thresh", QVIVS_ALG_Utils_Thresh(Handle(), OrNull(src.data()), num, OrNull(dst.data()),
                                          OrNull(&ctrl)));
}

void RandomOpsTest::RunArith() {
  {
    const uint32_t num = Count();
    std::vector<void*> src1 = List(num);
    // src2 and dst each choose on their own to reuse src1, so about a quarter of the calls have
    // the same handles in all three lists.
    std::vector<void*> src2 = Chance(50) ? src1 : List(num);
    std::vector<void*> dst = Chance(50) ? src1 : List(num);
    qvivs_alg_utils_arithmetic_param_tag ctrl{};
    ctrl.mode = Chance(70) ? Int(0, 13) : Field();
    ctrl.alpha = FloatField();
    // Makes the two factors add up to one, for example 0.25 and 0.75. NaN stays NaN, and an
    // infinite alpha gives a beta of minus infinity.
    ctrl.beta = Chance(30) ? 1.0f - ctrl.alpha : FloatField();
    for (int32_t& word : ctrl.reserved) word = Reserved();
    Expect("Arithmetic",
           QVIVS_ALG_Utils_Arithmetic(Handle(), OrNull(src1.data()), OrNull(src2.data()), num,
                                      OrNull(dst.data()), OrNull(&ctrl)));
  }
  {
    const uint32_t num = Count();
    std::vector<void*> src = List(num);
    // One weight per source, and at least one, so the callee may read num floats.
    std::vector<float> weights(num == 0 ? 1 : num, 0.5f);
    qvivs_alg_utils_weighted_sum_param_tag ctrl{};
    for (int32_t& word : ctrl.reserved) word = Reserved();
    Expect("WeightedSum", QVIVS_ALG_Utils_WeightedSum(Handle(), OrNull(src.data()), num, M(),
                                                      OrNull(weights.data()), OrNull(&ctrl)));
  }
  {
    const uint32_t numA = Count();
    const uint32_t numB = Chance(50) ? numA : Count();
    // The output list is as long as the larger count: 3 and 33 give 33 places. Whichever count the
    // operation goes by, it stays inside the array.
    std::vector<void*> a = List(numA), b = List(numB), c = List(numA > numB ? numA : numB);
    qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
    ctrl.transA = Chance(70) ? Int(0, 1) : Field();
    ctrl.transB = Chance(70) ? Int(0, 1) : Field();
    ctrl.alpha = FloatField();
    ctrl.beta = FloatField();
    for (int32_t& word : ctrl.reserved) word = Reserved();
    Expect("MatrixMultiply",
           QVIVS_ALG_Utils_MatrixMultiply(Handle(), OrNull(a.data()), numA, OrNull(b.data()), numB,
                                          OrNull(c.data()), OrNull(&ctrl)));
  }
  {
    const uint32_t num = Count();
    std::vector<void*> src = List(num), dst = Chance(50) ? src : List(num);
    Expect("SoftMax", QVIVS_ALG_Utils_Approximate_SoftMax(Handle(), OrNull(src.data()), num,
                                                          OrNull(dst.data()), Field(), Field()));
    // One axis entry per dimension of the largest matrix.
    uint32_t axis[5];
    // 5 is one past the last index of a five-dimensional matrix, and a -1 from Field becomes
    // 4294967295. The entries are drawn independently, so they often repeat and form no
    // permutation.
    for (uint32_t& a : axis) a = static_cast<uint32_t>(Chance(80) ? Int(0, 5) : Field());
    Expect("TransPose", QVIVS_ALG_Utils_TransPose(Handle(), OrNull(src.data()), num,
                                                  OrNull(dst.data()), OrNull(axis)));
    Expect("ArgMax", QVIVS_ALG_Utils_ArgMax(Handle(), OrNull(src.data()), num, OrNull(dst.data()),
                                            static_cast<uint32_t>(Field())));
    Expect("DataTypeConvert",
           QVIVS_ALG_Utils_DataTypeConvert(Handle(), OrNull(src.data()), num, OrNull(dst.data())));
  }
  {
    uint8_t data[16] = {};
    uint32_t crc = 0;
    // Kept within the 16 bytes of data, zero included. The callee cannot know the array's size, so
    // a length from Field would make the test itself cause an over-read.
    const uint32_t len = static_cast<uint32_t>(Int(0, 16));
    Expect("CRC32", QVIVS_ALG_Utils_CRC32(Handle(), OrNull(data), len, OrNull(&crc)));
    Expect("CRC32_u64", QVIVS_ALG_Utils_CRC32_u64(Handle(), OrNull(data), len, OrNull(&crc)));
  }
}

void RandomOpsTest::RunImage() {
  // The draws for ResizeWithCS use the fixed bounds 5 and 4 for these two tables. A new entry is
  // reached only if its bound is raised, and a removed one needs the bound lowered.
  static const char* const kScale[] = {nullptr, "default", "bilinear", "area", "lanczos", ""};
  static const char* const kCsc[] = {nullptr, "default", "from_jpeg", "to_jpeg", "bt709"};
  {
    const uint32_t num = Count();
    std::vector<void*> src = List(num, true), dst = Chance(50) ? src : List(num, true);
    qvivs_alg_utils_image_flip_param_tag ctrl{};
    ctrl.vertical_flip = Chance(70) ? Int(0, 1) : Field();
    ctrl.horizontal_flip = Chance(70) ? Int(0, 1) : Field();
    ctrl.src_roi = Chance(70) ? Int(0, 1) : Field();
    ctrl.dst_roi = Chance(70) ? Int(0, 1) : Field();
    for (int32_t& word : ctrl.reserved) word = Reserved();
    Expect("ImageFlip", QVIVS_ALG_Utils_ImageFlip(Handle(), OrNull(src.data()), num,
                                                  OrNull(dst.data()), OrNull(&ctrl)));
    Expect("ImageCopy",
           QVIVS_ALG_Utils_ImageCopy(Handle(), OrNull(src.data()), num, OrNull(dst.data())));
    Expect("BilinearResize",
           QVIVS_ALG_Utils_BilinearResize(Handle(), OrNull(src.data()), num, OrNull(dst.data()),
                                          Chance(70) ? Int(0, 1) : Field(),
                                          Chance(70) ? Int(0, 1) : Field()));
    // This call takes the destination list before the source list, unlike its neighbours. Both
    // hold num handles, so either order stays in bounds.
    Expect("ResizeWithCS",
           QVIVS_ALG_Utils_ResizeWithCS(Handle(), OrNull(dst.data()), OrNull(src.data()), num,
                                        kScale[Int(0, 5)], kCsc[Int(0, 4)]));
    Expect("ConvertCS",
           QVIVS_ALG_Utils_ConvertCS(Handle(), OrNull(src.data()), num, OrNull(dst.data()),
                                     Int(-1, 2), Int(-1, 2), Chance(70) ? Int(0, 4) : Field()));
  }
  {
    const uint32_t num = Count();
    std::vector<void*> src = List(num), dst = Chance(50) ? src : List(num);
    Expect("MatrixResize", QVIVS_ALG_Utils_MatrixResize(Handle(), OrNull(src.data()), num,
                                                        OrNull(dst.data()), Int(-1, 2)));
    qvivs_alg_utils_interpolate_param_tag param{};
    param.out_h = Field();
    param.out_w = Field();
    // Zero is drawn on purpose in half the records; the other half may still get zero, NaN or
    // infinity from FloatField.
    param.scale = Chance(50) ? 0.0f : FloatField();
    param.interp_method = Chance(70) ? Int(0, 1) : Field();
    param.align_corners = Chance(70) ? Int(0, 1) : Field();
    param.align_mode = Chance(70) ? Int(0, 1) : Field();
    Expect("InterPolate", QVIVS_ALG_Utils_InterPolate(Handle(), OrNull(src.data()), num,
                                                      OrNull(dst.data()), OrNull(&param)));
    qvivs_alg_utils_cvt_color_param_tag cvt{};
    cvt.code = Field();
    Expect("MatrixCvtColor", QVIVS_ALG_Utils_MatrixCvtColor(Handle(), OrNull(src.data()), num,
                                                            OrNull(dst.data()), OrNull(&cvt)));
  }
  {
    static const int kSpaces[] = {0, 1, 2, 3, 4, 5, 6, 7, 101, 105, -1};
    qvivs_alg_utils_plate_gray_edge_param_tag ctrl{};
    // The bound 10 is the last index of the 11 spaces above, so it has to change along with that
    // table.
    ctrl.src_cs = Chance(80) ? kSpaces[Int(0, 10)] : Field();
    ctrl.normalize_range = Chance(70) ? Int(0, 1) : Field();
    for (int32_t& word : ctrl.reserved) word = Reserved();
    // The first matrix is null in 30 of 100 calls, beyond the nulls M() gives, so the call without
    // it is tried often.
    Expect("PlateGrayEdge",
           QVIVS_ALG_Utils_PlateGrayEdge(Handle(), Chance(30) ? nullptr : M(), M(), OrNull(&ctrl)));
  }
}

// A thousand random rounds take seconds under the sanitizers and qemu: a
// stress test, with fewer rounds under CI.
class RandomOpsStress : public RandomOpsTest {};

TEST_F(RandomOpsStress, RandomRecordsGiveErrorsNeverCrashes) {
  // Both columns get the same driver, so RunThresh reaches it whichever one is selected. The
  // objects are named so that they live until the loop ends; a temporary would be gone after its
  // own statement.
  algutils::ScopedKernel<Op::img_thresh_base> plain(KernelColumn::kPlain, &DriverKernel);
  algutils::ScopedKernel<Op::img_thresh_base> neon(KernelColumn::kNeon, &DriverKernel);
  const int rounds = qv_test::StressCount(1000, 300);
  for (int round = 0; round < rounds; ++round) {
    seed_ = 20261212u + static_cast<uint32_t>(round);
    // Int builds a new distribution for each draw, so reseeding leaves no generator state from
    // earlier rounds. Round 5 always draws from the base seed plus 5.
    rng_.seed(seed_);
    // Sits inside the loop body, so the trace covers this round only and names its seed in each
    // failure.
    SCOPED_TRACE("seed " + std::to_string(seed_));
    RandomAnswers();
    ::testing::internal::CaptureStdout();
    // The four share rng_, so their order is part of what a seed means. They must return normally,
    // because the output capture opened before them is closed after them and gtest allows one at a
    // time.
    RunMorph();
    RunThresh();
    RunArith();
    RunImage();
    ::testing::internal::GetCapturedStdout();
    // Emptied every round so that the log does not pile up over the whole run.
    ClearLog();
    // Stops at the first failing round, so one fault does not repeat through hundreds of seeds.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace ops_test

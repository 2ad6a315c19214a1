// Colour-model conversion of the plain unit (see MatrixCvtColor_c.h).
#include "algutils/MatrixCvtColor_c.h"

#include <math.h>
#include <stddef.h>

#include <mutex>

#include "qvop_matrix.h"

namespace algutils {

namespace cvt_color_plain {

// Converts images of three-byte pixels from RGB or BGR to Lab, and between RGB or BGR and HSV.
// Each source and destination pair goes through one dispatcher, which picks the conversion from
// the code in the parameters and runs a per-pixel function over both planes. Conversions to Lab
// and HSV work in 12-bit fixed point with lookup tables that are built on first use and then
// shared read-only; the way back from HSV uses floats. A failed pair does not stop the ones after
// it.
constexpr int kShift = 12;  // fixed point of the matrix and the divisors
// One step is 1/2040, so the table runs to 3071 / 2040, about 1.505, and leaves headroom above
// white at index 2040.
constexpr int kCubeRootEntries = 3072;

LabTables MakeLabTables() {
  LabTables tables{};
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    const double linear = x <= 0.04045f ? static_cast<double>(x) / 12.92
                                        : pow((static_cast<double>(x) + 0.055) / 1.055, 2.4);
    // Byte 255 becomes 2040 (255 x 8). A matrix row summing to 4096 then turns white into 4096 x
    // 2040, which shifts down by 12 to cube-root index 2040.
    tables.gamma[i] = static_cast<uint16_t>(static_cast<float>(linear) * 2040.0f + 0.5f);
  }
  for (int i = 0; i < kCubeRootEntries; ++i) {
    const float t = static_cast<float>(i) * 0.0004901961f;
    // The straight line replaces the cube root near zero, where the root is too steep. The largest
    // entry is about 1.146 x 32768 = 37555, so it fits 16 bits.
    const float f = t < 0.008856f ? fmaf(t, 7.787f, 0.13793103f) : powf(t, 0.33333334f);
    tables.cube_root[i] = static_cast<uint16_t>(f * 32768.0f + 0.5f);
  }
  return tables;
}

struct Divisors {
  int32_t saturation[256];
  int32_t hue180[256];
  int32_t hue256[256];
};

// Entry 0 stays zero, so black (v = 0) and greys (diff = 0) get saturation or hue 0 without a
// division or a branch.
Divisors MakeDivisors() {
  Divisors d{};
  for (int i = 1; i < 256; ++i) {
    d.saturation[i] = (255 << kShift) / i;
    d.hue180[i] = (180 << kShift) / (6 * i);
    d.hue256[i] = (256 << kShift) / (6 * i);
  }
  return d;
}

const Divisors& GetDivisors() {
  static const Divisors divisors = MakeDivisors();
  return divisors;
}

// Per hue sector: the tab indexes of b, g and r.
constexpr int kSectors[6][3] = {{1, 3, 0}, {1, 0, 2}, {3, 0, 1}, {0, 2, 1}, {0, 1, 3}, {2, 1, 0}};

inline uint8_t Clamp255(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A matrix row by row: each pixel's three bytes at its column step.
struct Plane {
  uint8_t* data = nullptr;
  ptrdiff_t row_step = 0;
  ptrdiff_t col_step = 0;
};

Plane PlaneOf(void* matrix) {
  return {static_cast<uint8_t*>(QVOP_Matrix_Ptr(matrix, 0, 0)), QVOP_Matrix_Stepi(matrix, 0),
          QVOP_Matrix_Stepi(matrix, 1)};
}

template <typename PixelFn>
void ForEachPixel(const Plane& src, const Plane& dst, int rows, int cols, const PixelFn& fn) {
  // The per-pixel functions read all three source bytes before writing any, so converting a matrix
  // onto itself does not disturb unread input.
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = src.data + r * src.row_step;
    uint8_t* d = dst.data + r * dst.row_step;
    for (int c = 0; c < cols; ++c) fn(s + c * src.col_step, d + c * dst.col_step);
  }
}

const float kDefaultMatrix[9] = {0.412453f, 0.357580f, 0.180423f, 0.212671f, 0.715160f,
                                 0.072169f, 0.019334f, 0.119193f, 0.950227f};
const float kDefaultWhite[3] = {0.950456f, 1.0f, 1.088754f};

// The matrix in 1/4096 units over the white point, R and B columns swapped
// for BGR sources; false when a coefficient is negative or a row sum
// reaches 8192 (the products would leave the tables' range).
bool FixedPointMatrix(const float* m, const float* white, bool bgr, int32_t out[3][3]) {
  for (int r = 0; r < 3; ++r) {
    int32_t sum = 0;
    for (int c = 0; c < 3; ++c) {
      const float scaled = m[r * 3 + c] * 4096.0f / white[r];
      const float rounded = roundf(scaled);
      // The negated test also rejects NaN, for example from 0 / 0 with a zero white point. Both
      // tests must precede the cast, which is undefined for values outside int32_t.
      if (!(rounded >= 0.0f) || rounded >= 8192.0f) return false;
      out[r][bgr ? 2 - c : c] = static_cast<int32_t>(rounded);
      sum += out[r][bgr ? 2 - c : c];
    }
    // With a sum of at most 8191 and gamma values up to 2040, a row's product stays near 16.7
    // million, well inside int32_t.
    if (sum >= 8192) return false;
  }
  return true;
}

int ToLab(const Plane& src, const Plane& dst, int rows, int cols,
          const qvivs_alg_utils_cvt_color_param_tag& ctrl) {
  int32_t f[3][3];
  // A refused matrix returns before any pixel is written.
  if (!FixedPointMatrix(ctrl.coeffs != nullptr ? ctrl.coeffs : kDefaultMatrix,
                        ctrl.whitept != nullptr ? ctrl.whitept : kDefaultWhite, ctrl.code == 1, f))
    return -2;
  const LabTables& tables = GetLabTables();
  // Row sums above 6144 would index past the table: the last entry holds.
  auto cube_root = [&tables](int32_t value) -> int32_t {
    const int32_t index = (value + (1 << (kShift - 1))) >> kShift;
    return tables.cube_root[index < kCubeRootEntries ? index : kCubeRootEntries - 1];
  };
  ForEachPixel(src, dst, rows, cols, [&](const uint8_t* s, uint8_t* d) {
    const int32_t g0 = tables.gamma[s[0]], g1 = tables.gamma[s[1]], g2 = tables.gamma[s[2]];
    const int32_t fx = cube_root(f[0][0] * g0 + f[0][1] * g1 + f[0][2] * g2);
    const int32_t fy = cube_root(f[1][0] * g0 + f[1][1] * g1 + f[1][2] * g2);
    const int32_t fz = cube_root(f[2][0] * g0 + f[2][1] * g1 + f[2][2] * g2);
    // 296 is about 116 x 255 / 100, and 1320550 is 16 x 2.55 x 32768 less half a unit for
    // rounding. White, fy = 32768, gives 8378778 >> 15 = 255; black, fy = 4520, gives 0.
    d[0] = Clamp255((fy * 296 - 1320550) >> 15);
    // The 128 offset centres the signed value: equal roots, as for neutral greys, give 128.
    d[1] = Clamp255((500 * (fx - fy) + 128 * 32768 + 16384) >> 15);
    d[2] = Clamp255((200 * (fy - fz) + 128 * 32768 + 16384) >> 15);
  });
  return 0;
}

void ToHsv(const Plane& src, const Plane& dst, int rows, int cols,
           const qvivs_alg_utils_cvt_color_param_tag& ctrl) {
  const Divisors& divisors = GetDivisors();
  // Here coeffs is only a flag: non-null selects hue over 0 to 255 instead of 0 to 179, and its
  // contents are not read.
  const bool full = ctrl.coeffs != nullptr;
  const int32_t* hdiv = full ? divisors.hue256 : divisors.hue180;
  const int32_t hrange = full ? 256 : 180;
  const bool bgr = ctrl.code == 3;
  ForEachPixel(src, dst, rows, cols, [&](const uint8_t* s, uint8_t* d) {
    const int32_t r = bgr ? s[2] : s[0];
    const int32_t g = s[1];
    const int32_t b = bgr ? s[0] : s[2];
    const int32_t v = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int32_t lowest = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int32_t diff = v - lowest;
    const int32_t saturation = (diff * divisors.saturation[v] + (1 << (kShift - 1))) >> kShift;
    // Ties go to red, then green. Pure blue has diff 255, so h = 4 x 255 = 1020; times hue180[255]
    // = 481, rounded and shifted, that is hue 120.
    int32_t h = v == r ? g - b : v == g ? b - r + 2 * diff : r - g + 4 * diff;
    h = (h * hdiv[diff] + (1 << (kShift - 1))) >> kShift;
    // Only the red case can go negative. Magenta (255, 0, 255) gives -255, scaled to -30, and
    // wraps to 150.
    if (h < 0) h += hrange;
    d[0] = Clamp255(h);
    d[1] = static_cast<uint8_t>(saturation);
    d[2] = static_cast<uint8_t>(v);
  });
}

// Truncates rather than rounds; the negated test sends NaN to 0 along with negatives.
inline uint8_t ToByte(float value) {
  const float scaled = value * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

void FromHsv(const Plane& src, const Plane& dst, int rows, int cols,
             const qvivs_alg_utils_cvt_color_param_tag& ctrl) {
  // Hue units per sector: 6 / 256 or 6 / 180, again chosen by whether coeffs is null.
  const float k = ctrl.coeffs != nullptr ? 0.0234375f : 0.033333335f;
  const bool bgr = ctrl.code == 5;
  ForEachPixel(src, dst, rows, cols, [&](const uint8_t* s, uint8_t* d) {
    const float sat = s[1] * 0.003921569f;
    const float v = s[2] * 0.003921569f;
    float r = v, g = v, b = v;
    if (sat != 0.0f) {
      // The remainder keeps the sector within 0 to 5 for kSectors, even for hue bytes of 180 and
      // above on the 180 scale: 255 gives 8.5, then 2.5.
      const float h = fmodf(s[0] * k, 6.0f);
      const int sector = static_cast<int>(floorf(h));
      const float frac = h - static_cast<float>(sector);
      const float tab[4] = {v, v * (1.0f - sat), v * (1.0f - sat * frac),
                            v * (1.0f - sat * (1.0f - frac))};
      b = tab[kSectors[sector][0]];
      g = tab[kSectors[sector][1]];
      r = tab[kSectors[sector][2]];
    }
    d[0] = ToByte(bgr ? b : r);
    d[1] = ToByte(g);
    d[2] = ToByte(bgr ? r : b);
  });
}

int ConvertPair(void* src, void* dst, const qvivs_alg_utils_cvt_color_param_tag& ctrl) {
  // An unknown code counts as success and leaves dst untouched.
  if (ctrl.code < 0 || ctrl.code > 5) return 0;
  // The size comes from src alone, so dst must hold at least as many rows and columns.
  const int rows = QVOP_Matrix_Rows(src);
  const int cols = QVOP_Matrix_Cols(src);
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Write(dst);
  const Plane from = PlaneOf(src);
  const Plane to = PlaneOf(dst);
  if (from.data == nullptr || to.data == nullptr) return -1;
  if (ctrl.code <= 1) return ToLab(from, to, rows, cols, ctrl);
  if (ctrl.code <= 3)
    ToHsv(from, to, rows, cols, ctrl);
  else
    FromHsv(from, to, rows, cols, ctrl);
  return 0;
}

}  // namespace cvt_color_plain

const LabTables& GetLabTables() {
  // Concurrent first callers wait here until the tables are filled.
  static std::once_flag once;
  static LabTables tables;
  std::call_once(once, [] { tables = cvt_color_plain::MakeLabTables(); });
  return tables;
}

int32_t MatrixCvtColor_c(IAlgUtils& /*self*/, void* const* src, uint32_t num, void** dst,
                         const qvivs_alg_utils_cvt_color_param_tag* ctrl) {
  int32_t first_failure = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int status = cvt_color_plain::ConvertPair(src[i], dst[i], *ctrl);
    // Keeps the earliest failure, so a later status cannot replace it; with num 0 the result is 0.
    if (status != 0 && first_failure == 0) first_failure = status;
  }
  return first_failure;
}

}  // namespace algutils

/*
 * Looks for pairs of neighbouring regions in an X-ray screen picture, one inside a segmented
 * object (A) and one around it (B), and writes their energy and material values to a pooled
 * detection record. Process reduces the screen once to a small HSV picture, then takes each object
 * through masks, a uniformity test, mask refinement, labelling, pairing and scoring. Colours are
 * read in reduced screen coordinates, while energies come from the frame's companion image through
 * row and column tables. The algorithm handle must be created and a resize list matching the
 * energy image loaded before Process can analyse an object. The output record must come from
 * AllocOutputMem, because results are written into the block around it.
 */
#include "subfunc_findab/subfunc_xray_findab.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ocr_func_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "qvop_matrix.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

namespace {

// The highest value of a 16-bit energy sample. It turns mean energies into fractions from 0 to 1
// and measures how far a region lies below full scale.
constexpr double kFullScale = 65535.0;
constexpr int32_t kMostlyLowEnergy = 51001;
constexpr double kLowShare = 0.5;
constexpr double kUniformEnergy = 1275;
constexpr double kUniformGreen = 5;
// Limits for RefineMasks. The comparisons are strict, so an A pixel with energy 42535 and first
// colour component 50 stays, while 42536 or 51 clears it.
constexpr int32_t kAEnergyLimit = 42535;
constexpr int32_t kAColourLimit = 50;
constexpr int32_t kBColourLimit = 68;
constexpr int32_t kBrightC0 = 90;
constexpr int32_t kBrightC1 = 200;
constexpr int32_t kDarkC2 = 200;
constexpr int32_t kColourCountLimit = 10;
constexpr int32_t kMorphKernel = 11;
constexpr int32_t kConnectivity = 8;
constexpr double kPairMargin = 0.9;
constexpr double kPairBrighter = 45535;
constexpr double kEnergyBound = 65535;
// The share is taken of the whole grown region rather than of the object. The pixel, pair and
// distance limits that follow are divided by kFindABScale where they are used.
constexpr double kSmallMaskShare = 0.05;
constexpr int32_t kSmallMaskPixels = 60;
constexpr int32_t kFewPairs = 6;
constexpr int32_t kPairDistance = 150;
constexpr float kZScale = 20.0f;
constexpr float kNegativeZ = 0.001f;
constexpr int32_t kColourSpaceRgb = QVOP_IVS_COLORSPACE_RGB;
constexpr int32_t kRgbToHsv = 2;
constexpr float kSureConfidence = 1.0f;

// The pool record and everything it points to, in one block.
struct FindABRecord {
  // Must stay the first member: AllocOutputMem hands out its address, and ReleaseOutputMem and
  // Process cast that address back to the whole block. The block comes from calloc without
  // constructors, so its members must remain plain data.
  qvpipe_output_od_t record;
  qvpipe_od_object_t objects[kFindABMaxObjects];
  void* attr_pointers[kFindABMaxObjects];
  qvpipe_attr_sint32_t attributes[kFindABMaxObjects];
  qvpipe_feat_map_t entries[kFindABMaxObjects];
  qvpipe_tensor_t tensors[kFindABMaxObjects][kFindABMaxPairs];
  // Indexed by object, then pair, then value. Each tensor's data pointer refers to its own row
  // here, so nothing has to be allocated while results are written.
  float values[kFindABMaxObjects][kFindABMaxPairs][kFindABPairValues];
};

// A matrix made for one object and destroyed with it.
class OwnedMatrix {
 public:
  OwnedMatrix() = default;
  // Copying is disabled because two owners of one handle would both destroy it.
  OwnedMatrix(const OwnedMatrix&) = delete;
  OwnedMatrix& operator=(const OwnedMatrix&) = delete;
  ~OwnedMatrix() {
    if (matrix_ != nullptr) QVOP_Matrix_Destroy(matrix_);
  }
  // A zeroed rows x cols matrix of `type`; false when it cannot be made.
  bool Make(int rows, int cols, int type) {
    // Call this once per object, since creation stores a new handle over whatever matrix_ holds.
    if (QVOP_Matrix_Create(&matrix_, rows, cols, 0, type, nullptr, nullptr, 0) != 0 ||
        matrix_ == nullptr) {
      matrix_ = nullptr;
      return false;
    }
    QVOP_Matrix_Write(matrix_);
    // On this failure matrix_ keeps its handle, so the destructor still destroys the matrix.
    if (QVOP_Matrix_Ptr(matrix_, 0, 0) == nullptr) return false;
    // Clears the full step of each row, padding included, and relies on the rows lying one after
    // another in memory.
    std::memset(QVOP_Matrix_Ptr(matrix_, 0, 0), 0,
                static_cast<size_t>(QVOP_Matrix_Step(matrix_)) * static_cast<size_t>(rows));
    return true;
  }
  qvop_matrix_t get() const { return matrix_; }
  template <typename T>
  T* Row(int r) const {
    // The step is counted in bytes, so the offset is added to a byte pointer before the cast to T.
    // Neither the row number nor the element type is checked.
    return reinterpret_cast<T*>(static_cast<uint8_t*>(QVOP_Matrix_Ptr(matrix_, 0, 0)) +
                                static_cast<size_t>(r) * QVOP_Matrix_Step(matrix_));
  }

 private:
  qvop_matrix_t matrix_ = nullptr;
};

class OwnedImage {
 public:
  OwnedImage() = default;
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() {
    if (image_ != nullptr) QVOP_Image_Destroy(image_);
  }
  // Gives a create call the place to store its handle. Once filled, it must not be passed to a
  // second create call, or the first image would no longer be destroyed.
  qvop_image_t* out() { return &image_; }
  qvop_image_t get() const { return image_; }

 private:
  qvop_image_t image_ = nullptr;
};

class OwnedBuffer {
 public:
  OwnedBuffer() = default;
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
  ~OwnedBuffer() {
    if (buffer_ != nullptr) QVOP_Buffer_Destroy(buffer_);
  }
  bool Make(size_t bytes) {
    // The create call takes an unsigned int, so a larger size is refused here instead of being cut
    // down by the cast.
    if (bytes > UINT32_MAX ||
        QVOP_Buffer_Create(&buffer_, static_cast<unsigned int>(bytes), nullptr, nullptr, 0) != 0) {
      buffer_ = nullptr;
      return false;
    }
    return buffer_ != nullptr;
  }
  qvop_buffer_t get() const { return buffer_; }

 private:
  qvop_buffer_t buffer_ = nullptr;
};

// The reduced screen picture in the platform's HSV code 2 (c0, c1, c2).
bool ReduceScreen(void* handle, const qvvis_pic_v2_t& frame, int32_t width, int32_t height,
                  OwnedMatrix* colours) {
  qvivs_pic_img_t picture;
  QvvisPicV2ToPicImg(&frame, &picture);
  OwnedImage source;
  OwnedImage reduced;
  OwnedMatrix rgb;
  if (QVOP_Image_Create_FromQVivsPicImg(source.out(), &picture, QVOP_SYNC_FLAG_HOST_DATA) != 0 ||
      !rgb.Make(height, width, QVOP_MATRIX_8UC3)) {
    return false;
  }
  // The reduced image uses the rgb matrix as its only plane, so the resize below leaves its pixels
  // in rgb, where the colour conversion then picks them up.
  qvop_matrix_t planes[1] = {rgb.get()};
  if (QVOP_Image_Create(reduced.out(), width, height, kColourSpaceRgb, QVOP_MATRIX_8U, planes, 1,
                        0) != 0) {
    return false;
  }
  void* to = reduced.get();
  void* from = source.get();
  if (QVIVS_ALG_Utils_ResizeWithCS(handle, &to, &from, 1, "default", "default") != 0) return false;
  if (!colours->Make(height, width, QVOP_MATRIX_8UC3)) return false;
  qvivs_alg_utils_cvt_color_param_tag convert{};
  convert.code = kRgbToHsv;
  void* rgb_list[1] = {rgb.get()};
  void* hsv_list[1] = {colours->get()};
  if (QVIVS_ALG_Utils_MatrixCvtColor(handle, rgb_list, 1, hsv_list, &convert) != 0) return false;
  QVOP_Matrix_Read(colours->get());
  return true;
}

// What every object of a view reads.
struct FindABView {
  void* handle;
  const OwnedMatrix* colours;
  int32_t reduced_width;
  int32_t reduced_height;
  int32_t screen_width;
  int32_t screen_height;
  // The frame's position in the scrolling picture, already divided by kFindABScale. It is added to
  // box coordinates only for energy lookups, because colours, masks and the class map are
  // addressed relative to the frame.
  int32_t origin_x;  // reduced
  int32_t origin_y;
  const qvvis_pic_v2_t* energy;
  const std::vector<XrayResizeEntry>* list;
  // May be null. FillMasks then leaves out the clearing for other objects.
  const qvpipe_seg_mask_t* class_map;
};

// One object's region of the reduced picture, inclusive.
struct FindABBox {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  // Both ends belong to the region, so x0 = 10 and x1 = 14 give a width of 5, and equal ends give
  // 1.
  int32_t w() const { return x1 - x0 + 1; }
  int32_t h() const { return y1 - y0 + 1; }
};

struct FindABResult {
  int32_t code;
  float confidence;
  std::vector<std::array<float, kFindABPairValues>> pairs;
};

// Per-pixel inputs of a region: energies, colours and the masks.
struct FindABPixels {
  FindABBox box;
  // Energy image coordinates for each region row and column, filled and clamped by AnalyseObject
  // before the first call to Energy.
  std::vector<int32_t> energy_rows;  // per region row
  std::vector<int32_t> energy_cols;  // per region column
  OwnedMatrix a;
  OwnedMatrix b;

  // Takes region coordinates and translates them through the two tables. Plane 0 reads the first
  // energy buffer and any other value the second. The stride counts 16-bit samples, not bytes.
  uint16_t Energy(int plane, int32_t row, int32_t col, const qvvis_pic_v2_t& energy) const {
    const auto* base = static_cast<const uint16_t*>(plane == 0 ? energy.buffer_addr1.addr1
                                                               : energy.buffer_addr1.addr2);
    return base[static_cast<size_t>(energy_rows[row]) * static_cast<size_t>(energy.stride) +
                static_cast<size_t>(energy_cols[col])];
  }
};

// The label statistics of step six, for labels 1..count.
struct LabelStats {
  int64_t n = 0;
  int64_t in_a = 0;
  int64_t in_b = 0;
  int64_t bright_c0 = 0;
  int64_t bright_c1 = 0;
  int64_t dark_c2 = 0;
  double e1 = 0;
  double e2 = 0;
  double col = 0;
  double row = 0;
};

// 8-connected labels of `mask` into `labels` (zeroed before); the count.
bool LabelMask(void* handle, const OwnedMatrix& mask, int32_t rows, int32_t cols,
               OwnedMatrix* labels, int32_t* count) {
  *count = 0;
  OwnedBuffer stats;
  // An upper bound on the number of 8-connected labels: all pixels of a 2x2 block touch, so a
  // block can hold at most one label. A 5x7 mask has at most 3 * 4 = 12.
  const size_t capacity = static_cast<size_t>((rows + 1) / 2) * static_cast<size_t>((cols + 1) / 2);
  if (!labels->Make(rows, cols, QVOP_MATRIX_32S) ||
      !stats.Make(capacity * sizeof(qvivs_alg_utils_CCL_output_label_info_t))) {
    return false;
  }
  void* src[1] = {mask.get()};
  void* out[1] = {labels->get()};
  void* records[1] = {stats.get()};
  if (QVIVS_ALG_Utils_CCL(handle, src, 1, kConnectivity, 0, rows * cols, out, records) != 0) {
    return false;
  }
  // The number of labels is not returned directly. It follows from how many bytes of the record
  // buffer are active, divided by the size of one record.
  unsigned int start = 0;
  unsigned int length = 0;
  if (QVOP_Buffer_GetActiveRange(stats.get(), &start, &length) != 0) return false;
  *count = static_cast<int32_t>(length / sizeof(qvivs_alg_utils_CCL_output_label_info_t));
  QVOP_Matrix_Read(labels->get());
  return true;
}

// Turns sums into means, so s.n must not be zero; ListRegions skips empty labels before calling
// this. The centroid is relative to the region, and the material value is looked up from the means
// with their fractions cut off.
FindABRegion RegionOf(int32_t label, const LabelStats& s) {
  const double n = static_cast<double>(s.n);
  FindABRegion region{label, s.col / n, s.row / n, s.e1 / n, s.e2 / n, 0};
  region.z = XrayMaterialValue(std::trunc(region.m1), std::trunc(region.m2));
  return region;
}

// The distance is cut to a whole number, so 5.9 counts as 5. This affects both ties and the
// comparison with the maximum distance.
int32_t CentroidDistance(const FindABRegion& a, const FindABRegion& b) {
  const double dx = a.col - b.col;
  const double dy = a.row - b.row;
  return static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
}

// Masks of step two: A inside the object, B around it, both cleared where
// the class map shows other objects.
void FillMasks(const FindABView& view, const qvpipe_seg_instance_t& object, FindABPixels* px) {
  const FindABBox& box = px->box;
  const qvpipe_seg_mask_t* map = view.class_map;
  // An unusable map is ignored rather than treated as an error, and the masks then depend on the
  // object's own mask alone.
  const bool map_usable = map != nullptr && map->data != nullptr && map->width > 0 &&
                          map->height > 0 && map->stride >= map->width;
  for (int32_t row = 0; row < box.h(); ++row) {
    auto* a = px->a.Row<uint8_t>(row);
    auto* b = px->b.Row<uint8_t>(row);
    // Maps a reduced pixel back to a full-size screen position. Columns sample the middle of the
    // reduced pixel and rows its first line; AnalyseObject uses the same offsets for the energy
    // lookup.
    const int32_t y = kFindABScale * (box.y0 + row);
    for (int32_t col = 0; col < box.w(); ++col) {
      const int32_t x = kFindABScale * (box.x0 + col) + kFindABScale / 2;
      a[col] = 0;
      b[col] = 1;
      // The object mask has its origin at the object's own rectangle, while the region was grown
      // from the source rectangle, so positions outside the mask are normal and count as
      // surroundings.
      const int32_t my = y - object.rect.top;
      const int32_t mx = x - object.rect.left;
      if (my >= 0 && my < object.mask_height && mx >= 0 && mx < object.mask_width &&
          object.mask[static_cast<size_t>(my) * object.mask_width + mx] != 0) {
        a[col] = 1;
        b[col] = 0;
      }
      // The region is clipped to the screen, so x and y are not negative and only the upper ends
      // need a check. Pixels beyond the map keep the values set above.
      if (!map_usable || y >= map->height || x >= map->width) continue;
      const uint8_t cls = map->data[static_cast<size_t>(y) * map->stride + x];
      // Class 1 removes a pixel only from the surroundings, whereas class 2 and above remove it
      // from the object mask as well. Both clearings can only shrink the masks, so A and B stay
      // disjoint.
      if (cls >= 1) b[col] = 0;
      if (cls >= 2) a[col] = 0;
    }
  }
}

bool Morph(void* handle, const OwnedMatrix& a, OwnedMatrix* dilated, OwnedMatrix* eroded,
           int32_t rows, int32_t cols) {
  if (!dilated->Make(rows, cols, QVOP_MATRIX_8U) || !eroded->Make(rows, cols, QVOP_MATRIX_8U)) {
    return false;
  }
  // Both operations read the same unrefined A mask. The eroded result gives the object's interior,
  // and the dilated one gives the ring once the A pixels are taken out.
  qvivs_alg_utils_dilate_erode_param_tag ctrl{};
  ctrl.kernel_x = kMorphKernel;
  ctrl.kernel_y = kMorphKernel;
  ctrl.point_x = -1;
  ctrl.point_y = -1;
  void* src[1] = {a.get()};
  void* dil[1] = {dilated->get()};
  void* ero[1] = {eroded->get()};
  if (QVIVS_ALG_Utils_Dilate(handle, src, 1, dil, &ctrl) != 0 ||
      QVIVS_ALG_Utils_Erode(handle, src, 1, ero, &ctrl) != 0) {
    return false;
  }
  QVOP_Matrix_Read(dilated->get());
  QVOP_Matrix_Read(eroded->get());
  return true;
}

// Step four: 16 when the object is mostly bright or looks like its ring.
bool UniformObject(const FindABView& view, const FindABPixels& px, const OwnedMatrix& dilated,
                   const OwnedMatrix& eroded) {
  // Masks are indexed from the region's corner, but the colour picture covers the whole reduced
  // screen, so its rows and columns need the box offset.
  const FindABBox& box = px.box;
  double e_in = 0, g_in = 0, e_ring = 0, g_ring = 0;
  int64_t n_a = 0, n_low = 0;
  for (int32_t row = 0; row < box.h(); ++row) {
    const auto* a = px.a.Row<uint8_t>(row);
    const auto* dil = dilated.Row<uint8_t>(row);
    const auto* ero = eroded.Row<uint8_t>(row);
    const auto* colour = view.colours->Row<uint8_t>(box.y0 + row);
    for (int32_t col = 0; col < box.w(); ++col) {
      const double e = px.Energy(0, row, col, *view.energy);
      const double g = colour[3 * (box.x0 + col) + 1];
      if (ero[col] != 0) {
        e_in += e;
        g_in += g;
      }
      if (dil[col] != 0 && a[col] == 0) {
        e_ring += e;
        g_ring += g;
      }
      if (a[col] != 0) {
        ++n_a;
        if (e < kMostlyLowEnergy) ++n_low;
      }
    }
  }
  // With 100 A pixels, 49 low ones give true at once, while 50 go on to the ring comparison. An
  // empty A mask does not pass here, since 0 < 0 is false.
  if (n_low < kLowShare * static_cast<double>(n_a)) return true;
  // Both sums are divided by the area of the whole region, not by their own pixel counts. In a
  // 100x100 region, 1000 interior pixels of 40000 give 4000 and 800 ring pixels of 48000 give
  // 3840; the difference of 160 is below 1275. Energy and the second colour component must both be
  // close.
  const double area = static_cast<double>(box.h()) * box.w();
  return std::fabs(e_in / area - e_ring / area) < kUniformEnergy &&
         std::fabs(g_in / area - g_ring / area) < kUniformGreen;
}

// Step five: bright or coloured A pixels and coloured B pixels go.
void RefineMasks(const FindABView& view, FindABPixels* px) {
  // Pixels are only ever removed. This has to run after UniformObject, which compares the full
  // object with its ring, and before ListRegions, which labels what is left.
  const FindABBox& box = px->box;
  for (int32_t row = 0; row < box.h(); ++row) {
    auto* a = px->a.Row<uint8_t>(row);
    auto* b = px->b.Row<uint8_t>(row);
    const auto* colour = view.colours->Row<uint8_t>(box.y0 + row);
    for (int32_t col = 0; col < box.w(); ++col) {
      const int32_t c0 = colour[3 * (box.x0 + col)];
      if (a[col] != 0 &&
          (px->Energy(0, row, col, *view.energy) > kAEnergyLimit || c0 > kAColourLimit)) {
        a[col] = 0;
      }
      if (b[col] != 0 && c0 > kBColourLimit) b[col] = 0;
    }
  }
}

// Step six: the A and B region lists of the labelled masks.
bool ListRegions(const FindABView& view, const FindABPixels& px, std::vector<FindABRegion>* a_list,
                 std::vector<FindABRegion>* b_list) {
  const FindABBox& box = px.box;
  OwnedMatrix a_labels;
  OwnedMatrix b_labels;
  int32_t a_count = 0;
  int32_t b_count = 0;
  if (!LabelMask(view.handle, px.a, box.h(), box.w(), &a_labels, &a_count) ||
      !LabelMask(view.handle, px.b, box.h(), box.w(), &b_labels, &b_count)) {
    return false;
  }
  // Slot 0 stays unused, so a label is its own index. With 3 A labels and 2 B labels there are 6
  // slots, and B label 1 lands in slot 4.
  std::vector<LabelStats> stats(static_cast<size_t>(a_count) + b_count + 1);
  for (int32_t row = 0; row < box.h(); ++row) {
    const auto* a = px.a.Row<uint8_t>(row);
    const auto* b = px.b.Row<uint8_t>(row);
    const auto* la = a_labels.Row<int32_t>(row);
    const auto* lb = b_labels.Row<int32_t>(row);
    const auto* colour = view.colours->Row<uint8_t>(box.y0 + row);
    for (int32_t col = 0; col < box.w(); ++col) {
      // B labels follow the A labels; pixels in neither mask carry 0.
      int32_t label = 0;
      // The upper bounds keep a label beyond the reported count from indexing past the end of the
      // statistics.
      if (la[col] > 0 && la[col] <= a_count) {
        label = la[col];
      } else if (lb[col] > 0 && lb[col] <= b_count) {
        label = lb[col] + a_count;
      }
      if (label == 0) continue;
      LabelStats& s = stats[static_cast<size_t>(label)];
      const uint8_t* c = colour + 3 * (box.x0 + col);
      ++s.n;
      s.in_a += a[col] != 0;
      s.in_b += b[col] != 0;
      s.bright_c0 += c[0] > kBrightC0;
      s.bright_c1 += c[1] > kBrightC1;
      s.dark_c2 += c[2] < kDarkC2;
      s.e1 += px.Energy(0, row, col, *view.energy);
      s.e2 += px.Energy(1, row, col, *view.energy);
      s.col += col;
      s.row += row;
    }
  }
  for (size_t label = 1; label < stats.size(); ++label) {
    const LabelStats& s = stats[label];
    if (s.n == 0) continue;
    // A region counts as A when every pixel lies in the A mask. A B region must lie wholly in the
    // B mask and have fewer than 10 pixels above 90 in the first colour component and fewer than
    // 10 above 200 in the second.
    if (s.in_a == s.n) {
      a_list->push_back(RegionOf(static_cast<int32_t>(label), s));
    } else if (s.bright_c0 < kColourCountLimit && s.bright_c1 < kColourCountLimit &&
               s.in_b == s.n) {
      b_list->push_back(RegionOf(static_cast<int32_t>(label), s));
    }
  }
  return true;
}

int64_t CountSet(const OwnedMatrix& mask, int32_t rows, int32_t cols) {
  int64_t set = 0;
  for (int32_t row = 0; row < rows; ++row) {
    const auto* m = mask.Row<uint8_t>(row);
    for (int32_t col = 0; col < cols; ++col) set += m[col] != 0;
  }
  return set;
}

std::array<float, kFindABPairValues> PairValues(const FindABRegion& a, const FindABRegion& b) {
  // Only B's material value is replaced when negative: -4 becomes -0.2 after scaling and is
  // written as 0.001. A's value is scaled and passed on with its sign. The order is first energy,
  // second energy and material, for A and then for B.
  float zb = static_cast<float>(b.z) / kZScale;
  if (zb < 0) zb = kNegativeZ;
  return {static_cast<float>(a.m1 / kFullScale), static_cast<float>(a.m2 / kFullScale),
          static_cast<float>(a.z) / kZScale,     static_cast<float>(b.m1 / kFullScale),
          static_cast<float>(b.m2 / kFullScale), zb};
}

// Steps two to eleven for one object; false when a kernel fails.
bool AnalyseObject(const FindABView& view, const qvpipe_seg_instance_t& object,
                   const FindABBox& box, FindABResult* result) {
  // Preset to the uniform outcome, so the early return after UniformObject needs no further
  // assignment.
  result->code = kFindABCodeUniform;
  result->confidence = kSureConfidence;
  result->pairs.clear();
  FindABPixels px;
  px.box = box;
  const int32_t rows = box.h();
  const int32_t cols = box.w();
  if (!px.a.Make(rows, cols, QVOP_MATRIX_8U) || !px.b.Make(rows, cols, QVOP_MATRIX_8U)) {
    return false;
  }
  const qvvis_pic_v2_t& energy = *view.energy;
  px.energy_rows.resize(static_cast<size_t>(rows));
  px.energy_cols.resize(static_cast<size_t>(cols));
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t y = kFindABScale * (view.origin_y + box.y0 + row);
    // The resize list maps a screen row to an energy row. Clamping here, and for the columns
    // below, keeps every later read by Energy inside the image.
    px.energy_rows[row] =
        XrayClamp(FindABEnergyRow(*view.list, y, kFindABScale), 0, energy.height - 1);
  }
  for (int32_t col = 0; col < cols; ++col) {
    const int64_t x =
        static_cast<int64_t>(kFindABScale) * (view.origin_x + box.x0 + col) + kFindABScale / 2;
    px.energy_cols[col] = XrayClamp(x, 0, energy.width - 1);
  }
  FillMasks(view, object, &px);
  OwnedMatrix dilated;
  OwnedMatrix eroded;
  if (!Morph(view.handle, px.a, &dilated, &eroded, rows, cols)) return false;
  if (UniformObject(view, px, dilated, eroded)) return true;

  RefineMasks(view, &px);
  std::vector<FindABRegion> a_list;
  std::vector<FindABRegion> b_list;
  if (!ListRegions(view, px, &a_list, &b_list)) return false;
  std::vector<FindABPair> valid;
  // The distance limit is converted to reduced pixels, the unit of the centroids. The returned
  // pairs can still lie beyond it when none was close enough, so the energy check runs on whatever
  // comes back.
  for (const FindABPair& pair : PairFindABRegions(a_list, b_list, kPairDistance / kFindABScale)) {
    if (ValidFindABPair(a_list[pair.a], b_list[pair.b])) valid.push_back(pair);
  }

  const int64_t set = CountSet(px.a, rows, cols);
  const int64_t few_pairs = kFewPairs / kFindABScale;
  // The score s counts signs of weak evidence: a tiny refined A mask, a small share of the region
  // and few valid pairs. A mask that is not tiny but covers 3% of the region with few pairs scores
  // 2, which gives a confidence of 2/3.
  int32_t s = set < kSmallMaskPixels / kFindABScale ? 1 : 0;
  bool write = false;
  if (static_cast<double>(set) / (static_cast<double>(rows) * cols) < kSmallMaskShare) {
    s += 1;
    if (static_cast<int64_t>(valid.size()) < few_pairs) s += 1;
    // At a small share, s is 1 only when the mask is not tiny and there are enough pairs.
    write = s == 1;
  } else if (static_cast<int64_t>(valid.size()) < few_pairs) {
    s += 1;
    // At a larger share, few pairs are accepted as long as the mask is not tiny, because s is then
    // exactly 1.
    write = s == 1;
  } else {
    write = true;
  }
  // Even when the score allows writing, at least one valid pair is needed for the paired code.
  if (!write || valid.empty()) {
    result->code = kFindABCodeUnpaired;
    result->confidence = static_cast<float>(s) / 3.0f;
    return true;
  }
  result->code = kFindABCodePaired;
  // Stops at the tensor capacity of one object. WriteResult relies on this limit, as it does not
  // check the number of pairs itself.
  for (size_t i = 0; i < valid.size() && i < static_cast<size_t>(kFindABMaxPairs); ++i) {
    result->pairs.push_back(PairValues(a_list[valid[i].a], b_list[valid[i].b]));
  }
  return true;
}

// The object's rectangle grown by the margin, clipped to the picture and
// reduced; empty (x0 > x1) when nothing of it is inside.
FindABBox RegionBox(const FindABView& view, const qvpipe_rect_s16_t& rect) {
  // Clipping works in full-size pixels before the division, so a left edge that the margin pushes
  // below zero becomes 0 and the quotients are never negative.
  const auto clip = [](int32_t v, int32_t limit) { return std::min(std::max(v, 0), limit); };
  const int32_t left = clip(rect.left - kFindABMargin, view.screen_width - 1);
  const int32_t top = clip(rect.top - kFindABMargin, view.screen_height - 1);
  const int32_t right = clip(rect.right + kFindABMargin, view.screen_width - 1);
  const int32_t bottom = clip(rect.bottom + kFindABMargin, view.screen_height - 1);
  // The clipped edge can fall one past the reduced picture. With a scale of 2, a width of 101
  // reduces to 50 columns, yet its last pixel 100 divides to 50, so the minimum brings it back to
  // 49.
  FindABBox box{left / kFindABScale, top / kFindABScale,
                std::min(right / kFindABScale, view.reduced_width - 1),
                std::min(bottom / kFindABScale, view.reduced_height - 1)};
  return box;
}

void WriteResult(const FindABResult& result, const void* source, int32_t i, FindABRecord* made) {
  qvpipe_od_object_t& object = made->objects[i];
  // Stores the caller's pointer without copying the object, so the result refers to the input
  // record for as long as it is read.
  object.source_info = source;
  object.attr_array = &made->attr_pointers[i];
  object.attr_num = 1;
  qvpipe_attr_sint32_t& attribute = made->attributes[i];
  attribute.size = QVPIPE_ATTR_SINT32_SIZE;
  attribute.struct_type = QVPIPE_ATTR_TYPE_SINT32;
  attribute.label = kFindABLabel;
  attribute.value = result.code;
  attribute.confidence = result.confidence;
  made->attr_pointers[i] = &attribute;
  qvpipe_feat_map_t& entry = made->entries[i];
  entry.tensors = made->tensors[i];
  // Codes without pairs still hand one entry of zeros on.
  const size_t count = result.pairs.empty() ? 1 : result.pairs.size();
  for (size_t p = 0; p < count; ++p) {
    // The shape and the data pointer are set again on each run. The size fields come from
    // AllocOutputMem, and tensor_num tells readers how many tensors belong to this run.
    qvpipe_tensor_t& tensor = made->tensors[i][p];
    tensor.height = 1;
    tensor.width = 1;
    tensor.channels = kFindABPairValues;
    tensor.data = made->values[i][p];
    for (int32_t v = 0; v < kFindABPairValues; ++v) {
      made->values[i][p][v] = result.pairs.empty() ? 0.0f : result.pairs[p][v];
    }
  }
  entry.tensor_num = static_cast<int32_t>(count);
}

}  // namespace

// Rounds the mapped row to a multiple of scale. With scale 2, row 101 gives 50.5 + 1 = 51.5, cut
// to 51, and returns 102. A row that the list can not map returns 0. The limits of 1e8 keep the
// conversion to a 32-bit integer in range.
int32_t FindABEnergyRow(const std::vector<XrayResizeEntry>& list, int32_t y, int32_t scale) {
  float row = 0;
  if (!XrayEnergyRow(list, y, &row)) return 0;
  const float scaled = std::trunc(row / static_cast<float>(scale) + static_cast<float>(scale / 2));
  return scale * static_cast<int32_t>(std::max(std::min(scaled, 1e8f), -1e8f));
}

// Goes through the A regions in order and gives each its nearest B, or a free substitute when that
// B is taken, so the order of a_list affects the outcome. Either list being empty gives no pairs.
std::vector<FindABPair> PairFindABRegions(const std::vector<FindABRegion>& a_list,
                                          const std::vector<FindABRegion>& b_list,
                                          int32_t max_distance) {
  std::vector<FindABPair> nearest;
  std::vector<FindABPair> accepted;
  if (a_list.empty() || b_list.empty()) return accepted;
  std::vector<bool> taken(b_list.size(), false);
  size_t taken_count = 0;
  for (size_t a = 0; a < a_list.size(); ++a) {
    size_t b = 0;
    int32_t best = CentroidDistance(a_list[a], b_list[0]);
    for (size_t k = 1; k < b_list.size(); ++k) {
      const int32_t distance = CentroidDistance(a_list[a], b_list[k]);
      // The strict comparison keeps the earlier B region when two are equally near.
      if (distance < best) {
        best = distance;
        b = k;
      }
    }
    nearest.push_back({a, b});
    // The search for a substitute runs only while a B region is still free. Once all are taken,
    // the nearest one stays chosen and can be accepted for several A regions.
    if (taken[b] && taken_count < b_list.size()) {
      double bound = kEnergyBound;
      size_t replacement = b;
      for (size_t k = 0; k < b_list.size(); ++k) {
        if (taken[k]) continue;
        // The substitute is the free region whose energies are closest to the taken one,
        // regardless of its position. Means of 30000 and 28000 against 31000 and 28600 give a gap
        // of (600 + 1000) / 2 = 800.
        const double gap =
            (std::fabs(b_list[b].m2 - b_list[k].m2) + std::fabs(b_list[b].m1 - b_list[k].m1)) / 2;
        if (gap < bound) {
          bound = gap;
          replacement = k;
        }
      }
      b = replacement;
    }
    // The test applies to the final choice. If a substitute is too far away, this A region gets no
    // accepted pair, and its nearest B is not tried again.
    if (CentroidDistance(a_list[a], b_list[b]) < max_distance) {
      if (!taken[b]) ++taken_count;
      taken[b] = true;
      accepted.push_back({a, b});
    }
  }
  // If no pair is close enough, every A region is returned with its nearest B, whatever the
  // distance.
  return accepted.empty() ? nearest : accepted;
}

bool ValidFindABPair(const FindABRegion& a, const FindABRegion& b) {
  // On both planes B must lie clearly nearer to full scale than A. With a.m1 = 35535 the shortfall
  // is 30000, so B's must be under 27000: b.m1 = 40000 passes with 25535. An A region at full
  // scale can not pass. The upper limit on the difference can only reject when A's mean is 20000
  // or less.
  return kFullScale - b.m1 < kPairMargin * (kFullScale - a.m1) &&
         kFullScale - b.m2 < kPairMargin * (kFullScale - a.m2) && b.m1 - a.m1 < kPairBrighter &&
         b.m2 - a.m2 < kPairBrighter;
}

int SubfuncXrayFindAB::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  qvivs_alg_utils_create_param_tag params;
  std::memset(&params, 0, sizeof(params));
  if (create_params != nullptr && create_params->base != nullptr) {
    params.platform_config = create_params->base->platform_config_ptr;
  }
  params.name = "subfunc_findab";
  // Allows repeated calls: the previous handle is destroyed before a new one is made.
  if (alg_handle_ != nullptr) {
    QVIVS_ALG_Utils_Destroy(alg_handle_);
    alg_handle_ = nullptr;
  }
  const int ret = QVIVS_ALG_Utils_Create(&alg_handle_, &params);
  if (ret != 0) {
    OCR_FUNC_LOGE("qvivs_alg_utils_create failed, ret=%d\n", ret);
    // A null handle marks the failed creation, and Process then returns an error once there are
    // objects to analyse.
    alg_handle_ = nullptr;
  }
  return ret;
}

SubfuncXrayFindAB::~SubfuncXrayFindAB() {
  if (alg_handle_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_handle_);
}

// Links all pointers inside the block once. calloc leaves the remaining fields and values at zero,
// and the returned address is that of the block itself, so ReleaseOutputMem can free it.
void* SubfuncXrayFindAB::AllocOutputMem() {
  auto* made = static_cast<FindABRecord*>(std::calloc(1, sizeof(FindABRecord)));
  if (made == nullptr) return nullptr;
  made->record.size = QVPIPE_OUTPUT_OD_SIZE;
  made->record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  made->record.objects = made->objects;
  made->record.feat_list = made->entries;
  for (int32_t i = 0; i < kFindABMaxObjects; ++i) {
    made->objects[i].size = QVPIPE_OD_OBJECT_SIZE;
    made->objects[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    made->objects[i].attr_array = &made->attr_pointers[i];
    made->attr_pointers[i] = &made->attributes[i];
    made->entries[i].size = QVPIPE_FEAT_MAP_SIZE;
    made->entries[i].tensors = made->tensors[i];
    for (int32_t p = 0; p < kFindABMaxPairs; ++p) {
      made->tensors[i][p].size = QVPIPE_TENSOR_SIZE;
      made->tensors[i][p].data = made->values[i][p];
    }
  }
  return &made->record;
}

int SubfuncXrayFindAB::ReleaseOutputMem(void* record) {
  // The record is the first member of its block.
  std::free(static_cast<FindABRecord*>(record));
  return 0;
}

int SubfuncXrayFindAB::Control(int cmd, void* param) {
  // Other commands are ignored and also return 0. The outcome of loading is not reported here;
  // Process compares the list length with the energy image before using it.
  if (cmd == kXrayUpdateCommand) {
    LoadXrayResizeConfig(param, "[Config]", XrayUnopenableFile::kClearList, &config_);
  }
  return 0;
}

int SubfuncXrayFindAB::Process(const qvpipe::OperatorDataMap& input,
                               qvpipe::OperatorDataMap& output) {
  std::vector<void*> found;
  int ret = FindXrayInputs(input, {"frame", "os_out"}, &found);
  if (ret != 0) return ret;
  void* out_record = nullptr;
  ret = FindXrayOutput(output, "od_out", &out_record);
  if (ret != 0) return ret;
  const auto* frame = static_cast<const qvvis_pic_v2_t*>(found[0]);
  const auto* segments = static_cast<const qvpipe_output_os_t*>(found[1]);
  auto* out = static_cast<qvpipe_output_od_t*>(out_record);
  if (frame == nullptr || segments == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("[FindAB] frame, os_out or od_out is missing\n");
    return kXrayEnergyStreamError;
  }
  // Reset before the checks below, so an early return leaves no objects of an earlier run counted
  // in the record.
  out->feat_count = 0;
  const qvvis_pic_v2_t* energy = frame->companion;
  if (energy == nullptr) {
    OCR_FUNC_LOGE("energy image is NULL\n");
    return 0;
  }
  const std::vector<XrayResizeEntry>& list = config_.list;
  // The list needs one entry per block of energy rows. A mismatch is logged and ends with success
  // and no results, as does a frame without an energy image.
  if (static_cast<size_t>(energy->height / kXrayResizeBlockRows) != list.size()) {
    OCR_FUNC_LOGE(
        "[Config] does not match this machine, %s! engy_height %d  vs resize_length %d \n",
        config_.path.c_str(), energy->height, static_cast<int32_t>(list.size()));
    return 0;
  }
  if (energy->width <= 0 || energy->height <= 0 || energy->stride < energy->width ||
      energy->buffer_addr1.addr1 == nullptr || energy->buffer_addr1.addr2 == nullptr) {
    OCR_FUNC_LOGE("[FindAB] energy image %dx%d can not be read\n", energy->width, energy->height);
    return 0;
  }
  // A missing instance array or a negative count is treated as no objects.
  int32_t objects = segments->instances != nullptr ? std::max(segments->instance_num, 0) : 0;
  if (objects > kFindABMaxObjects) {
    OCR_FUNC_LOGW("[FindAB] %d objects, only the first %d are checked\n", objects,
                  kFindABMaxObjects);
    objects = kFindABMaxObjects;
  }
  // Every object is checked before any is written.
  for (int32_t i = 0; i < objects; ++i) {
    const qvpipe_seg_instance_t& object = segments->instances[i];
    // The source is later read as a detection object for its rectangle, and the mask is indexed by
    // its height and width, so all of these must be present.
    if (object.source_info == nullptr || object.mask == nullptr || object.mask_height <= 0 ||
        object.mask_width <= 0) {
      OCR_FUNC_LOGE("[FindAB] object %d has no source or mask\n", i);
      return kXrayEnergyStreamError;
    }
  }
  if (objects == 0) return 0;
  if (alg_handle_ == nullptr || frame->width < kFindABScale || frame->height < kFindABScale) {
    OCR_FUNC_LOGE("[FindAB] frame %dx%d can not be reduced\n", frame->width, frame->height);
    return -1;
  }
  // Rounds the reduced size up to an even number: a quotient of 960 stays 960, while 961 becomes
  // 962.
  const int32_t reduced_width = frame->width / kFindABScale + (frame->width / kFindABScale) % 2;
  const int32_t reduced_height = frame->height / kFindABScale + (frame->height / kFindABScale) % 2;
  OwnedMatrix colours;
  if (!ReduceScreen(alg_handle_, *frame, reduced_width, reduced_height, &colours)) {
    OCR_FUNC_LOGE("[FindAB] frame %dx%d can not be reduced\n", frame->width, frame->height);
    return -1;
  }
  // Holds pointers to local data and to config_, so it is valid only during this call, and the
  // resize list must not be reloaded while it is in use.
  const FindABView view{alg_handle_,
                        &colours,
                        reduced_width,
                        reduced_height,
                        frame->width,
                        frame->height,
                        frame->placement.ul.x / kFindABScale,
                        frame->placement.ul.y / kFindABScale,
                        energy,
                        &list,
                        segments->mask};
  // Valid only because od_out was made by AllocOutputMem and is the first member of its block.
  auto* made = reinterpret_cast<FindABRecord*>(out);
  FindABResult result;
  for (int32_t i = 0; i < objects; ++i) {
    const qvpipe_seg_instance_t& object = segments->instances[i];
    const auto* source = static_cast<const qvpipe_od_object_t*>(object.source_info);
    const FindABBox box = RegionBox(view, source->rect);
    // An empty box skips the analysis, so the object is still written, with the uniform code and
    // full confidence.
    result = FindABResult{kFindABCodeUniform, kSureConfidence, {}};
    if (box.x0 <= box.x1 && box.y0 <= box.y1 && !AnalyseObject(view, object, box, &result)) {
      OCR_FUNC_LOGE("[FindAB] object %d can not be analysed\n", i);
      return -1;
    }
    WriteResult(result, object.source_info, i, made);
    // Raised only after the object is fully written, so if a later object fails, the count covers
    // just the finished ones.
    out->feat_count = i + 1;
  }
  return 0;
}

}  // namespace subfunc_xray

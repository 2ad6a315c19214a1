/*
 * Blends object pictures into a two-plane background picture and copies the result to a fixed-size
 * output picture. Frame 0 of the input is the background; each later frame supplies an object, cut
 * out by its placement and put where the fusion rect from its history extension says. Blending
 * writes into the background's own planes, so later frames see the result of earlier ones and the
 * input is changed. The output block comes from AllocOutputMem and must go back through
 * ReleaseOutputMem, because Process relies on its private layout.
 */
#include "subfunc_xray/xray_im_fusion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ocr_func_log.h"
#include "subfunc_xray/xray_energy.h"
#include "xray_filter_records.h"

namespace subfunc_xray {

namespace {

// The cast comes before the multiplication, so the product is computed in size_t. It counts
// samples, not bytes.
constexpr size_t kFusionPlaneSamples = static_cast<size_t>(kXrayFusionWidth) * kXrayFusionHeight;
// Dividing a product of two 16-bit samples by 65536 keeps it in 16 bits: 65535 * 65535 / 65536
// truncates to 65534.
constexpr double kFusionScale = 65536.0;

// The output picture and the planes it owns.
struct FusionRecord {
  // Must stay the first member: callers hold its address, and Process and ReleaseOutputMem cast
  // that address back to the whole block.
  qvvis_pic_v2_t picture;
  uint16_t* planes[2];
};

// Also works on a half-built block, since calloc left the unset plane pointers null and free
// accepts null.
void FreeFusionRecord(FusionRecord* made) {
  std::free(made->planes[0]);
  std::free(made->planes[1]);
  std::free(made);
}

// Corners inclusive.
struct FusionRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

FusionRect RectOf(const qvivs_image_rect_t& rect) {
  return {rect.ul.x, rect.ul.y, rect.lr.x, rect.lr.y};
}
FusionRect RectOf(const qvpipe_rect_s16_t& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// Strict against the size because corners are inclusive: in a width of 100, right may be 99 but
// not 100. Inverted rects fail, single-pixel ones pass.
bool RectInside(const FusionRect& rect, int32_t width, int32_t height) {
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
         rect.right < width && rect.bottom < height;
}

// Both planes readable at every pixel.
bool ReadablePicture(const qvvis_pic_v2_t& picture) {
  // The stride is counted in 16-bit samples here, as in At.
  return picture.width > 0 && picture.height > 0 && picture.stride >= picture.width &&
         picture.buffer_addr1.addr1 != nullptr && picture.buffer_addr1.addr2 != nullptr;
}

bool ZeroRect(const qvivs_image_rect_t& rect) {
  return rect.ul.x == 0 && rect.ul.y == 0 && rect.lr.x == 0 && rect.lr.y == 0;
}

// Widens before multiplying, so large offsets do not overflow int32_t. Arguments must not be
// negative.
size_t At(int32_t row, int32_t stride, int32_t col) {
  return static_cast<size_t>(row) * static_cast<size_t>(stride) + static_cast<size_t>(col);
}

// Both rects must have the same size and lie inside their pictures; Process checks this before the
// call. Just the first plane of the object frame is read, and it feeds both background planes.
void FuseFrame(const qvvis_pic_v2_t& frame, const FusionRect& from, const FusionRect& to,
               const qvvis_pic_v2_t& background) {
  const auto* object = static_cast<const uint16_t*>(frame.buffer_addr1.addr1);
  auto* a = static_cast<uint16_t*>(background.buffer_addr1.addr1);
  auto* b = static_cast<uint16_t*>(background.buffer_addr1.addr2);
  // The bound is inclusive: top 10 and bottom 12 give three rows.
  for (int32_t r = 0; r <= to.bottom - to.top; ++r) {
    const uint16_t* o = object + At(from.top + r, frame.stride, from.left);
    const size_t row = At(to.top + r, background.stride, to.left);
    for (int32_t c = 0; c <= to.right - to.left; ++c)
      XrayFuseSample(o[c], &a[row + c], &b[row + c]);
  }
}

}  // namespace

// Plane a alone decides whether the background is blank here. If it is, the object sample replaces
// both planes; otherwise the two are multiplied like stacked transmissions.
void XrayFuseSample(uint16_t object, uint16_t* a, uint16_t* b) {
  if (*a > kXrayFusionWhite) {
    *a = object;
    *b = object;
    return;
  }
  // A blank object sample leaves the background as it is. Below, the product is formed in double
  // because two large 16-bit values would overflow int: 32768 over 32768 gives 16384.
  if (object > kXrayFusionWhite) return;
  *a = static_cast<uint16_t>(object * static_cast<double>(*a) / kFusionScale);
  *b = static_cast<uint16_t>(object * static_cast<double>(*b) / kFusionScale);
}

void* SubfuncXrayImFusion::AllocOutputMem() {
  // Zeroed memory matters for the failure path below, which frees both plane pointers whether or
  // not they were set.
  auto* made = static_cast<FusionRecord*>(std::calloc(1, sizeof(FusionRecord)));
  if (made == nullptr) return nullptr;
  for (uint16_t*& plane : made->planes) {
    plane = static_cast<uint16_t*>(std::malloc(kFusionPlaneSamples * sizeof(uint16_t)));
    if (plane == nullptr) {
      OCR_FUNC_LOGE("[SubfuncXrayImFusion] output plane can not be allocated\n");
      FreeFusionRecord(made);
      return nullptr;
    }
    // Sets each sample to 65535, the brightest value, so the planes have defined content before
    // the first copy.
    std::memset(plane, 0xFF, kFusionPlaneSamples * sizeof(uint16_t));
  }
  qvvis_pic_v2_t& picture = made->picture;
  picture.width = kXrayFusionWidth;
  picture.height = kXrayFusionHeight;
  picture.stride = kXrayFusionWidth;
  picture.word3 = kXrayFusionPlaneWord;
  picture.color_space = kXrayFusionColorSpace;
  picture.size = QVVIS_PIC_V2_SIZE;
  // The picture merely refers to the planes; made->planes holds the pointers that are freed later.
  picture.buffer_addr1.addr1 = made->planes[0];
  picture.buffer_addr1.addr2 = made->planes[1];
  return &made->picture;
}

// Takes the pointer AllocOutputMem returned, or null, which is ignored.
int SubfuncXrayImFusion::ReleaseOutputMem(void* record) {
  // The picture is the first member of its block.
  if (record != nullptr) FreeFusionRecord(static_cast<FusionRecord*>(record));
  return 0;
}

int SubfuncXrayImFusion::Process(const qvpipe::OperatorDataMap& input,
                                 qvpipe::OperatorDataMap& output) {
  std::vector<void*> found;
  int ret = FindXrayInputs(input, {"multidata_out"}, &found);
  if (ret != 0) return ret;
  void* out_record = nullptr;
  ret = FindXrayOutput(output, "frame", &out_record);
  if (ret != 0) return ret;
  const auto* frames = static_cast<const qvivs_input_tag*>(found[0]);
  const qvvis_pic_v2_t* background = frames != nullptr ? XrayInputFrame(*frames, 0) : nullptr;
  if (background == nullptr) {
    OCR_FUNC_LOGE("[SubfuncXrayImFusion] input image is NULL\n");
    return 0;
  }
  // A background is recognised by a placement of four zeros. Anything else is logged and ends the
  // call with 0, leaving the output untouched.
  if (!ZeroRect(background->placement)) {
    OCR_FUNC_LOGE("[SubfuncXrayImFusion] first input engy image is not bg image\n");
    return 0;
  }
  // The upper limits protect the copy at the end, whose target planes have a fixed size.
  if (!ReadablePicture(*background) || background->width > kXrayFusionWidth ||
      background->height > kXrayFusionHeight) {
    OCR_FUNC_LOGE("[SubfuncXrayImFusion] bg image %dx%d does not fit the output %dx%d\n",
                  background->width, background->height, kXrayFusionWidth, kXrayFusionHeight);
    return 0;
  }
  if (out_record == nullptr) {
    OCR_FUNC_LOGE("[SubfuncXrayImFusion] no output frame\n");
    return kXrayEnergyStreamError;
  }

  // Declared outside the loop on purpose: a frame without a history extension reuses the last rect
  // found.
  bool have_rect = false;
  FusionRect merge{};
  for (int32_t j = 1; j < XrayInputFrameCount(*frames); ++j) {
    const qvvis_pic_v2_t* frame = XrayInputFrame(*frames, j);
    if (frame == nullptr) continue;
    const auto* history = static_cast<const XrayHistoryExtension*>(frame->extension);
    if (history != nullptr && history->type == XRAY_HISTORY_EXTENSION_TYPE) {
      // Any count but 1, including 0, ends the whole call before the copy to the output, whereas
      // the checks further down skip a single frame.
      if (history->entry_num != 1) {
        OCR_FUNC_LOGE("[SubfuncXrayImFusion] the number of fusion rect exceeds!\n");
        return 0;
      }
      if (history->entries != nullptr) {
        merge = RectOf(history->entries[0].area);
        have_rect = true;
      }
    }
    if (!have_rect) {
      OCR_FUNC_LOGE("[SubfuncXrayImFusion] frame %d has no fusion rect\n", j);
      continue;
    }
    const FusionRect object = RectOf(frame->placement);
    // With inclusive corners these differences are one less than the real size, on both sides
    // alike: 10 to 19 and 110 to 119 both give 9, so comparing them is valid.
    const int32_t merge_height = merge.bottom - merge.top;
    const int32_t merge_width = merge.right - merge.left;
    const int32_t obj_height = object.bottom - object.top;
    const int32_t obj_width = object.right - object.left;
    if (merge_height != obj_height || merge_width != obj_width) {
      OCR_FUNC_LOGE(
          "[SubfuncXrayImFusion] Merge area size is inconsistent with the obj! merge_height %d "
          "vs obj_height %d, merge_width %d vs obj_width %d \n",
          merge_height, obj_height, merge_width, obj_width);
      continue;
    }
    // The object rect is checked against its own frame and the merge rect against the background,
    // since FuseFrame does no bounds checks.
    if (!ReadablePicture(*frame) || !RectInside(object, frame->width, frame->height) ||
        !RectInside(merge, background->width, background->height)) {
      OCR_FUNC_LOGE("[SubfuncXrayImFusion] frame %d: fusion rect or obj rect is out of image\n", j);
      continue;
    }
    FuseFrame(*frame, object, merge, *background);
  }

  auto* made = static_cast<FusionRecord*>(out_record);
  // Rows are copied by stride, capped at the width of an output row. As the stride is at least the
  // picture width, the visible pixels are all included.
  const size_t row_samples = static_cast<size_t>(std::min(background->stride, kXrayFusionWidth));
  for (int32_t p = 0; p < 2; ++p) {
    const auto* from = static_cast<const uint16_t*>(p == 0 ? background->buffer_addr1.addr1
                                                           : background->buffer_addr1.addr2);
    for (int32_t r = 0; r < background->height; ++r) {
      std::memcpy(made->planes[p] + At(r, kXrayFusionWidth, 0), from + At(r, background->stride, 0),
                  row_samples * sizeof(uint16_t));
    }
  }
  // The reported size shrinks to the background, but the row pitch stays that of the allocated
  // planes, so readers must step by stride and not by width.
  made->picture.width = background->width;
  made->picture.height = background->height;
  made->picture.stride = kXrayFusionWidth;
  return 0;
}

}  // namespace subfunc_xray

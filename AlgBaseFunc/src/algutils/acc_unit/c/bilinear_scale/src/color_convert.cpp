// The colour converter's handle, its constant table of conversion entries
// and the entries that unpack the picture records for each routine.
#include "imgpreprocess/color_convert.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "convert_routines.h"

namespace qv_color_convert {

// Picks one conversion routine for a source and destination format when a handle is created, then
// runs it on each picture pair. CONVERT_create looks the pair up in an 11 by 11 table of small
// entry functions, and CONVERT_process checks the picture sizes against the handle before calling
// the stored entry. Each entry turns the two picture records into the argument list its routine
// expects, since the routines differ in planes and strides. A handle that was allocated must be
// destroyed, even when its creation then failed.
constexpr int kTableFormats = 11;

// Packed to packed: plane 0 and stride 0 on both sides.
template <convert_packed_fn* R>
void PackedEntry(const convert_buffer_t* s, const convert_buffer_t* d) {
  // Records arrive source first, while the routines take the destination first. The routine is a
  // template argument, so each one yields a plain function whose address fits the constant table.
  R(d->data[0], d->stride[0], s->data[0], s->stride[0], s->width[0], s->height[0]);
}

// yuv420p to RGB: chroma rows step by stride[1] (stride[2] is not read).
// Missing planes make the conversion write nothing.
inline bool PlanesPresent(const convert_buffer_t* s, const convert_buffer_t* d) {
  return d->data[0] != nullptr && s->data[0] != nullptr && s->data[1] != nullptr &&
         s->data[2] != nullptr;
}

template <convert_planar_rgb_flip_fn* R>
void PlanarRgbEntry(const convert_buffer_t* s, const convert_buffer_t* d) {
  if (!PlanesPresent(s, d)) return;
  R(d->data[0], d->stride[0], s->data[0], s->data[1], s->data[2], s->stride[0], s->stride[1],
    s->width[0], s->height[0], s->flip);
}

// Separate from PlanarRgbEntry because this routine takes no flip argument; the record's flip is
// not read on this path.
void PlanarArgbEntry(const convert_buffer_t* s, const convert_buffer_t* d) {
  if (!PlanesPresent(s, d)) return;
  convert_yuv420p_to_argb(d->data[0], d->stride[0], s->data[0], s->data[1], s->data[2],
                          s->stride[0], s->stride[1], s->width[0], s->height[0]);
}

// Serves nv12 and nv21 sources, where data[1] and stride[1] describe the single chroma plane; the
// routine itself settles the chroma order.
template <convert_semi_rgb_fn* R>
void SemiRgbEntry(const convert_buffer_t* s, const convert_buffer_t* d) {
  R(d->data[0], d->stride[0], s->data[0], s->data[1], s->stride[0], s->stride[1], s->width[0],
    s->height[0]);
}

// Where an RGB to yuv420p conversion finds its chroma row stride.
enum class ChromaStep { kHalfOfStride0, kStride1 };

template <convert_rgb_planar_fn* R, ChromaStep C>
void RgbPlanarEntry(const convert_buffer_t* s, const convert_buffer_t* d) {
  // Both chroma planes share this one stride. For stride[0] = 640, kHalfOfStride0 gives 320 and
  // ignores stride[1]; kStride1 takes stride[1] as it stands. The table picks the first for argb,
  // bgra and rgb555 sources and the second for rgb, rgb565 and rgba, so a caller must fill
  // stride[1] for those.
  const int32_t chroma_stride = C == ChromaStep::kStride1 ? d->stride[1] : d->stride[0] / 2;
  R(d->data[0], d->data[1], d->data[2], d->stride[0], chroma_stride, s->data[0], s->stride[0],
    s->width[0], s->height[0]);
}

template <convert_rgb_semi_fn* R>
void RgbSemiEntry(const convert_buffer_t* s, const convert_buffer_t* d) {
  R(d->data[0], d->data[1], d->stride[0], d->stride[1], s->data[0], s->stride[0], s->width[0],
    s->height[0]);
}

// Passes only stride[0] of each record, so stride[1] and stride[2] have no effect here. On each
// side the stride sits between the first and second plane in the argument list, so the order must
// not be copied from a neighbouring entry.
void Yuv420pToYuv420p(const convert_buffer_t* s, const convert_buffer_t* d) {
  convert_yuv420p_to_yuv420p(d->data[0], d->stride[0], d->data[1], d->data[2], s->data[0],
                             s->stride[0], s->data[1], s->data[2], s->width[0], s->height[0]);
}

void Yuv420pToYuyv(const convert_buffer_t* s, const convert_buffer_t* d) {
  convert_yuv420p_to_yuyv422(d->data[0], d->stride[0], s->data[0], s->data[1], s->data[2],
                             s->stride[0], s->stride[1], s->width[0], s->height[0]);
}

// The parameter type is taken from the nv12 routine, so the nv21 routine must keep the same
// signature or the table stops compiling. Only stride[0] of each side is passed on.
template <decltype(convert_yuv420p_to_nv12)* R>
void Yuv420pToSemi(const convert_buffer_t* s, const convert_buffer_t* d) {
  R(d->data[0], d->data[1], d->stride[0], s->data[0], s->data[1], s->data[2], s->stride[0],
    s->width[0], s->height[0]);
}

// Needs stride[1] in the destination record for both chroma planes, unlike SemiToYuv420p, which
// passes stride[0] alone.
void YuyvToYuv420p(const convert_buffer_t* s, const convert_buffer_t* d) {
  convert_yuyv422_to_yuv420p(d->data[0], d->data[1], d->data[2], d->stride[0], d->stride[1],
                             s->data[0], s->stride[0], s->width[0], s->height[0]);
}

template <decltype(convert_yuyv422_to_nv12)* R>
void YuyvToSemi(const convert_buffer_t* s, const convert_buffer_t* d) {
  R(d->data[0], d->data[1], d->stride[0], d->stride[1], s->data[0], s->stride[0], s->width[0],
    s->height[0]);
}

// Only the two stride[0] values reach the routine, so chroma strides set in either record have no
// effect.
template <decltype(convert_nv12_to_yuv420p)* R>
void SemiToYuv420p(const convert_buffer_t* s, const convert_buffer_t* d) {
  R(d->data[0], d->data[1], d->data[2], d->stride[0], s->data[0], s->data[1], s->stride[0],
    s->width[0], s->height[0]);
}

template <decltype(convert_nv12_to_yuyv422)* R>
void SemiToYuyv(const convert_buffer_t* s, const convert_buffer_t* d) {
  R(d->data[0], d->stride[0], s->data[0], s->data[1], s->stride[0], s->stride[1], s->width[0],
    s->height[0]);
}

// The table uses convert_nv12_to_nv21 for both directions, since exchanging the two bytes of each
// chroma pair undoes itself.
template <convert_semi_copy_fn* R>
void SemiToSemi(const convert_buffer_t* s, const convert_buffer_t* d) {
  R(d->data[0], d->data[1], d->stride[0], s->data[0], s->data[1], s->stride[0], s->width[0],
    s->height[0]);
}

using CS = ChromaStep;

// [source][destination] over argb, bgra, rgb, yuv420p, yuyv422, rgb565,
// nv12, rgb555, bgr, nv21, rgba; null: not supported.
constexpr convert_func_t kConvertTable[kTableFormats][kTableFormats] = {
    // argb
    {PackedEntry<convert_argb_to_argb>, PackedEntry<convert_argb_to_bgra>,
     PackedEntry<convert_argb_to_rgb>, RgbPlanarEntry<convert_argb_to_yuv420p, CS::kHalfOfStride0>,
     PackedEntry<convert_argb_to_yuyv422>, PackedEntry<convert_argb_to_rgb565>,
     RgbSemiEntry<convert_argb_to_nv12>, PackedEntry<convert_argb_to_rgb555>,
     PackedEntry<convert_argb_to_bgr>, RgbSemiEntry<convert_argb_to_nv21>, nullptr},
    // bgra
    {PackedEntry<convert_bgra_to_argb>, PackedEntry<convert_bgra_to_bgra>,
     PackedEntry<convert_bgra_to_rgb>, RgbPlanarEntry<convert_bgra_to_yuv420p, CS::kHalfOfStride0>,
     PackedEntry<convert_bgra_to_yuyv422>, PackedEntry<convert_bgra_to_rgb565>,
     RgbSemiEntry<convert_bgra_to_nv12>, PackedEntry<convert_bgra_to_rgb555>,
     PackedEntry<convert_bgra_to_bgr>, RgbSemiEntry<convert_bgra_to_nv21>, nullptr},
    // rgb
    {PackedEntry<convert_rgb_to_argb>, PackedEntry<convert_rgb_to_bgra>,
     PackedEntry<convert_rgb_to_rgb>, RgbPlanarEntry<convert_rgb_to_yuv420p, CS::kStride1>,
     PackedEntry<convert_rgb_to_yuyv422>, PackedEntry<convert_rgb_to_rgb565>,
     RgbSemiEntry<convert_rgb_to_nv12>, PackedEntry<convert_rgb_to_rgb555>,
     PackedEntry<convert_rgb_to_bgr>, RgbSemiEntry<convert_rgb_to_nv21>, nullptr},
    // yuv420p
    {PlanarArgbEntry, PlanarRgbEntry<convert_yuv420p_to_bgra>,
     PlanarRgbEntry<convert_yuv420p_to_rgb>, Yuv420pToYuv420p, Yuv420pToYuyv,
     PlanarRgbEntry<convert_yuv420p_to_rgb565>, Yuv420pToSemi<convert_yuv420p_to_nv12>,
     PlanarRgbEntry<convert_yuv420p_to_rgb555>, PlanarRgbEntry<convert_yuv420p_to_bgr>,
     Yuv420pToSemi<convert_yuv420p_to_nv21>, nullptr},
    // yuyv422
    {PackedEntry<convert_yuyv422_to_argb>, PackedEntry<convert_yuyv422_to_bgra>,
     PackedEntry<convert_yuyv422_to_rgb>, YuyvToYuv420p, PackedEntry<convert_yuyv422_to_yuyv422>,
     PackedEntry<convert_yuyv422_to_rgb565>, YuyvToSemi<convert_yuyv422_to_nv12>,
     PackedEntry<convert_yuyv422_to_rgb555>, PackedEntry<convert_yuyv422_to_bgr>,
     YuyvToSemi<convert_yuyv422_to_nv21>, nullptr},
    // rgb565
    {PackedEntry<convert_rgb565_to_argb>, PackedEntry<convert_rgb565_to_bgra>,
     PackedEntry<convert_rgb565_to_rgb>, RgbPlanarEntry<convert_rgb565_to_yuv420p, CS::kStride1>,
     PackedEntry<convert_rgb565_to_yuyv422>, PackedEntry<convert_rgb565_to_rgb565>,
     RgbSemiEntry<convert_rgb565_to_nv12>, PackedEntry<convert_rgb565_to_rgb555>,
     PackedEntry<convert_rgb565_to_bgr>, RgbSemiEntry<convert_rgb565_to_nv21>, nullptr},
    // nv12
    {SemiRgbEntry<convert_nv12_to_argb>, SemiRgbEntry<convert_nv12_to_bgra>,
     SemiRgbEntry<convert_nv12_to_rgb>, SemiToYuv420p<convert_nv12_to_yuv420p>,
     SemiToYuyv<convert_nv12_to_yuyv422>, SemiRgbEntry<convert_nv12_to_rgb565>,
     SemiToSemi<convert_nv12_to_nv12>, SemiRgbEntry<convert_nv12_to_rgb555>,
     SemiRgbEntry<convert_nv12_to_bgr>, SemiToSemi<convert_nv12_to_nv21>, nullptr},
    // rgb555 (no same-format entry)
    {PackedEntry<convert_rgb555_to_argb>, PackedEntry<convert_rgb555_to_bgra>,
     PackedEntry<convert_rgb555_to_rgb>,
     RgbPlanarEntry<convert_rgb555_to_yuv420p, CS::kHalfOfStride0>,
     PackedEntry<convert_rgb555_to_yuyv422>, PackedEntry<convert_rgb555_to_rgb565>,
     RgbSemiEntry<convert_rgb555_to_nv12>, nullptr, PackedEntry<convert_rgb555_to_bgr>,
     RgbSemiEntry<convert_rgb555_to_nv21>, nullptr},
    // bgr: a destination only
    {},
    // nv21
    {SemiRgbEntry<convert_nv21_to_argb>, SemiRgbEntry<convert_nv21_to_bgra>,
     SemiRgbEntry<convert_nv21_to_rgb>, SemiToYuv420p<convert_nv21_to_yuv420p>,
     SemiToYuyv<convert_nv21_to_yuyv422>, SemiRgbEntry<convert_nv21_to_rgb565>,
     SemiToSemi<convert_nv12_to_nv21>, SemiRgbEntry<convert_nv21_to_rgb555>,
     SemiRgbEntry<convert_nv21_to_bgr>, SemiToSemi<convert_nv21_to_nv21>, nullptr},
    // rgba: to yuv420p only
    {nullptr, nullptr, nullptr, RgbPlanarEntry<convert_rgba_to_yuv420p, CS::kStride1>},
};

// Same order as the table's rows and columns, indexed by format number. The last name, abgr, has
// no row or column and serves only for messages.
constexpr const char* kFormatNames[] = {"argb", "bgra",   "rgb", "yuv420p", "yuyv422", "rgb565",
                                        "nv12", "rgb555", "bgr", "nv21",    "rgba",    "abgr"};

}  // namespace qv_color_convert

const char* CONVERT_format_name(int format) {
  if (format < 0 || format > CONVERT_FMT_ABGR) return "Unknown format";
  return qv_color_convert::kFormatNames[format];
}

// Returns 0 on success, -3 for a null argument or an unsupported format, -4 when memory runs out.
// Once the allocation succeeds, *handle is set even if -3 follows, so the caller must still pass
// it to CONVERT_destroy. After -4 or a null argument, *handle is left untouched.
int CONVERT_create(convert_handle_t** handle, const convert_param_t* param) {
  if (handle == nullptr || param == nullptr) return -3;
  // Zeroed memory keeps entry null until a routine is found, and CONVERT_process relies on that to
  // refuse the handle.
  auto* created = static_cast<convert_handle_t*>(std::calloc(1, sizeof(convert_handle_t)));
  if (created == nullptr) {
    std::printf("[ERROR: Can not alloc memory for Convert Handle]\n");
    return -4;
  }
  *handle = created;
  created->width = param->width;
  created->height = param->height;
  created->src_format = param->src_format;
  created->dst_format = param->dst_format;
  // The unsigned cast folds both bounds into one test: -1 becomes 4294967295 and is refused along
  // with 11 and above.
  if (static_cast<uint32_t>(param->src_format) >= qv_color_convert::kTableFormats) {
    std::printf("[Error: %s as the source format is not supported]\n",
                CONVERT_format_name(param->src_format));
    return -3;
  }
  if (static_cast<uint32_t>(param->dst_format) >= qv_color_convert::kTableFormats) {
    std::printf("[Error: %s as the destation format is not supported]\n",
                CONVERT_format_name(param->dst_format));
    return -3;
  }
  // The first index is the source, the second the destination. The row for bgr is empty and rgb555
  // to rgb555 is null, so formats inside the range can still be refused.
  created->entry = qv_color_convert::kConvertTable[param->src_format][param->dst_format];
  if (created->entry == nullptr) {
    std::printf("[Error: %s convert to %s is not supported]\n",
                CONVERT_format_name(param->src_format), CONVERT_format_name(param->dst_format));
    return -3;
  }
  return 0;
}

// Returns 0 after running the entry and -1 for an unusable handle, a null record or a size
// mismatch; no picture data is written in those cases.
int CONVERT_process(const convert_handle_t* handle, const convert_buffer_t* src,
                    const convert_buffer_t* dst) {
  // A handle whose create failed has no entry; it is as good as none.
  if (handle == nullptr || handle->entry == nullptr) {
    std::printf("[Error: Convert handle is empty]\n");
    return -1;
  }
  if (src == nullptr || dst == nullptr) return -1;
  // The destination is checked too: the routines write a picture of the
  // handle's size, which would overrun a smaller destination.
  for (const convert_buffer_t* picture : {src, dst}) {
    // Only element 0 is compared, because the entries pass just width[0] and height[0], read from
    // the source record, to the routines.
    if (picture->width[0] != handle->width) {
      std::printf("[Error: Buffer Width is not equal init configuration]");
      return -1;
    }
    if (picture->height[0] != handle->height) {
      std::printf("[Error: Buffer Height is not equal init configuration]");
      return -1;
    }
  }
  handle->entry(src, dst);
  return 0;
}

// Accepts null, since free does nothing with it. Only the handle is released; the caller's pointer
// keeps its old value and must not be used again.
int CONVERT_destroy(convert_handle_t* handle) {
  std::free(handle);
  return 0;
}

// The scaler interface over the colour converter and the scaler context.
#include "imgpreprocess/scale_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alg_module_log.h"
#include "imgpreprocess/color_convert.h"
#include "scaler_context.h"

// Opens, runs and closes a picture scaling job. SCALE_open checks the sizes, picks a path and
// records it in the handle: a copy through the scaler context, a colour conversion at equal size,
// or real scaling, where converters with temporary YUV420P pictures may stand before and after the
// context. SCALE_process reads these flags back and moves one whole picture along that path, and
// SCALE_close releases what the handle owns. The temporary pictures and the context are working
// state of the handle, so two calls must not use one handle at the same time.
struct scale_handle_t {
  scaler_context_t* context;
  int src_width, src_height, dst_width, dst_height;
  int output_converted;
  int input_converted;
  uint8_t* output_temp;
  uint8_t* input_temp;
  int src_format, dst_format;
  int convert_only;
  int copy;
  int scale_only_y;
  convert_handle_t* input_converter;
  convert_handle_t* output_converter;
};

namespace qv_scale_interface {

constexpr const char* kSource = "AlgBaseFunc/src/algutils/acc_unit/c/bilinear_scale/src/scale";
constexpr uint32_t kForcedFlag = 0x80000000u;

// Bytes per pixel of plane 0 in copy mode: the size of the format's pixel
// (16-bit grey and every packed layout included), 1 for 8-bit planes.
int CopyPixelBytes(int format) {
  // SCALE_process multiplies strides by this, because they count pixels while the scaler steps in
  // bytes: an RGB24 stride of 640 becomes 1920.
  switch (format) {
    case PIX_FMT_ARGB:
    case PIX_FMT_BGRA:
    case PIX_FMT_RGB32:
    case PIX_FMT_BGR32:
      return 4;
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
      return 3;
    case PIX_FMT_YUYV422:
    case PIX_FMT_UYVY422:
    case PIX_FMT_RGB565:
    case PIX_FMT_RGB555:
    case PIX_FMT_BGR565:
    case PIX_FMT_BGR555:
    case PIX_FMT_GRAY16BE:
    case PIX_FMT_GRAY16LE:
      return 2;
    default:
      return 1;
  }
}

// A planar 4:2:0 picture of w x h in 2 x w x (h + 1) bytes.
struct TempLayout {
  uint8_t* planes[4];
  int32_t strides[4];
};

// Needs even w and h, which SCALE_open enforces, so that the quarter-size chroma planes divide
// exactly. For 640 x 480, U starts at 307200, V starts at 384000 and ends at 460800, within the
// 615680 bytes allocated.
TempLayout Temp(uint8_t* block, int w, int h) {
  return {{block, block + w * h, block + (5 * w * h) / 4, nullptr}, {w, w / 2, w / 2, 0}};
}

// The chroma sizes stay zero unless format is YUV420P. SCALE_process passes -1 where the picture
// is known to have another format.
convert_buffer_t FromPicture(const scale_picture_t* p, int format, int w, int h) {
  convert_buffer_t b{};
  for (int i = 0; i < 4; ++i) {
    b.data[i] = p->data[i];
    b.stride[i] = p->stride[i];
  }
  b.width[0] = w;
  b.height[0] = h;
  if (format == PIX_FMT_YUV420P) {
    b.width[1] = b.width[2] = w / 2;
    b.height[1] = b.height[2] = h / 2;
  }
  return b;
}

// Takes its planes from Temp, so that converter and scaler agree on where the chroma lies in the
// shared block.
convert_buffer_t FromTemp(uint8_t* block, int w, int h) {
  const TempLayout t = Temp(block, w, h);
  convert_buffer_t b{};
  for (int i = 0; i < 3; ++i) {
    b.data[i] = t.planes[i];
    b.stride[i] = t.strides[i];
  }
  b.width[0] = w, b.width[1] = b.width[2] = w / 2;
  b.height[0] = h, b.height[1] = b.height[2] = h / 2;
  return b;
}

// Also takes a half-built handle, since the calloc in SCALE_open leaves unset members null. The
// handle goes last because the other members are read through it.
void Release(scale_handle_t* h) {
  CONVERT_destroy(h->input_converter);
  CONVERT_destroy(h->output_converter);
  std::free(h->input_temp);
  std::free(h->output_temp);
  scaler_free_context(h->context);
  std::free(h);
}

// A converter for (w, h, pix src -> pix dst) into *slot; false (and the
// slot cleared) when the converter refuses.
bool CreateConverter(convert_handle_t** slot, int w, int h, int src, int dst) {
  const convert_param_t param{w, h, scale_convert_format(src), scale_convert_format(dst)};
  if (CONVERT_create(slot, &param) == 0) return true;
  // Clearing the slot after this keeps a later Release from destroying the same converter twice.
  CONVERT_destroy(*slot);
  *slot = nullptr;
  return false;
}

// The chroma strides a converter relies on: nv12 / nv21 chroma rows as long
// as luma rows, yuv420p chroma strides half the luma stride.
bool StridesFit(const scale_picture_t* p, int format, const char* side) {
  if (format == PIX_FMT_NV12 || format == PIX_FMT_NV21) {
    if (p->stride[0] == p->stride[1]) return true;
    std::printf(
        "[Error: %s_format:%d y_stride must be equal uv_stride, current y_stride is [%d], "
        "uv_stride is [%d]\n",
        side, format, p->stride[0], p->stride[1]);
    return false;
  }
  if (format == PIX_FMT_YUV420P) {
    // A luma stride of 640 demands exactly 320 for both U and V.
    const int half = p->stride[0] / 2;
    if (p->stride[1] == half && p->stride[2] == half) return true;
    std::printf("[Error %s_format:%d u_stride[%d] and v_stride[%d] must be equal y_stride/2[%d]\n",
                side, format, p->stride[1], p->stride[2], half);
    return false;
  }
  return true;
}

// Luma rows alone, for scale-only-y between equal sizes.
void CopyLuma(const scale_picture_t* src, const scale_picture_t* dst, int w, int h) {
  // Rows go one by one because the two strides may differ; copying w bytes leaves the padding
  // after each row untouched.
  for (int r = 0; r < h; ++r)
    std::memcpy(dst->data[0] + static_cast<intptr_t>(r) * dst->stride[0],
                src->data[0] + static_cast<intptr_t>(r) * src->stride[0], w);
}

int RunConverter(const convert_handle_t* converter, const convert_buffer_t& s,
                 const convert_buffer_t& d) {
  return CONVERT_process(converter, &s, &d) == 0 ? 0 : -1;
}

int RunSlice(scaler_context_t* c, uint8_t* const src[4], const int32_t src_stride[4], int rows,
             uint8_t* const dst[4], const int32_t dst_stride[4]) {
  const uint8_t* s[4] = {src[0], src[1], src[2], src[3]};
  const int ss[4] = {src_stride[0], src_stride[1], src_stride[2], src_stride[3]};
  const int ds[4] = {dst_stride[0], dst_stride[1], dst_stride[2], dst_stride[3]};
  // The scaler reports failure as 0, the reverse of this interface, so the result is turned round
  // here. The picture goes in as one slice from row 0, which makes a fresh context run top-down.
  return scaler_scale_slice(c, s, ss, 0, rows, dst, ds) == 0 ? -1 : 0;
}

}  // namespace qv_scale_interface

// A format without a counterpart, such as UYVY422, gives -2. CreateConverter passes that on as it
// is and relies on CONVERT_create to decide.
int scale_convert_format(int pix_format) {
  switch (pix_format) {
    case PIX_FMT_YUV420P:
      return CONVERT_FMT_YUV420P;
    case PIX_FMT_YUYV422:
      return CONVERT_FMT_YUYV422;
    case PIX_FMT_RGB24:
      return CONVERT_FMT_RGB;
    case PIX_FMT_BGR24:
      return CONVERT_FMT_BGR;
    case PIX_FMT_NV12:
      return CONVERT_FMT_NV12;
    case PIX_FMT_NV21:
      return CONVERT_FMT_NV21;
    case PIX_FMT_ARGB:
      return CONVERT_FMT_ARGB;
    case PIX_FMT_RGBA:
      return CONVERT_FMT_RGBA;
    case PIX_FMT_BGRA:
      return CONVERT_FMT_BGRA;
    case PIX_FMT_RGB565:
      return CONVERT_FMT_RGB565;
    case PIX_FMT_RGB555:
      return CONVERT_FMT_RGB555;
    default:
      return -2;
  }
}

// Returns a handle for SCALE_close, or null after undoing what was made. The size checks here are
// looser than the scaler's own: a 6 x 6 copy passes them, yet scaler_create_context wants a
// destination at least 8 wide, so the result is still null.
scale_handle_t* SCALE_open(const scale_param_t* param) {
  using namespace qv_scale_interface;
  if (param == nullptr) return nullptr;
  const scale_param_t& p = *param;
  if (p.src_height < 2 || p.src_width < 2 || p.src_stride < 2 || p.dst_height < 2 ||
      p.dst_width < 2 || p.dst_stride < 2) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kSource, "SCALE_open",
               "[Error: Input/Output buffer width/height/stride should larger than 1]\n");
    return nullptr;
  }
  // ORing the four sizes leaves bit 0 set if one of them is odd, so a single test covers all.
  // Halved chroma sizes depend on this.
  if ((p.src_width | p.src_height | p.dst_width | p.dst_height) & 1) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kSource, "SCALE_open",
               "Input/Output buffer width/height should be even number <%d %d>-<%d %d> color <%d "
               "%d> flag %d \n",
               p.src_width, p.src_height, p.dst_width, p.dst_height, p.src_format, p.dst_format,
               p.flags);
    return nullptr;
  }
  if (p.dst_width > p.dst_stride || p.src_width > p.src_stride) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kSource, "SCALE_open",
               "Input/Output buffer width larger than stride]\n");
    return nullptr;
  }
  // Zeroed memory matters: flags not set below mean "no", and Release reads members that may not
  // have been filled.
  auto* h = static_cast<scale_handle_t*>(std::calloc(1, sizeof(scale_handle_t)));
  if (h == nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kSource, "SCALE_open",
               "Can not malloc memory for handle]\n");
    return nullptr;
  }
  // Both formats keep 8-bit luma alone in plane 0, which is what the luma-only paths read and
  // write.
  const bool luma_formats = (p.src_format == PIX_FMT_YUV420P || p.src_format == PIX_FMT_NV12) &&
                            (p.dst_format == PIX_FMT_YUV420P || p.dst_format == PIX_FMT_NV12);
  if (p.scale_only_y == 1 && !luma_formats) {
    std::printf(
        "[Error: scale only y, just supported with:\n\tsrc_format(PIX_FMT_YUV420P | "
        "PIX_FMT_NV12)\n\tdst_format(PIX_FMT_YUV420P | PIX_FMT_NV12)]");
    std::free(h);
    return nullptr;
  }
  h->src_width = p.src_width;
  h->src_height = p.src_height;
  h->dst_width = p.dst_width;
  h->dst_height = p.dst_height;
  h->src_format = p.src_format;
  h->dst_format = p.dst_format;
  h->scale_only_y = p.scale_only_y;
  // The formats the context will see; each becomes YUV420P below if a converter takes over that
  // side.
  int scaler_src = p.src_format, scaler_dst = p.dst_format;

  if (p.src_width == p.dst_width && p.src_height == p.dst_height) {
    if (p.src_format == p.dst_format) {
      // A copy still falls through to the context creation below, because the scaler does the
      // copying.
      h->copy = 1;
    } else {
      // This path makes no scaler context; SCALE_process uses the converter, or CopyLuma when luma
      // alone is wanted.
      h->convert_only = 1;
      if (scale_convert_format(p.src_format) == scale_convert_format(p.dst_format)) return h;
      if (!CreateConverter(&h->input_converter, p.src_width, p.src_height, p.src_format,
                           p.dst_format)) {
        std::free(h);
        return nullptr;
      }
      return h;
    }
  } else if (p.scale_only_y == 0) {
    // The source is converted at its own size, before scaling. Luma-only jobs skip this branch, so
    // the scaler then works on the caller's planes directly.
    if (p.src_format != PIX_FMT_YUV420P) {
      if (!CreateConverter(&h->input_converter, p.src_width, p.src_height, p.src_format,
                           PIX_FMT_YUV420P)) {
        Release(h);
        return nullptr;
      }
      h->input_converted = 1;
      h->input_temp = static_cast<uint8_t*>(
          std::malloc(2 * static_cast<size_t>(p.src_width) * (p.src_height + 1)));
      if (h->input_temp == nullptr) {
        std::printf("[Error: Temp buffer alloc Failed]");
        Release(h);
        return nullptr;
      }
      scaler_src = PIX_FMT_YUV420P;
    }
    // The mirror of the source side: scaling writes a YUV420P picture at destination size, which
    // is converted afterwards.
    if (p.dst_format != PIX_FMT_YUV420P) {
      if (!CreateConverter(&h->output_converter, p.dst_width, p.dst_height, PIX_FMT_YUV420P,
                           p.dst_format)) {
        Release(h);
        return nullptr;
      }
      h->output_converted = 1;
      h->output_temp = static_cast<uint8_t*>(
          std::malloc(2 * static_cast<size_t>(p.dst_width) * (p.dst_height + 1)));
      if (h->output_temp == nullptr) {
        std::printf("[Error: Temp buffer alloc Failed]");
        Release(h);
        return nullptr;
      }
      scaler_dst = PIX_FMT_YUV420P;
    }
  }
  h->context = scaler_create_context(
      p.src_width, p.src_height, scaler_src, p.dst_width, p.dst_height, scaler_dst,
      static_cast<uint32_t>(p.flags) | kForcedFlag, nullptr, nullptr, nullptr);
  if (h->context == nullptr) {
    std::printf("[Error:Cannot initialize the conversion context]");
    Release(h);
    return nullptr;
  }
  // Set after creation, since the new context starts out zeroed.
  h->context->scale_only_luma = p.scale_only_y;
  return h;
}

// Returns 0 on success and -1 on failure. The stride checks come before any pixel is written.
int SCALE_process(scale_handle_t* h, const scale_picture_t* src, scale_picture_t* dst) {
  using namespace qv_scale_interface;
  if (h == nullptr) {
    std::printf("[Error: Scale Handler is empty]");
    return -1;
  }
  if (src == nullptr || dst == nullptr) return -1;
  if (src->data[0] == dst->data[0]) {
    std::printf("[Error: Please use different Buffers for Input and Output]");
    return -1;
  }
  // A converter steps chroma rows by its own rule; the pictures it reads or
  // writes must agree with it.
  const bool converts = h->convert_only && h->input_converter != nullptr && !h->scale_only_y;
  if ((converts || h->input_converted) && !StridesFit(src, h->src_format, "src")) return -1;
  // An input conversion brings the destination under the rules too: RGB24 scaled to YUV420P needs
  // chroma strides of half the luma stride.
  if ((converts || h->output_converted || h->input_converted) &&
      !StridesFit(dst, h->dst_format, "dst"))
    return -1;
  if (h->scale_only_y == 1) {
    // This changes the caller's own dst structure: its chroma pointers and strides are gone after
    // the call.
    dst->data[1] = dst->data[2] = nullptr;
    dst->stride[1] = dst->stride[2] = 0;
  }

  if (h->copy) {
    const int src_bytes = CopyPixelBytes(h->src_format), dst_bytes = CopyPixelBytes(h->dst_format);
    int32_t ss[4] = {src->stride[0] * src_bytes, src->stride[1] * src_bytes,
                     src->stride[2] * src_bytes, src->stride[3]};
    int32_t ds[4] = {dst->stride[0] * dst_bytes, dst->stride[1] * dst_bytes,
                     dst->stride[2] * dst_bytes, dst->stride[3]};
    return RunSlice(h->context, src->data, ss, h->src_height, dst->data, ds);
  }

  if (h->convert_only) {
    if (h->scale_only_y) {
      CopyLuma(src, dst, h->src_width, h->src_height);
      return 0;
    }
    const convert_buffer_t s = FromPicture(src, h->src_format, h->src_width, h->src_height);
    const convert_buffer_t d = FromPicture(dst, h->dst_format, h->dst_width, h->dst_height);
    return RunConverter(h->input_converter, s, d);
  }

  uint8_t* const* scaler_src = src->data;
  const int32_t* scaler_src_stride = src->stride;
  // Declared outside the if, because scaler_src and scaler_src_stride point into it until the
  // scaler has run.
  TempLayout input{};
  if (h->input_converted) {
    input = Temp(h->input_temp, h->src_width, h->src_height);
    const convert_buffer_t s = FromPicture(src, -1, h->src_width, h->src_height);
    const convert_buffer_t t = FromTemp(h->input_temp, h->src_width, h->src_height);
    if (RunConverter(h->input_converter, s, t) != 0) return -1;
    scaler_src = input.planes;
    scaler_src_stride = input.strides;
  }
  uint8_t* const* scaler_dst = dst->data;
  const int32_t* scaler_dst_stride = dst->stride;
  TempLayout output{};
  // The scaler's target is redirected to the temporary picture; the caller's buffer is filled by
  // the converter at the end.
  if (h->output_converted) {
    output = Temp(h->output_temp, h->dst_width, h->dst_height);
    scaler_dst = output.planes;
    scaler_dst_stride = output.strides;
  }
  if (RunSlice(h->context, scaler_src, scaler_src_stride, h->src_height, scaler_dst,
               scaler_dst_stride) != 0)
    return -1;
  // Must follow the scaler run, which fills the temporary picture read here.
  if (h->output_converted) {
    const convert_buffer_t t = FromTemp(h->output_temp, h->dst_width, h->dst_height);
    const convert_buffer_t d = FromPicture(dst, -1, h->dst_width, h->dst_height);
    if (RunConverter(h->output_converter, t, d) != 0) return -1;
  }
  return 0;
}

void SCALE_close(scale_handle_t* h) {
  if (h == nullptr) return;
  qv_scale_interface::Release(h);
}

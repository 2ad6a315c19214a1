// Control commands of the pre-processing node: its parameters for model
// runners and linking neighbours, destination rectangles, depth, forward
// records and the alignment of picture regions to the chroma grid.
#include <cstdio>
#include <cstring>

#include "core/SerialNet.h"
#include "node/PreprocNode.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace preproc_control_detail {

// Longest engine name the linking command is read for.
constexpr size_t kEngineNameMax = 128;

// Negative input gives 0; otherwise the lowest bit is cleared, so 7 becomes 6 and 6 stays 6.
int32_t even_floor(int32_t v) { return v < 0 ? 0 : v & ~1; }

// A right or bottom corner past the even extent moves back inside it.
int32_t limited(int32_t v, int32_t even_extent) { return v > even_extent ? even_extent - 1 : v; }

// These layouts store one chroma sample for each 2x2 block of pixels, so only for them does
// align_one move corners.
bool yuv420_picture(int image_cs) {
  return image_cs == QVOP_IVS_COLORSPACE_YUV420 || image_cs == QVOP_IVS_COLORSPACE_YUV420SP ||
         image_cs == QVOP_IVS_COLORSPACE_YUV420SP_VU;
}

}  // namespace preproc_control_detail

using namespace preproc_control_detail;

// What param points to depends on cmd, and the caller must supply an object of the matching type
// and size. Small answers are built in a local and copied out bytewise, which asks no particular
// alignment of param. An unknown command returns -1 and leaves param untouched.
int CPreprocNode::control(uint32_t cmd, void* param) {
  NNX_CHECK_NOTNULL(param);
  switch (cmd) {
    case NODE_CMD_PREPROC_GET_RESIZE: {
      const NodeReso reso{static_cast<uint16_t>(m_resize_width),
                          static_cast<uint16_t>(m_resize_height)};
      std::memcpy(param, &reso, sizeof(reso));
      return 0;
    }
    case NNX_NODE_PREPROC_GET_CS: {
      const auto cs =
          static_cast<int32_t>(convertImageCsToNnxCs(static_cast<unsigned>(m_colorSpace)));
      std::memcpy(param, &cs, sizeof(cs));
      return 0;
    }
    case NODE_CMD_PREPROC_GET_FIX_SCALE: {
      const auto scale = static_cast<int32_t>(
          convertInnerScaleToNnx(static_cast<unsigned>(m_csc_param.is_fixed_scale)));
      std::memcpy(param, &scale, sizeof(scale));
      return 0;
    }
    case NNX_NODE_PREPROC_ALIGN_RECT:
      return align_rect(static_cast<PreprocAlignParam*>(param));
    case NODE_CMD_PREPROC_GET_OUTPUT_CS: {
      InputCsRecord record;
      // The whole record is copied out below, so it is cleared first: the bytes after the name are
      // then defined, and a node without tops answers with an empty name.
      std::memset(&record, 0, sizeof(record));
      if (!m_top_name.empty()) {
        std::snprintf(record.name, sizeof(record.name), "%s", m_top_name[0].c_str());
      }
      record.cs = static_cast<int32_t>(convertImageCsToNnxCs(static_cast<unsigned>(m_colorSpace)));
      std::memcpy(param, &record, sizeof(record));
      return 0;
    }
    case NNX_NODE_PREPROC_GET_PARAM:
      return copy_param(static_cast<CNNPreProcessParam*>(param));
    case NNX_NODE_PREPROC_SET_DST_ROI:
      // The rectangle is copied by value, so the caller's object need not outlive the call.
      std::memcpy(&m_dst_roi, param, sizeof(m_dst_roi));
      return 0;
    case NODE_CMD_PREPROC_SET_DEPTH:
      std::memcpy(&m_depth, param, sizeof(m_depth));
      return 0;
    case NODE_CMD_ADD_FORWARD:
      // Every run calls the target.
      return AddForwardRecord(param, &m_forwards);
    case NODE_CMD_PREPROC_SET_ENGINE_NAME: {
      const char* name = static_cast<const char*>(param);
      // strnlen stops at 128 bytes, so a longer name is cut there instead of being read to its
      // end.
      m_engine_name.assign(name, strnlen(name, kEngineNameMax));
      return 0;
    }
    case NNX_NODE_GET_MEM_INFO:
      return answer_mem_info(param);
    default:
      NNX_LOGE("unsupport cmd : 0x%x\n", cmd);
      return -1;
  }
}

// All three pointers are tested before the first write, so a refused call leaves the struct as it
// was. The caller's buffers must have room for m_mean_size floats, m_norm_size floats and one
// colour conversion struct.
int CPreprocNode::copy_param(CNNPreProcessParam* out) const {
  if (out->mean == nullptr) {
    NNX_LOGE("CNNPreProcess Param mean can't be empty!!!\n");
    return -1;
  }
  if (out->normalize_value == nullptr) {
    NNX_LOGE("CNNPreProcess Param normalize_value can't be empty!!!\n");
    return -1;
  }
  if (out->csc_param == nullptr) {
    NNX_LOGE("CNNPreProcess Param csc_param can't be empty!!!\n");
    return -1;
  }
  // The three buffers are the caller's, handed in for filling.
  out->size = sizeof(CNNPreProcessParam);
  out->norm_mode = m_norm_mode;
  std::memcpy(const_cast<float*>(out->mean), m_mean, sizeof(float) * m_mean_size);
  std::memcpy(const_cast<float*>(out->normalize_value), m_norm, sizeof(float) * m_norm_size);
  std::memcpy(const_cast<void*>(out->csc_param), &m_csc_param, sizeof(m_csc_param));
  out->mean_mode = m_mean_mode;
  out->reserved1[0] = 0;
  out->reserved_ptr_slot = 0;
  out->dest_data_type = m_param.dest_data_type;
  return 0;
}

// Rectangles are handled in order and written one at a time, so when index 2 is refused, outputs 0
// and 1 already hold their results.
int CPreprocNode::align_rect(PreprocAlignParam* pAligns) {
  NNX_CHECK_NOTNULL(pAligns->image);
  NNX_CHECK_NOTNULL(pAligns->pRectIn);
  NNX_CHECK_NOTNULL(pAligns->pRectOut);
  NNX_CHECK_GT(pAligns->num, 0);
  for (int i = 0; i < pAligns->num; ++i) {
    const int ret = align_one(*pAligns, i);
    NNX_CHECK_TEXT(ret == 0, "((ret) == (0x0))");
  }
  return 0;
}

int CPreprocNode::align_one(const PreprocAlignParam& aligns, int i) {
  // The output may be the input itself.
  const QVOP_Rect_t in = aligns.pRectIn[i];
  qvop_image_t image = aligns.image[i];
  const int32_t width = QVOP_Image_Width(image);
  const int32_t height = QVOP_Image_Height(image);
  // Corners are inclusive: the right one may be at most width - 1, and it must lie beyond the left
  // one, so a rectangle spans at least two pixels each way.
  if (in.ul.x < 0 || in.ul.x >= in.lr.x || in.lr.x >= width || in.ul.y < 0 || in.ul.y >= in.lr.y ||
      in.lr.y >= height) {
    NNX_LOGE("Invalid rect[ul(%d,%d), lr(%d,%d)] with image wxh(%d_%d)\n", in.ul.x, in.ul.y,
             in.lr.x, in.lr.y, width, height);
    return -1;
  }
  QVOP_Rect_t& out = aligns.pRectOut[i];
  // Without chroma subsampling, or when the node itself works in gray, any corner will do. The
  // mode is not looked at on this path.
  if (m_colorSpace == QVIVS_COLORSPACE_GRAY || !yuv420_picture(QVOP_Image_ColorSpace(image))) {
    out = in;
    return 0;
  }
  // Corners on the chroma grid: modes 1 and 2 move the left and top edges
  // inwards, modes 0 and 2 the right and bottom edges.
  QVOP_Rect_t aligned = in;
  // Left edges end up even and right edges odd, which makes the inclusive width even. For x from 3
  // to 8, mode 0 gives 2 to 7, mode 1 gives 4 to 9, mode 2 gives 4 to 7 and mode 3 gives 2 to 9.
  switch (aligns.mode) {
    case 0:
      aligned.ul = {even_floor(in.ul.x), even_floor(in.ul.y)};
      aligned.lr = {(in.lr.x - 1) | 1, (in.lr.y - 1) | 1};
      break;
    case 1:
      aligned.ul = {even_floor(in.ul.x + 1), even_floor(in.ul.y + 1)};
      aligned.lr = {in.lr.x | 1, in.lr.y | 1};
      break;
    case 2:
      aligned.ul = {even_floor(in.ul.x + 1), even_floor(in.ul.y + 1)};
      aligned.lr = {(in.lr.x - 1) | 1, (in.lr.y - 1) | 1};
      break;
    case 3:
      aligned.ul = {even_floor(in.ul.x), even_floor(in.ul.y)};
      aligned.lr = {in.lr.x | 1, in.lr.y | 1};
      break;
    default:
      NNX_LOGE("Invalid align mode:%d\n", aligns.mode);
      return -1;
  }
  // This only matters for odd sizes. With width 101 the even extent is 100; a right edge of 100
  // rounded up to 101 comes back to 99, which is still odd.
  aligned.lr.x = limited(aligned.lr.x, width & ~1);
  aligned.lr.y = limited(aligned.lr.y, height & ~1);
  out = aligned;
  return 0;
}

}  // namespace NNX
}  // namespace QVOP

// Node control commands that callers send through QVOP_NNX_Node_Control,
// and the records they take. Records are caller-owned; zero them before
// use. Entry lists carry their capacity in `num` and get back the number of
// entries written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace QVOP {
namespace NNX {

// Answered by every node: the four-word memory record.
constexpr uint32_t NNX_NODE_GET_MEM_INFO = 0xFFFF1000u;
// The colour space of one input by name (InputCsRecord).
constexpr uint32_t NNX_NODE_SET_INPUT_CS_BY_NAME = 0xFFFF1002u;
constexpr uint32_t NNX_NODE_GET_DEBUG_BOTTOM_MATRIX = 0xFFFF1006u;
constexpr uint32_t NNX_NODE_CMD_MAX_NUM = 0xFFFF1007u;

// Inference node.
constexpr uint32_t NNX_NODE_INFER_GET_INPUT_RESO = 0x200u;            // NodeReso, out
constexpr uint32_t NNX_NODE_INFER_GET_INPUT_CS = 0x201u;              // int32, out
constexpr uint32_t NNX_NODE_INFER_SET_INPUT_CS = 0x202u;              // int32, in
constexpr uint32_t NNX_NODE_INFER_GET_CUDA_STREAM = 0x203u;           // not available here
constexpr uint32_t NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO = 0x205u;  // NameValueList
constexpr uint32_t NNX_NODE_INFER_GET_INPUT_DEPTH = 0x206u;           // int32, out
constexpr uint32_t QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE = 0x208u;      // ShapeList

// Pre-processing node.
constexpr uint32_t NNX_NODE_PREPROC_GET_CS = 0x101u;       // int32 image colour space, out
constexpr uint32_t NNX_NODE_PREPROC_ALIGN_RECT = 0x103u;   // PreprocAlignParam, in and out
constexpr uint32_t NNX_NODE_PREPROC_GET_PARAM = 0x105u;    // CNNPreProcessParam, out
constexpr uint32_t NNX_NODE_PREPROC_SET_DST_ROI = 0x106u;  // PreprocDstRoi, in

// YOLO post-processing node: the pictures of the last pre-processing run
// (RectifyParams).
constexpr uint32_t NNX_NODE_YOLO_SET_RECTIFY_PARAMS = 0u;
// The node's parameters (YoloNodeParams, out).
constexpr uint32_t NNX_NODE_YOLO_GET_PARAMS = 1u;
// New per-class score thresholds (YoloThreshParam, in).
constexpr uint32_t NNX_NODE_YOLO_SET_THRESH = 2u;

// Width then height.
struct NodeReso {
  uint16_t width;
  uint16_t height;
};

// One entry of a name-value list: a name, then an int32 or a matrix handle.
struct NameValueEntry {
  char name[128];
  union {
    int32_t value;
    qvop_matrix_t matrix;
    uint8_t slot[64];
  };
};

struct NameValueList {
  NameValueEntry* entries;
  uint32_t reserved;
  uint32_t num;
};

// One input shape: the input's blob name and two words for the engine.
struct ShapeEntry {
  union {
    const char* name;
    uint64_t name_slot;
  };
  uint32_t word0;
  uint32_t reserved0;
  uint32_t word1;
  uint32_t reserved1[11];
};

struct ShapeList {
  ShapeEntry* shapes;
  uint32_t reserved;
  uint32_t num;
};

// A matrix that the inference node converts into its input `blob_name`
// before every run.
struct InputMatrixRecord {
  char blob_name[64];
  qvop_matrix_t matrix;
};

// An image colour-space code for the input `name`.
struct InputCsRecord {
  char name[128];
  int32_t cs;
};

// Destination rectangles of the pre-processing node for every following
// run: one for all pictures, or one per picture. The node keeps the
// pointer: the caller keeps the rectangles alive while it runs.
struct PreprocDstRoi {
  union {
    const QVOP_Rect_t* rects;
    uint64_t rects_slot;
  };
  int32_t num;
  int32_t fill_flag;
};

// Picture regions moved onto the chroma grid of 4:2:0 pictures: `mode`
// chooses whether each corner moves inwards or outwards.
struct PreprocAlignParam {
  int32_t num;
  int32_t mode;
  union {
    qvop_image_t* image;  // num picture handles
    uint64_t image_slot;
  };
  union {
    const QVOP_Rect_t* pRectIn;
    uint64_t pRectIn_slot;
  };
  union {
    QVOP_Rect_t* pRectOut;
    uint64_t pRectOut_slot;
  };
  uint32_t reserved[8];
};

// The pictures a pre-processing run prepared, handed to a post-processing
// node: their count, the scale mode, the picture table and the source
// alignment the pre-processing kernel reported.
struct RectifyParams {
  int32_t imgNum;
  int32_t fix_mode;
  union {
    qvop_image_t* pImage;
    uint64_t pImage_slot;
  };
  union {
    int32_t correct_align_size;
    uint64_t correct_align_size_slot;
  };
  uint32_t reserved[10];
};

// The YOLO node's parameters. The three arrays are the node's copies, valid
// until its next get command: `classes` score thresholds, `layer_num` box
// counts, and the anchors of all layers one after the other.
struct YoloNodeParams {
  uint32_t layer_num;
  uint32_t max_obj_num;
  uint32_t coords;
  uint32_t classes;
  union {
    float* thresh;
    uint64_t thresh_slot;
  };
  union {
    uint32_t* numboxes;
    uint64_t numboxes_slot;
  };
  union {
    float* anchors;
    uint64_t anchors_slot;
  };
  int32_t activate_type;
  uint32_t reserved[5];
};

// New score thresholds: taken only when classNum is the node's class count
// and thresh is not null.
struct YoloThreshParam {
  uint32_t classNum;
  uint32_t reserved0;
  union {
    const float* thresh;
    uint64_t thresh_slot;
  };
  uint32_t reserved[4];
};

static_assert(sizeof(YoloNodeParams) == 64, "YOLO parameter record");
static_assert(offsetof(YoloNodeParams, classes) == 12, "class count is the fourth word");
static_assert(offsetof(YoloNodeParams, thresh_slot) == 16, "threshold slot");
static_assert(offsetof(YoloNodeParams, numboxes_slot) == 24, "box-count slot");
static_assert(offsetof(YoloNodeParams, anchors_slot) == 32, "anchor slot");
static_assert(sizeof(YoloThreshParam) == 32, "threshold record");
static_assert(offsetof(YoloThreshParam, thresh_slot) == 8, "threshold slot");
static_assert(sizeof(PreprocDstRoi) == 16, "destination-rectangle record");
static_assert(offsetof(PreprocDstRoi, num) == 8, "rectangle count after the pointer slot");
static_assert(sizeof(PreprocAlignParam) == 64, "alignment record");
static_assert(offsetof(PreprocAlignParam, image_slot) == 8, "picture slot");
static_assert(offsetof(PreprocAlignParam, pRectIn_slot) == 16, "input rectangle slot");
static_assert(offsetof(PreprocAlignParam, pRectOut_slot) == 24, "output rectangle slot");
static_assert(sizeof(RectifyParams) == 64, "rectify record");
static_assert(offsetof(RectifyParams, pImage_slot) == 8, "picture table slot");
static_assert(offsetof(RectifyParams, correct_align_size_slot) == 16, "alignment slot");
static_assert(sizeof(NameValueEntry) == 192, "name-value entry is 192 bytes");
static_assert(offsetof(NameValueEntry, value) == 128, "value at +128");
static_assert(offsetof(NameValueEntry, matrix) == 128, "matrix at +128");
static_assert(sizeof(ShapeEntry) == 64, "shape entry is 64 bytes");
static_assert(offsetof(ShapeEntry, word0) == 8, "first word at +8");
static_assert(offsetof(ShapeEntry, word1) == 16, "second word at +16");
static_assert(sizeof(InputCsRecord) == 132, "colour-space record");
static_assert(offsetof(InputCsRecord, cs) == 128, "colour space at +128");
static_assert(offsetof(InputMatrixRecord, matrix) == 64, "matrix after the name");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(NameValueList, num) == 8, "list count");
static_assert(sizeof(NameValueList) == 12, "list header");
static_assert(offsetof(ShapeList, num) == 8, "shape list count");
static_assert(sizeof(InputMatrixRecord) == 68, "input-matrix record");
#endif

}  // namespace NNX
}  // namespace QVOP

namespace QVOP {
namespace NNX {

// One class's token lists for the fusion head's prompt-index tables: `key`
// is the class id, `lengths[i]` the length of `lists[i]`. Records with the
// same key add their lists.
struct PromptIndexRecord {
  int32_t key;
  int32_t list_count;
  union {
    const int32_t* lengths;
    uint64_t lengths_slot;
  };
  union {
    const int32_t* const* lists;
    uint64_t lists_slot;
  };
  uint8_t reserved[8];
};

struct PromptIndexList {
  int32_t count;
  int32_t reserved;
  union {
    const PromptIndexRecord* records;
    uint64_t records_slot;
  };
};

// The maximum object count of the fusion head (command 0x303).
struct MaxObjParam {
  uint32_t max_obj;
};

static_assert(sizeof(PromptIndexRecord) == 32, "prompt-index record");
static_assert(offsetof(PromptIndexRecord, lengths_slot) == 8, "lengths slot");
static_assert(offsetof(PromptIndexRecord, lists_slot) == 16, "lists slot");
static_assert(sizeof(PromptIndexList) == 16, "prompt-index list");
static_assert(offsetof(PromptIndexList, records_slot) == 8, "records slot");

}  // namespace NNX
}  // namespace QVOP

// Node control commands that callers send through QVOP_NNX_Node_Control,
// and the records they take. Records are caller-owned; zero them before
// use. Entry lists carry their capacity in `num` and get back the number of
// entries written.
#pragma once

#include <cstddef>
#include <cstdint>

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

/*
 * Translates data types, colour spaces, scales, memory types, devices and node types between text
 * and numeric codes, or between two numberings of the same thing. Text lookups mostly go through
 * one shared search over constant tables, while code lookups index a table, scan the colour pairs
 * or use a switch. The functions keep no changing state and need no call order. Unknown input
 * yields a fallback value, usually with a log line, and that value differs between converters, so
 * callers must test for the right one.
 */
#include "utils/TypeConvert.h"

#include <cstdio>
#include <cstring>

#include "qvop_image.h"
#include "qvop_matrix.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace type_convert_detail {

struct TypeNameEntry {
  const char* lower;
  const char* upper;
  int code;
};

// Looks `name` up in both accepted forms, in table order.
template <size_t N>
const TypeNameEntry* find_type_name(const TypeNameEntry (&table)[N], const char* name) {
  if (name == nullptr) return nullptr;
  for (const TypeNameEntry& entry : table) {
    // Only the two listed spellings match: "uint8" and "UINT8" are found, "Uint8" is not.
    if (std::strcmp(name, entry.lower) == 0 || std::strcmp(name, entry.upper) == 0) return &entry;
  }
  return nullptr;
}

// Keeps a null name from reaching a %s in the log calls, which would be undefined behaviour.
const char* text_or_empty(const char* name) { return name == nullptr ? "" : name; }

// The first eight rows must stay in code order, because convertMatDtToStr uses the code as row
// index. Later rows are reached by name only; "mix" shares the int16 code, so converting it back
// gives "int16".
const TypeNameEntry kMatDtNames[] = {
    {"uint8", "UINT8", QVOP_MATRIX_8U},    {"int8", "INT8", QVOP_MATRIX_8S},
    {"uint16", "UINT16", QVOP_MATRIX_16U}, {"int16", "INT16", QVOP_MATRIX_16S},
    {"int32", "INT32", QVOP_MATRIX_32S},   {"fp32", "FP32", QVOP_MATRIX_32F},
    {"fp64", "FP64", QVOP_MATRIX_64F},     {"fp16", "FP16", QVOP_MATRIX_16F},
    {"int32_q12", "INT32_Q12", 0xC004},    {"mix", "MIX", QVOP_MATRIX_16S},
};

const TypeNameEntry kCsNames[] = {
    {"rgbp", "RGBP", 16}, {"bgrp", "BGRP", 18}, {"y", "Y", 3},        {"gray", "GRAY", 3},
    {"nv12", "NV12", 12}, {"nv21", "NV21", 15}, {"i420", "I420", 0},  {"bgr", "BGR", 17},
    {"rgb", "RGB", 8},    {"argb", "ARGB", 14}, {"rgba", "RGBA", 21}, {"bgra", "BGRA", 23},
};

constexpr int kInvalidPictureCs = 188;

// Ties the two colour numberings together; both directions scan the same rows, so a code must not
// repeat within its column.
struct CsPair {
  int image_code;
  const char* name;
  int picture_code;
};
const CsPair kCsPairs[] = {
    {0, "i420", 0},    {1, "y", 3},       {2, "nv12", 12},   {3, "nv21", 15},
    {4, "rgb", 8},     {5, "rgbp", 16},   {6, "bgr", 17},    {7, "bgrp", 18},
    {101, "argb", 14}, {102, "rgba", 21}, {104, "bgra", 23},
};

const TypeNameEntry kMemTypeNames[] = {{"host", "HOST", 0}, {"device", "DEVICE", 1}};

// "dsp", "npu" and "npu1" exist in lower case only.
const TypeNameEntry kInferDeviceNames[] = {
    {"x86", "X86", 0},   {"gpu", "GPU", 1},         {"dsp", "dsp", 4}, {"npu", "npu", 5},
    {"npu1", "npu1", 6}, {"default", "DEFAULT", 7}, {"", "", 7},
};

const TypeNameEntry kRunDeviceNames[] = {
    {"x86", "X86", 0},   {"gpu", "GPU", 1}, {"ocl", "OCL", 2},          {"fpga", "FPGA", 3},
    {"dsp", "DSP", 4},   {"vgs", "VGS", 5}, {"arm", "ARM", 6},          {"dvpp", "DVPP", 7},
    {"divp", "DIVP", 8}, {"vp", "VP", 9},   {"default", "DEFAULT", 10}, {"", "", 10},
};

// The position is the node type code, so the order must follow the enumeration. A count raised
// without a new name leaves a null entry, which the strcmp in convertStringToNodeType would
// dereference.
const char* const kNodeTypeNames[NodeTypeCount] = {
    "ToolConfig", "Preproc",         "Inference",   "Yolo",     "Resize",    "Convert",  "Norm",
    "Mean",       "Constants",       "DataConvert", "TopN",     "Split",     "Permute",  "Flatten",
    "STN",        "ResultTransform", "Custom",      "Register", "Transpose", "Proposal", "RoiAlign",
    "Algutils",   "VLFusionHead",
};

}  // namespace type_convert_detail

using namespace type_convert_detail;

int convertStrToMatDt(const char* name) {
  const TypeNameEntry* entry = find_type_name(kMatDtNames, name);
  if (entry != nullptr) return entry->code;
  NNX_LOGE("Invalid datatype: %s\n", text_or_empty(name));
  return -1;
}

const char* convertMatDtToStr(int code) {
  if (code >= QVOP_MATRIX_8U && code <= QVOP_MATRIX_16F) return kMatDtNames[code].lower;
  if (code == QVOP_MATRIX_8UC4) return "8uc4";
  if (code == QVOP_MATRIX_32S_Q12) return "int32_q12";
  NNX_LOGE("Invalid datatype: %d\n", code);
  return "";
}

int GetMatDtSize(int code) {
  static const int kBaseSizes[8] = {1, 1, 2, 2, 4, 4, 8, 2};
  // Only the low four bits select the size: 0xC004 gives base 4 and so 4 bytes. The error code -1
  // gives base 15 and is rejected below.
  const int base = code & 0xF;
  if ((base & 0x8) != 0) {
    NNX_LOGE("Unsupported data type: %d\n", code);
    return -1;
  }
  return kBaseSizes[base];
}

int syncMatDtToInferDt(int code) {
  switch (code) {
    case QVOP_MATRIX_8U:
      return kInferUint8;
    case QVOP_MATRIX_8S:
      return kInferInt8;
    case QVOP_MATRIX_16S:
      return kInferInt16;
    case QVOP_MATRIX_32S:
      return kInferInt32;
    case QVOP_MATRIX_32F:
      return kInferFloat32;
    case QVOP_MATRIX_16F:
      return kInferFloat16;
    case QVOP_MATRIX_32S_Q12:
      return kInferInt32Q12;
    default:
      break;
  }
  // Int16 alone is also accepted with higher bits set; other types must match a case exactly.
  if ((code & 0xF) == QVOP_MATRIX_16S) return kInferInt16;
  NNX_LOGE("Unsupported data type: %d.\n", code);
  return kInferNone;
}

int convertStrToCs(const char* name) {
  const TypeNameEntry* entry = find_type_name(kCsNames, name);
  if (entry != nullptr) return entry->code;
  NNX_LOGE("Invalid cs string:%s\n", text_or_empty(name));
  return kInvalidPictureCs;
}

// Takes an image code, not the picture code convertStrToCs returns. "y" becomes 3 there, but 3
// here means "nv21"; pass it through convertImageCsToNnxCs first, which turns 3 into 1.
const char* convertCsToStr(int image_code) {
  for (const CsPair& pair : kCsPairs) {
    if (pair.image_code == image_code) return pair.name;
  }
  NNX_LOGE("Invalid cs string:%d\n", image_code);
  return "unknown";
}

unsigned convertNnxCsToImageCs(unsigned image_code) {
  for (const CsPair& pair : kCsPairs) {
    if (static_cast<unsigned>(pair.image_code) == image_code) return pair.picture_code;
  }
  std::printf("ERROR: invalid color space %d.\n", static_cast<int>(image_code));
  return kInvalidPictureCs;
}

unsigned convertImageCsToNnxCs(unsigned picture_code) {
  for (const CsPair& pair : kCsPairs) {
    if (static_cast<unsigned>(pair.picture_code) == picture_code) return pair.image_code;
  }
  std::printf("ERROR: invalid color space %d.\n", static_cast<int>(picture_code));
  // No row has image code 8, so passing this result back to convertNnxCsToImageCs fails too.
  return 8;
}

unsigned convertNnxScaleToInner(unsigned scale) {
  // Being unsigned, a negative scale arrives as a huge value and fails this one test.
  if (scale <= 3) return scale;
  std::printf("ERROR: invalid scale %d.\n", static_cast<int>(scale));
  return static_cast<unsigned>(-1);
}

unsigned convertInnerScaleToNnx(unsigned scale) {
  if (scale <= 3) return scale;
  std::printf("ERROR: invalid scale %d.\n", static_cast<int>(scale));
  return 4;
}

int convertStrToMemType(const char* name) {
  const TypeNameEntry* entry = find_type_name(kMemTypeNames, name);
  // Unknown and null names give 2 without any log line.
  return entry != nullptr ? entry->code : 2;
}

int convertStrToInferDevices(const char* name) {
  const TypeNameEntry* entry = find_type_name(kInferDeviceNames, name);
  if (entry != nullptr) return entry->code;
  NNX_LOGW("Invalid run_device: %s\n", text_or_empty(name));
  // The same value as "x86", so only the warning tells a bad name apart.
  return 0;
}

// Codes differ from convertStrToInferDevices: 7 is "dvpp" here but "default" there.
int convertStrToDevices(const char* name) {
  const TypeNameEntry* entry = find_type_name(kRunDeviceNames, name);
  if (entry != nullptr) return entry->code;
  NNX_LOGW("Invalid run_device: %s\n", text_or_empty(name));
  return 0;
}

int convertStringToNodeType(const char* name) {
  if (name != nullptr) {
    for (int code = 0; code < NodeTypeCount; ++code) {
      if (std::strcmp(kNodeTypeNames[code], name) == 0) return code;
    }
  }
  NNX_LOGW("this nodetype %s is no support now \n", text_or_empty(name));
  return NodeTypeInvaild;
}

const char* convertNodeTypeToString(int code) {
  // Out-of-range codes give null without logging, so check the result before using it as text.
  if (code < 0 || code >= NodeTypeCount) return nullptr;
  return kNodeTypeNames[code];
}

}  // namespace NNX
}  // namespace QVOP

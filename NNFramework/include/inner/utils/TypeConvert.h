// The runtime's vocabulary: names that model containers use in their node
// descriptions and the codes of the matrix library, the picture colour set,
// the inference engines and the node factory. Stateless; any thread.
#pragma once

namespace QVOP {
namespace NNX {

// Node types: the index of the type's name in the node-type table.
enum NodeType {
  NodeTypeToolConfig = 0,
  NodeTypePreproc = 1,
  NodeTypeInference = 2,
  NodeTypeYolo = 3,
  NodeTypeResize = 4,
  NodeTypeConvert = 5,
  NodeTypeNorm = 6,
  NodeTypeMean = 7,
  NodeTypeConstants = 8,
  NodeTypeDataConvert = 9,
  NodeTypeTopN = 10,
  NodeTypeSplit = 11,
  NodeTypePermute = 12,
  NodeTypeFlatten = 13,
  NodeTypeSTN = 14,
  NodeTypeResultTransform = 15,
  NodeTypeCustom = 16,
  NodeTypeRegister = 17,
  NodeTypeTranspose = 18,
  NodeTypeProposal = 19,
  NodeTypeROIAlign = 20,
  NodeTypeAlgutils = 21,
  NodeTypeVLFusionHead = 22,
  NodeTypeCount = 23,
  NodeTypeInvaild = 0xEFFF,
};

// Inference data types of the inference engines.
enum InferDataType {
  kInferFloat32 = 0,
  kInferFloat16 = 1,
  kInferInt8 = 2,
  kInferInt32 = 3,
  kInferUint8 = 4,
  kInferInt32Q12 = 5,
  kInferInt16 = 6,
  kInferNone = 7,
};

// Matrix element types. Names are accepted all lower or all upper case.
int convertStrToMatDt(const char* name);  // -1 with an error when unknown
const char* convertMatDtToStr(int code);  // "" with an error when unknown
int GetMatDtSize(int code);               // base size, -1 for bit 3 set
int syncMatDtToInferDt(int code);         // 7 (none) with an error when unsupported

// Colour spaces: names give picture colour codes (188 when unknown).
int convertStrToCs(const char* name);
// Image colour code to its name; "unknown" with an error.
const char* convertCsToStr(int image_code);
// Image colour code to picture code (188) and back (8); unknown codes are
// reported on standard output.
unsigned convertNnxCsToImageCs(unsigned image_code);
unsigned convertImageCsToNnxCs(unsigned picture_code);

// Scale modes 0 to 3 map to themselves; others are reported on standard
// output and give -1 (as unsigned) and 4.
unsigned convertNnxScaleToInner(unsigned scale);
unsigned convertInnerScaleToNnx(unsigned scale);

// "host" 0, "device" 1, anything else 2.
int convertStrToMemType(const char* name);
// Inference devices (0..7) and run devices (0..10); unknown names warn and
// give 0.
int convertStrToInferDevices(const char* name);
int convertStrToDevices(const char* name);

// Node-type names: exact match, NodeTypeInvaild with a warning when unknown;
// null for a code outside the table.
int convertStringToNodeType(const char* name);
const char* convertNodeTypeToString(int code);

}  // namespace NNX
}  // namespace QVOP

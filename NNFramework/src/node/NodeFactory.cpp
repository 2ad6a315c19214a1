/*
 * Creates the node object that matches a definition's type and hands it to the caller, who then
 * owns it. The node classes are all built from the same four arguments, and several types share
 * CRegisterNode. Construction is only the first step: classes such as CPermuteNode check their
 * blobs and parameters in create(), which is not called here.
 */
#include <new>

#include "node/CustomNode.h"
#include "node/DataConvertNode.h"
#include "node/FlattenNode.h"
#include "node/INode.h"
#include "node/InferenceNode.h"
#include "node/PermuteNode.h"
#include "node/PreprocNode.h"
#include "node/RegisterNode.h"
#include "node/ResultTransformNode.h"
#include "node/STNNode.h"
#include "node/SplitNode.h"
#include "node/TransposeNode.h"
#include "node/YoloPostprocNode.h"
#include "node/VLFusionHeadNode.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

// Null comes back for a null definition, for a type outside the table, which is also logged, and
// for a failed allocation, which std::nothrow reports as null instead of throwing. The caller has
// to test the result.
INode* ConstructNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace) {
  if (def == nullptr) return nullptr;
  // m_type must agree with the real class of def: the CPermuteNode constructor, for one, casts def
  // to its own definition class with no runtime check.
  switch (def->m_type) {
    case NodeTypePreproc:
      return new (std::nothrow) CPreprocNode(def, graph, ctx, workspace);
    case NodeTypeInference:
      return new (std::nothrow) CInferenceNode(def, graph, ctx, workspace);
    case NodeTypeTranspose:
      return new (std::nothrow) CTransposeNode(def, graph, ctx, workspace);
    case NodeTypeDataConvert:
      return new (std::nothrow) CDataConvertNode(def, graph, ctx, workspace);
    case NodeTypeSplit:
      return new (std::nothrow) CSplitNode(def, graph, ctx, workspace);
    case NodeTypePermute:
      return new (std::nothrow) CPermuteNode(def, graph, ctx, workspace);
    case NodeTypeFlatten:
      return new (std::nothrow) CFlattenNode(def, graph, ctx, workspace);
    case NodeTypeYolo:
      return new (std::nothrow) CYoloPostProcNode(def, graph, ctx, workspace);
    case NodeTypeSTN:
      return new (std::nothrow) CSTNNode(def, graph, ctx, workspace);
    case NodeTypeCustom:
      return new (std::nothrow) CCustomNode(def, graph, ctx, workspace);
    case NodeTypeResultTransform:
      return new (std::nothrow) CResultTransformNode(def, graph, ctx, workspace);
    case NodeTypeVLFusionHead:
      return new (std::nothrow) CVLFusionHeadNode(def, graph, ctx, workspace);
    case NodeTypeTopN:
    case NodeTypeRegister:
    case NodeTypeProposal:
    case NodeTypeROIAlign:
    case NodeTypeAlgutils:
      return new (std::nothrow) CRegisterNode(def, graph, ctx, workspace);
    default:
      // Each node class joins this table when it lands.
      NNX_LOGE("Unsupported node type:%d\n", def->m_type);
      return nullptr;
  }
}

}  // namespace NNX
}  // namespace QVOP

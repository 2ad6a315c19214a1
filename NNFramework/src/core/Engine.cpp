/*
 * Runs a network built from a graph and moves images in and result matrices out. The C functions
 * check their arguments and forward to Engine, which selects the chip for most operations and
 * works through an EngineImpl holding a private Context, a workspace and a net. Blob names lead to
 * node names through the graph, and the pair then finds the buffer in the workspace. Creation must
 * succeed before inputs are set, the net is run and outputs are read. The graph is reference
 * counted so that it serves one engine at a time.
 */
#include "core/Engine.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qvop_nnx.h"
#include "utils/Settings.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace engine_detail {

// Returns the position of the first match, or -1 after logging. Callers here use only the sign, as
// a test that the graph exposes the blob. The name must not be null, since it is compared with
// std::string.
int find_blob_name(const std::vector<std::string>& list, const char* name) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == name) return static_cast<int>(i);
  }
  NNX_LOGE("error:%s is not input blob name\n", name);
  return -1;
}

int result_kind(const INodeDef* def) {
  switch (def->m_type) {
    case NodeTypeYolo:
      // The downcast has no runtime check and relies on m_type naming the node's real class. Only
      // the "poly" processing type selects the polygon kind; any other string gives kResultYolo.
      return static_cast<const CYoloPostNodeDef*>(def)->m_str_proc_type == "poly" ? kResultYoloPoly
                                                                                  : kResultYolo;
    case NodeTypeTopN:
      return kResultTopN;
    case NodeTypeResultTransform:
      return kResultTransform;
    case NodeTypeVLFusionHead:
      return kResultFusionHead;
    default:
      return kResultPlain;
  }
}

}  // namespace engine_detail

using namespace engine_detail;

// Builds the parts in dependency order: the context first, then the workspace that takes it, then
// the net that takes both. Each is stored in a member as soon as it exists, so destroy can release
// a half-built engine.
int EngineImpl::create(IGraph* g, Context* ctx) {
  if (g == nullptr || ctx == nullptr) {
    NNX_LOGE("param graph(%p) or ctx(%p) is null", static_cast<void*>(g), static_cast<void*>(ctx));
    return -1;
  }
  // A graph already held by an engine is refused; the count is raised at the end of this method
  // and lowered again in destroy.
  if (g->getRefCount() > 0) {
    NNX_LOGE("one graph only support one engine now\n");
    return -1;
  }
  Context* tmp_ctx = nullptr;
  // The engine gets its own Context, copied from the caller's configuration, so later changes to
  // the caller's batch size don't reach it and the model name written below stays out of the
  // caller's Context.
  const int ret = QVOP_NNX_Ctx_Create(&tmp_ctx, *ctx->config());
  NNX_CHECK(ret == 0);
  NNX_CHECK_NOTNULL(tmp_ctx);
  context = tmp_ctx;
  // The engine's configuration names its model: 15 characters at most.
  qvop_nnx_platform_config_t* config = context->config();
  std::memset(config->model_name, 0, sizeof(config->model_name));
  // Copying one byte less than the field leaves the last zero from memset in place as terminator:
  // a 20-character name keeps its first 15 characters.
  std::strncpy(config->model_name, g->get_alg_name().c_str(), sizeof(config->model_name) - 1);
  m_pWs = new (std::nothrow) CWorkspace(g->get_alg_name(), context);
  NNX_CHECK_NOTNULL(m_pWs);
  m_pNet = CreateNet(g, context, m_pWs);
  NNX_CHECK_NOTNULL(m_pNet);
  batch_size = m_pNet->batch_size();
  // Set only after the net exists, because destroy takes a non-null graph as a sign that a
  // reference was added and must be given back.
  graph = g;
  graph->releaseCnn();
  graph->addRef();
  return QVOP_NNX_SOK;
}

// Each pointer is cleared once released, so calling this again, or after a create that stopped
// midway, handles only what is left.
int EngineImpl::destroy() {
  if (context != nullptr) {
    // Needs the context, so it has to come before the context is destroyed.
    context->switch_chip();
    const int ret = QVOP_NNX_Ctx_Destroy(context);
    NNX_CHECK(ret == 0);
    context = nullptr;
  }
  delete m_pNet;
  m_pNet = nullptr;
  delete m_pWs;
  m_pWs = nullptr;
  if (graph != nullptr) {
    graph->releaseRef();
    graph = nullptr;
  }
  return QVOP_NNX_SOK;
}

// Covers an Engine deleted without a prior destroy, such as one whose create failed. A destructor
// can't return a status, so a failed teardown is logged and the EngineImpl is deleted anyway.
Engine::~Engine() {
  if (!isValid()) return;
  m_magic = kEngineDestroyedMagic;
  if (m_impl != nullptr) {
    if (m_impl->destroy() != QVOP_NNX_SOK) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "~Engine", "%s\n", "QVOP_NNX_SOK == ret");
    }
    delete m_impl;
    m_impl = nullptr;
  }
}

void Engine::switch_chip() {
  // Does nothing before create or after destroy, which lets callers select the chip first and test
  // m_impl afterwards.
  if (m_impl != nullptr && m_impl->context != nullptr) m_impl->context->switch_chip();
}

int Engine::create(IGraph* graph, Context* ctx) {
  NNX_CHECK_TEXT(graph != nullptr, "NULL != graph");
  NNX_CHECK_TEXT(ctx != nullptr, "NULL != ctx");
  // Selects the chip through the caller's context, because the engine has none of its own until
  // EngineImpl::create has run.
  ctx->switch_chip();
  m_impl = new (std::nothrow) EngineImpl();
  if (m_impl == nullptr) return -1;
  const int level = get_log_print_level();
  // Only levels 1 to 6 are passed on; a setting of 0 or 7 leaves the module's log level as it was.
  if (level >= 1 && level <= 6) AlgBaseFunc_SetLogLevel(NNX_LOG_MODULE, level);
  const int status = m_impl->create(graph, ctx);
  NNX_CHECK(status == QVOP_NNX_SOK);
  return QVOP_NNX_SOK;
}

int Engine::destroy() {
  // An engine with nothing to release counts as destroyed, so a repeated call on a live Engine
  // object succeeds.
  if (m_impl == nullptr) return QVOP_NNX_SOK;
  const int ret = m_impl->destroy();
  NNX_CHECK(QVOP_NNX_SOK == ret);
  delete m_impl;
  m_impl = nullptr;
  return QVOP_NNX_SOK;
}

int Engine::run() {
  switch_chip();
  if (m_impl == nullptr || m_impl->m_pNet == nullptr) return -1;
  return m_impl->m_pNet->run();
}

int Engine::control(const char* node_name, uint32_t cmd, void* param) {
  NNX_CHECK_NOTNULL(param);
  switch_chip();
  if (m_impl == nullptr || m_impl->m_pNet == nullptr) return -1;
  return m_impl->m_pNet->control(node_name, cmd, param);
}

int Engine::set_input(const char* blob_name, qvop_image_t* images, int num) {
  switch_chip();
  if (m_impl == nullptr || m_impl->graph == nullptr) return -1;
  IGraph* graph = m_impl->graph;
  // Confirms that the name is one of the graph's inputs before the graph is asked which node uses
  // it.
  if (find_blob_name(graph->get_input_names(), blob_name) < 0) return -1;
  const std::string node_name = graph->get_node_name_by_blob(blob_name, true, false);
  NNX_CHECK_TEXT(node_name != "", "node_name != \"\"");
  // The C entry rejects only 0, and its loop skips a negative count, so this is the check that
  // meets one. It must come before images + num is formed.
  NNX_CHECK_GT(num, 0);
  // Copies the image handles, not the caller's array itself, so the list handed to the workspace
  // doesn't point into that array.
  ImageList list(images, images + num);
  for (qvop_image_t image : list) {
    if (!QVOP_Image_Is_Valid(image)) return -1;
  }
  return m_impl->m_pWs->set_buffer_image(blob_name, node_name, list);
}

int Engine::get_input(const char* blob_name, qvop_matrix_t* input) {
  if (m_impl == nullptr || m_impl->graph == nullptr) return -1;
  IGraph* graph = m_impl->graph;
  if (find_blob_name(graph->get_input_names(), blob_name) < 0) return -1;
  const std::string node_name = graph->get_node_name_by_blob(blob_name, true, false);
  NNX_CHECK_TEXT(node_name != "", "node_name != \"\"");
  const std::string& suffix = graph->m_transpose_suffix;
  // When the node name contains the transpose suffix, the buffer is stored under the blob name
  // plus that suffix. If the suffix were "_t", blob "data" would be looked up as "data_t"; for
  // other nodes the key stays "data".
  const std::string key = node_name.find(suffix) != std::string::npos
                              ? std::string(blob_name) + suffix
                              : std::string(blob_name);
  CWorkspace* ws = m_impl->m_pWs;
  qvop_matrix_t matrix = ws->get_buffer_matrix(key, node_name);
  const int s32Ret = matrix != nullptr ? 0 : -1;
  NNX_CHECK(s32Ret == 0);
  // A buffer with secondary matrices returns one of those instead. This lookup uses the plain blob
  // name without the suffix, and the primary matrix above must be found even when it is then
  // replaced.
  Buffer* own = ws->get_buffer(blob_name);
  if (own != nullptr && !own->m_secondary_mats.empty()) {
    matrix = ws->get_buffer_secondary_matrix(blob_name, node_name);
  }
  *input = matrix;
  return QVOP_NNX_SOK;
}

int Engine::get_output(const char* name, int* type, qvop_matrix_t* pResult) {
  NNX_CHECK_NOTNULL(pResult);
  NNX_CHECK_NOTNULL(type);
  switch_chip();
  if (m_impl == nullptr || m_impl->graph == nullptr) return -1;
  IGraph* graph = m_impl->graph;
  if (find_blob_name(graph->get_output_names(), name) < 0) return -1;
  const std::string node_name = graph->get_node_name_by_blob(name, false, false);
  NNX_CHECK_TEXT(node_name != "", "node_name != \"\"");
  CWorkspace* ws = m_impl->m_pWs;
  const std::string& suffix = graph->m_transpose_suffix;
  // An output from a node carrying the transpose suffix is read under the suffixed key and
  // reported as plain, without consulting the node definition.
  if (node_name.find(suffix) != std::string::npos) {
    qvop_matrix_t matrix = ws->get_buffer_matrix(std::string(name) + suffix, node_name);
    const int s32Ret = matrix != nullptr ? 0 : -1;
    NNX_CHECK(s32Ret == 0);
    *pResult = matrix;
    *type = kResultPlain;
    return QVOP_NNX_SOK;
  }
  qvop_matrix_t matrix = ws->get_buffer_matrix(name, node_name);
  const int s32Ret = matrix != nullptr ? 0 : -1;
  NNX_CHECK(s32Ret == 0);
  // The node definition decides how the caller must interpret the matrix, so it is required here
  // even though the matrix itself has already been found.
  const INodeDef* nodeDef = graph->get_node_def(node_name);
  NNX_CHECK_NOTNULL(nodeDef);
  *pResult = matrix;
  *type = result_kind(nodeDef);
  return QVOP_NNX_SOK;
}

}  // namespace NNX
}  // namespace QVOP

using QVOP::NNX::Engine;

extern "C" {

int QVOP_NNX_Engine_Create(Engine** out, QVOP::NNX::IGraph* graph, QVOP::NNX::Context* ctx) {
  if (out == nullptr || graph == nullptr || ctx == nullptr) {
    NNX_LOGE("Create engine failed engine(%p) graph(%p) ctx(%p) someone is null\n",
             static_cast<void*>(out), static_cast<void*>(graph), static_cast<void*>(ctx));
    return -1;
  }
  Engine* engine = new (std::nothrow) Engine();
  if (engine == nullptr) return -1;
  if (engine->create(graph, ctx) != QVOP_NNX_SOK) {
    // The destructor releases whatever the failed create had built, and the caller's out pointer
    // is left untouched.
    delete engine;
    return -1;
  }
  *out = engine;
  return QVOP_NNX_SOK;
}

int QVOP_NNX_Engine_Destroy(Engine* engine) {
  if (engine == nullptr) {
    NNX_LOGE("Destroy engine failed, engine:%p is null\n", static_cast<void*>(engine));
    return -1;
  }
  if (!engine->isValid()) {
    NNX_LOGE("destroyEngine failed!!!! pEngine->isValid():%d someone is 0\n", 0);
    NNX_LOGE("Destroy engine(%p) failed, maybe it has been destroyed\n",
             static_cast<void*>(engine));
    return -1;
  }
  // Teardown runs before the delete so that its status can be returned. On failure the Engine
  // object is kept and still belongs to the caller; on success the destructor finds no EngineImpl
  // left.
  const int ret = engine->destroy();
  if (ret != QVOP_NNX_SOK) {
    NNX_LOGE("Destroy engine(%p) failed, maybe it has been destroyed\n",
             static_cast<void*>(engine));
    return ret;
  }
  delete engine;
  return QVOP_NNX_SOK;
}

int QVOP_NNX_Engine_GetBatchSize(Engine* engine) {
  if (engine == nullptr) {
    NNX_LOGE("GetBatchSize failed, engine:%p is null\n", static_cast<void*>(engine));
    return -1;
  }
  return engine->batch_size();
}

int QVOP_NNX_Engine_SetInputImg(Engine* engine, const char* blob_name, qvop_image_t* images,
                                int num) {
  if (engine == nullptr || blob_name == nullptr || images == nullptr || num == 0) {
    NNX_LOGE(
        "SetInputImg failed!!! param engine(%p) or blob_name(%p) or image(%p) or  num(%d) is null "
        "or 0\n",
        static_cast<void*>(engine), static_cast<const void*>(blob_name), static_cast<void*>(images),
        num);
    return -1;
  }
  // Every image is checked before anything is forwarded, so one bad handle rejects the whole set,
  // and the log gives its index.
  for (int i = 0; i < num; ++i) {
    if (!QVOP_Image_Is_Valid(images[i])) {
      NNX_LOGE("SetInputImg failed!!! image[%d]:%p Image_Is_Valid\n", i, images[i]);
      return -1;
    }
  }
  return engine->set_input(blob_name, images, num);
}

int QVOP_NNX_Engine_GetInput(Engine* engine, const char* blob_name, qvop_matrix_t* input) {
  if (engine == nullptr || blob_name == nullptr || input == nullptr) {
    NNX_LOGE("GetInput failed!!! param engine(%p) or blob_name(%p) or pInput(%p) is null\n",
             static_cast<void*>(engine), static_cast<const void*>(blob_name),
             static_cast<void*>(input));
    return -1;
  }
  // A local receives the matrix first, so the caller's pointer changes only after the lookup has
  // succeeded and the matrix has proved valid.
  qvop_matrix_t matrix = nullptr;
  const int ret = engine->get_input(blob_name, &matrix);
  if (ret != QVOP_NNX_SOK) return ret;
  if (!QVOP_Matrix_Is_Valid(matrix)) {
    NNX_LOGE("GetInput failed!!! input:%p Matrix_Is_Valid\n", matrix);
    return -1;
  }
  *input = matrix;
  return QVOP_NNX_SOK;
}

int QVOP_NNX_Engine_Run(Engine* engine) {
  if (engine == nullptr) {
    NNX_LOGE("run failed!!! engine failed, engine(%p)  is null\n", static_cast<void*>(engine));
    return -1;
  }
  return engine->run();
}

int QVOP_NNX_Engine_GetResult(Engine* engine, const char* name, int* type, qvop_matrix_t* result) {
  if (engine == nullptr || name == nullptr || result == nullptr || type == nullptr) {
    NNX_LOGE(
        "GetResult failed!!! param engine(%p) or name(%p) or pResult(%p) or type(%p)  is null or "
        "0\n",
        static_cast<void*>(engine), static_cast<const void*>(name), static_cast<void*>(result),
        static_cast<void*>(type));
    return -1;
  }
  return engine->get_output(name, type, result);
}

int QVOP_NNX_Node_Control(Engine* engine, const char* node_name, unsigned cmd, void* param) {
  // The command is unsigned, so a negative value passed by a caller wraps to a large one and fails
  // the upper bound.
  if (engine == nullptr || param == nullptr || cmd >= QVOP::NNX::NNX_NODE_CMD_MAX_NUM) {
    NNX_LOGE(
        "NNX_Node_Control failed!!! param engine(%p) or param(%p) is null     or cmd:0x%x "
        ">=0x%x(NNX_NODE_CMD_MAX_NUM)\n",
        static_cast<void*>(engine), param, cmd, QVOP::NNX::NNX_NODE_CMD_MAX_NUM);
    return -1;
  }
  return engine->control(node_name, cmd, param);
}

}  // extern "C"

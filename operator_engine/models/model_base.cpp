/*
 * Holds the state model runners share and gives the optional operations do-nothing defaults.
 * Nothing here creates graphs, engines or a context: the vectors and pointer start empty, and
 * whatever a derived runner puts in them is destroyed by the base destructor. Load only records
 * its arguments, and the configuration queries later answer from that copy or from the context.
 */
#include "models/model_base.h"

#include <cstdarg>
#include <cstring>

#include "engine/ox_log.h"

// The struct has no initialiser in the class, so this makes a query before Load return zeros
// instead of indeterminate bytes.
ModelBASE::ModelBASE() { std::memset(&platform_config, 0, sizeof(platform_config)); }

ModelBASE::~ModelBASE() {
  // Engines use their graphs and the context: they go first.
  for (QVOP::NNX::Engine* engine : engines) {
    // Slots may be null, so a partly filled list can still be torn down.
    if (engine != nullptr) QVOP_NNX_Engine_Destroy(engine);
  }
  engines.clear();
  for (QVOP::NNX::IGraph* graph : graphs) {
    if (graph != nullptr) QVOP_NNX_Graph_Destroy(graph);
  }
  graphs.clear();
  if (context != nullptr) QVOP_NNX_Ctx_Destroy(context);
  context = nullptr;
  model_files.clear();
}

int32_t ModelBASE::Load(const std::vector<std::string>& files,
                        const qvop_nnx_platform_config_t* config) {
  model_files = files;
  if (config != nullptr) {
    std::memcpy(&platform_config, config, sizeof(platform_config));
  } else {
    // A repeated Load with null clears the earlier configuration rather than keeping it.
    std::memset(&platform_config, 0, sizeof(platform_config));
  }
  return 0;
}

// Returns 0 like a success, so a caller cannot tell that the rows were ignored.
int32_t ModelBASE::SetInputRawdata(const std::string&, const std::vector<std::vector<int32_t>>&) {
  return 0;
}

int32_t ModelBASE::SetInputStr(const std::string&, const std::vector<std::string>&) { return 0; }

int32_t ModelBASE::SetChatHistory(const std::vector<ruzaRUZ_ChatHistory>&) { return 0; }

int32_t ModelBASE::SetMultiModalChatHistory(int32_t, ...) { return 0; }

std::vector<std::string> ModelBASE::GetResultStrings() { return {}; }

int32_t ModelBASE::Control(int32_t cmd, void* param) {
  OX_LOGW(
      "ModelBASE::Control api will be deprecated in future! Use ModelBASE::GetPlatformConfig get "
      "platform!\n");
  // Only kind 0 carries a 128-byte configuration block; the other kinds'
  // payloads (token records among them) are smaller and stay untouched.
  if (cmd != kControlPlatformConfig) return 0;
  if (param == nullptr) return -1;
  // Runners without a network context answer with what Load kept.
  const qvop_nnx_platform_config_t* source =
      context != nullptr ? QVOP_NNX_Ctx_GetCfg(context) : nullptr;
  // Load's copy also serves when a context exists but reports no configuration.
  std::memcpy(param, source != nullptr ? source : &platform_config, sizeof(platform_config));
  return 0;
}

int32_t ModelBASE::NodeControl(const std::string& node_name, int32_t cmd, void* param) {
  if (engines.empty() || engines.front() == nullptr) return -1;
  return QVOP_NNX_Node_Control(engines.front(), node_name.c_str(), static_cast<unsigned>(cmd),
                               param);
}

// Reads Load's copy even when a context exists, so it can differ from what Control returns.
int32_t ModelBASE::GetPlatformConfig(qvop_nnx_platform_config_t* config) const {
  OX_LOGW(
      "ModelBASE::GetPlatformConfig api will be deprecated in future! Use "
      "SharedResource::GetPlatformConfig get platform!\n");
  if (config == nullptr) return -1;
  std::memcpy(config, &platform_config, sizeof(platform_config));
  return 0;
}

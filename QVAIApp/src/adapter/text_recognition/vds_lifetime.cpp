/*
 * Starts and stops the SDK and the framework by count, and answers the host's questions about
 * version, configuration path and capability. QVIVS_VDS_Init has to succeed before a handle can
 * take its reference, and the last QVIVS_VDS_UnInit is refused while such references are held. The
 * platform is counted apart from the library: the first acquire starts it and the last release
 * stops it. One mutex covers these counts and stays locked across the start and stop calls, so a
 * start never overlaps a stop. The capability query finds a configuration file first, then derives
 * the model directory from its path.
 */
#include "vds_lifetime.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "config_integer.h"
#include "qv_json_reader.h"
#include "qvai_api.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"
#include "solution_modules.h"
#include "util/status.h"
#include "vds_log.h"
#include "vds_version.h"

namespace text_adapter {

namespace {

// The framework's stop answers this while an operator creation given up at
// its time-out still runs.
constexpr int kFrameworkStillCreating = static_cast<int>(qvpipe::StatusCode::kDeadlineExceeded);

// handle_count is guarded by lifetime_mutex too. No function here holds both mutexes at once, so
// they need no locking order.
struct LifetimeState {
  std::mutex lifetime_mutex;  // init count and platform count
  int init_count = 0;
  int platform_count = 0;
  int handle_count = 0;  // handles made or being made
  std::mutex path_mutex;
  std::string cfg_path;
};

// Made on first use, which the language guards against racing threads. It is not deleted, so code
// that runs during process exit can still lock its mutexes.
LifetimeState& State() {
  static LifetimeState* state = new LifetimeState();  // lives for the process
  return *state;
}

// Returns a copy, so the caller can use the path after the lock is gone while another thread sets
// a new one.
std::string ConfiguredPath() {
  std::lock_guard<std::mutex> lock(State().path_mutex);
  return State().cfg_path;
}

// Steps 5 to 7 of the capability query: the rule and alert maxima of the
// "tba" operators in the model's node configuration.
void ReadTbaCapability(const std::string& model_dir, qvivs_vds_text_cap_tag* cap) {
  // A value of the wrong type or out of range throws. It is logged here, the maxima found so far
  // stay in the record, and QVIVS_VDS_GetCap still answers 0.
  try {
    nlohmann::json conf;
    if (GetJsonValue(model_dir + "model/integration_io/alg_conf.json", conf) != 0) return;
    cap->max_rule_num = 0;
    cap->alert_num = 0;
    // GetJsonValue parses from a brace, so the document is an object and the loop walks its values
    // whatever their keys are.
    for (auto& element : conf) {
      if (!element.is_object() || !element.contains("op_category")) continue;
      const nlohmann::json& category = element["op_category"];
      if (!category.is_string() || category.get<std::string>() != "tba") continue;
      // Indexing a missing key inserts null, which ConfigInteger refuses. A "tba" element without
      // one of the two numbers therefore ends the reading through the catch below.
      nlohmann::json& capability = element["create"]["pcapability"];
      const int32_t rules = vds_config::ConfigInteger<int32_t>(capability["max_ruleno"]);
      const int32_t alarms = vds_config::ConfigInteger<int32_t>(capability["max_alarmno"]);
      // The largest value counts, not the sum: operators with 4 and 8 rules give 8. A negative
      // number leaves the 0 set above.
      if (rules > cap->max_rule_num) cap->max_rule_num = rules;
      if (alarms > cap->alert_num) cap->alert_num = alarms;
    }
  } catch (const nlohmann::json::exception& error) {
    VDS_LOG(ERROR) << error.what();
  }
}

}  // namespace

std::string GetTextCfgPath(const qvivs_vds_text_cap_tag* cap) {
  if (cap == nullptr) return std::string();
  if (cap->cfg_file != nullptr && cap->cfg_file[0] != '\0') return cap->cfg_file;
  std::string configured = ConfiguredPath();
  // An empty configured path counts as none, so clearing it brings the environment variable back
  // into use.
  if (!configured.empty()) return configured;
  const char* env = std::getenv("IVS_CFG_FILE");
  return env != nullptr ? std::string(env) : std::string();
}

std::string GetModelDir(const std::string& path) {
  size_t last = path.rfind('/');
  if (last == std::string::npos) return std::string();
  if (last == 0) return "/";
  // Starts one before the last slash so that it finds the previous one. The return for last == 0
  // must come first, as 0 - 1 would wrap and search the whole path again.
  size_t second = path.rfind('/', last - 1);
  if (second == std::string::npos) return std::string();
  return path.substr(0, second + 1);
}

int GetJsonValue(const std::string& path, nlohmann::json& out) {
  std::ifstream in(path);
  if (!in.is_open()) {
    VDS_LOG(WARN) << "open file failed," << path;
    return -1;
  }
  // Whitespace-separated words joined: blanks inside strings go too.
  std::string text;
  for (std::istream_iterator<std::string> word(in), end; word != end; ++word) text += *word;
  VDS_LOG(INFO) << "cfg file value:" << text;
  // Whatever precedes the first brace is dropped, for instance a byte order mark.
  size_t brace = text.find('{');
  if (brace == std::string::npos) {
    VDS_LOG(WARN) << "json file parse failed," << path;
    return -1;
  }
  std::string error;
  // A refused text ends as -1 like a file that cannot be opened; the parser's message goes only to
  // the log.
  if (!qv_json::ParseText(&out, text.substr(brace), &error)) {
    VDS_LOG(ERROR) << error;
    return -1;
  }
  return 0;
}

// The answer can be outdated as soon as the lock is released. Code that needs the library to stay
// started takes a handle reference instead.
bool LibraryStarted() {
  std::lock_guard<std::mutex> lock(State().lifetime_mutex);
  return State().init_count > 0;
}

// The test and the increment share one lock, so the last UnInit either sees this handle or has
// finished first and makes this call fail.
bool TakeHandleReference() {
  std::lock_guard<std::mutex> lock(State().lifetime_mutex);
  if (State().init_count <= 0) {
    VDS_LOG(ERROR) << "Call QVIVS_VDS_Init first!";
    return false;
  }
  ++State().handle_count;
  return true;
}

// A drop without a matching take leaves the count at 0 instead of making it negative.
void DropHandleReference() {
  std::lock_guard<std::mutex> lock(State().lifetime_mutex);
  if (State().handle_count > 0) --State().handle_count;
}

int AcquirePlatform(const std::string& cfg_path, const std::string& plat_cfg) {
  LifetimeState& state = State();
  std::lock_guard<std::mutex> lock(state.lifetime_mutex);
  // Only the call that finds the count at 0 starts the platform; for later ones both arguments are
  // unused. The count rises after a successful start, so a failed one can be tried again.
  if (state.platform_count == 0) {
    if (plat_cfg.empty()) {
      int ret = QVIVS_SDK_PlatformInit(nullptr);
      if (ret != 0) {
        VDS_LOG(ERROR) << "ERROR ret:" << ret;
        return ret;
      }
      VDS_LOG(WARN) << "PlatformInit(NULL)!";
    } else {
      // "/a/cfg/x.json" with "p.json" gives "/a/cfg/p.json". Without a slash, npos + 1 wraps to 0
      // and plat_cfg stands alone.
      std::string file = cfg_path.substr(0, cfg_path.rfind('/') + 1) + plat_cfg;
      int ret = QVIVS_SDK_PlatformInit(file.c_str());
      if (ret != 0) {
        VDS_LOG(ERROR) << "ERROR ret:" << ret;
        return ret;
      }
      VDS_LOG(WARN) << "PlatformInit:" << file;
    }
  }
  ++state.platform_count;
  VDS_LOG(WARN) << "text platform init num:" << state.platform_count << ",ok.";
  return 0;
}

int ReleasePlatform() {
  LifetimeState& state = State();
  std::lock_guard<std::mutex> lock(state.lifetime_mutex);
  if (state.platform_count <= 0) {
    VDS_LOG(ERROR) << "Call QVIVS_SDK_PlatformInit first!";
    return -1;
  }
  // The count stays at 0 even when the stop reports an error, so the next AcquirePlatform starts
  // the platform again.
  if (--state.platform_count == 0) {
    int ret = QVIVS_SDK_PlatformDeinit();
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
  }
  VDS_LOG(INFO) << "text platform deinit num:" << state.platform_count << ",ok.";
  return 0;
}

int PlatformCount() {
  std::lock_guard<std::mutex> lock(State().lifetime_mutex);
  return State().platform_count;
}

}  // namespace text_adapter

using text_adapter::Qvai;

// The SDK starts before the framework, and UnInit stops them in reverse. Calls after the first
// only raise the count, and a failed start leaves it at 0.
extern "C" int QVIVS_VDS_Init(void) {
  auto& state = text_adapter::State();
  std::lock_guard<std::mutex> lock(state.lifetime_mutex);
  if (state.init_count == 0) {
    int ret = QVIVS_SDK_Init();
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
    ret = Qvai().Init();
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      // The framework never started: give back the reference taken above.
      QVIVS_SDK_DeInit();
      return ret;
    }
    Qvai().RegisterSolutionModules(&text_adapter::GetSolutionModules);
  }
  ++state.init_count;
  VDS_LOG(WARN) << "text init num:" << state.init_count << ",ok.";
  return 0;
}

extern "C" int QVIVS_VDS_UnInit(void) {
  auto& state = text_adapter::State();
  std::lock_guard<std::mutex> lock(state.lifetime_mutex);
  if (state.init_count <= 0) {
    VDS_LOG(WARN) << "Call QVIVS_VDS_Init first!";
    return -1;
  }
  // Only the last UnInit is held back: with an init count of 2 and live handles, the count simply
  // falls to 1.
  if (state.init_count == 1 && state.handle_count > 0) {
    VDS_LOG(ERROR) << "destroy every handle first, live handles:" << state.handle_count;
    return -1;
  }
  if (--state.init_count == 0) {
    int ret = Qvai().DeInit();
    if (ret == text_adapter::kFrameworkStillCreating) {
      // An operator creation outlived its time-out: the SDK must not stop
      // under it. Nothing changed; a later UnInit tries again.
      ++state.init_count;
      VDS_LOG(ERROR) << "operator creation still running, uninit refused.";
      return QVIVS_VDS_ERR_BUSY;
    }
    // Unlike the busy case, the count stays at 0 here, so a later Init starts everything anew.
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      // The SDK reference is ours whatever the framework says.
      QVIVS_SDK_DeInit();
      return ret;
    }
    ret = QVIVS_SDK_DeInit();
    if (ret != 0) {
      VDS_LOG(ERROR) << "ERROR ret:" << ret;
      return ret;
    }
  }
  VDS_LOG(WARN) << "text uninit num:" << state.init_count << ",ok.";
  return 0;
}

// Works before QVIVS_VDS_Init as it touches only the path. The text is copied, so the caller may
// free its buffer afterwards.
extern "C" int QVIVS_VDS_SetCfgFile(const char* cfg_path) {
  auto& state = text_adapter::State();
  std::lock_guard<std::mutex> lock(state.path_mutex);
  if (cfg_path == nullptr) {
    state.cfg_path.clear();
    return 0;
  }
  state.cfg_path = cfg_path;
  VDS_LOG(WARN) << "QVIVS_VDS_SetCfgFile, pCfgPath:" << cfg_path;
  return 0;
}

extern "C" int QVIVS_VDS_GetVersion(qvivs_vds_version_tag* version) {
  if (version == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  const char* text = text_adapter::GetLibVersionText();
  if (text == nullptr || text[0] == '\0') {
    VDS_LOG(ERROR) << "vds text get solution version failed!";
    return -1;
  }
  size_t length = std::strlen(text);
  // Longer texts are cut to leave room for the terminator: a field of 64 bytes would take 63
  // characters.
  if (length > sizeof(version->solution_version) - 1)
    length = sizeof(version->solution_version) - 1;
  std::memcpy(version->solution_version, text, length);
  version->solution_version[length] = '\0';
  VDS_LOG(WARN) << "vds text solution version:" << version->solution_version;
  return 0;
}

extern "C" int QVIVS_VDS_GetCap(qvivs_vds_text_cap_tag* cap) {
  if (cap == nullptr) {
    VDS_LOG(ERROR) << "invalid parameter(null pointer).";
    return -1;
  }
  std::string path = text_adapter::GetTextCfgPath(cap);
  if (path.empty()) {
    // Without a configuration file only the batch size is filled in, and the query still succeeds.
    cap->batch_size = 32;
    return 0;
  }
  qvai_ctrl_max_camera_cnt_tag query{};
  query.size = QVAI_CTRL_BLOCK_SIZE;
  query.pipeline_file = path.c_str();
  // The framework's answer is written straight into the caller's record through this pointer.
  query.camera_count = &cap->max_channel_num;
  const int ret = Qvai().Control(nullptr, QVAI_CTRL_GET_MAX_CAMERA_CNT, &query);
  if (ret != 0) {
    // The record would keep whatever numbers the caller left in it.
    VDS_LOG(ERROR) << "get max camera count failed, ret:" << ret << ", cfg file:" << path;
    return ret;
  }
  cap->batch_size = cap->max_channel_num;
  std::string model_dir = text_adapter::GetModelDir(path);
  // A path with fewer than two slashes, unless its only one comes first, has no model directory;
  // the channel and batch numbers are then the whole answer.
  if (model_dir.empty()) return 0;
  text_adapter::ReadTbaCapability(model_dir, cap);
  return 0;
}

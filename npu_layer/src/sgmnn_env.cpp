/*
 * Reads the program's settings from environment variables. A list of known names with their values
 * is built on first use and shared by all threads until the process ends. Lookups require a name
 * to be in that list but take the value from the live environment, and numeric switches are then
 * cached in atomics. A change to the environment therefore no longer affects a switch once it has
 * been read.
 */
#include "sgmnn_env.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "sgmnn_log.h"

namespace {

// Marks a cache slot as not yet read; 0 can't serve, since it is a valid switch value.
constexpr int32_t kUnread = 0x12345678;
constexpr int32_t kDefaultWorkSize = 0x1400000;

// Filling order of the list; the list itself is ordered by name.
constexpr const char* kSwitchNames[] = {
    "SGMNN_ENV",
    "SGMNN_ENV_PRINT",
    "SGMNN_DEBUG",
    "SGMNN_PROFILE",
    "SGMNN_PROFILE_DEBUG",
    "SGMNN_PRINT_LEVEL",
    "SGMNN_SOFT",
    "SGMNN_IPU_BUFFER_SIZE",
    "QVOP_SET_MAX_WORKSIZE",
    "SGMNN_DUMP_PATH",
    "SGMNN_FIRMWARE_PATH",
    "SGMNN_DUMP_IMAGE",
    "SGMNN_DUMP_INFERENCE",
    "SGMNN_LOAD_LOCALIMG",
    "SGMNN_LOAD_INFER_INPUT",
    "SGMNN_LOAD_INFER_OUTPUT",
    "SGMNN_DIVP_MODE",
};

// Owns the list. Readers load it without the mutex, which guards only building and releasing.
std::atomic<SgmEnvMaps*> g_maps{nullptr};
std::mutex g_maps_mutex;

std::atomic<int32_t> g_print_level{kUnread};
std::atomic<int32_t> g_debug{kUnread};
std::atomic<int32_t> g_profile{kUnread};
std::atomic<int32_t> g_soft{kUnread};
std::atomic<int32_t> g_load_local_img{kUnread};
std::atomic<int32_t> g_dump_image{kUnread};
std::atomic<int32_t> g_dump_inference{kUnread};
std::atomic<int32_t> g_ipu_buffer_size{kUnread};
std::atomic<int32_t> g_max_worksize{kUnread};

// Unset, empty and "0" all mean off; any other text turns list printing on.
bool env_list_on(const SgmEnvMaps& maps) {
  auto it = maps.find("SGMNN_ENV");
  return it != maps.end() && !it->second.empty() && it->second != "0";
}

void print_list(const SgmEnvMaps* maps) {
  const void* addr = maps;
  sgmnn_printf(
      "\n\n\n===============================NN Env Start==========%p====================\n", addr);
  for (const auto& [name, value] : *maps) sgmnn_printf(" %s = %s\n", name.c_str(), value.c_str());
  sgmnn_printf("================================NN Env End===========%p====================\n\n\n",
               addr);
}

// The list is printed once more and freed when the process ends.
void release_list_at_exit() {
  // Swapping in null under the lock makes this the sole owner before the delete. Pointers obtained
  // earlier from get_env_maps dangle afterwards.
  std::lock_guard<std::mutex> lock(g_maps_mutex);
  SgmEnvMaps* maps = g_maps.exchange(nullptr);
  if (!maps) return;
  if (env_list_on(*maps)) print_list(maps);
  delete maps;
}

const int g_exit_handler_registered = std::atexit(release_list_at_exit);

// Gives an empty string for a null list, an unlisted name or an unset variable. The recorded value
// serves only to report a difference; the list is never updated here. Messages also need
// SGMNN_ENV_PRINT to be set.
std::string env_str(SgmEnvMaps* maps, const char* name, bool verbose) {
  verbose = verbose && sgmnn_env_print_on();
  if (!maps || !name || maps->find(name) == maps->end()) {
    if (verbose)
      sgmnn_env_log("get_env_str", __LINE__, "[Error] env maps must add this_env: %s to vector\n",
                    name ? name : "(null)");
    return std::string();
  }
  const char* now = std::getenv(name);
  if (!now) {
    if (verbose)
      sgmnn_env_log("get_env_str", __LINE__, "env var unset! we get default null str! key: %s\n",
                    name);
    return std::string();
  }
  if (verbose) {
    const std::string& recorded = maps->at(name);
    if (recorded != now)
      sgmnn_env_log("get_env_str", __LINE__, "%s = %s new: %s need update envMaps!\n", name,
                    recorded.c_str(), now);
    sgmnn_env_log("get_env_str", __LINE__, "%s = %s new: %s update envMaps success!\n", name, now,
                  now);
  }
  return now;
}

// Text without a leading number, including the empty string, gives 0. "0x10" gives 16 and
// "0xFFFFFFFF" wraps to -1, while an uppercase "0X10" takes the decimal path, stops at the X and
// gives 0.
int32_t parse_number(const std::string& text) {
  if (text.compare(0, 2, "0x") == 0)
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 16)));
  return static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

int32_t env_val(SgmEnvMaps* maps, const char* name, bool verbose) {
  const std::string text = env_str(maps, name, verbose);
  const int32_t value = parse_number(text);
  if (verbose)
    sgmnn_env_log("get_env_val", __LINE__, "%s = %s , Int32Value: %d\n", name, text.c_str(), value);
  return value;
}

// Threads racing on the first call may each read the variable, which is harmless as each stores
// its own result. Relaxed order suffices because no other data depends on the slot.
int32_t cached_switch(std::atomic<int32_t>& slot, const char* name, const char* getter, int line) {
  int32_t value = slot.load(std::memory_order_relaxed);
  if (value != kUnread) return value;
  value = get_env_val(get_env_maps(), name);
  sgmnn_env_log(getter, line, "Env l_s32Val:%d \n\n", value);
  slot.store(value, std::memory_order_relaxed);
  return value;
}

}  // namespace

// Checks the pointer again under the lock so that only one thread builds the list. The release
// store comes after filling, so a thread that sees the pointer through the acquire load also sees
// every entry.
SgmEnvMaps* get_env_maps() {
  (void)g_exit_handler_registered;
  SgmEnvMaps* maps = g_maps.load(std::memory_order_acquire);
  if (maps) return maps;
  std::lock_guard<std::mutex> lock(g_maps_mutex);
  maps = g_maps.load(std::memory_order_acquire);
  if (maps) return maps;
  maps = new SgmEnvMaps();
  for (const char* name : kSwitchNames) {
    if (maps->count(name)) continue;
    const char* value = std::getenv(name);
    maps->emplace(name, value ? value : "");
  }
  if (env_list_on(*maps)) print_list(maps);
  g_maps.store(maps, std::memory_order_release);
  return maps;
}

bool sgmnn_env_print_on() { return std::getenv("SGMNN_ENV_PRINT") != nullptr; }

std::string get_env_str(SgmEnvMaps* maps, const char* name) { return env_str(maps, name, true); }

int32_t get_env_val(SgmEnvMaps* maps, const char* name) { return env_val(maps, name, true); }

// Reads quietly, unlike the other switches, and accepts a null list by fetching the shared one.
// Unset or 0 becomes level 3, so 0 can't be chosen.
int32_t get_print_level(SgmEnvMaps* maps) {
  int32_t level = g_print_level.load(std::memory_order_relaxed);
  if (level != kUnread) return level;
  level = env_val(maps ? maps : get_env_maps(), "SGMNN_PRINT_LEVEL", false);
  if (level == 0) level = 3;
  g_print_level.store(level, std::memory_order_relaxed);
  return level;
}

int32_t get_debug_switch() { return cached_switch(g_debug, "SGMNN_DEBUG", __func__, __LINE__); }
int32_t get_profile_switch() {
  return cached_switch(g_profile, "SGMNN_PROFILE", __func__, __LINE__);
}
int32_t get_imgpreproc_soft_switch() {
  return cached_switch(g_soft, "SGMNN_SOFT", __func__, __LINE__);
}
int32_t get_load_local_img() {
  return cached_switch(g_load_local_img, "SGMNN_LOAD_LOCALIMG", __func__, __LINE__);
}
int32_t get_dump_image_switch() {
  return cached_switch(g_dump_image, "SGMNN_DUMP_IMAGE", __func__, __LINE__);
}
int32_t get_dump_inference_switch() {
  return cached_switch(g_dump_inference, "SGMNN_DUMP_INFERENCE", __func__, __LINE__);
}

// Each variable is cached on its own, so maps matters only until both have been read. The larger
// one wins: 256 and 512 give 512, and two zeros give kDefaultWorkSize.
int32_t get_ipu_buffer_size(SgmEnvMaps* maps) {
  int32_t ipu = g_ipu_buffer_size.load(std::memory_order_relaxed);
  if (ipu == kUnread) {
    ipu = get_env_val(maps, "SGMNN_IPU_BUFFER_SIZE");
    g_ipu_buffer_size.store(ipu, std::memory_order_relaxed);
  }
  int32_t max_work = g_max_worksize.load(std::memory_order_relaxed);
  if (max_work == kUnread) {
    max_work = get_env_val(maps, "QVOP_SET_MAX_WORKSIZE");
    g_max_worksize.store(max_work, std::memory_order_relaxed);
  }
  const int32_t larger = ipu > max_work ? ipu : max_work;
  return larger == 0 ? kDefaultWorkSize : larger;
}

// Not cached: each call looks at the environment again, and an unset or empty variable selects the
// built-in path.
std::string get_firmware_path(SgmEnvMaps* maps) {
  std::string path = get_env_str(maps, "SGMNN_FIRMWARE_PATH");
  return path.empty() ? "/config/dla/ipu_firmware.bin" : path;
}

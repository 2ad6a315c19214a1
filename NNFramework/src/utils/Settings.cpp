/*
 * Reads the framework's switches and texts from environment variables and decodes Base64 text. The
 * named getters go through get_env_int or read_env_text, which query the environment on each call
 * and keep no copy. Both also look at one shared flag, which print_all_settings raises to make the
 * getters print what they read. The Base64 decoder is independent of all this.
 */
#include "utils/Settings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QVOP {
namespace NNX {

namespace settings_detail {

// Set only while print_all_settings runs; getters on other threads may read
// it meanwhile.
std::atomic<bool> g_echo_settings{false};

constexpr size_t kTextBufferSize = 1024;

// The fallback applies only when the variable is not set; one set to an empty text returns empty
// text. Values longer than 1023 characters are cut by the buffer.
std::string read_env_text(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string text = fallback;
  if (value != nullptr) {
    char buffer[kTextBufferSize];
    std::snprintf(buffer, sizeof(buffer), "%s", value);
    text = buffer;
  }
  if (g_echo_settings.load()) {
    std::printf("------------------- [%s]: %s -------------------\n", name, text.c_str());
  }
  return text;
}

}  // namespace settings_detail

// An unset variable and text without a leading number both give 0, so neither differs from an
// explicit 0. "12abc" gives 12.
int get_env_int(const char* name) {
  const char* value = std::getenv(name);
  const int number = value != nullptr ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0;
  if (settings_detail::g_echo_settings.load()) {
    std::printf("------------------- [%s]: %d -------------------\n", name, number);
  }
  return number;
}

std::string get_env_text(const char* name) { return settings_detail::read_env_text(name, "./"); }

std::string get_env_text_or_empty(const char* name) {
  return settings_detail::read_env_text(name, "");
}

// The quoted names are what users set in their environment, so changing one makes existing setups
// fall back to the default.
std::string get_dump_path() { return get_env_text("QVNNX_DUMP_PATH"); }
std::string get_profile_choose_name() { return get_env_text_or_empty("QVNNX_PROFILE_CHOOSE_NAME"); }
int get_env_switch() { return get_env_int("QVNNX_ENV"); }
int get_graph_print_params_switch() { return get_env_int("QVNNX_GRAPH_PRINT_PARAMS_SWITCH"); }
int get_graph_dump_model_switch() { return get_env_int("QVNNX_GRAPH_DUMP_MODLE_SWITCH"); }
int get_log_print_level() { return get_env_int("QVNNX_LOG_PRINT_LEVEL"); }
int get_node_dump_switch() { return get_env_int("QVNNX_NODE_DUMP_SWITCH"); }
int get_node_dump_format() { return get_env_int("QVNNX_NODE_DUMP_FORMAT"); }
int get_node_dump_direction() { return get_env_int("QVNNX_NODE_DUMP_DIRECTION"); }
int get_node_print_params_switch() { return get_env_int("QVNNX_NODE_PRINT_PARAMS_SWITCH"); }
int get_node_info_dump_switch() { return get_env_int("QVNNX_NODE_INFO_DUMP_SWITCH"); }
int get_profile_switch() { return get_env_int("QVNNX_PROFILE_SWITCH"); }
int get_profile_count() { return get_env_int("QVNNX_PROFILE_COUNT"); }
int get_profile_save_off() { return get_env_int("QVNNX_PROFILE_SAVE_OFF"); }
int get_profile_not_cover_switch() { return get_env_int("QVNNX_PROFILE_NOT_COVER_SWITCH"); }
int get_alg_print_params_switch() { return get_env_int("QVNNX_ALG_PRINT_PARAMS_SWITCH"); }

// Calls the getters only for the line each prints while the flag is up; their results are dropped.
// A new setting shows up here only if its getter is added.
void print_all_settings() {
  settings_detail::g_echo_settings.store(true);
  get_dump_path();
  get_graph_print_params_switch();
  get_graph_dump_model_switch();
  get_log_print_level();
  get_node_dump_switch();
  get_node_dump_format();
  get_node_dump_direction();
  get_node_print_params_switch();
  get_node_info_dump_switch();
  get_profile_switch();
  get_profile_count();
  get_profile_save_off();
  get_profile_not_cover_switch();
  settings_detail::g_echo_settings.store(false);
}

namespace settings_detail {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of `c` in the alphabet, -1 outside it.
int base64_index(char c) {
  // strchr also finds the closing zero of the alphabet, which would give index 64 for '\0'.
  if (c == '\0') return -1;
  const char* at = std::strchr(kBase64Alphabet, c);
  return at != nullptr ? static_cast<int>(at - kBase64Alphabet) : -1;
}

}  // namespace settings_detail

// Four characters of six bits form 24 bits, or three bytes: "TWFu" becomes "Man". The result may
// contain zero bytes, so use its size, not a C string length.
std::string base64_decode(const std::string& text) {
  std::string bytes;
  unsigned group = 0;
  int count = 0;
  for (char c : text) {
    const int index = settings_detail::base64_index(c);
    if (index < 0) break;  // '=' and every other outsider end the text
    group = (group << 6) | static_cast<unsigned>(index);
    if (++count == 4) {
      bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
      bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
      bytes.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // Two leftover characters hold one whole byte and three hold two; a single one has only six bits
  // and is dropped. For "TQ==" the group 1232 is shifted left by 12, and its top byte is 77, "M".
  if (count >= 2) {
    group <<= 6 * (4 - count);
    bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (count == 3) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
  }
  return bytes;
}

}  // namespace NNX
}  // namespace QVOP

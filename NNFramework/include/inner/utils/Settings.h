// The QVNNX_* debug settings, read from the environment at every use (tests
// and operators may change them while the process runs), and the base64
// decoder of model keys.
#pragma once

#include <string>

namespace QVOP {
namespace NNX {

// strtol(value, 10) of the variable, 0 when unset.
int get_env_int(const char* name);
// The variable's text (at most 1023 characters), "./" when unset.
std::string get_env_text(const char* name);
// The same with an empty default.
std::string get_env_text_or_empty(const char* name);

std::string get_dump_path();            // QVNNX_DUMP_PATH
std::string get_profile_choose_name();  // QVNNX_PROFILE_CHOOSE_NAME
int get_env_switch();                   // QVNNX_ENV
int get_graph_print_params_switch();
int get_graph_dump_model_switch();
int get_log_print_level();
int get_node_dump_switch();
int get_node_dump_format();
int get_node_dump_direction();
int get_node_print_params_switch();
int get_node_info_dump_switch();
int get_profile_switch();
int get_profile_count();
int get_profile_save_off();
int get_profile_not_cover_switch();
int get_alg_print_params_switch();

// Prints the thirteen echoed settings on standard output, one line each.
// While it runs, getters on other threads echo too.
void print_all_settings();

// Standard-alphabet base64: stops at '=' or any character outside the
// alphabet; a trailing group of k > 1 characters gives k - 1 bytes.
std::string base64_decode(const std::string& text);

}  // namespace NNX
}  // namespace QVOP

// Debug and tuning switches of the SoC layer, taken from environment variables.
// The switch list is created once per process; cached switches keep their first
// value for the process. Any thread may call these.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Switch name -> value recorded when the list was created (empty when unset),
// ordered by name in byte order.
using SgmEnvMaps = std::map<std::string, std::string>;

// The list of the 17 switches, created (and printed when SGMNN_ENV is on) on the
// first call.
SgmEnvMaps* get_env_maps();

// Current environment text of a listed switch; "" for unset or unlisted names.
std::string get_env_str(SgmEnvMaps* maps, const char* name);
// get_env_str read as a number: "0x" prefix hexadecimal, else a leading decimal.
int32_t get_env_val(SgmEnvMaps* maps, const char* name);

// SGMNN_PRINT_LEVEL, cached; 0 (also unset or empty) gives 3. Prints nothing.
// A null list means get_env_maps(), asked only while the level is not cached.
int32_t get_print_level(SgmEnvMaps* maps);

// Cached switches.
int32_t get_debug_switch();            // SGMNN_DEBUG
int32_t get_profile_switch();          // SGMNN_PROFILE
int32_t get_imgpreproc_soft_switch();  // SGMNN_SOFT
int32_t get_load_local_img();          // SGMNN_LOAD_LOCALIMG
int32_t get_dump_image_switch();       // SGMNN_DUMP_IMAGE
int32_t get_dump_inference_switch();   // SGMNN_DUMP_INFERENCE

// Larger of SGMNN_IPU_BUFFER_SIZE and QVOP_SET_MAX_WORKSIZE (each read once), or
// 0x1400000 when that is 0.
int32_t get_ipu_buffer_size(SgmEnvMaps* maps);

// SGMNN_FIRMWARE_PATH as it is now, or "/config/dla/ipu_firmware.bin".
std::string get_firmware_path(SgmEnvMaps* maps);

// Whether SGMNN_ENV_PRINT is in the environment now.
bool sgmnn_env_print_on();

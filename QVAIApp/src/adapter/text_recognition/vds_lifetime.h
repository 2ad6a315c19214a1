// Process-wide state of the library: the init count, the SoC platform count
// and the configured configuration path, and the shared readers of paths
// and JSON files.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "qvivs_vds.h"

namespace text_adapter {

// The configuration path: the record's path (when non-empty), else the one
// given to QVIVS_VDS_SetCfgFile, else IVS_CFG_FILE; empty for a null record.
std::string GetTextCfgPath(const qvivs_vds_text_cap_tag* cap);
// The directory above the one holding the file, with its trailing "/":
// "/a/b/cfg/x.json" -> "/a/b/"; "/x" -> "/"; fewer slashes -> "".
std::string GetModelDir(const std::string& path);
// Reads the file with all blanks removed and parses it from its first "{".
// -1 (logged) when it cannot be opened or holds no "{"; a parse error is
// thrown as the JSON library's exception.
int GetJsonValue(const std::string& path, nlohmann::json& out);

// True while the init count is above 0.
bool LibraryStarted();
// A handle's hold on the started library, taken before its creation and
// dropped by its teardown: the last UnInit refuses while any is held, as
// the SDK's modules must outlive every handle. False (logged) when the
// library is not started.
bool TakeHandleReference();
void DropHandleReference();
// Takes a platform reference for a handle: the first starts the platform
// with `dir_of_cfg` + `plat_cfg` (no file when plat_cfg is empty). 0 or
// the platform's code (logged; nothing taken).
int AcquirePlatform(const std::string& cfg_path, const std::string& plat_cfg);
// Drops a handle's platform reference; the last stops the platform. 0,
// -1 without a reference, or the platform's code (logged).
int ReleasePlatform();
// The platform count, for tests.
int PlatformCount();

}  // namespace text_adapter

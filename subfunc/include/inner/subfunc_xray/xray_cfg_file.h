// The per-camera X-ray configuration files: small text files an installer
// edits to tune the bag sub-functions without touching their JSON
// configuration. Camera 0 is the main view, camera 1 the side view; each
// file is "<directory><camera id>-alg.cfg".
//
// Format: lines separated by "\n", each trimmed of leading and trailing
// spaces (only the space character; tabs stay). An empty line or one that
// starts with "#" is a comment. A setting is a keyword line followed by a
// value line whose leading decimal integer is the value (0 when it does not
// start with one; values beyond 32 bits saturate). A value line that is
// empty or a comment drops the keyword; a later keyword overrides an earlier
// one. A missing file is created with a commented template.
//
// Each component class (bag cutter, scale detector, tracker) has its own
// pair of key tables (camera 0 and 1), shared by all its instances in the
// process and guarded by one mutex per pair. Only camera 0's table is
// consulted; camera 1's file is read (and created) all the same.
//
// Use from a component:
//   XrayCfgTables& tables = XrayCfgTables::Of(XrayCfgComponent::kCutbag);
//   tables.readCfgFile();
//   int32_t ratio = 0;
//   if (tables.Lookup("force_cut_ratio", &ratio)) ...;
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace subfunc_xray {

// Value that stands for "not set".
constexpr int32_t kXrayCfgUnset = -999;
constexpr int kXrayCfgCameraCount = 2;
constexpr const char* kXrayCfgDefaultDirectory = "/mnt/mtd/algorithm/";

// The directory the readers use (kXrayCfgDefaultDirectory until set). Tests
// point it elsewhere before any reader runs; a directory without a trailing
// "/" gets one. Thread-safe.
void SetXrayCfgDirectory(const std::string& directory);
std::string XrayCfgDirectory();

// "<directory><camera>-alg.cfg".
std::string XrayCfgPath(int camera);

// The template written into a missing file (without the extra "\n" that
// follows it in the file).
const std::string& XrayCfgTemplate();

// Keyword to value.
using XrayCfgTable = std::map<std::string, int32_t>;

// Parses one file's text into `table` (added to, later keys override).
void ParseXrayCfgText(const std::string& text, XrayCfgTable* table);

enum class XrayCfgComponent { kCutbag = 0, kScaleDet = 1, kTrack = 2 };

// One component class's pair of key tables.
class XrayCfgTables {
 public:
  // The process-wide pair of a component class, made on first use and kept
  // until exit.
  static XrayCfgTables& Of(XrayCfgComponent component);

  XrayCfgTables() = default;
  XrayCfgTables(const XrayCfgTables&) = delete;
  XrayCfgTables& operator=(const XrayCfgTables&) = delete;

  // Empties and refills both tables from camera 0's then camera 1's file;
  // a missing file is created with the template and leaves its table
  // empty; an unreadable file or directory leaves it empty. Always 0.
  int readCfgFile();
  // Camera 0's value of `key`; false when absent or set to -999.
  bool Lookup(const std::string& key, int32_t* value) const;
  // A copy of a camera's table (empty for another camera number).
  XrayCfgTable Table(int camera) const;

 private:
  mutable std::mutex mutex_;
  XrayCfgTable tables_[kXrayCfgCameraCount];
};

}  // namespace subfunc_xray

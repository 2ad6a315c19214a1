// The driver's status file: enabled channels, device memory and per-channel memory.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "CVedEzu.h"
#include "sgmnn_log.h"

namespace {

// Guards g_path_override, which one thread may set while another reads it.
std::mutex g_path_mutex;
// Empty means no override, so setting a null or empty path brings the default back.
std::string g_path_override;

std::string default_path() {
#ifdef QV_PLATFORM_SIM
  return MI_IPU_SimStatusFilePath();
#else
  return "/proc/mi_modules/mi_ipu/mi_ipu0";
#endif
}

// Closes the file on every way out.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

}  // namespace

int32_t SgmIpuMmaStat::MemoryOf(uint32_t chn_id) const {
  // entry_count can exceed the array, since the parser goes on counting past its end. The result 0
  // stands both for an unknown channel and for one that uses no memory.
  const int32_t count = entry_count < kSgmMaxStatChannels ? entry_count : kSgmMaxStatChannels;
  for (int32_t i = 0; i < count; ++i)
    if (static_cast<uint32_t>(chn[i].chn_id) == chn_id) return chn[i].mem_size;
  return 0;
}

void ipu_mma_stat_set_path(const char* path) {
  std::lock_guard<std::mutex> lock(g_path_mutex);
  g_path_override = path ? path : "";
}

std::string ipu_mma_stat_path() {
  {
    std::lock_guard<std::mutex> lock(g_path_mutex);
    if (!g_path_override.empty()) return g_path_override;
  }
  return default_path();
}

// Parses header lines whose values stand on the line after them. The record is cleared first and
// filled as lines are read, so after -1 it may be partly filled.
int ipu_mma_stat(SgmIpuMmaStat* stat) {
  if (!stat) return -1;
  std::memset(stat, 0, sizeof(*stat));
  const std::string path = ipu_mma_stat_path();
  FileCloser file{std::fopen(path.c_str(), "r")};
  if (!file.f) {
    SGM_LOGE("fail to open %s, error: %s\n\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  char line[512];
  auto next_line = [&]() {
    // fgets does not set errno at end of file, so clearing it keeps an older error out of the
    // message. A file that ends right after a header is an error, unlike one that ends in the main
    // loop.
    errno = 0;
    if (std::fgets(line, sizeof(line), file.f)) return true;
    SGM_LOGE("error in fgets, error: %s\n\n", std::strerror(errno));
    return false;
  };
  while (std::fgets(line, sizeof(line), file.f)) {
    if (std::strstr(line, "EnChnNum")) {
      if (!next_line()) return -1;
      int value = -1;
      if (std::sscanf(line, "%*s %d", &value) != 1 || value < 0) {
        stat->enabled_chn_num = -1;
        SGM_LOGE("fail to get total enabling channel number\n\n");
        return -1;
      }
      stat->enabled_chn_num = value;
    } else if (std::strstr(line, "DevId") && std::strstr(line, "current_buf_size")) {
      if (!next_line()) return -1;
      unsigned value = 0;
      // Skips the first column and reads the second as hexadecimal: "0 1a000" gives 106496 bytes.
      // Values from 80000000 up turn negative as int32_t and are refused.
      if (std::sscanf(line, "%*s %x", &value) != 1 || static_cast<int32_t>(value) < 0) {
        stat->dev_mem_size = -1;
        SGM_LOGE("fail to get dev mma size\n\n");
        return -1;
      }
      stat->dev_mem_size = static_cast<int32_t>(value);
    } else if (std::strstr(line, "ChnId") && std::strstr(line, "current_buf_size")) {
      const int32_t index = stat->entry_count;
      // The enabled count starts at 0, so a channel header that comes before the EnChnNum block is
      // refused as well.
      if (index >= stat->enabled_chn_num) {
        SGM_LOGE("error: real channle number is more than enabling channel number\n\n");
        return -1;
      }
      if (!next_line()) return -1;
      unsigned id = 0;
      unsigned size = 0;
      // The field count separates the two failures: below 1 there is no channel number, below 2 no
      // size.
      const int fields = std::sscanf(line, "%x %x", &id, &size);
      if (fields < 1 || static_cast<int32_t>(id) < 0) {
        SGM_LOGE("fail to get channel number\n\n");
        return -1;
      }
      if (fields < 2 || static_cast<int32_t>(size) < 0) {
        SGM_LOGE("fail to get mma size of channel %d\n\n", index);
        return -1;
      }
      // The record holds 48 entries; further ones are counted but not kept.
      if (index < kSgmMaxStatChannels) {
        stat->chn[index].chn_id = static_cast<int32_t>(id);
        stat->chn[index].mem_size = static_cast<int32_t>(size);
      }
      stat->entry_count = index + 1;
    }
  }
  return 0;
}

// Shared pieces of the fuzz targets: a scratch directory for the files a
// target hands to a file reader, and the seed corpus that each target
// generates itself (QV_FUZZ_WRITE_SEEDS=<dir> writes it and exits).
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"

namespace qv_fuzz {

// Temporary directories go to memory when TMPDIR names none: the targets
// rewrite a file per input, and on a disk file system mounted with discard
// each truncation waits for the device (a thousand inputs a second at most).
inline bool ScratchInMemory() {
  const char* set = std::getenv("TMPDIR");
  if (set != nullptr && *set != '\0') return false;
  struct stat shm {};
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) ||
      ::access("/dev/shm", W_OK | X_OK) != 0) {
    return false;
  }
  return ::setenv("TMPDIR", "/dev/shm", 0) == 0;
}
// Set before main, so before any directory of a target is made.
inline const bool kScratchInMemory = ScratchInMemory();

// One directory per process, removed at exit.
inline const qv_test::TempDir& ScratchDir() {
  static qv_test::TempDir dir;
  return dir;
}

// Writes the input to `name` in the scratch directory with one system call
// and no copy (a stdio stream allocates a 4 KiB buffer per input, which the
// sanitizer fills). Returns the path.
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchDir().path() + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) std::abort();
    done += static_cast<size_t>(wrote);
  }
  ::close(fd);
  return path;
}

// Empties and removes everything under the scratch directory, directories
// included (the console's memory report makes a directory per output word;
// left behind, they piled up by the thousand and every later clearing walked
// them). A file a command keeps open loses its bytes first; links are
// removed, never followed.
inline void ClearScratch() {
  ::nftw(
      ScratchDir().path().c_str(),
      [](const char* path, const struct stat* info, int type, struct FTW* at) {
        if (at->level == 0) return 0;
        if (type == FTW_DP || type == FTW_D || type == FTW_DNR) {
          ::rmdir(path);
        } else {
          if (type == FTW_F && S_ISREG(info->st_mode)) (void)::truncate(path, 0);
          ::unlink(path);
        }
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// Writes `seeds` as seed_<i> into $QV_FUZZ_WRITE_SEEDS and ends the process
// when the variable is set; otherwise returns.
inline void WriteSeedsIfAsked(const std::vector<std::string>& seeds) {
  const char* dir = std::getenv("QV_FUZZ_WRITE_SEEDS");
  if (dir == nullptr || *dir == '\0') return;
  int written = 0;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(dir) + "/seed_" + std::to_string(i);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) continue;
    if (std::fwrite(seeds[i].data(), 1, seeds[i].size(), file) == seeds[i].size()) ++written;
    std::fclose(file);
  }
  std::printf("%d seeds written to %s\n", written, dir);
  std::exit(written == static_cast<int>(seeds.size()) ? 0 : 1);
}

}  // namespace qv_fuzz

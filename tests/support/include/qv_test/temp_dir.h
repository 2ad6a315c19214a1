// A temporary directory for files a test writes (removed with its
// contents), and reading a file back whole.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qv_test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv_test_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    nftw(
        path_.c_str(),
        [](const char* file, const struct stat*, int, struct FTW*) { return std::remove(file); },
        16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `content` (any bytes, NULs included) to `name` in the directory
  // and returns the file's path.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + file);
    size_t written = std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    if (written != content.size()) throw std::runtime_error("short write " + file);
    return file;
  }

 private:
  std::string path_;
};

// Makes `path` the working directory for the scope, so that files a test
// names relatively (commands that take any word as a file) land there; the
// previous one comes back on destruction. One thread at a time.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::string& path) {
    char* previous = getcwd(nullptr, 0);
    if (previous == nullptr) throw std::runtime_error("getcwd failed");
    previous_ = previous;
    std::free(previous);
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed: " + path);
  }
  ~ScopedWorkingDir() { (void)chdir(previous_.c_str()); }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::string previous_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace qv_test

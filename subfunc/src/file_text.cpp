/*
 * Reads a whole file in binary mode, appending to the caller's string, and tells a failed open
 * apart from a failed read.
 */
#include "file_text.h"

#include <cerrno>
#include <cstdio>

FileTextResult ReadFileText(const std::string& path, std::string* text, int* open_error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (open_error != nullptr) *open_error = errno;
    return FileTextResult::kNotOpened;
  }
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text->append(chunk, got);
  // fread gives 0 both at the end and on an error, so ferror decides, and it must be asked before
  // fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return failed ? FileTextResult::kReadFailed : FileTextResult::kRead;
}

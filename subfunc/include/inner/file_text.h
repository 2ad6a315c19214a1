// Reading a whole file (configuration and update files of the
// sub-functions).
#pragma once

#include <string>

enum class FileTextResult {
  kRead,        // every byte read
  kNotOpened,   // the file could not be opened
  kReadFailed,  // opened, but a read failed (a directory, an I/O error)
};

// Appends the bytes of the file at `path` to `*text`. On kNotOpened the
// open's errno goes to `*open_error` when given; on kReadFailed `*text`
// holds the bytes read before the failure.
FileTextResult ReadFileText(const std::string& path, std::string* text, int* open_error = nullptr);

// Writes the example's default configuration tree, its model containers and
// the sample pictures: qvivs_make_default OUT_DIR. The files name each other
// by absolute paths.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "code_assets.h"
#include "text_assets.h"

namespace {

// A sample picture and the text lines drawn in it; an empty list asks for a picture without text.
struct Sample {
  const char* file;
  std::vector<std::string> lines;
};

// The tree's files name each other by these paths, so they are absolute:
// the host may run in any folder.
bool AbsolutePath(const std::string& path, std::string* absolute) {
  // Prefixes a relative path with the working folder and leaves "." or ".." in it unresolved:
  // "out" in /tmp becomes "/tmp/out". The folder need not exist yet. On false, errno still holds
  // getcwd's reason, which main prints.
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return true;
  }
  std::vector<char> folder(4096);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    // ERANGE means only that the buffer is too short, so it is doubled and tried again. Any other
    // error would repeat forever and ends the loop.
    if (errno != ERANGE) return false;
    folder.resize(folder.size() * 2);
  }
  *absolute = std::string(folder.data()) + "/" + path;
  return true;
}

}  // namespace

// Runs the steps in order and stops at the first failure, leaving what is already written. Exit
// code 2 means wrong usage, 1 a step that failed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  std::string root;
  if (!AbsolutePath(argv[1], &root)) {
    std::fprintf(stderr, "qvivs_make_default: the working folder: %s\n", std::strerror(errno));
    return 1;
  }
  std::string error;
  if (!qvivs_assets::WriteDefaultTree(root, &error)) {
    std::fprintf(stderr, "qvivs_make_default: %s\n", error.c_str());
    return 1;
  }
  const std::vector<Sample> samples = {
      {"hook42.png", {"HOOK42"}},
      {"two_lines.png", {"TEXT42", "0OQD8B"}},
      {"no_text.png", {}},
  };
  for (const Sample& sample : samples) {
    std::vector<unsigned char> luma;
    const std::string path = root + "/samples/" + sample.file;
    // The picture is written only if rendering succeeded; either call leaves its reason in the
    // shared error string.
    if (!qvivs_assets::RenderLines(sample.lines, &luma, &error) ||
        !qvivs_assets::WriteGrayPng(path, luma, qvivs_assets::kPictureWidth,
                                    qvivs_assets::kPictureHeight, &error)) {
      std::fprintf(stderr, "qvivs_make_default: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
  }
  if (!qvivs_assets::WriteCodeTree(root, &error)) {
    std::fprintf(stderr, "qvivs_make_default: %s\n", error.c_str());
    return 1;
  }
  // One square QR code, one bar code and one Data Matrix, so the samples cover both one- and
  // two-dimensional formats.
  const std::vector<std::pair<const char*, qvivs_assets::CodeRequest>> codes = {
      {"qr_code.png", {"QR", "HELLO QR 42"}},
      {"code128.png", {"CODE128", "QV-128-2026"}},
      {"data_matrix.png", {"DATAMATRIX", "DM 0042"}},
  };
  for (const auto& sample : codes) {
    std::vector<unsigned char> luma;
    std::vector<qvivs_assets::PlacedCode> placed;
    const std::string path = root + "/samples/" + sample.first;
    // The default layout has the same width and height as the constants passed to WriteGrayPng.
    // Changing one without the other would make the buffer disagree with the stated size. The
    // placements are required by the call but not used here.
    if (!qvivs_assets::RenderCodes({sample.second}, qvivs_assets::CodeLayout{}, &luma, &placed,
                                   &error) ||
        !qvivs_assets::WriteGrayPng(path, luma, qvivs_assets::kCodePictureWidth,
                                    qvivs_assets::kCodePictureHeight, &error)) {
      std::fprintf(stderr, "qvivs_make_default: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}

// Writes the example's default configuration tree, its model containers and
// the sample pictures: qvivs_make_default OUT_DIR.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "code_assets.h"
#include "text_assets.h"

namespace {

struct Sample {
  const char* file;
  std::vector<std::string> lines;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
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
  const std::vector<std::pair<const char*, qvivs_assets::CodeRequest>> codes = {
      {"qr_code.png", {"QR", "HELLO QR 42"}},
      {"code128.png", {"CODE128", "QV-128-2026"}},
      {"data_matrix.png", {"DATAMATRIX", "DM 0042"}},
  };
  for (const auto& sample : codes) {
    std::vector<unsigned char> luma;
    std::vector<qvivs_assets::PlacedCode> placed;
    const std::string path = root + "/samples/" + sample.first;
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

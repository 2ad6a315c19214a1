// Renders one or two lines of the synthetic font into a PNG the default
// models read: qvivs_render_text "TEXT" ["SECOND LINE"] out.png.
#include <cstdio>
#include <string>
#include <vector>

#include "text_assets.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s \"TEXT\" [\"SECOND LINE\"] out.png\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> lines(argv + 1, argv + argc - 1);
  const std::string out = argv[argc - 1];
  std::string error;
  std::vector<unsigned char> luma;
  if (!qvivs_assets::RenderLines(lines, &luma, &error) ||
      !qvivs_assets::WriteGrayPng(out, luma, qvivs_assets::kPictureWidth,
                                  qvivs_assets::kPictureHeight, &error)) {
    std::fprintf(stderr, "qvivs_render_text: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

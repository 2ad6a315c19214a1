// Writes a white PNG of any size the demo may be given, for its checks:
//   qvivs_paper_png WxH out.png [--rgba]
// 8-bit gray, or opaque RGBA with --rgba; written row by row, so a picture
// of 8192 x 8192 takes one row of memory.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool rgba = argc == 4 && std::strcmp(argv[3], "--rgba") == 0;
  char* end = nullptr;
  const long width = argc >= 3 ? std::strtol(argv[1], &end, 10) : 0;
  const long height = end != nullptr && *end == 'x' ? std::strtol(end + 1, &end, 10) : 0;
  if ((argc != 3 && !rgba) || end == nullptr || *end != '\0' || width < 1 || height < 1 ||
      width > 65535 || height > 65535) {
    std::fprintf(stderr, "usage: %s WxH out.png [--rgba]  (sides of 1 to 65535)\n", argv[0]);
    return 2;
  }
  FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // Outside the jump's reach: a write error must not skip its destructor.
  const std::vector<unsigned char> row(static_cast<size_t>(width) * (rgba ? 4 : 1), 255);
  bool ok = false;
  if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Blank rows need no filter search and compress at any level.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (long r = 0; r < height; ++r) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "qvivs_paper_png: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

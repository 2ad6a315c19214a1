// Renders one or two codes into a PNG the default code detector reads:
//   qvivs_render_code [FORMAT "TEXT" [FORMAT "TEXT"]] out.png
//                     [--size N] [--rotate DEG] [--margin PX] [--picture WxH]
//                     [--paper noise:SEED|stripes:PX|photo:SEED] [--transparent]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "code_assets.h"
#include "text_assets.h"

namespace {

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [FORMAT \"TEXT\" [FORMAT \"TEXT\"]] out.png [--size N] [--rotate DEG] "
               "[--margin PX] [--picture WxH] [--paper KIND:N] [--transparent]\n"
               "  FORMAT    QR, DATAMATRIX, CODE128, EAN13, ITF14 (with bearer bars), or PNG\n"
               "            with a picture of a code as TEXT (drawn by another encoder)\n"
               "  --size    pixels per module (default 4)\n"
               "  --rotate  degrees the codes turn clockwise (default 0)\n"
               "  --margin  paper around each code, pixels (default 16)\n"
               "  --picture the picture's size (default 640x480)\n"
               "  --paper   noise:SEED, stripes:PX or photo:SEED under the codes (default white)\n"
               "  --transparent  transparent paper (gray and alpha PNG)\n",
               program);
}

// Accepts a text only if all of it is a number: "12px" leaves a rest and "" consumes nothing, so
// both fail. The value is overwritten even on failure.
bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// Goes through a double, so "4.0" and "1e1" count as 4 and 10, while "4.5" is refused because
// truncation changes it. The value is written only on success.
bool ParseWhole(const char* text, int* value) {
  double number = 0;
  if (!ParseNumber(text, &number) || number != static_cast<int>(number)) return false;
  *value = static_cast<int>(number);
  return true;
}

// Splits KIND:N at the first colon. The number may already be stored in the layout when the kind
// turns out to be unknown, so a caller must give up on false, as main does.
bool ParsePaper(const std::string& text, qvivs_assets::CodeLayout* layout) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string kind = text.substr(0, colon);
  if (!ParseWhole(text.c_str() + colon + 1, &layout->paper_number) || layout->paper_number < 0)
    return false;
  if (kind == "noise")
    layout->paper = qvivs_assets::Paper::kNoise;
  else if (kind == "stripes")
    layout->paper = qvivs_assets::Paper::kStripes;
  else if (kind == "photo")
    layout->paper = qvivs_assets::Paper::kPhoto;
  else
    return false;
  // A stripe needs at least one pixel, while 0 is a usable seed for noise and photo.
  return layout->paper != qvivs_assets::Paper::kStripes || layout->paper_number > 0;
}

// Reads "640x480": the first strtol stops at the "x", the second must reach the end of the text.
// The limit of 100000 keeps the casts to int exact; RenderCodes applies the narrower range of
// picture sizes.
bool ParseSize(const char* text, int* width, int* height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end == text || *end != 'x') return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  if (end == rest || *end != '\0' || w <= 0 || h <= 0 || w > 100000 || h > 100000) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  qvivs_assets::CodeLayout layout;
  bool transparent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The options that take a value; --transparent takes none and is handled apart.
    const bool option = arg == "--size" || arg == "--rotate" || arg == "--margin" ||
                        arg == "--picture" || arg == "--paper";
    if (arg == "--transparent") {
      transparent = true;
    } else if (option && i + 1 < argc) {
      // Takes the next word whatever it looks like, so "--rotate -90" reads a negative angle and
      // not an option.
      const char* value = argv[++i];
      // Stays 0 unless the option is --rotate, so the range test below passes for all the others.
      double degrees = 0;
      const bool ok = arg == "--rotate"    ? ParseNumber(value, &degrees)
                      : arg == "--size"    ? ParseWhole(value, &layout.module)
                      : arg == "--picture" ? ParseSize(value, &layout.width, &layout.height)
                      : arg == "--paper"   ? ParsePaper(value, &layout)
                                           : ParseWhole(value, &layout.margin);
      if (!ok || degrees < -360.0 || degrees > 360.0) {
        std::fprintf(stderr, "qvivs_render_code: %s wants %s, not \"%s\"\n", arg.c_str(),
                     arg == "--picture" ? "WxH"
                     : arg == "--paper" ? "noise:SEED, stripes:PX or photo:SEED"
                                        : "a number",
                     value);
        return 2;
      }
      if (arg == "--rotate") layout.degrees = degrees;
    } else if (option || (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')) {
      // Reached by an option without its value, or by an unknown word starting with "--".
      Usage(argv[0]);
      return 2;
    } else {
      words.push_back(arg);
    }
  }
  // The output path plus none, one or two pairs of format and text, hence an odd count.
  if (words.size() != 1 && words.size() != 3 && words.size() != 5) {
    Usage(argv[0]);
    return 2;
  }
  std::vector<qvivs_assets::CodeRequest> codes;
  // The last word is never taken as a format, as it has no word after it: with five words the
  // pairs start at 0 and 2. A single word leaves the list empty and gives paper alone.
  for (size_t i = 0; i + 1 < words.size(); i += 2) codes.push_back({words[i], words[i + 1]});
  const std::string out = words.back();
  std::string error;
  std::vector<unsigned char> luma;
  std::vector<qvivs_assets::PlacedCode> placed;
  // Module, margin and picture limits are checked inside RenderCodes, so values out of range end
  // here with exit code 1, not 2.
  if (!qvivs_assets::RenderCodes(codes, layout, &luma, &placed, &error) ||
      !qvivs_assets::WriteGrayPng(out, luma, layout.width, layout.height, &error, transparent)) {
    std::fprintf(stderr, "qvivs_render_code: %s\n", error.c_str());
    return 1;
  }
  // Where each code landed, for a reader comparing the demo's corners.
  for (const qvivs_assets::PlacedCode& code : placed) {
    // Prints the upright bounding box clockwise from its top left, not the turned corners, one
    // line a code in the order given. The edges are inclusive and leave out the quiet zone.
    std::printf("%d,%d %d,%d %d,%d %d,%d\n", code.left, code.top, code.right, code.top, code.right,
                code.bottom, code.left, code.bottom);
  }
  return 0;
}

// What the example's code generators share: the code picture the default
// code detector is made for, code rendering with the decoding library's
// writer, and the codes part of the default configuration tree.
#pragma once

#include <string>
#include <vector>

namespace qvivs_assets {

// The code detector runs on pictures of this size; code pictures are drawn
// at it, so no pixel is stretched.
constexpr int kCodePictureWidth = 640;
constexpr int kCodePictureHeight = 480;
constexpr int kMaxCodes = 2;

struct CodeRequest {
  // "QR", "DATAMATRIX", "CODE128", "EAN13", "ITF14" (case and "-", "_", " "
  // ignored), or "PNG": a picture of a code drawn by another encoder, its
  // path the text, placed as it is (its own paper the code's margin).
  std::string format;
  std::string text;
};

// The paper the codes lie on: white, seeded noise, stripes or a photo-like
// picture (seeded soft blobs and edges of every grey).
enum class Paper { kWhite, kNoise, kStripes, kPhoto };

struct CodeLayout {
  int module = 4;                 // pixels per module
  double degrees = 0.0;           // turned clockwise
  int margin = 16;                // paper around each code, pixels (whole modules, at least this)
  int width = kCodePictureWidth;  // the picture's size
  int height = kCodePictureHeight;
  Paper paper = Paper::kWhite;
  int paper_number = 0;  // noise and photo: the seed; stripes: pixels a stripe
};

// Where a code landed: its four corners clockwise from the top left
// (turned with the code) and their bounding box.
struct PlacedCode {
  double corners[4][2] = {};
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A gray picture of the layout's size and paper with no code, one code
// centred, or two side by side (each centred in its half); false with the
// reason in `error` for an unknown format, a text the format cannot hold, a
// picture that cannot be read or codes that do not fit.
bool RenderCodes(const std::vector<CodeRequest>& codes, const CodeLayout& layout,
                 std::vector<unsigned char>* luma, std::vector<PlacedCode>* placed,
                 std::string* error);

// Writes the codes part of the tree under `root` ("cfg/codes.json" is its
// pipelines file); false with `error` on failure.
bool WriteCodeTree(const std::string& root, std::string* error);

}  // namespace qvivs_assets

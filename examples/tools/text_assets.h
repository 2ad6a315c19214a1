// What the example's generators share: the picture size the default models
// are made for, the line placement, a gray PNG writer, and the default
// configuration tree with its model containers.
#pragma once

#include <string>
#include <vector>

namespace qvivs_assets {

// The default detector runs on pictures of this size.
constexpr int kPictureWidth = 224;
constexpr int kPictureHeight = 64;
// The default recogniser's canvas holds a grown line box of at most this
// many glyphs; the detector grows a line of one glyph too little for the
// recogniser to read it.
constexpr int kMinLineGlyphs = 2;
constexpr int kMaxLineGlyphs = 16;
// Top-left ink corners of the first and the second line.
constexpr int kLineX = 8;
constexpr int kFirstLineY = 6;
constexpr int kSecondLineY = 38;

// A white gray picture of the default size with `lines` (one or two) drawn;
// empty `lines` gives a picture without ink. On failure returns false and
// says why in `error`.
bool RenderLines(const std::vector<std::string>& lines, std::vector<unsigned char>* luma,
                 std::string* error);

// Writes an 8-bit gray PNG, or with `paper_transparent` a gray and alpha
// one whose paper is transparent; false with `error` set on failure.
bool WriteGrayPng(const std::string& path, const std::vector<unsigned char>& luma, int width,
                  int height, std::string* error, bool paper_transparent = false);

// Creates `path` and its missing parents; false with `error` on failure.
bool MakeDirs(const std::string& path, std::string* error);

// Writes `bytes` to `path`, replacing it; false with `error` on failure.
bool WriteBytes(const std::string& path, const std::string& bytes, std::string* error);

// Writes the configuration tree and model containers under `root`
// ("cfg/graph.json" is the pipelines file); false with `error` on failure.
bool WriteDefaultTree(const std::string& root, std::string* error);

}  // namespace qvivs_assets

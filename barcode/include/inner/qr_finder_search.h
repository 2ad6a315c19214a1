// The three finder patterns of a QR Code, searched on our own binarisation
// of a luminance plane: the first stage of locating the code, reported
// whether or not the code then decodes.
#pragma once

#include <cstdint>
#include <vector>

// The binarizer of a zxing scan, by selector value.
enum class ZxingBinarizer : int {
  kHybrid = 0,           // block-local mean
  kGlobalHistogram = 1,  // the valley of the luminance histogram
};

struct QrFinderPattern {
  float x;  // centre, in pixel units (0,0 the top-left corner of the plane)
  float y;
  float module_size;  // estimated pixels per module
};

// Roles as the code's own corners: top_left at the right angle, top_right
// and bottom_left by the turn's sign.
struct QrFinderPatternInfo {
  QrFinderPattern bottom_left;
  QrFinderPattern top_left;
  QrFinderPattern top_right;
};

// Binarises width * height luminance bytes (rows packed) into one byte per
// pixel, 1 for dark. Either leaves `dark` all 0 when the plane has no
// contrast to speak of.
void BinariseGlobalHistogram(const uint8_t* luma, int width, int height,
                             std::vector<uint8_t>& dark);
void BinariseLocalMean(const uint8_t* luma, int width, int height, std::vector<uint8_t>& dark);

// Searches the binarised plane for three finder patterns that form a QR
// Code's corners; writes `found` and returns true when it finds them, leaves
// it as it was and returns false otherwise. Any size, even 0 by 0, is safe.
bool FindQrFinderPatterns(const uint8_t* dark, int width, int height, QrFinderPatternInfo* found);

// Binarises with the scan's binarizer, then searches.
bool FindQrFinderPatternsInLuma(const uint8_t* luma, int width, int height,
                                ZxingBinarizer binarizer, QrFinderPatternInfo* found);

// Code images for the barcode tests, made on the fly by the code writer of
// the decoding library (nothing is stored as an image file): a code at a
// chosen module scale and quiet zone, pasted into grey, RGB24, NV12 or I420
// frames at a given rectangle, turned, blurred or damaged. This header pulls
// in no decoding-library header, so sources of either decoding library may
// include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvivs_pic_img.h"

namespace barcode_kit {

enum class CodeFormat {
  kQrCode,
  kDataMatrix,
  kAztec,
  kPdf417,
  kCode128,
  kCode39,
  kCode93,
  kEan8,
  kEan13,
  kUpcA,
  kUpcE,
  kItf,
  kCodabar,
};

// The format's name as the reading library prints it ("QRCode", "EAN-13").
const char* FormatName(CodeFormat format);

// A generated code, one byte per pixel: 0 ink, 255 paper. The symbol starts
// `quiet` modules in from every side (a one-dimensional code only left and
// right) and measures modules_wide by modules_high modules.
struct CodeImage {
  int width = 0;
  int height = 0;
  int scale = 1;  // pixels per module
  int quiet = 0;  // quiet zone, in modules
  int modules_wide = 0;
  int modules_high = 0;
  int bearer = 0;  // modules of bearer box drawn over the outermost ones
  std::vector<uint8_t> pixels;

  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Encodes `text`. bar_height: the pixel height of a one-dimensional code
// (0: 40 modules); two-dimensional codes get a quiet zone above and below
// too. Throws std::runtime_error naming the format and text when the writer
// refuses them, and std::invalid_argument for a scale below 1 or a negative
// quiet zone.
CodeImage MakeCode(CodeFormat format, const std::string& text, int scale, int quiet_modules,
                   int bar_height = 0);

// Edits a block of modules in symbol coordinates (0,0 is the symbol's
// top-left module, the quiet zone excluded); the block is clipped to the
// image.
void InvertModules(CodeImage& code, int module_x, int module_y, int modules_wide, int modules_high);
void FillModules(CodeImage& code, int module_x, int module_y, int modules_wide, int modules_high,
                 uint8_t value);
// Frames a one-dimensional code in a bearer box `modules` thick drawn over
// the image's outermost modules (ITF-14's bearer bars): the quiet zones
// inside it keep what the box leaves of them.
void DrawBearerBox(CodeImage& code, int modules);
// A code of the turned-code tables at `scale` pixels a module: quiet zones
// of at least 16 pixels or, in a bearer box `bearer` modules thick (0 for
// none), 10 modules of quiet zone inside the box.
CodeImage MakeQuietCode(CodeFormat format, const std::string& text, int scale, int bearer);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PointF {
  double x = 0;
  double y = 0;
};

// A frame owning its planes. Grey and RGB24 have one plane; NV12 a luma and
// an interleaved chroma plane; I420 a luma and two chroma planes (even sizes
// needed for these two). Chroma starts at 128 (no colour) and stays there:
// codes are drawn in the luma only.
class Frame {
 public:
  // stride 0: rows packed (width bytes, 3 * width for RGB24); a larger
  // stride leaves padding bytes at each row's end, set to 0x5A so that a
  // reader of them shows in its result. Throws std::invalid_argument for an
  // unknown colour space, a non-positive size, a stride below the packed
  // one or an odd size for NV12 and I420.
  Frame(int colour_space, int width, int height, uint8_t paper = 255, int stride = 0);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  int colour_space() const { return colour_space_; }
  int BytesPerPixel() const;

  // The picture record of this frame: size, strides, colour code and host
  // plane addresses; valid while the frame lives and is not moved.
  qvivs_pic_img_t Picture();

  uint8_t* Plane(int index);
  const uint8_t* Plane(int index) const;
  size_t PlaneBytes(int index) const;

  // The grey level of a pixel (RGB24: the luminance of its three bytes).
  uint8_t Luma(int x, int y) const;
  void SetLuma(int x, int y, uint8_t value);

 private:
  int colour_space_;
  int width_;
  int height_;
  int stride_;
  std::vector<uint8_t> bytes_;
  size_t plane_offset_[3] = {0, 0, 0};
  size_t plane_bytes_[3] = {0, 0, 0};
};

// Draws the code stretched onto rectangle `at`, turned clockwise on the
// screen by `degrees` about the rectangle's centre (bilinear sampling).
// Frame pixels the turned code does not cover keep their values.
void Paste(Frame& frame, const CodeImage& code, Rect at, double degrees = 0.0);

// Where a point of the code image (pixel units, 0,0 its top-left corner)
// lands in the frame after Paste with the same arguments.
PointF CodeToFrame(const CodeImage& code, Rect at, double degrees, PointF code_point);

// The code's four corners in the frame after Paste with the same arguments,
// clockwise from the code's top left: of the whole image (`with_quiet`), or
// of its ink, the symbol without its quiet zone (a bearer box is ink).
void CodeCorners(const CodeImage& code, Rect at, double degrees, bool with_quiet,
                 PointF corners[4]);
// The pixels the four points cover, whole pixels outward.
Rect BoundingRect(const PointF corners[4]);

// A frame of `colour_space` with the code turned by `degrees` in its
// middle, sized (even sides) to hold it with its quiet zone and `margin`
// pixels more on every side; `ink` receives the box of its ink, as a
// region detector reports it.
Frame TurnedCodeFrame(const CodeImage& code, double degrees, int margin, int colour_space,
                      Rect* ink);

// Finder pattern centres of a QR symbol in code-image pixels.
enum class QrCorner { kTopLeft, kTopRight, kBottomLeft };
PointF QrFinderCentre(const CodeImage& code, QrCorner corner);

// Box blur of the luma (every byte of an RGB24 pixel) with a window of
// 2 * radius + 1 pixels each way.
void Blur(Frame& frame, int radius);
// Adds seeded noise of +-amplitude grey levels to the luma, clamped.
void AddNoise(Frame& frame, uint32_t seed, int amplitude);
// Damage: sets a rectangle of the luma to one grey level (clipped).
void FillRect(Frame& frame, Rect area, uint8_t value);
// Replaces the whole luma by seeded random grey levels.
void FillNoise(Frame& frame, uint32_t seed);

// What the reading library finds in the frame's luma with its default
// settings (all formats, try harder): the reference for the kit's own tests
// and a check that a fixture is readable at all.
struct ReadBackResult {
  std::string format;  // as FormatName
  std::string text;
};
std::vector<ReadBackResult> ReadBack(const Frame& frame);

}  // namespace barcode_kit

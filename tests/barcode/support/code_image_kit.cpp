/*
 * Renders barcodes as module-exact images and composes them into frames for scanner tests.
 * MakeCode asks the ZXing writer for a bare symbol and adds scale and quiet zone itself; the
 * module edits then work on that image before it is pasted. Paste and CodeToFrame share one Turn,
 * the first using it backwards from frame pixel to code pixel and the second forwards, so computed
 * corners match the drawn ones. Blur, noise and fills change the frame's luma afterwards, and
 * ReadBack passes that luma to the ZXing reader.
 */
#include "code_image_kit.h"

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace barcode_kit {
namespace {

// A value outside the enumeration falls through the switch to None, which IsLinear then treats as
// not linear.
ZXing::BarcodeFormat WriterFormat(CodeFormat format) {
  switch (format) {
    case CodeFormat::kQrCode:
      return ZXing::BarcodeFormat::QRCode;
    case CodeFormat::kDataMatrix:
      return ZXing::BarcodeFormat::DataMatrix;
    case CodeFormat::kAztec:
      return ZXing::BarcodeFormat::Aztec;
    case CodeFormat::kPdf417:
      return ZXing::BarcodeFormat::PDF417;
    case CodeFormat::kCode128:
      return ZXing::BarcodeFormat::Code128;
    case CodeFormat::kCode39:
      return ZXing::BarcodeFormat::Code39;
    case CodeFormat::kCode93:
      return ZXing::BarcodeFormat::Code93;
    case CodeFormat::kEan8:
      return ZXing::BarcodeFormat::EAN8;
    case CodeFormat::kEan13:
      return ZXing::BarcodeFormat::EAN13;
    case CodeFormat::kUpcA:
      return ZXing::BarcodeFormat::UPCA;
    case CodeFormat::kUpcE:
      return ZXing::BarcodeFormat::UPCE;
    case CodeFormat::kItf:
      return ZXing::BarcodeFormat::ITF;
    case CodeFormat::kCodabar:
      return ZXing::BarcodeFormat::Codabar;
  }
  return ZXing::BarcodeFormat::None;
}

// ZXing's formats are single bits and LinearCodes is the union of the one-dimensional ones, so a
// bit test answers the question.
bool IsLinear(CodeFormat format) {
  return (static_cast<unsigned>(ZXing::BarcodeFormat::LinearCodes) &
          static_cast<unsigned>(WriterFormat(format))) != 0;
}

uint8_t Clamp255(int value) { return static_cast<uint8_t>(std::min(255, std::max(0, value))); }

}  // namespace

const char* FormatName(CodeFormat format) { return ZXing::ToString(WriterFormat(format)); }

// A 21-module symbol at scale 3 with 4 quiet modules becomes (21 + 8) * 3 = 87 pixels wide, its
// first ink column at pixel 12. A linear code gets quiet modules left and right only, and its bars
// run over the full image height.
CodeImage MakeCode(CodeFormat format, const std::string& text, int scale, int quiet_modules,
                   int bar_height) {
  if (scale < 1 || quiet_modules < 0 || bar_height < 0) {
    throw std::invalid_argument("code image: scale below 1 or negative quiet zone");
  }
  ZXing::BitMatrix symbol;
  try {
    ZXing::MultiFormatWriter writer(WriterFormat(format));
    // The margin is left out here because the quiet zone is added below. Size 0 by 0 asks for the
    // smallest output, one cell per module, which the scaling loop relies on.
    writer.setMargin(0);
    symbol = writer.encode(text, 0, 0);
  } catch (const std::exception& error) {
    // The writer's own message alone would not say which code a test was building, so format and
    // text are put in front of it.
    throw std::runtime_error(std::string("code writer refused ") + FormatName(format) + " \"" +
                             text + "\": " + error.what());
  }
  const bool linear = IsLinear(format);
  CodeImage code;
  code.scale = scale;
  code.quiet = quiet_modules;
  code.modules_wide = symbol.width();
  // A height of one module marks a linear code for the rest of the kit: EditModules and
  // CodeCorners read it to know that there is no quiet zone above or below.
  code.modules_high = linear ? 1 : symbol.height();
  code.width = (symbol.width() + 2 * quiet_modules) * scale;
  const int symbol_rows =
      linear ? (bar_height > 0 ? bar_height : 40 * scale) : symbol.height() * scale;
  const int top = linear ? 0 : quiet_modules * scale;
  code.height = symbol_rows + 2 * top;
  // The image starts as paper, so the loop writes ink pixels only and the quiet zone needs no
  // drawing.
  code.pixels.assign(static_cast<size_t>(code.width) * code.height, 255);
  for (int y = 0; y < symbol_rows; ++y) {
    // Each row of a linear code repeats the symbol's row 0, whatever bar height was asked for.
    const int module_y = linear ? 0 : y / scale;
    for (int x = 0; x < symbol.width() * scale; ++x) {
      if (symbol.get(x / scale, module_y)) {
        code.pixels[static_cast<size_t>(top + y) * code.width + quiet_modules * scale + x] = 0;
      }
    }
  }
  return code;
}

namespace {

// Converts a block of modules to pixels and runs `edit` on each pixel of it. With 4 quiet modules
// at scale 3, module 0 starts at pixel 12 and module -4 at pixel 0, so negative coordinates reach
// into the quiet zone. In a linear code, a module row means `scale` pixel rows counted from the
// image's top.
template <typename Edit>
void EditModules(CodeImage& code, int module_x, int module_y, int modules_wide, int modules_high,
                 Edit edit) {
  const int top = code.modules_high == 1 ? 0 : code.quiet * code.scale;
  const int x0 = std::max(0, code.quiet * code.scale + module_x * code.scale);
  const int y0 = std::max(0, top + module_y * code.scale);
  const int x1 = std::min(code.width, x0 + modules_wide * code.scale);
  const int y1 = std::min(code.height, y0 + modules_high * code.scale);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint8_t& pixel = code.pixels[static_cast<size_t>(y) * code.width + x];
      pixel = edit(pixel);
    }
  }
}

}  // namespace

// Inverting the same block twice restores it, since 255 - (255 - p) is p.
void InvertModules(CodeImage& code, int module_x, int module_y, int modules_wide,
                   int modules_high) {
  EditModules(code, module_x, module_y, modules_wide, modules_high,
              [](uint8_t pixel) { return static_cast<uint8_t>(255 - pixel); });
}

void FillModules(CodeImage& code, int module_x, int module_y, int modules_wide, int modules_high,
                 uint8_t value) {
  EditModules(code, module_x, module_y, modules_wide, modules_high,
              [value](uint8_t) { return value; });
}

// Starts at -quiet to reach the image's left edge. With 12 quiet modules and a box 2 thick, 10
// quiet modules remain between box and bars on each side. Recording the thickness in `bearer`
// makes CodeCorners count the box as ink.
void DrawBearerBox(CodeImage& code, int modules) {
  code.bearer = modules;
  // The height is counted in rows of `scale` pixels, because modules_high is 1 for a linear code.
  // The default bar height of 40 * scale gives 40 rows.
  const int wide = code.modules_wide + 2 * code.quiet, high = code.height / code.scale;
  const int left = -code.quiet;
  FillModules(code, left, 0, wide, modules, 0);
  FillModules(code, left, high - modules, wide, modules, 0);
  FillModules(code, left, 0, modules, high, 0);
  FillModules(code, left + wide - modules, 0, modules, high, 0);
}

CodeImage MakeQuietCode(CodeFormat format, const std::string& text, int scale, int bearer) {
  // Rounds 16 pixels up to whole modules: scale 3 gives 18 / 3 = 6 modules, or 18 pixels, and
  // scale 2 gives 17 / 2 = 8 modules, or 16 pixels. With a box, its thickness is added first
  // because the box is drawn over the outer quiet modules.
  const int quiet = bearer > 0 ? bearer + 10 : (16 + scale - 1) / scale;
  CodeImage code = MakeCode(format, text, scale, quiet);
  if (bearer > 0) DrawBearerBox(code, bearer);
  return code;
}

// Keeps all planes in one buffer, luma first. For a packed 64 by 48 frame the luma takes 3072
// bytes; NV12 adds one chroma plane of 1536 at offset 3072, I420 two of 768 at offsets 3072 and
// 3840. Sizes are checked before anything is allocated.
Frame::Frame(int colour_space, int width, int height, uint8_t paper, int stride)
    : colour_space_(colour_space), width_(width), height_(height), stride_(stride) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("frame: size must be positive");
  const bool yuv = colour_space == QVIVS_COLORSPACE_NV12 || colour_space == QVIVS_COLORSPACE_I420;
  if (colour_space != QVIVS_COLORSPACE_GRAY && colour_space != QVIVS_COLORSPACE_RGB24 && !yuv) {
    throw std::invalid_argument("frame: colour space must be grey, RGB24, NV12 or I420");
  }
  if (yuv && (width % 2 != 0 || height % 2 != 0)) {
    throw std::invalid_argument("frame: NV12 and I420 need even sizes");
  }
  const int packed = width * BytesPerPixel();
  if (stride_ == 0) stride_ = packed;
  if (stride_ < packed) throw std::invalid_argument("frame: stride below the row's bytes");
  const size_t luma = static_cast<size_t>(stride_) * height;
  plane_bytes_[0] = luma;
  if (colour_space == QVIVS_COLORSPACE_NV12) {
    plane_bytes_[1] = luma / 2;
  } else if (colour_space == QVIVS_COLORSPACE_I420) {
    plane_bytes_[1] = luma / 4;
    plane_bytes_[2] = luma / 4;
  }
  plane_offset_[1] = plane_bytes_[0];
  plane_offset_[2] = plane_offset_[1] + plane_bytes_[1];
  // 128 is neutral chroma. The loop below then overwrites the luma rows, so only the chroma planes
  // keep this value.
  bytes_.assign(plane_offset_[2] + plane_bytes_[2], 128);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bytes_.data() + static_cast<size_t>(y) * stride_;
    std::fill(row, row + packed, paper);
    std::fill(row + packed, row + stride_, 0x5A);
  }
}

int Frame::BytesPerPixel() const { return colour_space_ == QVIVS_COLORSPACE_RGB24 ? 3 : 1; }

// The record borrows the frame's bytes. Planes the colour space lacks come out as null addresses,
// and I420 halves the chroma stride because each of its chroma rows holds one sample for two
// pixels.
qvivs_pic_img_t Frame::Picture() {
  qvivs_pic_img_t picture{};
  picture.image_info.width = width_;
  picture.image_info.height = height_;
  picture.image_info.stride = stride_;
  picture.image_info.channels = colour_space_ == QVIVS_COLORSPACE_GRAY ? 1 : 3;
  picture.image_info.color_space = colour_space_;
  picture.image_info.uv_stride = colour_space_ == QVIVS_COLORSPACE_I420 ? stride_ / 2 : stride_;
  picture.buffer_addr1.addr1 = Plane(0);
  picture.buffer_addr1.addr2 = Plane(1);
  picture.buffer_addr1.addr3 = Plane(2);
  return picture;
}

// A size of 0 marks a plane this colour space does not have. The index must be 0, 1 or 2, as it is
// not checked.
uint8_t* Frame::Plane(int index) {
  return plane_bytes_[index] == 0 ? nullptr : bytes_.data() + plane_offset_[index];
}

const uint8_t* Frame::Plane(int index) const {
  return plane_bytes_[index] == 0 ? nullptr : bytes_.data() + plane_offset_[index];
}

size_t Frame::PlaneBytes(int index) const { return plane_bytes_[index]; }

uint8_t Frame::Luma(int x, int y) const {
  const uint8_t* pixel = bytes_.data() + static_cast<size_t>(y) * stride_ + x * BytesPerPixel();
  if (colour_space_ != QVIVS_COLORSPACE_RGB24) return pixel[0];
  // The weights add up to 1024 and 512 rounds the shift, so a pixel with three equal bytes v gives
  // (1024 * v + 512) >> 10 = v. A level written by SetLuma therefore reads back unchanged in RGB24
  // too.
  return static_cast<uint8_t>((306 * pixel[0] + 601 * pixel[1] + 117 * pixel[2] + 512) >> 10);
}

// Does no bounds check; Paste and FillRect clip their areas before calling it.
void Frame::SetLuma(int x, int y, uint8_t value) {
  uint8_t* pixel = bytes_.data() + static_cast<size_t>(y) * stride_ + x * BytesPerPixel();
  std::fill(pixel, pixel + BytesPerPixel(), value);
}

namespace {

// The mapping between code image and frame: stretch about the code's centre, turn, then move to
// the rectangle's centre.
struct Turn {
  double cos_a;
  double sin_a;
  double scale_x;
  double scale_y;
  PointF code_centre;
  PointF rect_centre;
};

Turn MakeTurn(const CodeImage& code, Rect at, double degrees) {
  // The arc cosine of -1 is pi. Since y grows downwards, a positive angle turns clockwise on the
  // screen: at 90 degrees a point right of the code's centre lands below the rectangle's centre.
  const double radians = degrees * std::acos(-1.0) / 180.0;
  return Turn{std::cos(radians),
              std::sin(radians),
              static_cast<double>(at.width) / code.width,
              static_cast<double>(at.height) / code.height,
              {code.width / 2.0, code.height / 2.0},
              {at.x + at.width / 2.0, at.y + at.height / 2.0}};
}

double Sample(const CodeImage& code, double x, double y) {
  const double fx = x - 0.5;
  const double fy = y - 0.5;
  const int x0 = static_cast<int>(std::floor(fx));
  const int y0 = static_cast<int>(std::floor(fy));
  const double wx = fx - x0;
  const double wy = fy - y0;
  // Neighbours beyond the border repeat the edge pixel, so sampling near an edge stays inside the
  // pixel array.
  auto at = [&code](int px, int py) {
    return static_cast<double>(code.At(std::min(code.width - 1, std::max(0, px)),
                                       std::min(code.height - 1, std::max(0, py))));
  };
  const double top = at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx;
  const double bottom = at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx;
  return top * (1 - wy) + bottom * wy;
}

}  // namespace

PointF CodeToFrame(const CodeImage& code, Rect at, double degrees, PointF code_point) {
  const Turn turn = MakeTurn(code, at, degrees);
  const double qx = (code_point.x - turn.code_centre.x) * turn.scale_x;
  const double qy = (code_point.y - turn.code_centre.y) * turn.scale_y;
  return {turn.rect_centre.x + qx * turn.cos_a - qy * turn.sin_a,
          turn.rect_centre.y + qx * turn.sin_a + qy * turn.cos_a};
}

// Visits frame pixels and looks up where each came from in the code, so a stretched or turned code
// leaves no holes. An empty rectangle or code returns early, which also keeps the scales used as
// divisors away from zero.
void Paste(Frame& frame, const CodeImage& code, Rect at, double degrees) {
  if (at.width <= 0 || at.height <= 0 || code.width == 0) return;
  const Turn turn = MakeTurn(code, at, degrees);
  // Starting the minimum at the frame's size and the maximum at 0 leaves the loops empty when the
  // turned code lies wholly outside the frame.
  double min_x = frame.width(), min_y = frame.height(), max_x = 0, max_y = 0;
  for (PointF corner :
       {PointF{0, 0}, PointF{static_cast<double>(code.width), 0},
        PointF{0, static_cast<double>(code.height)},
        PointF{static_cast<double>(code.width), static_cast<double>(code.height)}}) {
    const PointF p = CodeToFrame(code, at, degrees, corner);
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(min_x)));
  const int y0 = std::max(0, static_cast<int>(std::floor(min_y)));
  const int x1 = std::min(frame.width(), static_cast<int>(std::ceil(max_x)));
  const int y1 = std::min(frame.height(), static_cast<int>(std::ceil(max_y)));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Measures from the pixel's centre. With no turn and no stretch, cx becomes x - at.x + 0.5,
      // exactly a code pixel's centre, so the code is copied without any smoothing.
      const double dx = x + 0.5 - turn.rect_centre.x;
      const double dy = y + 0.5 - turn.rect_centre.y;
      // Undoes CodeToFrame in reverse order: turn back first, then divide by the scale. A change
      // to one of the two must be matched in the other.
      const double cx = (dx * turn.cos_a + dy * turn.sin_a) / turn.scale_x + turn.code_centre.x;
      const double cy = (-dx * turn.sin_a + dy * turn.cos_a) / turn.scale_y + turn.code_centre.y;
      // The box around a turned code also contains pixels outside the code; these keep what the
      // frame already held.
      if (cx < 0 || cy < 0 || cx >= code.width || cy >= code.height) continue;
      frame.SetLuma(x, y, Clamp255(static_cast<int>(std::lround(Sample(code, cx, cy)))));
    }
  }
}

void CodeCorners(const CodeImage& code, Rect at, double degrees, bool with_quiet,
                 PointF corners[4]) {
  // A bearer box reaches the image's edge, so with one the ink corners equal the image corners.
  // Otherwise 4 quiet modules at scale 3 move the corners of an 87-pixel image in to 12 and 75.
  const bool keep = with_quiet || code.bearer > 0;
  const double inset_x = keep ? 0.0 : static_cast<double>(code.quiet) * code.scale;
  // A linear code's bars already touch the top and bottom edges, so it is inset sideways only.
  const double inset_y = code.modules_high <= 1 ? 0.0 : inset_x;
  const double w = code.width, h = code.height;
  const PointF image[4] = {{inset_x, inset_y},
                           {w - inset_x, inset_y},
                           {w - inset_x, h - inset_y},
                           {inset_x, h - inset_y}};
  for (int i = 0; i < 4; ++i) corners[i] = CodeToFrame(code, at, degrees, image[i]);
}

// Rounds outward: corners spanning 10.2 to 20.1 give left 10 and width 21 - 10 = 11.
Rect BoundingRect(const PointF corners[4]) {
  double x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
  for (int i = 1; i < 4; ++i) {
    x0 = std::min(x0, corners[i].x);
    y0 = std::min(y0, corners[i].y);
    x1 = std::max(x1, corners[i].x);
    y1 = std::max(y1, corners[i].y);
  }
  const int left = static_cast<int>(std::floor(x0)), top = static_cast<int>(std::floor(y0));
  return {left, top, static_cast<int>(std::ceil(x1)) - left, static_cast<int>(std::ceil(y1)) - top};
}

Frame TurnedCodeFrame(const CodeImage& code, double degrees, int margin, int colour_space,
                      Rect* ink) {
  PointF corners[4];
  // This first call serves only to measure the turned code; its position at the origin does not
  // matter, since just width and height are used.
  CodeCorners(code, {0, 0, code.width, code.height}, degrees, true, corners);
  const Rect turned = BoundingRect(corners);
  // Rounds up to an even number, as NV12 and I420 frames require: 107 becomes 108 and 108 stays
  // 108.
  const int width = (turned.width + 2 * margin + 1) / 2 * 2;
  const int height = (turned.height + 2 * margin + 1) / 2 * 2;
  Frame frame(colour_space, width, height);
  // The rectangle describes the code before turning and may stick out of the frame. A 300 by 40
  // code turned by 90 degrees gets a frame far narrower than 300, so at.x is negative, yet the
  // turn about the shared centre brings it inside.
  const Rect at{(width - code.width) / 2, (height - code.height) / 2, code.width, code.height};
  Paste(frame, code, at, degrees);
  CodeCorners(code, at, degrees, false, corners);
  *ink = BoundingRect(corners);
  return frame;
}

PointF QrFinderCentre(const CodeImage& code, QrCorner corner) {
  // A finder pattern is 7 modules wide, so its centre lies 3.5 modules in from the symbol's edge.
  // With 4 quiet modules, scale 3 and 21 modules, the near centre is at 22.5 and the far one at
  // 64.5. CodeToFrame carries such a point into a frame.
  const double near = (code.quiet + 3.5) * code.scale;
  const double far_x = (code.quiet + code.modules_wide - 3.5) * code.scale;
  const double far_y = (code.quiet + code.modules_high - 3.5) * code.scale;
  switch (corner) {
    case QrCorner::kTopLeft:
      return {near, near};
    case QrCorner::kTopRight:
      return {far_x, near};
    case QrCorner::kBottomLeft:
      return {near, far_y};
  }
  return {};
}

namespace {

// Applies a per-byte operation to every luma byte (all three bytes of an
// RGB24 pixel), row by row.
template <typename Operation>
void ForEachLumaByte(Frame& frame, Operation operation) {
  // Counts pixel bytes only, so the padding at each row's end keeps its marker value.
  const int row_bytes = frame.width() * frame.BytesPerPixel();
  for (int y = 0; y < frame.height(); ++y) {
    uint8_t* row = frame.Plane(0) + static_cast<size_t>(y) * frame.stride();
    for (int i = 0; i < row_bytes; ++i) row[i] = operation(row[i]);
  }
}

}  // namespace

void Blur(Frame& frame, int radius) {
  if (radius <= 0) return;
  const int channels = frame.BytesPerPixel();
  const int width = frame.width();
  const int height = frame.height();
  // Reads from a copy, because pixels already blurred would otherwise feed into the windows of
  // their neighbours.
  std::vector<uint8_t> source(frame.Plane(0), frame.Plane(0) + frame.PlaneBytes(0));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        int count = 0;
        // The window is cut at the frame's edges and the divisor counts what remains: with radius
        // 1, a corner pixel averages 4 values and an inner one 9. Adding count / 2 rounds to the
        // nearest level.
        for (int v = std::max(0, y - radius); v <= std::min(height - 1, y + radius); ++v) {
          for (int u = std::max(0, x - radius); u <= std::min(width - 1, x + radius); ++u) {
            sum += source[static_cast<size_t>(v) * frame.stride() + u * channels + c];
            ++count;
          }
        }
        frame.Plane(0)[static_cast<size_t>(y) * frame.stride() + x * channels + c] =
            static_cast<uint8_t>((sum + count / 2) / count);
      }
    }
  }
}

// The amplitude must not be negative, or the distribution's range would be reversed. In RGB24 each
// byte draws its own offset, so the noise is coloured and not grey.
void AddNoise(Frame& frame, uint32_t seed, int amplitude) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> offset(-amplitude, amplitude);
  ForEachLumaByte(frame, [&](uint8_t value) { return Clamp255(value + offset(random)); });
}

void FillRect(Frame& frame, Rect area, uint8_t value) {
  // Clips first, as SetLuma does not: an area at x = -5 with width 10 fills columns 0 to 4.
  const int x0 = std::max(0, area.x);
  const int y0 = std::max(0, area.y);
  const int x1 = std::min(frame.width(), area.x + area.width);
  const int y1 = std::min(frame.height(), area.y + area.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) frame.SetLuma(x, y, value);
  }
}

// In RGB24 the three bytes of a pixel are drawn independently, so Luma returns their weighted mix
// and not an evenly spread level.
void FillNoise(Frame& frame, uint32_t seed) {
  std::mt19937 random(seed);
  ForEachLumaByte(frame, [&](uint8_t) { return static_cast<uint8_t>(random() & 0xFF); });
}

// Repacks the luma without padding, so the reader sees the same grey levels for any stride or
// colour space.
std::vector<ReadBackResult> ReadBack(const Frame& frame) {
  std::vector<uint8_t> luma(static_cast<size_t>(frame.width()) * frame.height());
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      luma[static_cast<size_t>(y) * frame.width() + x] = frame.Luma(x, y);
    }
  }
  // The view only points at `luma`, which therefore has to outlive the ReadBarcodes call.
  const ZXing::ImageView view(luma.data(), frame.width(), frame.height(), ZXing::ImageFormat::Lum);
  std::vector<ReadBackResult> found;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view)) {
    found.push_back({ZXing::ToString(result.format()), result.text()});
  }
  return found;
}

}  // namespace barcode_kit

/*
 * Wraps the ZXing reader behind a C interface that finds QR codes in an 8-bit luminance picture.
 * quirc_resize sizes the picture, quirc_begin hands out its buffer for the caller to fill, and
 * quirc_end runs the reader and keeps what it located in the handle. quirc_extract then copies one
 * result into a plain struct, and quirc_decode turns that struct into a zero-terminated payload
 * without needing the handle. Exceptions from allocation in quirc_resize or from the reader in
 * quirc_end are caught there.
 */
#include "platform_sim/quirc.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

struct quirc {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> image;
  struct Found {
    quirc_point corners[4];
    std::string payload;
  };
  std::vector<Found> codes;
};

namespace {

std::vector<quirc::Found> Locate(const quirc& q) {
  std::vector<quirc::Found> found;
  // An empty picture has no pixels to view, so it yields no codes before ZXing is involved.
  if (q.width == 0 || q.height == 0) return found;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode).setTryRotate(false).setTryDownscale(false);
  const ZXing::ImageView view(q.image.data(), q.width, q.height, ZXing::ImageFormat::Lum);
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    quirc::Found code;
    const ZXing::Position& position = result.position();
    for (int i = 0; i < 4; ++i) code.corners[i] = {position[i].x, position[i].y};
    code.payload = result.text();
    found.push_back(std::move(code));
  }
  return found;
}

}  // namespace

extern "C" {

quirc* quirc_new(void) { return new (std::nothrow) quirc(); }

void quirc_destroy(quirc* q) { delete q; }

int quirc_resize(quirc* q, int w, int h) {
  if (q == nullptr || w < 0 || h < 0) return -1;
  // The buffer's size must be countable in an int, on 32-bit builds too.
  if (static_cast<int64_t>(w) * h > INT_MAX) return -1;
  try {
    // The new buffer is built before anything in the handle changes, so a failed allocation leaves
    // the old picture, size and codes intact.
    std::vector<uint8_t> image(static_cast<size_t>(w) * static_cast<size_t>(h));
    q->image.swap(image);
  } catch (...) {
    return -1;
  }
  q->width = w;
  q->height = h;
  q->codes.clear();
  return 0;
}

uint8_t* quirc_begin(quirc* q, int* w, int* h) {
  if (q == nullptr) return nullptr;
  // Results of the previous frame go before the caller overwrites its pixels.
  q->codes.clear();
  if (w != nullptr) *w = q->width;
  if (h != nullptr) *h = q->height;
  return q->image.data();
}

void quirc_end(quirc* q) {
  if (q == nullptr) return;
  try {
    q->codes = Locate(*q);
  } catch (...) {
    q->codes.clear();  // a library failure locates nothing
  }
}

int quirc_count(const quirc* q) { return q == nullptr ? 0 : static_cast<int>(q->codes.size()); }

void quirc_extract(const quirc* q, int index, quirc_code* code) {
  if (code == nullptr) return;
  std::memset(code, 0, sizeof(*code));
  if (q == nullptr || index < 0 || index >= static_cast<int>(q->codes.size())) return;
  const quirc::Found& found = q->codes[index];
  code->located = 1;
  std::memcpy(code->corners, found.corners, sizeof(code->corners));
  // A payload of exactly QUIRC_MAX_PAYLOAD bytes already overflows, because quirc_decode puts a
  // zero after the last byte. The code still counts as located and keeps its corners.
  if (found.payload.size() >= QUIRC_MAX_PAYLOAD) {
    code->overflow = 1;
    return;
  }
  code->payload_len = static_cast<int>(found.payload.size());
  std::memcpy(code->payload, found.payload.data(), found.payload.size());
}

quirc_decode_error_t quirc_decode(const quirc_code* code, quirc_data* data) {
  // The output is emptied first, so each failure below leaves an empty string and not the previous
  // payload.
  if (data != nullptr) {
    data->payload_len = 0;
    data->payload[0] = 0;
  }
  if (code == nullptr || data == nullptr || !code->located) return QUIRC_ERROR_INVALID_CODE;
  if (code->overflow) return QUIRC_ERROR_DATA_OVERFLOW;
  if (code->payload_len < 0 || code->payload_len >= QUIRC_MAX_PAYLOAD) {
    return QUIRC_ERROR_INVALID_CODE;
  }
  std::memcpy(data->payload, code->payload, static_cast<size_t>(code->payload_len));
  data->payload[code->payload_len] = 0;
  data->payload_len = code->payload_len;
  return QUIRC_SUCCESS;
}

}  // extern "C"

// QR Code locator: finds the QR Codes in a grey picture and hands out their
// payloads, a static library of its own (target platform_quirc) beside the
// media SDK's stand-in, not part of it. It offers only the calls the barcode
// decoders make:
//   quirc_new / quirc_destroy     one locator per decoder;
//   quirc_resize                  size of the picture buffer (grown or shrunk);
//   quirc_begin                   the buffer, width * height grey bytes, rows
//                                 packed, for the caller to fill;
//   quirc_end                     locates the codes in the buffer (QR Code
//                                 only, decoded through the zxing-cpp library
//                                 on the buffer's luminance);
//   quirc_count / quirc_extract   the codes found, in the library's order;
//   quirc_decode                  a code's payload, NUL-terminated.
// A payload longer than QUIRC_MAX_PAYLOAD - 1 bytes (the largest QR payload,
// 7089 digits) is a decode error (QUIRC_ERROR_DATA_OVERFLOW), never an
// overrun. One locator serves one thread at a time; distinct locators share
// nothing. No call throws.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct quirc;

#define QUIRC_MAX_PAYLOAD 7090

struct quirc_point {
  int x;
  int y;
};

// A located code: its corners (top-left, top-right, bottom-right,
// bottom-left of the symbol, in picture pixels) and what quirc_decode needs.
struct quirc_code {
  struct quirc_point corners[4];
  int located;      // 0: an empty extract, no code
  int payload_len;  // bytes of payload, without the NUL
  int overflow;     // non-zero: the payload did not fit and was dropped
  uint8_t payload[QUIRC_MAX_PAYLOAD];
};

struct quirc_data {
  int payload_len;
  uint8_t payload[QUIRC_MAX_PAYLOAD];  // NUL-terminated
};

typedef enum {
  QUIRC_SUCCESS = 0,
  QUIRC_ERROR_INVALID_CODE,   // no code (an empty extract)
  QUIRC_ERROR_DATA_OVERFLOW,  // the payload exceeds the buffer
} quirc_decode_error_t;

// A new locator with an empty buffer, or null when memory runs out.
struct quirc* quirc_new(void);
// Frees the locator; null is ignored.
void quirc_destroy(struct quirc* q);
// Sizes the buffer to w * h bytes and forgets the codes found; 0 on
// success, -1 for a null locator, a size below 0, a buffer above INT_MAX
// bytes or a failed allocation
// (the locator then keeps its former buffer).
int quirc_resize(struct quirc* q, int w, int h);
// The buffer to fill; writes its width and height where the pointers are
// not null. Forgets the codes found. Null for a null locator.
uint8_t* quirc_begin(struct quirc* q, int* w, int* h);
// Locates and decodes the codes in the buffer.
void quirc_end(struct quirc* q);
// The number of codes the last quirc_end found (0 for a null locator).
int quirc_count(const struct quirc* q);
// Copies code `index` into `code`; an index out of range gives an empty
// code, which quirc_decode refuses.
void quirc_extract(const struct quirc* q, int index, struct quirc_code* code);
// The code's payload into `data`, NUL-terminated.
quirc_decode_error_t quirc_decode(const struct quirc_code* code, struct quirc_data* data);

#ifdef __cplusplus
}
#endif

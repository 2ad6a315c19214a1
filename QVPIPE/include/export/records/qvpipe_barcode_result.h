// The decoded-code record that the barcode decoders hang from each
// classification object (custom attribute, label 139) and the host reads
// through the text result: the code's class and type, its corners, the
// format name, the region's area and the decoded text. The text pointer sits
// in an 8-byte slot, so the layout is the same on every build.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BARCODE_RESULT_SIZE 512
#define BARCODE_RESULT_STRUCT_TYPE 173
#define BARCODE_RESULT_NAME_SIZE 20
#define BARCODE_RESULT_TEXT_SIZE 2000

typedef struct BarcodeResultPoint {
  int16_t x;
  int16_t y;
} BarcodeResultPoint;

typedef struct BarcodeResult {
  uint32_t size;         // 512
  uint32_t struct_type;  // 173
  int32_t code_class;    // 1 one-dimensional, 2 QR Code, 3 Data Matrix, else the region's kind
  int32_t code_type;     // the symbology's number, 1000 for one without its own
  BarcodeResultPoint corners[4];             // top-left, top-right, bottom-right, bottom-left
  char type_name[BARCODE_RESULT_NAME_SIZE];  // NUL-terminated format name
  uint8_t reserved0[400];
  int32_t area;
  uint32_t reserved1;
  int32_t text_len;
  union {
    char* text;  // BARCODE_RESULT_TEXT_SIZE bytes, NUL-terminated
    uint64_t text_slot;
  };
  uint8_t reserved2[40];
} BarcodeResult;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define BARCODE_RESULT_CHECK_ static_assert
#else
#include <stddef.h>
#define BARCODE_RESULT_CHECK_ _Static_assert
#endif
BARCODE_RESULT_CHECK_(sizeof(BarcodeResult) == BARCODE_RESULT_SIZE, "decoded-code record");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, code_class) == 8, "class");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, code_type) == 12, "type");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, corners) == 16, "corners");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, type_name) == 32, "name");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, reserved0) == 52, "reserved");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, area) == 452, "area");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, text_len) == 460, "text length");
BARCODE_RESULT_CHECK_(offsetof(BarcodeResult, text_slot) == 464, "text");
#undef BARCODE_RESULT_CHECK_

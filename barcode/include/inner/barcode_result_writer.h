// Writing a decoded code into its BarcodeResult: the text, the format name,
// the class and the type, from whichever library decoded it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/qvpipe_barcode_result.h"
#include "zxing_scan.h"

namespace barcode {

// Clears what every frame clears: corners, name, reserved bytes, text and
// its length. Class, type and area stay.
void ResetBarcodeResult(BarcodeResult* result);

// Copies at most the buffer's size of `data` (up to its first NUL) into the
// text buffer, the last byte always NUL, and sets the text length.
void WriteCodeText(BarcodeResult* result, const char* data, size_t length);

// zbar's symbol type as this system names it ("other" for types it does
// not name); the class and type a symbol of that type writes.
const char* ZbarSymbolName(int type);
void WriteZbarSymbol(BarcodeResult* result, int type, const char* data, size_t length);

// A zxing result: name, class and type from the format table (a class the
// table keeps stays as it is in the record).
void WriteZxingResult(BarcodeResult* result, const ZxingResult& decoded);

// The quirc step's payload: a QR Code.
void WriteQuircPayload(BarcodeResult* result, const char* payload);

}  // namespace barcode

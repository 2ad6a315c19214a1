/*
 * Turns what zbar, zxing and quirc read into the fields of one BarcodeResult. Each library has its
 * own entry point, and all three pass the text and the type name through the same two bounded
 * copies before they set the type codes. The text buffer may be null; the name and codes are still
 * written then.
 */
#include "barcode_result_writer.h"

#include <cstring>

#include "barcode_format_table.h"

namespace barcode {
namespace {

constexpr int kZbarQrCode = 64;
constexpr int32_t kClassOneDimensional = 1;
constexpr int32_t kClassQrCode = 2;
constexpr int32_t kOtherType = 1000;

struct ZbarTypeName {
  int type;
  const char* name;
};

// This system's names of zbar's symbol types, and the types it keeps as
// they are; a type missing from both writes 1000 and "other".
constexpr ZbarTypeName kZbarNames[] = {
    {2, "EAN-2"},      {5, "EAN-5"},      {8, "EAN-8"},        {9, "UPC-E"},
    {10, "ISBN-10"},   {12, "UPC-A"},     {13, "EAN-13"},      {14, "ISBN-13"},
    {15, "COMPOSITE"}, {25, "I2/5"},      {34, "GS1 DataBar"}, {35, "GS1 DataBar Expanded"},
    {38, "Codabar"},   {39, "Code 39"},   {57, "PDF417"},      {64, "QR Code"},
    {93, "Code 93"},   {128, "Code 128"},
};
// Type 1 is kept as a number but has no name above, so it writes 1 with "other". 64 is absent
// because WriteZbarSymbol returns for it before searching this list.
constexpr int kZbarKeptTypes[] = {1,  2,  5,  8,  9,  10, 12, 13, 14,
                                  15, 25, 34, 35, 38, 39, 57, 93, 128};

void WriteTypeName(BarcodeResult* result, const char* name) {
  std::strncpy(result->type_name, name, sizeof(result->type_name));
  // strncpy adds no terminator when the name is as long as the field or longer.
  result->type_name[sizeof(result->type_name) - 1] = '\0';
}

}  // namespace

// Leaves code_class and code_type as they were, and clears the text buffer but keeps its pointer.
void ResetBarcodeResult(BarcodeResult* result) {
  std::memset(result->corners, 0, sizeof(result->corners));
  std::memset(result->type_name, 0, sizeof(result->type_name));
  std::memset(result->reserved0, 0, sizeof(result->reserved0));
  result->text_len = 0;
  if (result->text != nullptr) std::memset(result->text, 0, BARCODE_RESULT_TEXT_SIZE);
}

void WriteCodeText(BarcodeResult* result, const char* data, size_t length) {
  if (result->text == nullptr) return;
  const size_t copied = length < BARCODE_RESULT_TEXT_SIZE ? length : BARCODE_RESULT_TEXT_SIZE;
  std::memset(result->text, 0, BARCODE_RESULT_TEXT_SIZE);
  if (data != nullptr) std::memcpy(result->text, data, copied);
  result->text[BARCODE_RESULT_TEXT_SIZE - 1] = '\0';
  // Counts up to the first zero byte, so five bytes whose third is zero give a text_len of 2; a
  // text that fills the buffer loses its last byte to the terminator.
  result->text_len = static_cast<int32_t>(std::strlen(result->text));
}

const char* ZbarSymbolName(int type) {
  for (const ZbarTypeName& entry : kZbarNames)
    if (entry.type == type) return entry.name;
  return "other";
}

void WriteZbarSymbol(BarcodeResult* result, int type, const char* data, size_t length) {
  WriteCodeText(result, data, length);
  WriteTypeName(result, ZbarSymbolName(type));
  if (type == kZbarQrCode) {
    result->code_class = kClassQrCode;
    result->code_type = kZbarQrCode;
    return;
  }
  result->code_class = kClassOneDimensional;
  result->code_type = kOtherType;
  for (int kept : kZbarKeptTypes)
    if (kept == type) result->code_type = type;
}

void WriteZxingResult(BarcodeResult* result, const ZxingResult& decoded) {
  WriteCodeText(result, decoded.text.data(), decoded.text.size());
  // The format indexes the table below, so one outside it stops here with an empty name and leaves
  // code_class untouched.
  if (decoded.format < 0 || decoded.format >= kBarcodeFormatCount) {
    WriteTypeName(result, "");
    result->code_type = kBarcodeFormatOtherType;
    return;
  }
  const BarcodeFormatEntry& entry = BarcodeFormatNameTable[decoded.format];
  WriteTypeName(result, entry.name);
  if (entry.code_class != kBarcodeFormatKeepClass) result->code_class = entry.code_class;
  result->code_type = entry.code_type;
}

// A null payload gives an empty text but still marks the result as a QR code.
void WriteQuircPayload(BarcodeResult* result, const char* payload) {
  WriteCodeText(result, payload, payload != nullptr ? std::strlen(payload) : 0);
  WriteTypeName(result, "QR Code");
  result->code_class = kClassQrCode;
  result->code_type = kZbarQrCode;
}

}  // namespace barcode

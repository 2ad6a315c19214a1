// The decoded-code formats by number: the name, class and type a decoded
// result of each format writes into its result record. The zxing adapter
// maps the library's formats to these numbers; the result writer reads the
// table.
#pragma once

#include <cstdint>

// Format numbers of the table; a Micro QR Code has a number beyond it.
enum BarcodeFormatNumber : int32_t {
  kBarcodeFormatNone = 0,
  kBarcodeFormatAztec = 1,
  kBarcodeFormatCodabar = 2,
  kBarcodeFormatCode39 = 3,
  kBarcodeFormatCode93 = 4,
  kBarcodeFormatCode128 = 5,
  kBarcodeFormatDataMatrix = 6,
  kBarcodeFormatEan8 = 7,
  kBarcodeFormatEan13 = 8,
  kBarcodeFormatItf = 9,
  kBarcodeFormatMaxiCode = 10,
  kBarcodeFormatPdf417 = 11,
  kBarcodeFormatQrCode = 12,
  kBarcodeFormatDataBar = 13,
  kBarcodeFormatDataBarExpanded = 14,
  kBarcodeFormatUpcA = 15,
  kBarcodeFormatUpcE = 16,
  kBarcodeFormatUpcEanExtension = 17,
  kBarcodeFormatMicroQrCode = 18,
};

// A class of kBarcodeFormatKeepClass leaves the class already in the
// record; a format number beyond the table writes kBarcodeFormatOtherType,
// keeps the class and writes an empty name.
constexpr int32_t kBarcodeFormatKeepClass = -1;
constexpr int32_t kBarcodeFormatOtherType = 1000;

struct BarcodeFormatEntry {
  const char* name;  // empty for format 0
  int32_t code_class;
  int32_t code_type;
};

constexpr int32_t kBarcodeFormatCount = 18;

inline constexpr BarcodeFormatEntry BarcodeFormatNameTable[kBarcodeFormatCount] = {
    {"", kBarcodeFormatKeepClass, 1000},
    {"AZT_EC", 1, 1000},
    {"Codabar", kBarcodeFormatKeepClass, 1000},
    {"Code 39", 1, 39},
    {"Code 93", 1, 93},
    {"Code 128", 1, 128},
    {"DM Code", 3, 6},
    {"EAN-8", 1, 8},
    {"EAN-13", 1, 13},
    {"ITF", kBarcodeFormatKeepClass, 1000},
    {"MAXICODE", kBarcodeFormatKeepClass, 1000},
    {"PDF417", 1, 57},
    {"QR Code", 2, 64},
    {"RSS_14", 1, 1000},
    {"RSS_EXPANDED", 1, 1000},
    {"UPC-A", 1, 12},
    {"UPC-E", 1, 9},
    {"UPC_EAN_EXTENSION", 1, 5},
};

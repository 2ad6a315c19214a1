// The decoding library's format flags as the numbers of the format table.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include "barcode_format_table.h"

// The table's number of a single library format; a Micro QR Code gets
// kBarcodeFormatMicroQrCode, anything unknown kBarcodeFormatNone.
int ZxingFormatNumber(ZXing::BarcodeFormat format);

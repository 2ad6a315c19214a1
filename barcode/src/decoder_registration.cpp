// Both decoder classes enter the registry here, in this order, before any
// operator is created.
#include "decode_base.h"
#include "qrcode_decode.h"
#include "xcode_decode.h"

namespace barcode {
namespace {

[[maybe_unused]] const bool kDecodersRegistered =
    RegisterDecodeClass("XCODE_DECODE", &MakeXcodeDecode) &&
    RegisterDecodeClass("QRCODE_DECODE", &MakeQrcodeDecode);

}  // namespace
}  // namespace barcode

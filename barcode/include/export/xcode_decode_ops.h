// The barcode and QR-code decoding module's operator table.
#pragma once

#include "calculator/operator_registry.h"

// Fills the caller's table and returns it.
qvpipe::OperatorFunc* xcode_decode_get_ops(qvpipe::OperatorFunc* ops);

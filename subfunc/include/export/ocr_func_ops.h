// The OCR sub-function module's operator table.
#pragma once

#include "calculator/operator_registry.h"

// Fills the caller's table and returns it.
qvpipe::OperatorFunc* ocr_func_get_ops(qvpipe::OperatorFunc* ops);

// The engine's two operator tables: "OCR_OD" (text and code detection) and
// "OCR_OC" (classification and recognition of detected objects).
#pragma once

#include "calculator/operator_registry.h"

// Fill the caller's table and return it.
qvpipe::OperatorFunc* ocr_od_get_ops(qvpipe::OperatorFunc* ops);
qvpipe::OperatorFunc* ocr_oc_get_ops(qvpipe::OperatorFunc* ops);

// The engine's two operator tables: "OCR_OD" (text and code detection) and
// "OCR_OC" (classification and recognition of detected objects).
#pragma once

#include "calculator/operator_registry.h"

// Fill `ops` (slots 0-5: init, create, control, process, destroy, deinit;
// the rest null) and return it; null for a null table.
qvpipe::OperatorFunc* ocr_od_get_ops(qvpipe::OperatorFunc* ops);
qvpipe::OperatorFunc* ocr_oc_get_ops(qvpipe::OperatorFunc* ops);

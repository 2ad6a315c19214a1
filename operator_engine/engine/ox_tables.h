// The engine's operator tables: "OCR_OD" (text and code detection) and
// "OCR_OC" (classification and recognition of detected objects). Both run
// the same engine and differ only in their version and dependency answers.
#pragma once

#include <cstdint>

#include "calculator/operator_registry.h"

// Fill `ops` (slots 0-5: init, create, control, process, destroy, deinit;
// the rest null) and return it; null for a null table.
qvpipe::OperatorFunc* ocr_od_get_ops(qvpipe::OperatorFunc* ops);
qvpipe::OperatorFunc* ocr_oc_get_ops(qvpipe::OperatorFunc* ops);

// The tables' control entries: codes 1, 18 and 21 are answered here, every
// other code goes to the engine.
int32_t OcrOdControl(void* handle, int32_t code, void* param);
int32_t OcrOcControl(void* handle, int32_t code, void* param);

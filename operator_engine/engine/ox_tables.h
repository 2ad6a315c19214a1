// The engine's operator tables: "OCR_OD" (text and code detection) and
// "OCR_OC" (classification and recognition of detected objects). Both run
// the same engine and differ only in their version and dependency answers.
#pragma once

#include <cstdint>

#include "calculator/operator_registry.h"
#include "ocr_operator_ops.h"

// The tables' control entries: codes 1, 18 and 21 are answered here, every
// other code goes to the engine.
int32_t OcrOdControl(void* handle, int32_t code, void* param);
int32_t OcrOcControl(void* handle, int32_t code, void* param);

// Image-quality results: stream "vqa_out" of the quality models, and the
// merged result that the image-quality sub-function hangs from its
// "func_out" object (custom attribute, label 66). A result holds global
// indicators of the whole picture and a list of patches, each with
// indicators of its own.
//
// Every pointer sits in an 8-byte slot, so the layout is the same on every
// build; sizes and offsets are asserted on both. Readers use sizeof/offsetof.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_ATTR_LABEL_IMAGE_QUALITY 66  // custom: qvpipe_output_vqa_t
#define QVPIPE_OUTPUT_VQA_SIZE 128
#define QVPIPE_VQA_RESULT_SIZE 128
#define QVPIPE_VQA_PATCH_SIZE 128
#define QVPIPE_QUALITY_INDICATOR_SIZE 64

// One indicator: its id and signed value.
typedef struct QualityIndicator {
  uint32_t reserved0[2];
  int32_t id;
  int32_t value;
  uint8_t reserved1[48];
} QualityIndicator;

// One patch of the picture with its indicators.
typedef struct VqaPatchResult {
  uint32_t reserved0[3];
  int32_t indicator_num;
  union {
    QualityIndicator* indicators;
    uint64_t indicators_slot;
  };
  int32_t patch_id;
  int32_t patch_type;
  uint8_t reserved1[96];
} VqaPatchResult;

typedef struct VqaResult {
  uint32_t reserved0[2];
  int32_t global_word;  // cleared with the global count when results merge
  int32_t global_num;
  union {
    QualityIndicator* globals;
    uint64_t globals_slot;
  };
  union {
    VqaPatchResult* patch_outputs;
    uint64_t patch_outputs_slot;
  };
  int32_t patch_outputs_num;
  uint8_t reserved1[92];
} VqaResult;

// Stream "vqa_out".
typedef struct qvpipe_output_vqa_t {
  uint32_t size;
  uint32_t struct_type;
  union {
    VqaResult* result;
    uint64_t result_slot;
  };
  int32_t count;
  uint8_t reserved0[108];
} qvpipe_output_vqa_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_VQA_RECORDS_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_VQA_RECORDS_CHECK_ _Static_assert
#endif
QVPIPE_VQA_RECORDS_CHECK_(sizeof(QualityIndicator) == QVPIPE_QUALITY_INDICATOR_SIZE, "indicator");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(QualityIndicator, id) == 8, "indicator id");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(QualityIndicator, value) == 12, "indicator value");
QVPIPE_VQA_RECORDS_CHECK_(sizeof(VqaPatchResult) == QVPIPE_VQA_PATCH_SIZE, "patch");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaPatchResult, indicator_num) == 12, "patch count");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaPatchResult, indicators_slot) == 16, "patch indicators");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaPatchResult, patch_id) == 24, "patch id");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaPatchResult, patch_type) == 28, "patch type");
QVPIPE_VQA_RECORDS_CHECK_(sizeof(VqaResult) == QVPIPE_VQA_RESULT_SIZE, "result");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaResult, global_word) == 8, "global word");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaResult, global_num) == 12, "global count");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaResult, globals_slot) == 16, "globals");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaResult, patch_outputs_slot) == 24, "patches");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(VqaResult, patch_outputs_num) == 32, "patch count");
QVPIPE_VQA_RECORDS_CHECK_(sizeof(qvpipe_output_vqa_t) == QVPIPE_OUTPUT_VQA_SIZE, "vqa record");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(qvpipe_output_vqa_t, result_slot) == 8, "vqa result");
QVPIPE_VQA_RECORDS_CHECK_(offsetof(qvpipe_output_vqa_t, count) == 16, "vqa count");
#undef QVPIPE_VQA_RECORDS_CHECK_

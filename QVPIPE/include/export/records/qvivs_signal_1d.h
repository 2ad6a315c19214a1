// Stream "frame_signal": a one-dimensional signal of 32-bit samples that
// comes with a picture. Pointers sit in 8-byte slots, the same layout on
// every build, asserted on both.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_SIGNAL_1D_SIZE 128
// Signal types readers act on.
#define QVIVS_SIGNAL_1D_TYPE_RECORD 1   // the record itself is the payload
#define QVIVS_SIGNAL_1D_TYPE_SAMPLES 2  // float32 samples

typedef struct qvivs_signal_1d_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  int32_t signal_type;
  int32_t channel_id;
  uint32_t reserved1;
  int32_t freq_samples;  // samples per frequency of a multi-frequency sensor
  uint8_t reserved3[8];
  union {
    uint32_t* samples;  // 32-bit samples (type 2: at least 400); amplitudes
    uint64_t samples_slot;
  };
  union {
    uint32_t* phases;  // phase samples, laid out like the amplitudes
    uint64_t phases_slot;
  };
  uint8_t reserved2[QVIVS_SIGNAL_1D_SIZE - 48];
} qvivs_signal_1d_tag;
typedef qvivs_signal_1d_tag qvivs_signal_1d_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_SIGNAL_1D_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_SIGNAL_1D_CHECK_ _Static_assert
#endif
QVIVS_SIGNAL_1D_CHECK_(sizeof(qvivs_signal_1d_t) == QVIVS_SIGNAL_1D_SIZE, "signal record");
QVIVS_SIGNAL_1D_CHECK_(offsetof(qvivs_signal_1d_t, signal_type) == 8, "word 3");
QVIVS_SIGNAL_1D_CHECK_(offsetof(qvivs_signal_1d_t, channel_id) == 12, "word 4");
QVIVS_SIGNAL_1D_CHECK_(offsetof(qvivs_signal_1d_t, freq_samples) == 20, "word 6");
QVIVS_SIGNAL_1D_CHECK_(offsetof(qvivs_signal_1d_t, samples_slot) == 32, "word 9");
QVIVS_SIGNAL_1D_CHECK_(offsetof(qvivs_signal_1d_t, phases_slot) == 40, "word 11");
#undef QVIVS_SIGNAL_1D_CHECK_

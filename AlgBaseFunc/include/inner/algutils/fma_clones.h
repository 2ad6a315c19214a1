// Plain kernels whose single-precision sums are fused multiply-adds mark
// their loops with ALG_FMA_CLONES: x86-64 hosts without the instruction in
// their baseline would call the library's fmaf per element; a clone for
// processors that have it computes the same roundings (the target has it in
// hardware). Not under a sanitizer: the clone's resolver runs while the
// program is relocated, before the sanitizer's runtime can serve its
// instrumentation.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ALG_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define ALG_FMA_CLONES
#endif

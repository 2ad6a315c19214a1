// NEON intrinsics for every build: the compiler's own on ARM, SIMDe's
// translation elsewhere, so NEON kernels compile and run on x86-64 too.
#pragma once

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define QV_NEON_NATIVE 1
#else
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#define QV_NEON_NATIVE 0
#endif

// NEON intrinsics for the stand-ins: the compiler's own on ARM, SIMDe's
// translation under the same names elsewhere (the algorithm library has its
// own such header; the stand-ins sit below it and cannot include it).
#pragma once

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#else
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#endif

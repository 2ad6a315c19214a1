// The business-step classes: the names every step registers under, and the
// one registration every step source uses.
#pragma once

#include <cstddef>

#include "business_steps/biz_base.h"
#include "engine/operator_class_registry.h"

// Every business-step class name the library knows, in byte order.
constexpr std::size_t kBizStepClassCount = 74;
extern const char* const kBizStepClassNames[kBizStepClassCount];

// True when `name` is one of kBizStepClassNames.
bool IsBizStepClassName(const char* name);

// Registers step class `Class` (derived from BizBASE) under its own name;
// its factory is the registry's NewOperatorObject<BizBASE, Class>.
#define REGISTER_BIZ_STEP(Class) REGISTER_OPERATOR_CLASS(BizBASE, Class)

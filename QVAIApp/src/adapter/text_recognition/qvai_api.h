// The business framework's plain functions as the application reaches them:
// one table of pointers, the linked framework by default. Tests hand in a
// table of their own.
#pragma once

#include "qvai.h"
#include "qvai_control.h"
#include "qvai_solution_modules.h"

namespace text_adapter {

struct QvaiApi {
  decltype(&QVAI_Init) Init;
  decltype(&QVAI_DeInit) DeInit;
  decltype(&QVAI_Create) Create;
  decltype(&QVAI_Destroy) Destroy;
  decltype(&QVAI_Control) Control;
  decltype(&qvai::RegisterSolutionModules) RegisterSolutionModules;
};

// The table in use. Any thread.
const QvaiApi& Qvai();
// Replaces the table (null: the linked framework again). Tests only; call
// while no other thread uses the library.
void SetQvaiApi(const QvaiApi* api);

}  // namespace text_adapter

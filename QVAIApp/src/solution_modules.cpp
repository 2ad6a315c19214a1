/*
 * Gathers the operator tables by module name under one solution key, each table filled by its own
 * module's function.
 */
#include "solution_modules.h"

#include <iostream>

#include "ocr_func_ops.h"
#include "ocr_operator_ops.h"
#include "result/text_recognition/text_recognition_result.h"
#include "xcode_decode_ops.h"

#ifndef QVAIAPP_BUILD_NUMBER
// Applies only when the build sets no number; the banner then reads "solution 0".
#define QVAIAPP_BUILD_NUMBER "0"
#endif

namespace text_adapter {

namespace {

using FillOps = qvpipe::OperatorFunc* (*)(qvpipe::OperatorFunc*);

qvpipe::OperatorFunc FilledTable(FillOps fill) {
  // Zeroed first, so entries that a fill function leaves alone, such as reserved ones, stay null.
  qvpipe::OperatorFunc ops{};
  fill(&ops);
  return ops;
}

}  // namespace

qvai::SolutionModules GetSolutionModules() {
  std::cout << "solution compiled at " << __DATE__ << __TIME__ << std::endl;
  std::cout << "solution " << QVAIAPP_BUILD_NUMBER << std::endl;
  std::map<std::string, qvpipe::OperatorFunc> modules;
  modules["oc_barcode"] = FilledTable(&xcode_decode_get_ops);
  modules["oc_xcode"] = FilledTable(&ocr_oc_get_ops);
  modules["od_barcode"] = FilledTable(&ocr_od_get_ops);
  modules["od_filter"] = FilledTable(&ocr_func_get_ops);
  modules["text_result"] = FilledTable(&text_recognition_result::text_recognition_result_get_ops);
  // The outer key "text_result" names the whole set, while the same string inside names one
  // module.
  return {{"text_result", modules}};
}

}  // namespace text_adapter

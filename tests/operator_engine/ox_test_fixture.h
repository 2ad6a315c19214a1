// The engine log of one test: module "RIR_UZ" at a chosen level, its lines
// captured, split into level word and message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"

namespace ox_test {

// (level word, message) of one engine line.
using LogLine = std::pair<std::string, std::string>;

class OxLogTest : public ::testing::Test {
 protected:
  void SetUp() override { AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_VERBOSE); }

  void SetLevel(int level) { AlgBaseFunc_SetLogLevel("RIR_UZ", level); }

  // The engine's lines since the last call, in order; lines of other
  // modules are left out.
  std::vector<LogLine> TakeLines() {
    std::vector<LogLine> lines;
    for (const auto& parsed : qv_test::ParseModuleLogLines(capture_.Lines())) {
      if (parsed.module == "RIR_UZ") lines.emplace_back(parsed.level, parsed.message);
    }
    capture_.Clear();
    return lines;
  }
  // The messages of TakeLines alone.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages;
    for (auto& line : TakeLines()) messages.push_back(line.second);
    return messages;
  }

  qv_test::ModuleLogLevelGuard level_guard_{"RIR_UZ"};
  qv_test::ModuleLogCapture capture_;
};

}  // namespace ox_test

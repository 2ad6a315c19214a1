// Shared by the timer, thread-pool and task-monitor tests: a started utility
// SDK, a settable pool clock, condition waits and a gate that holds tasks.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/wait.h"
#include "qvivs_sdk.h"
#include "util/pipe_clock.h"

namespace qvpipe_test {

using qv_test::Gate;
using qv_test::WaitUntil;

// The pool clock reads this value while a FakePipeClock lives.
inline std::atomic<uint32_t>& FakeMs() {
  static std::atomic<uint32_t> now{0};
  return now;
}

class FakePipeClock {
 public:
  explicit FakePipeClock(uint32_t start_ms) {
    FakeMs().store(start_ms);
    qvpipe::internal::SetPipeMsClock([] { return FakeMs().load(); });
  }
  ~FakePipeClock() { qvpipe::internal::SetPipeMsClock(nullptr); }
  FakePipeClock(const FakePipeClock&) = delete;
  FakePipeClock& operator=(const FakePipeClock&) = delete;

  void Set(uint32_t ms) { FakeMs().store(ms); }
  uint32_t Now() const { return FakeMs().load(); }
};

class PipeSdkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVIVS_SDK_Init(), 0); }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }
};

// The cells of every data row of a printed table (lines " | a | b | ").
inline std::vector<std::vector<std::string>> TableLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(" | ", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream cells_in(line.substr(3));
    std::string cell;
    while (std::getline(cells_in, cell, '|')) {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    // The line ends with "| ": its last piece is only the blank.
    if (!cells.empty() && cells.back().empty()) cells.pop_back();
    lines.push_back(cells);
  }
  return lines;
}

}  // namespace qvpipe_test

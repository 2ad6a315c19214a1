// Numbered dataflow-log records written from several threads at once, and
// the check that each arrived whole and in its thread's order.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log/qvpipe_log.h"

namespace qv_test {

// Each of `threads` threads writes `records` ERROR records
// "thread <t> record <i>"; returns once all are joined.
inline void LogNumberedRecordsFromThreads(int threads, int records) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, records] {
      for (int i = 0; i < records; ++i) QVPIPE_LOG(ERROR) << "thread" << t << "record" << i;
    });
  }
  for (auto& worker : workers) worker.join();
}

// Every record reads `lead` + "thread <t> record <i>\n" exactly, and each
// thread's records arrive in the order it wrote them.
inline void ExpectNumberedRecordsInThreadOrder(const std::vector<std::string>& texts, int threads,
                                               int records, const std::string& lead) {
  ASSERT_EQ(texts.size(), static_cast<size_t>(threads * records));
  std::vector<int> next(threads, 0);
  for (const std::string& text : texts) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), " thread %d record %d", &t, &i), 2) << text;
    ASSERT_EQ(text, lead + "thread " + std::to_string(t) + " record " + std::to_string(i) + "\n");
    ASSERT_TRUE(t >= 0 && t < threads) << text;
    EXPECT_EQ(i, next[t]++);
  }
}

}  // namespace qv_test

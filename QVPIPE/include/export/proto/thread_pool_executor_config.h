// Options of the thread-pool executor, an extension of QvPipeOptions.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "proto/config_field.h"
#include "util/status.h"

namespace qvpipe {

class ThreadPoolExecutorOptions {
  QVPIPE_CONFIG_LIST(int32_t, cpu_id);
  QVPIPE_CONFIG_FIELD(std::string, thread_name_prefix);
  QVPIPE_CONFIG_FIELD(std::string, thread_policy);
  QVPIPE_CONFIG_FIELD(int32_t, num_threads) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, stack_size) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, nice_priority_level) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, thread_priority) = 0;
  // 1 = self adaption; set by the graph, never read from a file.
  QVPIPE_CONFIG_FIELD(int32_t, extra_thread_option) = 0;
  // 0 = none, 1 = the processors of the lowest maximum frequency, 2 = the highest.
  QVPIPE_CONFIG_FIELD(int32_t, require_processor_performance) = 0;

 public:
  // Reads "num_threads", "stack_size" and "thread_policy" (all optional).
  // A value of the wrong type is Invalid argument; nothing is thrown.
  Status Initialize(const nlohmann::json& value);
  // "num_thread" (sic), "stack_size", "thread_policy", "cpu_id",
  // "thread_name_prefix", "nice_priority_level", "thread_priority",
  // "require_processor_performance", each only when set; null when none is.
  nlohmann::json ToJson() const;
};

}  // namespace qvpipe

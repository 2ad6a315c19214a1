/*
 * Reads thread pool options from JSON and turns the current options back into JSON, which
 * Initialize uses to trace what it has taken in. Initialize stops at the first key that fails to
 * read, so the fields before it may already be changed.
 */
#include "proto/thread_pool_executor_config.h"

#include "proto/json_value_reader.h"
#include "util/status_builder.h"

namespace qvpipe {

Status ThreadPoolExecutorOptions::Initialize(const nlohmann::json& value) {
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "num_threads", &num_threads_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "stack_size", &stack_size_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "thread_policy", &thread_policy_, false));
  QVPIPE_MODULE_LOG("AI", TRACE) << "threadpool input: \n" << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "threadpool output:\n" << JsonDump(ToJson());
  return OkStatus();
}

// Zero and empty fields are left out. With no field set the result stays a JSON null, since it
// becomes an object only at the first key.
nlohmann::json ThreadPoolExecutorOptions::ToJson() const {
  nlohmann::json json;
  if (num_threads_ != 0) json["num_thread"] = num_threads_;
  if (stack_size_ != 0) json["stack_size"] = stack_size_;
  if (!thread_policy_.empty()) json["thread_policy"] = thread_policy_;
  if (!cpu_id_.empty()) json["cpu_id"] = cpu_id_;
  if (!thread_name_prefix_.empty()) json["thread_name_prefix"] = thread_name_prefix_;
  if (nice_priority_level_ != 0) json["nice_priority_level"] = nice_priority_level_;
  if (thread_priority_ != 0) json["thread_priority"] = thread_priority_;
  if (require_processor_performance_ != 0) {
    json["require_processor_performance"] = require_processor_performance_;
  }
  return json;
}

}  // namespace qvpipe

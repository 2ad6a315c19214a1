// The option container handed to executor factories and stream handlers:
// three extension records, each absent until read or created.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "proto/config_field.h"
#include "proto/thread_pool_executor_config.h"
#include "util/status.h"

namespace qvpipe {

// One sync set of an input stream handler: the streams gathered together and
// the operator input names they feed.
class SyncSetInputStreamHandlerDefaultOptions_SyncSet {
  QVPIPE_CONFIG_LIST(std::string, input_stream);
  QVPIPE_CONFIG_LIST(std::string, input_name);

 public:
  // "input_stream" and "input_name": optional, each a JSON array of texts.
  Status Initialize(const nlohmann::json& value);
  nlohmann::json ToJson() const;
};

class SyncSetInputStreamHandlerDefaultOptions {
  QVPIPE_CONFIG_LIST(SyncSetInputStreamHandlerDefaultOptions_SyncSet, sync_set);

 public:
  // "sync_set": optional array of sync-set objects.
  Status Initialize(const nlohmann::json& value);
  // {"sync_set": [...]}; null when the list is empty.
  nlohmann::json ToJson() const;
};

class DefaultInputStreamHandlerOptions {
  QVPIPE_CONFIG_FIELD(int32_t, batch_size) = 1;
};

class QvPipeOptions {
 public:
  static const char kThreadPoolExtension[];  // "ThreadPoolExecutorOptions::ext"
  static const char kSyncSetExtension[];     // "SyncSetInputStreamHandlerDefaultOptions::ext"
  static const char kDefaultIshExtension[];  // "DefaultInputStreamHandlerOptions::ext"

  // The thread-pool and default-handler slots count when set; the sync-set
  // slot only with a non-empty sync_set list. Any other id is fatal.
  bool HasExtension(const std::string& id) const;
  // Each checks its id (fatal otherwise) and creates the record when absent.
  ThreadPoolExecutorOptions* GetExtensionThreadPool(const std::string& name);
  SyncSetInputStreamHandlerDefaultOptions* GetExtensionISHSyncSet(const std::string& name);
  DefaultInputStreamHandlerOptions* GetExtensionISHDefault(const std::string& name);
  // The record when set, else null; never creates.
  const ThreadPoolExecutorOptions* FindThreadPool() const {
    return thread_pool_executor_options_.get();
  }
  const SyncSetInputStreamHandlerDefaultOptions* FindISHSyncSet() const {
    return sync_set_input_stream_handler_default_options_.get();
  }
  const DefaultInputStreamHandlerOptions* FindISHDefault() const {
    return default_input_stream_handler_options_.get();
  }

  // Copies the extensions that `source` has (HasExtension) into this
  // object's records, creating them; the others stay as they are.
  void CopyFrom(const QvPipeOptions& source);

  // Reads "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext" or, only when
  // that key is absent, "qvpipe.ThreadPoolExecutorOptions.ext"; with neither
  // an INFO record "invalid QvPipeOption" and no record.
  Status Initialize(const nlohmann::json& value);
  // The non-empty extension objects under their keys; null when none.
  nlohmann::json ToJson() const;

 private:
  std::shared_ptr<ThreadPoolExecutorOptions> thread_pool_executor_options_;
  std::shared_ptr<SyncSetInputStreamHandlerDefaultOptions>
      sync_set_input_stream_handler_default_options_;
  std::shared_ptr<DefaultInputStreamHandlerOptions> default_input_stream_handler_options_;
};

}  // namespace qvpipe

/*
 * Holds optional extension records for a stream handler or executor and moves them between JSON,
 * callers and other option objects. Initialize takes one section from the JSON, builds its record
 * aside and attaches it on success, whereas the GetExtension methods create an empty record on
 * first request. HasExtension tells CopyFrom which records to carry over, so that it never
 * dereferences a null one. ToJson writes the sync-set and thread pool sections under the same keys
 * that Initialize reads; the default handler options have no JSON form here.
 */
#include "proto/qvpipe_options_config.h"

#include "proto/json_value_reader.h"
#include "util/status_builder.h"

namespace qvpipe {

// These identifiers select a record in code. They must stay equal to the literals checked in the
// GetExtension methods, because CopyFrom passes them there.
const char QvPipeOptions::kThreadPoolExtension[] = "ThreadPoolExecutorOptions::ext";
const char QvPipeOptions::kSyncSetExtension[] = "SyncSetInputStreamHandlerDefaultOptions::ext";
const char QvPipeOptions::kDefaultIshExtension[] = "DefaultInputStreamHandlerOptions::ext";

namespace qvpipe_options_config {

// These are the keys used in JSON documents, spelled differently from the extension identifiers,
// and the two sets are not interchangeable.
constexpr char kSyncSetKey[] = "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext";
constexpr char kThreadPoolKey[] = "qvpipe.ThreadPoolExecutorOptions.ext";

// The sync-set lists are taken whole: when present they must be arrays of
// texts.
Status ReadTextArray(const nlohmann::json& value, const char* key,
                     std::vector<std::string>* field) {
  const nlohmann::json* member = FindJsonMember(value, key);
  if (member == nullptr) return OkStatus();
  // The library throws if the member is not an array or holds anything but texts, so "a" and ["a",
  // 3] are both refused. On success the field is replaced, not appended to; on failure it keeps
  // its old content.
  try {
    *field = member->get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& error) {
    return Status(StatusCode::kInvalidArgument, std::string(error.what()) + " key:" + key);
  }
  return OkStatus();
}

}  // namespace qvpipe_options_config

Status SyncSetInputStreamHandlerDefaultOptions_SyncSet::Initialize(const nlohmann::json& value) {
  QVPIPE_RETURN_IF_ERROR(
      qvpipe_options_config::ReadTextArray(value, "input_stream", &input_stream_));
  QVPIPE_RETURN_IF_ERROR(qvpipe_options_config::ReadTextArray(value, "input_name", &input_name_));
  QVPIPE_MODULE_LOG("AI", TRACE) << "SyncSet input: \n" << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "SyncSet output:\n" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json SyncSetInputStreamHandlerDefaultOptions_SyncSet::ToJson() const {
  nlohmann::json json;
  json["input_stream"] = input_stream_;
  json["input_name"] = input_name_;
  return json;
}

Status SyncSetInputStreamHandlerDefaultOptions::Initialize(const nlohmann::json& value) {
  const nlohmann::json* sync_sets = FindJsonMember(value, "sync_set");
  QVPIPE_MODULE_LOG("AI", TRACE) << "syncSet.size=" << (sync_sets != nullptr ? 1 : 0);
  if (sync_sets != nullptr) {
    for (const nlohmann::json& element : *sync_sets) {
      // Each entry is parsed into a local and appended only if valid. Entries before a bad one
      // remain in this object, which does not matter to QvPipeOptions::Initialize because it drops
      // the whole record on error.
      SyncSetInputStreamHandlerDefaultOptions_SyncSet sync_set;
      QVPIPE_RETURN_IF_ERROR(sync_set.Initialize(element));
      sync_set_.push_back(std::move(sync_set));
    }
  }
  QVPIPE_MODULE_LOG("AI", TRACE) << "ISH SncSet option input: \n" << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "ISH SyncSet option output:\n" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json SyncSetInputStreamHandlerDefaultOptions::ToJson() const {
  // With no sets the value stays null and has no sync_set key at all; the first push_back turns
  // the null member into an array.
  nlohmann::json json;
  for (const SyncSetInputStreamHandlerDefaultOptions_SyncSet& sync_set : sync_set_) {
    json["sync_set"].push_back(sync_set.ToJson());
  }
  return json;
}

bool QvPipeOptions::HasExtension(const std::string& id) const {
  if (id == kThreadPoolExtension) return thread_pool_executor_options_ != nullptr;
  if (id == kSyncSetExtension) {
    // A sync-set record counts only once it holds at least one set, so GetExtensionISHSyncSet
    // creating an empty one does not make this true. The other two extensions count as soon as
    // their record exists.
    return sync_set_input_stream_handler_default_options_ != nullptr &&
           sync_set_input_stream_handler_default_options_->sync_set_size() > 0;
  }
  if (id == kDefaultIshExtension) return default_input_stream_handler_options_ != nullptr;
  QVPIPE_LOG(FATAL) << "invalid extension:" << id;
  return false;
}

ThreadPoolExecutorOptions* QvPipeOptions::GetExtensionThreadPool(const std::string& name) {
  QVPIPE_CHECK(name == "ThreadPoolExecutorOptions::ext");
  // The record is created on the first request and returned again afterwards. It belongs to this
  // object, so callers must not delete the pointer, nor use it after Initialize has replaced the
  // record.
  if (thread_pool_executor_options_ == nullptr) {
    thread_pool_executor_options_ = std::make_shared<ThreadPoolExecutorOptions>();
  }
  return thread_pool_executor_options_.get();
}

SyncSetInputStreamHandlerDefaultOptions* QvPipeOptions::GetExtensionISHSyncSet(
    const std::string& name) {
  QVPIPE_CHECK(name == "SyncSetInputStreamHandlerDefaultOptions::ext");
  if (sync_set_input_stream_handler_default_options_ == nullptr) {
    sync_set_input_stream_handler_default_options_ =
        std::make_shared<SyncSetInputStreamHandlerDefaultOptions>();
  }
  return sync_set_input_stream_handler_default_options_.get();
}

DefaultInputStreamHandlerOptions* QvPipeOptions::GetExtensionISHDefault(const std::string& name) {
  QVPIPE_CHECK(name == "DefaultInputStreamHandlerOptions::ext");
  if (default_input_stream_handler_options_ == nullptr) {
    default_input_stream_handler_options_ = std::make_shared<DefaultInputStreamHandlerOptions>();
  }
  return default_input_stream_handler_options_.get();
}

// Merges rather than resets: an extension the source lacks leaves this object's own record
// untouched. A source sync-set record without sets counts as lacking, so it does not clear sets
// already held here.
void QvPipeOptions::CopyFrom(const QvPipeOptions& source) {
  if (source.HasExtension(kThreadPoolExtension)) {
    *GetExtensionThreadPool(kThreadPoolExtension) = *source.thread_pool_executor_options_;
  }
  if (source.HasExtension(kSyncSetExtension)) {
    GetExtensionISHSyncSet(kSyncSetExtension)
        ->set_sync_set(source.sync_set_input_stream_handler_default_options_->sync_set());
  }
  if (source.HasExtension(kDefaultIshExtension)) {
    GetExtensionISHDefault(kDefaultIshExtension)
        ->set_batch_size(source.default_input_stream_handler_options_->batch_size());
  }
}

Status QvPipeOptions::Initialize(const nlohmann::json& value) {
  // Only one section is read per call and the sync set has precedence: if both keys are present,
  // the thread pool section is ignored.
  if (const nlohmann::json* sync_set = FindJsonMember(value, qvpipe_options_config::kSyncSetKey)) {
    auto record = std::make_shared<SyncSetInputStreamHandlerDefaultOptions>();
    QVPIPE_RETURN_IF_ERROR(record->Initialize(*sync_set));
    sync_set_input_stream_handler_default_options_ = std::move(record);
  } else if (const nlohmann::json* thread_pool =
                 FindJsonMember(value, qvpipe_options_config::kThreadPoolKey)) {
    auto record = std::make_shared<ThreadPoolExecutorOptions>();
    QVPIPE_RETURN_IF_ERROR(record->Initialize(*thread_pool));
    thread_pool_executor_options_ = std::move(record);
  } else {
    // Having neither section is only logged. The call still succeeds and the records already held
    // stay as they were.
    QVPIPE_MODULE_LOG("AI", INFO) << "invalid QvPipeOption";
  }
  QVPIPE_MODULE_LOG("AI", TRACE) << "qvpipeOption input: \n" << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "qvpipeOption output:\n" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json QvPipeOptions::ToJson() const {
  nlohmann::json json;
  if (sync_set_input_stream_handler_default_options_ != nullptr) {
    nlohmann::json sync_set = sync_set_input_stream_handler_default_options_->ToJson();
    // A record can exist without content, for example after GetExtensionISHSyncSet alone, so the
    // key is written only for a section that JsonIsEmpty does not report as empty.
    if (!JsonIsEmpty(sync_set)) {
      json[qvpipe_options_config::kSyncSetKey] = std::move(sync_set);
    }
  }
  if (thread_pool_executor_options_ != nullptr) {
    nlohmann::json thread_pool = thread_pool_executor_options_->ToJson();
    if (!JsonIsEmpty(thread_pool)) {
      json[qvpipe_options_config::kThreadPoolKey] = std::move(thread_pool);
    }
  }
  return json;
}

}  // namespace qvpipe

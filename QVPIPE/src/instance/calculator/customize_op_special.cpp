// The other ways out of an operator node: records a special operator hands
// back become new packets, cached records are flushed after command 34, and
// bypassed packets pass with empty results.
#include "calculator/calculator_context.h"
#include "instance/calculator/customize_op.h"
#include "log/qvpipe_log.h"
#include "sdk/qvpipe_control_param.h"
#include "util/profiler.h"
#include "util/status_builder.h"

namespace qvpipe {

bool CustomizeOp::OutputBatch(CalculatorContext* cc) const {
  return cc->GetCalculatorState()->NodeConfig().mutable_operator_options()->output_batch();
}

// Wraps a copy of the record in a new packet that owns it, so the packet does not depend on the
// operator's record. The record must not be null; both callers skip null ones first.
Packet CustomizeOp::EmitSpRecord(const std::shared_ptr<OperatorIO>& record, bool output_batch,
                                 uint64_t batch_id, int32_t batch_count, int32_t* batch_index) {
  auto* copy = new OperatorIO(*record);
  QVPIPE_LOG(INFO) << "sp_out_addr: " << record.get() << "camera_id:" << copy->camera_id
                   << "frame_id: " << copy->frame_id
                   << "packet_sp_use_count: " << record.use_count();
  Packet packet = Adopt(copy)
                      .SetCameraId(copy->camera_id)
                      .SetFrameId(static_cast<uint32_t>(copy->frame_id))
                      .SetTimestamp(Timestamp::NextGlobal());
  // In batch mode the packets share the caller's id and count, and the index moves on with each
  // call: 0, 1, 2 for three records. Otherwise each packet is a batch of one with its own id.
  if (output_batch) {
    packet = std::move(packet)
                 .SetBatchId(batch_id)
                 .SetBatchNum(static_cast<uint32_t>(batch_count))
                 .SetBatchIndex(static_cast<uint32_t>((*batch_index)++));
  } else {
    packet = std::move(packet).SetBatchId(NextBatchId()).SetBatchNum(1).SetBatchIndex(0);
  }
  // The packet may outlive this calculator (and the graph): the callback
  // keeps only what it logs.
  const void* address = copy;
  const int32_t frame_id = copy->frame_id;
  const int32_t camera_id = copy->camera_id;
  packet_internal::GetHolder(packet)->As<OperatorIO>()->SetReleaseCallback(
      [address, frame_id, camera_id](const OperatorIO&) {
        QVPIPE_LOG(INFO) << "free sp_io: " << address << " frame id:" << frame_id
                         << " camera_id:" << camera_id;
      });
  Profiler::GetInstance()->RecordTimePoint(packet, out_stage_, 0);
  return packet;
}

// Sends records made by a special operator as new packets. They are not matched to the input
// packets, so their number may differ from the number of frames taken in.
Status CustomizeOp::FillSpOperatorOutputs(CalculatorContext* cc,
                                          std::vector<OperatorDataMap>* outputs) {
  // Held to the end of the method, so the set of switched-off cameras cannot change between
  // records. Nothing called from here, the post-process callback included, may lock camera_mutex_
  // again.
  std::lock_guard<std::mutex> camera_lock(camera_mutex_);
  if (!unenabled_camera_ids_.empty()) {
    QVPIPE_LOG(INFO) << "NODE: " << op_name_ << "has been unenable! pop packet data";
    return OkStatus();
  }
  const bool output_batch = OutputBatch(cc);
  uint64_t batch_id = 0;
  int32_t batch_count = 0;
  if (output_batch) {
    // Counted ahead of sending because the batch size is written into each packet, the first one
    // included. Three maps with one result each, one of them null, give a count of 2 and the
    // indices 0 and 1.
    for (const OperatorDataMap& name_result_map : *outputs) {
      QVPIPE_RET_CHECK_EQ(name_result_map.size(), output_name_.size());
      for (const auto& result : name_result_map) {
        QVPIPE_RETURN_IF_ERROR(CheckOutputName(result.first));
        if (result.second != nullptr) {
          ++batch_count;
          break;
        }
      }
    }
    batch_id = batch_count >= 1 ? NextBatchId() : 0;
    QVPIPE_LOG(TRACE) << "node_name: " << op_name_ << " output_batch enable ! batch_id:" << batch_id
                      << "  batch_num:" << batch_count;
  }
  if (outputs->empty()) return OkStatus();
  int32_t batch_index = 0;
  for (const OperatorDataMap& name_result_map : *outputs) {
    QVPIPE_RET_CHECK_EQ(name_result_map.size(), output_name_.size());
    Packet packet;
    for (const auto& result : name_result_map) {
      // The result is untyped and the cast below is unchecked, so a special operator must hand
      // back OperatorIO records under its output names.
      if (result.second == nullptr) continue;
      // An earlier copy of the same map is dropped here, at once.
      packet = EmitSpRecord(std::static_pointer_cast<OperatorIO>(result.second), output_batch,
                            batch_id, batch_count, &batch_index);
    }
    if (packet.IsEmpty()) {
      QVPIPE_LOG(INFO) << cc->NodeName() << "sp output is null";
      continue;
    }
    OperatorIO& io = packet.Get<OperatorIO>();
    if (io_log_->Enabled()) {
      OperatorDataMap logged;
      {
        std::lock_guard<std::mutex> io_lock(io.mutex);
        for (const std::string& output : output_name_) {
          for (const OperatorIO::Entry& entry : io.entries) {
            // The configured name must contain the entry's name, not the reverse: the output
            // "detect_result_v2" picks up an entry "detect_result". The first match for each
            // output is logged.
            if (output.find(entry.first) == std::string::npos) continue;
            logged.emplace(entry.first, entry.second);
            break;
          }
        }
      }
      io_log_->Update(io.camera_id, io.frame_id, logged, false).IgnoreError();
    }
    {
      std::lock_guard<std::mutex> post_lock(post_process_mutex_);
      if (post_process_cb_ != nullptr) post_process_cb_(post_process_user_, packet);
    }
    cc->Outputs().Get(0).AddPacket(packet);
  }
  return OkStatus();
}

// Sends cached records through the same steps as FillSpOperatorOutputs. `param` must point to a
// FlushCacheOutParam, as the cast does not check it. Without a record list or a context there is
// nothing to send, and the result is still OK.
Status CustomizeOp::ProcessFlushCacheOutCtrl(void* param) {
  auto* flush = static_cast<FlushCacheOutParam*>(param);
  if (flush->outputs == nullptr || context_ == nullptr) return OkStatus();
  std::vector<std::shared_ptr<OperatorIO>>& records = *flush->outputs;
  const bool output_batch = OutputBatch(context_);
  uint64_t batch_id = 0;
  const int32_t batch_count = static_cast<int32_t>(records.size());
  if (output_batch) {
    batch_id = records.empty() ? 0 : NextBatchId();
    QVPIPE_LOG(TRACE) << "node_name: " << op_name_ << " output_batch enable ! batch_id:" << batch_id
                      << "  batch_num:" << batch_count;
  }
  int32_t batch_index = 0;
  for (const std::shared_ptr<OperatorIO>& record : records) {
    if (record == nullptr) {
      QVPIPE_LOG(INFO) << context_->NodeName() << "sp output is null";
      continue;
    }
    const Packet packet = EmitSpRecord(record, output_batch, batch_id, batch_count, &batch_index);
    {
      std::lock_guard<std::mutex> post_lock(post_process_mutex_);
      if (post_process_cb_ != nullptr) post_process_cb_(post_process_user_, packet);
    }
    context_->Outputs().Get(0).AddPacket(packet);
  }
  // Empties the caller's list, so a record cannot be sent twice from it. The packets own copies
  // and are not affected.
  records.clear();
  return OkStatus();
}

// Returns true once the packet has been given its empty results. A bypass comes either from the
// node's camera set, where -1 stands for all cameras, or from the frame's own list of operator
// types, where "all" matches any type.
bool CustomizeOp::CheckBypass(Packet& packet) {
  if (op_category_ == "integration_op_result_tarn") return false;
  OperatorIO& io = packet.Get<OperatorIO>();
  bool bypass = false;
  if (any_bypass_camera_.load()) {
    std::lock_guard<std::mutex> lock(bypass_mutex_);
    bypass = bypass_camera_ids_.count(-1) != 0 || bypass_camera_ids_.count(io.camera_id) != 0;
  }
  if (!bypass) {
    // The scope ends before FillBypassOutputs, which locks the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> lock(io.mutex);
    bypass = io.bypass_op_types.count(op_type_) != 0 || io.bypass_op_types.count("all") != 0;
  }
  if (!bypass) return false;
  FillBypassOutputs(packet).IgnoreError();
  return true;
}

Status CustomizeOp::FillBypassOutputs(Packet& packet) {
  if (op_category_ == "sp" || inout_different_) {
    // Special operators normally send newly stamped packets, so a bypassed one is also given a new
    // timestamp and a batch of its own. This changes the caller's packet.
    packet = std::move(packet)
                 .SetTimestamp(Timestamp::NextGlobal())
                 .SetBatchId(NextBatchId())
                 .SetBatchNum(1)
                 .SetBatchIndex(0);
    QVPIPE_LOG(INFO) << op_name_ << " fillbypass Outputs";
  }
  // Fetched only now, because the packet may have been moved and reassigned above.
  OperatorIO& io = packet.Get<OperatorIO>();
  for (const std::string& name : output_name_) {
    QVPIPE_LOG(INFO) << op_name_ << "bypass output name:" << name << "IO CID:" << io.camera_id
                     << "FID:" << io.frame_id;
  }
  std::lock_guard<std::mutex> lock(io.mutex);
  // The names go in with null data, so a later node's lookup finds the entry and passes on null
  // instead of counting a missing input.
  for (const std::string& name : output_name_) io.entries.emplace_back(name, nullptr);
  return OkStatus();
}

}  // namespace qvpipe

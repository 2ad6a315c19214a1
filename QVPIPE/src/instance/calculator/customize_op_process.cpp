// The process path of the operator calculator: queued packets in, one call
// into the operator, named results back into each frame's payload.
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "calculator/calculator_context.h"
#include "instance/calculator/customize_op.h"
#include "log/qvpipe_log.h"
#include "qvivs_sdk_utils_thrtracer.h"
#include "util/profiler.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace customize_op_process {

// Drops the first result whose name contains `name`.
void FilterAlgResult(OperatorIO* io, const std::string& name) {
  // The lock is the record's own, so the caller must not hold it already.
  std::lock_guard<std::mutex> lock(io->mutex);
  for (auto entry = io->entries.begin(); entry != io->entries.end(); ++entry) {
    // This is a substring match: filtering "detect_result" also removes an entry called
    // "my_detect_result" if that one comes first. Only one entry goes per call, and the return
    // straight after the erase matters because erasing invalidates the iterator.
    if (entry->first.find(name) == std::string::npos) continue;
    io->entries.erase(entry);
    QVPIPE_LOG(INFO) << "FilterAlgResult: " << name << " success";
    return;
  }
}

// The first result named exactly `name`; null when none.
const OperatorIO::Entry* FindEntry(const OperatorIO& io, const std::string& name) {
  // Takes no lock: the caller holds io.mutex, and may use the returned pointer only while it does,
  // since an append to the list can move the entries.
  for (const OperatorIO::Entry& entry : io.entries) {
    if (entry.first == name) return &entry;
  }
  return nullptr;
}

// Logs the result names of one frame, not their data. It locks io.mutex itself, so it must be
// called without that lock.
void PrintOperatorIO(const OperatorIO& io) {
  QVPIPE_LOG(WARN) << " camera_id: " << io.camera_id << " frame_id: " << io.frame_id;
  QVPIPE_LOG(WARN) << " time_stamp: " << io.timestamp;
  std::lock_guard<std::mutex> lock(io.mutex);
  for (size_t k = 0; k < io.entries.size(); ++k) {
    QVPIPE_LOG(WARN) << k << ": " << io.entries[k].first;
  }
}

// A kept map back for another frame; a fresh one when none is kept.
OperatorDataMap TakeMap(std::vector<OperatorDataMap>* spare) {
  if (spare->empty()) return {};
  // The map comes back with its old names still in it, each with null data. FillKeptMap relies on
  // that to reuse the nodes.
  OperatorDataMap map = std::move(spare->back());
  spare->pop_back();
  return map;
}

// Drops every map's data now and keeps a few maps, with their keys, for the
// next invocation: a frame then finds its names in place and allocates no
// map node.
void GiveBackMaps(std::vector<OperatorDataMap>* maps, std::vector<OperatorDataMap>* spare) {
  constexpr size_t kKept = 64;
  for (OperatorDataMap& map : *maps) {
    // The data is released for maps past the limit too. Given 70 maps and an empty spare list, 64
    // are kept with null values and the other 6 are destroyed by the clear below.
    for (auto& entry : map) entry.second = nullptr;
    if (spare->size() < kKept) spare->push_back(std::move(map));
  }
  maps->clear();
}

// Fills a kept map so that it holds exactly the pairs `fill` gives: names
// already present are reused and the rest added. `fill` is called with a
// setter; when the map held other names too (the node's names changed) it is
// emptied and filled again.
template <typename Fill>
void FillKeptMap(OperatorDataMap* map, Fill fill) {
  // Counts setter calls, so `fill` should give each name once. With a kept map of {a, b} and a
  // fill that gives only a, the count is 1 against a size of 2, and the map is rebuilt; otherwise
  // the operator would see a stale b with null data.
  size_t count = 0;
  fill([&](const std::string& name, std::shared_ptr<void> data) {
    auto found = map->find(name);
    if (found != map->end()) {
      found->second = std::move(data);
    } else {
      map->emplace(name, std::move(data));
    }
    ++count;
  });
  if (map->size() == count) return;
  map->clear();
  // This second call means `fill` must be repeatable: it has to be able to give the same data
  // again, and any side effect in it happens twice.
  fill([&](const std::string& name, std::shared_ptr<void> data) {
    map->emplace(name, std::move(data));
  });
}

}  // namespace customize_op_process

// The atomic flag spares the lock in the usual case where no camera is off. An id of -1 in the set
// switches off all cameras. Must not be called with camera_mutex_ held.
bool CustomizeOp::CameraSwitchedOff(int32_t camera_id) {
  if (!any_camera_off_.load()) return false;
  std::lock_guard<std::mutex> lock(camera_mutex_);
  return unenabled_camera_ids_.count(camera_id) != 0 || unenabled_camera_ids_.count(-1) != 0;
}

// Runs one invocation under mutex_ from start to end: drain the input streams into parallel
// vectors, call the operator once for the whole batch, record the timing, then hand the results to
// one of two output paths. A nonzero return from the operator is logged but does not end the
// invocation; an error status from one of the helpers does.
Status CustomizeOp::Process(CalculatorContext* cc) {
  QVPIPE_RET_CHECK(State::STATE_CREATE == state_)
      << op_name_ << " of type: " << op_type_ << " create first!!";
  std::lock_guard<std::mutex> lock(mutex_);
  OpProfiler* profiler = made_profiler_.load();
  if (profiler == nullptr) profiler = EnsureProfiler().get();
  profiler->SetRunning(true);
  if (cc->Inputs().NumEntries() == 0) QVPIPE_LOG(FATAL) << " input NumEntries is 0!";
  const std::string& node_name = cc->NodeName();
  QVPIPE_LOG(INFO) << node_name << " running cnt: " << running_cnt_;
  QVPIPE_RET_CHECK(nullptr != handle_) << " state: " << state_.load();

  // Emptied on every way out: the frames must not outlive the invocation.
  // The maps' data goes before the packets: a map may hold a copy of a
  // frame's payload (with its frame reference), which must be gone by the
  // time the frame itself is released.
  struct Scratch {
    // The object is declared after `lock` and so destroyed before it, which means the shared
    // vectors are emptied while mutex_ is still held.
    CustomizeOp* op;
    ~Scratch() {
      customize_op_process::GiveBackMaps(&op->process_inputs_, &op->spare_inputs_);
      customize_op_process::GiveBackMaps(&op->process_outputs_, &op->spare_outputs_);
      op->process_packets_.clear();
    }
  } scratch{this};
  // These are members rather than locals so that their capacity carries over from one invocation
  // to the next.
  std::vector<Packet>& packets = process_packets_;
  std::vector<OperatorDataMap>& inputs = process_inputs_;
  std::vector<OperatorDataMap>& outputs = process_outputs_;
  bool back_edge = false;
  QVPIPE_RETURN_IF_ERROR(FillOperatorInputs(cc, &packets, &inputs, &outputs, &back_edge));
  // Happens when the streams held only empty packets or packets of switched-off cameras. The
  // operator is then not called.
  if (packets.empty()) {
    QVPIPE_LOG(WARN) << " input 0 packet! Processing End";
    QVPIPE_LOG(WARN) << node_name << " running cnt: " << running_cnt_;
    return OkStatus();
  }
  QVPIPE_LOG(INFO) << "op_name : " << op_name_ << "  input frame_size: " << inputs.size();
  // Falls by frames, not by calls: a batch of 3 packets lowers it by 3.
  running_cnt_ -= static_cast<int32_t>(packets.size());

  const auto start = std::chrono::steady_clock::now();
  const int32_t first_frame_id = static_cast<int32_t>(packets.front().frame_id());
  // Read once, so that a change of the setting during the call cannot produce an "E" stamp that
  // has no "B".
  const bool tracing = profiler->TracerEnable();
  if (tracing) {
    QVIVS_SDK_Utils_ThrTracer_Stamp("generic", "B", static_cast<int>(inputs.size()), first_frame_id,
                                    tracer_name_, nullptr, handle_);
  }
  if (!profiler->Started()) profiler->Start().IgnoreError();
  // Stage 0 is before the operator and stage 1 after it. An error here returns before the operator
  // runs, although the packets have already left their streams.
  QVPIPE_RETURN_IF_ERROR(OpApiCallback(OP_PROCESS, 0));
  void* entry = reinterpret_cast<void*>(op_func_->process);
  const int32_t entered = profiler->CountApiCall(OpProfiler::kProcessApi, true);
  QVPIPE_LOG(TRACE) << "[ ALG_API ][" << op_type_ << "][" << op_name_ << "][ process(" << entry
                    << ") Enter ][" << entered << "]"
                    << "inputs:" << inputs.size();
  // Index i means the same frame in packets, inputs and outputs. Each output map arrives with the
  // configured names and null data, and the operator fills in the values. It gets the vectors by
  // pointer, so their sizes are checked again afterwards.
  const int32_t ret = op_func_->process(handle_, &inputs, &outputs);
  QVPIPE_LOG(INFO) << node_name << " Process End";
  const int32_t left = profiler->CountApiCall(OpProfiler::kProcessApi, false);
  QVPIPE_LOG(TRACE) << "[ ALG_API ][" << op_type_ << "][" << op_name_ << "][ process(" << entry
                    << ") Leave ][" << left << "]"
                    << "outputs:" << outputs.size();
  QVPIPE_RETURN_IF_ERROR(OpApiCallback(OP_PROCESS, 1));
  if (tracing) {
    QVIVS_SDK_Utils_ThrTracer_Stamp("generic", "E", static_cast<int>(inputs.size()), first_frame_id,
                                    tracer_name_, nullptr, handle_);
  }
  if (ret != 0) {
    QVPIPE_LOG(ERROR) << "op name : " << op_name_ << " of type: " << op_type_
                      << " Process failed, ret: " << ret;
    for (size_t i = 0; i < packets.size(); ++i) {
      QVPIPE_LOG(WARN) << " index :" << i + 1 << ". packet info :";
      customize_op_process::PrintOperatorIO(packets[i].Get<OperatorIO>());
    }
  }
  // Nanoseconds to whole microseconds, rounded down: 1,234,567 ns gives 1234. The span includes
  // the callbacks and, after a failure, the packet logging above.
  const int64_t elapsed_us =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count() /
      1000;
  OpProfilerSample sample;
  // One sample stands for the whole batch; its camera, frame and time are those of the first
  // packet.
  sample.count = static_cast<int32_t>(packets.size());
  sample.camera_id = packets.front().camera_id();
  sample.frame_id = first_frame_id;
  sample.timestamp = packets.front().Get<OperatorIO>().timestamp;
  profiler->Update(elapsed_us, sample);

  // With the back edge flag set, the results are not sent to the output stream. The flag stays
  // false for special operators, since their input branch does not touch it.
  if (!back_edge) {
    if (op_category_ == "sp" || inout_different_) {
      QVPIPE_RETURN_IF_ERROR(FillSpOperatorOutputs(cc, &outputs));
    } else {
      // Only a log line. A surplus of results is turned into an error inside FillOperatorOutputs.
      if (inputs.size() != outputs.size() || outputs.size() != packets.size()) {
        QVPIPE_LOG(INFO) << " every frame must have result!";
      }
      QVPIPE_RETURN_IF_ERROR(FillOperatorOutputs(cc, &packets, &outputs));
    }
  }
  return io_log_->Dump();
}

// Drains the input streams and appends one entry per accepted packet to each of the three vectors,
// which must arrive empty. What the operator sees depends on the mode: just the "nnruntime" entry,
// a filtered copy of the whole record, or the results named for the stream.
Status CustomizeOp::FillOperatorInputs(CalculatorContext* cc, std::vector<Packet>* packets,
                                       std::vector<OperatorDataMap>* inputs,
                                       std::vector<OperatorDataMap>* outputs, bool* back_edge) {
  const std::string& node_name = cc->NodeName();
  const std::vector<std::string>& output_names =
      cc->GetCalculatorState()->NodeConfig().mutable_operator_options()->output_name();
  Profiler* const tracer = &Profiler::Instance();
  // Streams are emptied one after the other, so frames are grouped by stream: two packets on the
  // first and one on the second get indices 0, 1 and 2.
  for (int id = cc->Inputs().BeginId(); id < cc->Inputs().EndId(); ++id) {
    InputStreamShard& shard = cc->Inputs().Get(id);
    const std::string& stream = shard.Name();
    while (!shard.IsEmpty()) {
      Packet packet = shard.Value();
      if (packet.IsEmpty()) {
        QVPIPE_LOG(TRACE) << node_name << " stream: " << stream << " have empty packet!";
        // Each way round the loop has to clear the front packet, or the same one would be read
        // again without end.
        shard.ClearFrontPacket();
        continue;
      }
      OperatorIO& io = packet.Get<OperatorIO>();
      if (CameraSwitchedOff(io.camera_id)) {
        QVPIPE_LOG(WARN) << "op_name_: " << op_name_ << " camera_id: " << io.camera_id
                         << " has been unable! pop packet!";
        shard.ClearFrontPacket();
        continue;
      }
      OperatorDataMap input = customize_op_process::TakeMap(&spare_inputs_);
      if (nnruntime_only_.load()) {
        tracer->RecordTimePoint(packet, in_stage_, 0);
        *back_edge = back_edge_streams_.count(stream) != 0;
        // Held across the whole fill because the found entry is read inside it. A frame without
        // "nnruntime" gives an empty map.
        std::lock_guard<std::mutex> lock(io.mutex);
        customize_op_process::FillKeptMap(&input, [&](auto&& set) {
          if (const OperatorIO::Entry* found = customize_op_process::FindEntry(io, "nnruntime")) {
            set(found->first, found->second);
          }
        });
      } else if (op_category_ == "sp" || inout_different_) {
        tracer->RecordTimePoint(packet, in_stage_, 0);
        tracer->PrintFrameTime(packet);
        // The filter works on a copy, so the frame itself keeps its results for other nodes.
        auto copy = std::make_shared<OperatorIO>(io);
        for (const char* name : {"detect_result", "qvai_result", "custom_result"}) {
          customize_op_process::FilterAlgResult(copy.get(), name);
        }
        static const std::string kSpInput = "sp_input";
        // The pointer is passed by copy, not moved, because FillKeptMap may ask for it a second
        // time.
        customize_op_process::FillKeptMap(&input, [&](auto&& set) { set(kSpInput, copy); });
        // The operator's map holds only the one record here, so the log needs its own map of the
        // stream's named inputs, built only when logging is on.
        if (io_log_->Enabled()) {
          std::set<std::string> names;
          QVPIPE_RETURN_IF_ERROR(GetSyncSetInputNames(stream, &names));
          OperatorDataMap logged;
          std::lock_guard<std::mutex> lock(io.mutex);
          for (const std::string& name : names) {
            if (const OperatorIO::Entry* found = customize_op_process::FindEntry(io, name)) {
              logged.emplace(name, found->second);
            }
          }
          io_log_->Update(io.camera_id, io.frame_id, logged, true).IgnoreError();
        }
      } else {
        tracer->RecordTimePoint(packet, in_stage_, 0);
        const std::set<std::string>& names = SyncSetInputNames(stream);
        *back_edge = back_edge_streams_.count(stream) != 0;
        // FillKeptMap may run the fill twice; the pass number keeps a missing input from being
        // counted twice for one frame.
        int pass = 0;
        customize_op_process::FillKeptMap(&input, [&](auto&& set) {
          ++pass;
          for (const std::string& name : names) {
            std::shared_ptr<void> data;
            bool found = false;
            {
              // The shared pointer is copied out under the lock, as the entry lives in a list that
              // another append may move. The setter and the logging then run without the lock.
              std::lock_guard<std::mutex> lock(io.mutex);
              if (const OperatorIO::Entry* entry = customize_op_process::FindEntry(io, name)) {
                data = entry->second;
                found = true;
              }
            }
            if (found) {
              set(name, std::move(data));
              QVPIPE_LOG(TRACE) << node_name << " prepare input: " << name
                                << " ok for cameraId: " << packet.camera_id();
            } else if (pass == 1) {
              // A missing input is not an error: its name is left out of the map and the frame
              // still goes to the operator.
              InputCheckFailOp(name);
            }
          }
        });
        io_log_->Update(io.camera_id, io.frame_id, input, true).IgnoreError();
      }
      OperatorDataMap output = customize_op_process::TakeMap(&spare_outputs_);
      customize_op_process::FillKeptMap(&output, [&](auto&& set) {
        for (const std::string& name : output_names) set(name, nullptr);
      });
      inputs->push_back(std::move(input));
      outputs->push_back(std::move(output));
      packets->push_back(std::move(packet));
      shard.ClearFrontPacket();
    }
  }
  if (pre_process_cb_ != nullptr) {
    std::vector<OperatorDataMap> result;
    // A non-empty result replaces all the input maps, while packets and outputs stay as they are.
    // The callback therefore has to return one map per frame in the same order for the indices to
    // keep matching.
    pre_process_cb_(pre_process_user_, *inputs, result);
    if (!result.empty()) *inputs = std::move(result);
  }
  return OkStatus();
}

// Appends each frame's results to the payload it came in with and sends the same packet on, so
// later nodes find these results next to the earlier ones.
Status CustomizeOp::FillOperatorOutputs(CalculatorContext* cc, std::vector<Packet>* packets,
                                        std::vector<OperatorDataMap>* outputs) {
  Profiler* const tracer = &Profiler::Instance();
  OutputStreamShard& output_stream = cc->Outputs().Get(0);
  for (size_t i = 0; i < outputs->size(); ++i) {
    // An operator that hands back more results than it was given frames.
    if (i >= packets->size()) {
      // The frames before this one have already been sent: with 2 packets and 3 results, frames 0
      // and 1 go out and index 2 returns the error.
      return StatusBuilder(StatusCode::kInternal, __FILE__, __LINE__).SetAppend()
             << "node " << op_name_ << ": output " << i << " has no packet of " << packets->size();
    }
    Packet& packet = (*packets)[i];
    OperatorIO& io = packet.Get<OperatorIO>();
    tracer->RecordTimePoint(packet, out_stage_, 0);
    const OperatorDataMap& name_result_map = (*outputs)[i];
    // The indices are to describe this node's results only, so those left by an earlier node go
    // first.
    packet.mutable_output_indices()->clear();
    // Checked again because the camera may have been switched off while the operator was running.
    if (CameraSwitchedOff(io.camera_id)) {
      QVPIPE_LOG(WARN) << "op_name_: " << op_name_ << " camera_id: " << io.camera_id
                       << " has been unabled pop packet!";
      continue;
    }
    // Map keys are unique, so an equal size together with the name check below means that exactly
    // the configured names are there.
    QVPIPE_RET_CHECK_EQ(name_result_map.size(), output_name_.size());
    const std::string* wrong_name = nullptr;
    {
      // Room for the following nodes' results too: a frame's list then
      // grows once instead of at every node.
      constexpr size_t kFirstRoom = 8;
      std::lock_guard<std::mutex> io_lock(io.mutex);
      const size_t wanted = io.entries.size() + name_result_map.size();
      if (io.entries.capacity() < wanted) {
        // Doubling keeps growth rare. A full list of 8 that gets 1 result wants 9 and reserves 16;
        // an empty one that gets 1 reserves 8.
        io.entries.reserve(std::max({wanted, 2 * io.entries.capacity(), kFirstRoom}));
      }
      // The results before a wrongly named one stay added.
      for (const auto& result : name_result_map) {
        if (output_name_.count(result.first) == 0) {
          wrong_name = &result.first;
          break;
        }
        io.entries.push_back(result);
        packet.mutable_output_indices()->insert(static_cast<int32_t>(io.entries.size() - 1));
      }
    }
    for (const auto& result : name_result_map) {
      // Compares addresses, as wrong_name points into this same map. The error is raised here so
      // that its logging happens after io.mutex is released; the packet is then not sent.
      if (&result.first == wrong_name) return CheckOutputName(result.first);
      QVPIPE_LOG(TRACE) << cc->NodeName() << ": put output: " << result.first << " to "
                        << output_stream.Name();
    }
    io_log_->Update(io.camera_id, io.frame_id, name_result_map, false).IgnoreError();
    // Set under mutex_ (held by Process) as well as its own: read here
    // without the latter while none is set.
    if (post_process_cb_ != nullptr) {
      std::lock_guard<std::mutex> post_lock(post_process_mutex_);
      post_process_cb_(post_process_user_, packet);
    }
    output_stream.AddPacket(packet);
  }
  return OkStatus();
}

Status CustomizeOp::CheckOutputName(const std::string& name) {
  if (output_name_.count(name) != 0) return OkStatus();
  for (const std::string& configured : output_name_) {
    QVPIPE_LOG(ERROR) << op_name_ << " output: " << configured;
  }
  return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__).SetAppend()
         << " invalid output name:" << name;
}

// Thins out the log by the count kept for a name: the 1st miss warns, 2 to 100 are silent, then
// 101, 201 and so on log at INFO.
void CustomizeOp::InputCheckFailOp(const std::string& name) {
  const int32_t count = EnsureProfiler()->CountInputCheckFail(name);
  if (count == 1) {
    QVPIPE_LOG(WARN) << "op_name_: " << op_name_ << "can not find input_name: " << name
                     << " the first time!";
  } else if (count % 100 == 1) {
    QVPIPE_LOG(INFO) << "op_name_: " << op_name_ << "can not find input_name: " << name
                     << " CNT: " << count;
  }
}

}  // namespace qvpipe

// A node's input side for the handler tests: stream managers with chosen
// names, a calculator state whose operator options set the batch limits, a
// context manager, and a handler made by its registered name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "stream/input_stream_handler.h"

namespace qvpipe_test {

inline std::shared_ptr<qvpipe::tool::TagMap> StreamNames(const std::vector<std::string>& names) {
  auto map = qvpipe::tool::TagMap::MakeFromNames(names);
  EXPECT_TRUE(map.ok()) << map.status();
  return *map;
}

// The payload is a default-constructed OperatorIO, so frames differ only in the timestamp and
// camera id set on the packet.
inline qvpipe::Packet FrameAt(int64_t value, int32_t camera_id = 0) {
  return qvpipe::Adopt(new qvpipe::OperatorIO())
      .SetTimestamp(qvpipe::Timestamp(value))
      .SetCameraId(camera_id);
}

// Construction wires everything up; a test then calls Prepare, feeds streams with Add and Bound,
// and looks at the counters, the input shards and the recording vectors. The callbacks capture
// this, so the object must stay at its address while the handler can call them.
class InputSide {
 public:
  // `check` null: no packet check is installed.
  InputSide(const std::string& handler_name, const std::vector<std::string>& streams,
            const qvpipe::QvPipeOptions& options = qvpipe::QvPipeOptions(),
            bool input_batch = false)
      : state_("node", 0, "Op", config_) {
    auto tags = StreamNames(streams);
    contexts_.Initialize(&state_, tags, StreamNames({}), false);
    type_.SetAny();
    managers_ = std::make_unique<qvpipe::InputStreamManager[]>(streams.size());
    // Manager i belongs to streams[i], and Stream(id) indexes the same array. All managers share
    // the one type_, which was set to accept anything before its address is passed on.
    for (size_t i = 0; i < streams.size(); ++i) {
      managers_[i].Initialize(streams[i], &type_, false).IgnoreError();
    }
    auto made = qvpipe::InputStreamHandlerRegistry::Get()->Invoke(handler_name, tags, &contexts_,
                                                                  options, false);
    EXPECT_TRUE(made.ok()) << made.status();
    if (made.ok()) handler = std::move(made).value();
    // A handler that could not be made is already recorded as a test failure; returning here
    // avoids dereferencing null in the rest of the wiring.
    if (handler == nullptr) return;
    handler->AttachInputStreamManagers(managers_.get()).IgnoreError();
    handler->SetQueueSizeCallbacks([](qvpipe::InputStreamManager*, bool*) {},
                                   [](qvpipe::InputStreamManager*, bool*) {});
    handler->SetBatchTracking(input_batch);
    // The handler must exist by now, because preparing the contexts calls back into it to attach
    // the input shards that Inputs() later exposes.
    EXPECT_TRUE(contexts_
                    .PrepareForRun([this](qvpipe::CalculatorContext* context) {
                      return handler->AttachInputShards(&context->Inputs());
                    })
                    .ok());
  }

  // Prepares the run; `with_check` installs a packet check answering
  // `action` and a pass-on callback that records.
  void Prepare(bool with_check) {
    qvpipe::InputStreamManager::PacketCallback check;
    if (with_check) {
      check = [this](const qvpipe::Packet&, qvpipe::InputStreamManager::PacketAction& a) {
        // The incoming action is recorded before it is overwritten. The answer is read from the
        // member on each call, so a test can change it between packets.
        seen_actions.push_back(static_cast<int>(a));
        a = static_cast<qvpipe::InputStreamManager::PacketAction>(action);
        return qvpipe::OkStatus();
      };
    }
    // Errors are collected instead of asserted, so a test can expect them. The pass-on recorder is
    // handed over even when check is empty.
    handler->PrepareForRunImpl(
        [] {}, [] {}, [](qvpipe::CalculatorContext*) {},
        [this](qvpipe::Status status) { errors.push_back(status); }, check,
        [this](const qvpipe::Packet& packet) { passed_on.push_back(packet); });
  }

  qvpipe::InputStreamManager& Stream(int id) { return managers_[static_cast<size_t>(id)]; }
  // The notify flag and the returned status are dropped; a test has to judge the outcome by the
  // stream's state, for example through Counts.
  void Add(int id, const std::vector<qvpipe::Packet>& packets) {
    bool notify = false;
    Stream(id).AddPackets(packets, &notify, -1).IgnoreError();
  }
  void Bound(int id, int64_t value) {
    bool was_empty = false;
    Stream(id).SetNextTimestampBound(qvpipe::Timestamp(value), &was_empty).IgnoreError();
  }
  qvpipe::InputStreamShardSet& Inputs() {
    return contexts_.GetDefaultCalculatorContext()->Inputs();
  }
  // The counters {added, used, passed on, discarded} of a stream.
  std::vector<int64_t> Counts(int id) { return Stream(id).QueueStatistics(true).counts[0]; }

  std::unique_ptr<qvpipe::InputStreamHandler> handler;
  int action = 0;
  std::vector<int> seen_actions;
  std::vector<qvpipe::Packet> passed_on;
  std::vector<qvpipe::Status> errors;

 private:
  // Declared before state_ because the constructor passes it to state_, and members are
  // initialized in declaration order.
  qvpipe::GraphConfig_Node config_;
  qvpipe::CalculatorState state_;
  qvpipe::CalculatorContextManager contexts_;
  qvpipe::PacketType type_;
  std::unique_ptr<qvpipe::InputStreamManager[]> managers_;
};

}  // namespace qvpipe_test

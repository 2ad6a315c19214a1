// Readiness and fill run on every scheduling round: one invocation's worth
// per iteration for 1, 2 and 8 streams, with every stream in one sync set
// and with one sync set per stream.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "instance/stream_handler/intra_frame_syncset_ish.h"
#include "packet/operator_io.h"

namespace {

// Times the input side of one invocation on an IntraFrameSyncSet handler. Setup gives the handler
// its stream managers, attaches the context's input shards to it and then prepares it for the run.
// Each iteration moves one packet into each stream with the timer paused, times readiness, fill
// and PrepareSchedule, and empties the shards with the timer paused again, so iterations start
// alike.
void BM_SyncSetReadyAndFill(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const bool set_per_stream = state.range(1) != 0;
  std::vector<std::string> names;
  for (int i = 0; i < streams; ++i) names.push_back("s" + std::to_string(i));
  auto tags = *qvpipe::tool::TagMap::MakeFromNames(names);
  qvpipe::GraphConfig_Node config;
  qvpipe::CalculatorState node_state("node", 0, "Op", config);
  qvpipe::CalculatorContextManager contexts;
  contexts.Initialize(&node_state, tags, *qvpipe::tool::TagMap::MakeFromNames({}), false);
  qvpipe::QvPipeOptions options;
  // Puts each name in a set of its own: two streams give the sets {s0} and {s1}. Otherwise the
  // options stay at their defaults.
  if (set_per_stream) {
    auto* sets = options.GetExtensionISHSyncSet(qvpipe::QvPipeOptions::kSyncSetExtension);
    for (const std::string& name : names) sets->add_sync_set()->add_input_stream(name);
  }
  qvpipe::PacketType type;
  type.SetAny();
  // Sized once, since the handler is given a raw pointer to the elements; growing the vector later
  // would move them.
  std::vector<qvpipe::InputStreamManager> managers(static_cast<size_t>(streams));
  for (int i = 0; i < streams; ++i) {
    managers[static_cast<size_t>(i)]
        .Initialize(names[static_cast<size_t>(i)], &type, false)
        .IgnoreError();
  }
  qvpipe::IntraFrameSyncSet handler(tags, &contexts, options, false);
  handler.AttachInputStreamManagers(managers.data()).IgnoreError();
  handler.SetQueueSizeCallbacks([](qvpipe::InputStreamManager*, bool*) {},
                                [](qvpipe::InputStreamManager*, bool*) {});
  // Connects the context's input shards to the handler, and must come before the loop, which fills
  // those same shards.
  contexts
      .PrepareForRun([&](qvpipe::CalculatorContext* context) {
        return handler.AttachInputShards(&context->Inputs());
      })
      .IgnoreError();
  handler.PrepareForRunImpl(
      [] {}, [] {}, [](qvpipe::CalculatorContext*) {}, [](qvpipe::Status) {},
      [](const qvpipe::Packet&, qvpipe::InputStreamManager::PacketAction& action) {
        // Answers kUse for whatever packet it is shown, so no run differs by what was filtered.
        action = qvpipe::InputStreamManager::kUse;
        return qvpipe::OkStatus();
      },
      [](const qvpipe::Packet&) {});
  qvpipe::CalculatorContext* context = contexts.GetDefaultCalculatorContext();
  int64_t next = 1;
  bool notify = false;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& manager : managers) {
      // The streams get the same timestamp within an iteration, so a set that spans them finds a
      // matching packet in each; `next` then rises, keeping each stream's timestamps increasing.
      std::vector<qvpipe::Packet> one = {
          qvpipe::Adopt(new qvpipe::OperatorIO()).SetTimestamp(qvpipe::Timestamp(next))};
      manager.MovePackets(&one, &notify, -1).IgnoreError();
    }
    ++next;
    state.ResumeTiming();
    // One set per stream takes one round per stream; one set takes one.
    for (int round = 0; round < (set_per_stream ? streams : 1); ++round) {
      qvpipe::Timestamp at;
      // Must precede the fill, which takes the timestamp written here. The result is not tested,
      // as each stream has just been given a packet.
      handler.GetNodeReadiness(&at);
      qvpipe::FillInputSetResult result;
      handler.FillInputSet(at, &context->Inputs(), &result);
    }
    handler.PrepareSchedule();
    state.PauseTiming();
    // Packets left in the shards would pile up from one iteration to the next.
    for (int id = 0; id < streams; ++id) {
      while (!context->Inputs().Get(id).IsEmpty()) context->Inputs().Get(id).ClearFrontPacket();
    }
    state.ResumeTiming();
  }
}
// Three stream counts times two set layouts make six runs.
BENCHMARK(BM_SyncSetReadyAndFill)->ArgsProduct({{1, 2, 8}, {0, 1}});

}  // namespace

// The pipe facade: one dataflow graph owned and driven by one business
// framework handle. It loads a graph from a pipelines file, registers the
// host's operator tables, starts the graph, puts frames into it and counts
// every frame until its last reference is released, hands graph outputs and
// errors to the host's callbacks and answers control commands.
//
// Order: construct, Initialize, then PutData, Control and callback
// registrations from any thread, then DeInitialize, then destroy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "calculator/operator_registry.h"
#include "packet/packet.h"
#include "proto/customize_param.h"
#include "sdk/qvpipe_version.h"
#include "util/status.h"

namespace qvpipe {

class QvPipe {
 public:
  using OutputCallback = void (*)(std::shared_ptr<void> user, const Packet& packet);
  using ErrorCallback = void (*)(std::shared_ptr<void> user, const std::string& text);

  struct InitParam {
    std::string proto_file;  // the pipelines file
    std::string graph_name;  // empty: the file's first graph
    // Operator tables by operator type; must not be empty.
    std::map<std::string, OperatorFunc> func_table;
    // Every packet leaving a graph output stream, on the worker emitting it.
    OutputCallback output_cb = nullptr;
    std::shared_ptr<void> output_user;
    // Not read by the facade.
    std::map<std::string, std::shared_ptr<void>> user_map;
    // The text of every error the graph records, on the recording thread.
    ErrorCallback error_cb = nullptr;
    std::shared_ptr<void> error_user;
    // QVPIPE_VERSION of the caller's header.
    uint32_t api_version = 0;
    // Handed to the per-camera expansion of the graph.
    CustomizeParam custom_param;
  };

  QvPipe();
  // Without DeInitialize (for example after a failed Initialize): ends the
  // run, releases this facade's operator types and its executors; frames
  // the host still holds are not waited for.
  ~QvPipe();
  QvPipe(const QvPipe&) = delete;
  QvPipe& operator=(const QvPipe&) = delete;

  // Logs the version banner, checks `param->api_version` (0: -3, another
  // major: -14, a newer minor only WARNs), loads and starts the graph and
  // registers the operator tables. A failure leaves the steps that ran;
  // DeInitialize or destroy then.
  Status Initialize(const InitParam* param);
  // Flushes unreleased frames, closes the graph's inputs, waits for the
  // graph, releases this facade's operator types and the executors. Waits
  // without limit while the host still holds results: release them first.
  // After a graph error it does not flush: the end of the run releases what
  // the graph held, and the run's errors are returned.
  Status DeInitialize();

  // Puts the packets (each carrying an OperatorIO) into the named graph
  // input streams; the single name "" means every graph input stream. A
  // refused put changes nothing. Threads may put at once.
  // The camera is admitted on Packet::camera_id and counted on the payload's
  // OperatorIO::camera_id: set both alike. A put where they differ is
  // refused (-2), one with a negative payload camera too (-3).
  Status PutData(const std::vector<std::string>& input_stream_names, std::vector<Packet>& packets);
  // Control commands 1 to 14; any other code is -3. Once the graph has
  // recorded an error, the flush (3) and the wait (14) return it at once.
  Status Control(int32_t code, void* param);

  // Register callbacks on operator nodes by node name; unknown names are
  // logged and skipped. For RegOpApiCb the key "all" means every node.
  Status RegPreProcessCb(const PreProcessCbMap& callbacks);
  Status RegPostProcessCb(const PostProcessCbMap& callbacks);
  Status RegOpApiCb(const OpApiCbMap& callbacks);

  // The operator handle of an operator node; null for other nodes, before
  // the operator is created and (ERROR) for an unknown name.
  void* GetNodeHandle(const std::string& node_name);

  // Counts one frame of `camera_id` as received (flag 0) or released (flag
  // not 0); for owners that release frames themselves (nnruntime). A
  // negative id is refused with an ERROR. Any thread.
  void RecordCameraFrameCnt(int32_t camera_id, int32_t release_flag);

  // The debug console: runs the command argv[0] with the whole word list
  // (Invalid argument for none or an unknown word; a failing command's
  // status carries " failed, use:" and its help text). Any thread.
  Status Debug(int argc, char** argv);
  // Adds (enable) or removes a word of the console: Already exists for a
  // word taken, Unavailable for removing an absent one.
  Status DebugRegister(const std::string& word, std::function<Status(int, char**)> handler,
                       std::string help, bool enable);
  bool IsDebugCmdRegistered(const std::string& word);

 private:
  class Impl;
  // Tests reach the inner state through this accessor only.
  friend class QvPipeTestAccess;

  std::unique_ptr<Impl> impl_;
};

}  // namespace qvpipe

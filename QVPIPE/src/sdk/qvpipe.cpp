#include "sdk/qvpipe.h"

#include <shared_mutex>

#include "instance/calculator/customize_op.h"
#include "log/qvpipe_log.h"
#include "proto/json_value_reader.h"
#include "proto/qvpipe_pipelines.h"
#include "qvivs_sdk_osa_thr.h"
#include "sdk/qvpipe_impl.h"
#include "sdk/qvpipe_init.h"
#include "stream/ready_check_deferral.h"
#include "util/flush_param.h"
#include "util/status_builder.h"
#include "util/status_util.h"

namespace qvpipe {

namespace qvpipe_facade {

// Node command 7's record: the operator reads the leading flag.
struct NnruntimeParam {
  bool enable = true;
  int32_t camera_id = -1;
};

}  // namespace qvpipe_facade

QvPipe::QvPipe() : impl_(std::make_unique<Impl>()) {}

QvPipe::~QvPipe() = default;

Status QvPipe::Initialize(const InitParam* param) {
  LogQvpipeVersionBanner();
  QVPIPE_RET_CHECK(param != nullptr) << " InitParam is null\n";
  QVPIPE_RETURN_IF_ERROR(CheckApiVersion(param->api_version));
  return impl_->Initialize(param);
}

Status QvPipe::DeInitialize() { return impl_->DeInitialize(); }

Status QvPipe::PutData(const std::vector<std::string>& input_stream_names,
                       std::vector<Packet>& packets) {
  return impl_->PutData(input_stream_names, packets);
}

Status QvPipe::Control(int32_t code, void* param) { return impl_->Control(code, param); }

Status QvPipe::RegPreProcessCb(const PreProcessCbMap& callbacks) {
  return impl_->RegPreProcessCb(callbacks);
}

Status QvPipe::RegPostProcessCb(const PostProcessCbMap& callbacks) {
  return impl_->RegPostProcessCb(callbacks);
}

Status QvPipe::RegOpApiCb(const OpApiCbMap& callbacks) { return impl_->RegOpApiCb(callbacks); }

void* QvPipe::GetNodeHandle(const std::string& node_name) {
  return impl_->GetNodeHandle(node_name);
}

void QvPipe::RecordCameraFrameCnt(int32_t camera_id, int32_t release_flag) {
  impl_->RecordCameraFrameCnt(camera_id, release_flag);
}

QvPipe::Impl::Impl()
    : accounting_(FrameAccounting::Create()),
      graph_(std::make_unique<CalculatorGraph>()),
      camera_flush_(
          &admission_, accounting_.get(),
          [this](const FlushParam& param) { return graph_->Flush(param); },
          [this]() -> Status {
            if (!graph_->HasError()) return OkStatus();
            return tool::CombineStatus("Graph has errors: ", graph_->Errors());
          }) {}

QvPipe::Impl::~Impl() {
  // Destroyed without DeInitialize (as after a failed start): the run, the
  // counted operator types, the executors and the process's share of the
  // default pool go now, while the state their threads read still exists.
  // Frames the host still holds are not waited for.
  if (!released_) Release(false).IgnoreError();
}

Status QvPipe::Impl::Initialize(const InitParam* param) {
  QVPIPE_RETURN_IF_ERROR(InitializeConfig(param));
  graph_input_streams_ = graph_->GraphInputStreamNames();
  graph_output_streams_ = graph_->GraphOutputStreamNames();
  QVPIPE_RETURN_IF_ERROR(SetCallback(param));
  QVPIPE_RETURN_IF_ERROR(registration_.RegisterOperators(param));
  profiler_ = Profiler::GetInstance();
  QVPIPE_RETURN_IF_ERROR(graph_->StartRun({}));
  run_started_ = true;
  nnruntime_ = graph_->validated_graph()->Config().nnruntime();
  accounting_->SetNnruntime(nnruntime_);
  if (nnruntime_) SendNodesNnruntime();
  QVPIPE_RETURN_IF_ERROR(RegisterDebugCmds());
  SendNodesCameraUtil();
  QVIVS_SDK_Osa_ThrInit();
  thread_module_ref_ = true;
  return OkStatus();
}

Status QvPipe::Impl::InitializeConfig(const InitParam* param) {
  PipelineConfig pipelines;
  QVPIPE_RETURN_IF_ERROR(GetPipelines(param->proto_file, &pipelines));
  GraphConfig config;
  QVPIPE_RETURN_IF_ERROR(SelectPipelineGraph(pipelines, param->graph_name, &config));
  QVPIPE_RETURN_IF_ERROR(graph_->Initialize(config, param->custom_param));
  QVPIPE_LOG(INFO) << "Pipeline: " << RunningConfigJson();
  CollectOpConfFiles(pipelines, &op_conf_file_map_);
  return OkStatus();
}

std::string QvPipe::Impl::RunningConfigJson() const {
  if (graph_->validated_graph() == nullptr) return "{}";
  return JsonDump(graph_->validated_graph()->Config().ToJson());
}

Status QvPipe::Impl::SetCallback(const InitParam* param) {
  output_cb_ = param->output_cb;
  output_user_ = param->output_user;
  error_cb_ = param->error_cb;
  error_user_ = param->error_user;
  QVPIPE_RETURN_IF_ERROR(graph_->SetErrorCallback([this](const std::string& text) {
    ++error_cnt_;
    if (error_cb_ != nullptr) error_cb_(error_user_, text);
  }));
  for (const std::string& name : graph_output_streams_) {
    QVPIPE_LOG(INFO) << "set callback for output: " << name;
    QVPIPE_RETURN_IF_ERROR(graph_->ObserveOutputStream(name, [this](const Packet& packet) {
      profiler_->AddTimePoint(packet, "pipe_out", 0);
      profiler_->PrintFrameTime(packet);
      if (output_cb_ != nullptr) output_cb_(output_user_, packet);
      return OkStatus();
    }));
  }
  return OkStatus();
}

void QvPipe::Impl::SendNodesNnruntime() {
  qvpipe_facade::NnruntimeParam record;
  for (int node_id = 0; node_id < graph_->NodeCount(); ++node_id) {
    graph_->Node(node_id)->ControlNode(CMD_PIPE_CTRL_OP_NNRUNTIME, &record).IgnoreError();
  }
}

void QvPipe::Impl::SendNodesCameraUtil() {
  qvpipe_util_ = std::make_shared<QvpipeUtil>();
  qvpipe_util_->Init(graph_->validated_graph()->Config()).IgnoreError();
  for (int node_id = 0; node_id < graph_->NodeCount(); ++node_id) {
    graph_->Node(node_id)->ControlNode(5, qvpipe_util_.get()).IgnoreError();
  }
}

Status QvPipe::Impl::DeInitialize() { return Release(true); }

Status QvPipe::Impl::Release(bool wait_for_frames) {
  released_ = true;
  if (pipeline_visual_ != nullptr) pipeline_visual_->End();
  if (thread_module_ref_) {
    QVIVS_SDK_Osa_ThrDeInit();
    thread_module_ref_ = false;
  }
  // After a graph error the flush returns that error at once: the frames
  // the graph still holds are released when its run ends below.
  if (wait_for_frames && accounting_->TotalRecvCnt() != accounting_->TotalReleaseCnt()) {
    PrintFrameCntTable();
    camera_flush_.FlushAllCamera().IgnoreError();
  }
  // Nodes of a graph whose initialisation failed may not even have names.
  if (graph_->Initialized()) graph_->PrintProfilerInfo("", 0).IgnoreError();
  // After a failed Initialize there may be no run to end, only the types and
  // executors to release.
  Status run_status;
  if (run_started_) {
    graph_->CloseAllInputStreams().IgnoreError();
    // A run that ended with errors has still ended: release what it held and
    // report its errors after that.
    run_status = graph_->WaitUntilDone();
    run_started_ = false;
    PrintFinalTables();
  }
  registration_.ReleaseOperators();
  const Status executors = graph_->DeInitExecutor();
  QVPIPE_LOG(WARN) << " using packet: " << accounting_->UsingPacketCount();
  return run_status.ok() ? executors : run_status;
}

namespace {

// The camera list of this thread's puts, kept with its capacity.
std::vector<int32_t>& PutCameraIds() {
  thread_local std::vector<int32_t> camera_ids;
  return camera_ids;
}

}  // namespace

Status QvPipe::Impl::PutData(const std::vector<std::string>& input_stream_names,
                             std::vector<Packet>& packets) {
  if (input_stream_names.empty()) {
    return Status(StatusCode::kFailedPrecondition, " frame.input_stream_names not been setted!");
  }
  if (input_stream_names.size() > 1) {
    for (const std::string& input_stream : input_stream_names) {
      QVPIPE_RET_CHECK(graph_->HasInputStream(input_stream))
          << " invalid input_stream: " << input_stream;
    }
  } else if (!input_stream_names[0].empty()) {
    const std::vector<std::string>& input_streams = input_stream_names;
    QVPIPE_RET_CHECK(graph_->HasInputStream(input_streams[0]))
        << " invalid input_stream: " << input_streams[0];
  }
  // A put of one frame, the usual one, keeps its camera list off the heap.
  std::vector<int32_t>& camera_ids = PutCameraIds();
  camera_ids.clear();
  for (const Packet& packet : packets) camera_ids.push_back(packet.camera_id());
  {
    // Admitted and counted in one critical section: a flush that begins
    // after this put was admitted sees its frames and waits for them. Puts
    // share the lock; the accounting's own locks are per shard.
    std::shared_lock<FacadeLock> lock(admission_.mutex());
    QVPIPE_RETURN_IF_ERROR(admission_.CheckPutLocked(camera_ids, *accounting_));
    QVPIPE_RETURN_IF_ERROR(CheckPayloadCameras(packets));
    for (const Packet& packet : packets) {
      // Set before any copy of the holder is shared with the graph.
      packet_internal::GetHolder(packet)->As<OperatorIO>()->SetReleaseCallback(
          accounting_->ReleaseCallback());
      accounting_->AttachFrameRef(&packet.Get<OperatorIO>());
    }
  }
  for (const Packet& packet : packets) profiler_->RecordTimePoint(packet, "pipe_in", 0);

  const std::vector<std::string>& targets =
      input_stream_names[0].empty() ? graph_input_streams_ : input_stream_names;
  for (const Packet& packet : packets) {
    QVPIPE_LOG(TRACE) << " before  to input_stream";
    for (const std::string& target : targets) {
      QVPIPE_RETURN_IF_ERROR(AddToInputStream(target, packet));
    }
  }
  return OkStatus();
}

Status QvPipe::Impl::CheckPayloadCameras(const std::vector<Packet>& packets) {
  for (const Packet& packet : packets) {
    const int32_t payload_camera = packet.Get<OperatorIO>().camera_id;
    // The counting cannot take a negative payload camera.
    if (payload_camera < 0) {
      return Status(StatusCode::kInvalidArgument,
                    " invalid camera_id: " + std::to_string(payload_camera));
    }
    // Admission reads the packet's camera, the accounting the payload's:
    // apart, a flush of one camera would wait for another camera's frames.
    if (payload_camera != packet.camera_id()) {
      return Status(StatusCode::kUnknown,
                    " packet camera_id: " + std::to_string(packet.camera_id()) +
                        " differs from payload camera_id: " + std::to_string(payload_camera));
    }
  }
  return OkStatus();
}

Status QvPipe::Impl::AddToInputStream(const std::string& name, const Packet& packet) {
  // The stream keeps each camera's packets in put order under a lock of
  // that camera's slot; the nodes they make ready are scheduled (and workers
  // woken) after it is released.
  internal::ReadyCheckDeferral deferral;
  const Status added = graph_->AddPacketToInputStream(name, Packet(packet));
  deferral.RunDeferred();
  return added;
}

void QvPipe::Impl::RecordCameraFrameCnt(int32_t camera_id, int32_t release_flag) {
  if (camera_id < 0) {
    QVPIPE_LOG(ERROR) << " invalid camera_id: " << camera_id;
    return;
  }
  accounting_->RecordFrameCnt(
      camera_id, release_flag != 0 ? FrameAccounting::kRelease : FrameAccounting::kReceive);
}

template <typename Func>
Status QvPipe::Impl::RegOpCbFunc(OperatorCbType kind,
                                 const std::map<std::string, OperatorCbEntry<Func>>& cbs) {
  auto register_on = [this, kind](const std::string& node_name,
                                  const OperatorCbEntry<Func>& entry) {
    CalculatorNode* node = graph_->FindCalculatorNode(node_name);
    if (node == nullptr) {
      QVPIPE_LOG(ERROR) << " find node " << node_name
                        << " failed! RegNodeCb Failed  please check pipeline!";
      return;
    }
    auto* op = dynamic_cast<CustomizeOp*>(node->GetCalculator());
    if (op != nullptr) {
      op->RegOperatorCb(kind, reinterpret_cast<void*>(entry.func), entry.user);
    }
  };
  auto all = cbs.find("all");
  if (kind == OP_API && all != cbs.end()) {
    for (const std::string& node_name : graph_->NodeNames()) register_on(node_name, all->second);
    return OkStatus();
  }
  for (const auto& entry : cbs) register_on(entry.first, entry.second);
  return OkStatus();
}

Status QvPipe::Impl::RegPreProcessCb(const PreProcessCbMap& callbacks) {
  return RegOpCbFunc(PRE_PROCESS, callbacks);
}

Status QvPipe::Impl::RegPostProcessCb(const PostProcessCbMap& callbacks) {
  return RegOpCbFunc(POST_PROCESS, callbacks);
}

Status QvPipe::Impl::RegOpApiCb(const OpApiCbMap& callbacks) {
  return RegOpCbFunc(OP_API, callbacks);
}

void* QvPipe::Impl::GetNodeHandle(const std::string& node_name) {
  CalculatorNode* node = graph_->FindCalculatorNode(node_name);
  if (node == nullptr) {
    QVPIPE_LOG(ERROR) << "find node " << node_name << " failed!";
    return nullptr;
  }
  return node->GetOperatorHandle();
}

}  // namespace qvpipe

// The business operator: a solution's plug-in through which a framework
// handle turns host inputs and control commands into operator activations,
// operator controls and graph inputs. The framework knows it only as
// qvai::BusinessBase; solutions register a factory and a static-information
// function under one name, and the framework creates the operator by that
// name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calculator/operator_callback.h"
#include "calculator/operator_registry.h"
#include "packet/operator_io.h"
#include "qvai.h"
#include "records/qvpipe_depend_version.h"
#include "util/function_registry.h"
#include "util/status.h"
#include "util/statusor.h"

namespace qvai {

class PipeInfo;

// The version word of the business-operator interface this framework was
// built with: major in bits 31..24, minor in 23..16.
constexpr uint32_t kBusinessVersionMajor = 18;
constexpr uint32_t kBusinessVersionMinor = 0;

// Registers a console word of the handle's pipe: (word, handler, help text,
// true to add / false to remove).
using DebugRegFunc = std::function<qvpipe::Status(
    const std::string&, std::function<qvpipe::Status(int, char**)>, const std::string&, bool)>;

// What the framework hands to SEG_Create and CreateV2.
struct BusinessOpCreate {
  std::shared_ptr<PipeInfo> pipe_info;
  const qvai_create_tag* create_param = nullptr;
  DebugRegFunc debug_reg_func;
  // Module name -> operator table of the handle's solution.
  std::map<std::string, qvpipe::OperatorFunc> op_func_map;
};

// One host input as it enters the graph.
struct InputDistribution {
  std::vector<std::string> input_stream_names;
  // The packet payload; must be set by the business operator.
  qvpipe::OperatorIO* io = nullptr;
  int32_t priority = 0;
  // List inputs only: records of one call with the same non-zero group form
  // one packet batch; 0 = no batch.
  int32_t batch_group = 0;
};

// One operator option: an activation (type 1) or a control (type 2).
struct BusinessOpOption {
  enum Type : int32_t { kOpActive = 1, kOpCtrl = 2 };
  enum Action : int32_t { kCreate = 1, kDestroy = 2, kRecreate = 3, kBypass = 4 };

  // Create, destroy, re-create or bypass one operator for one camera.
  struct OpActive {
    std::string op_name;          // the graph node hosting the operator
    std::shared_ptr<void> param;  // the operator's creation parameters
    int32_t camera_id = -1;       // -1: the operator serves every camera
    int32_t action = 0;
    void* op_hndl = nullptr;    // the node's operator handle, filled after creation
    int32_t reserved[10] = {};  // the business operator's own, carried unchanged
  };

  // One command to one operator; the framework writes `ret` and `done`.
  struct OpCtrl {
    std::string op_name;
    int32_t cmd = 0;
    std::shared_ptr<void> op_param;
    // A failing command: 0 stops and reports, 1 records and goes on,
    // 2 records and stops walking the list.
    int32_t op_is_cont_ctrl = 0;
    int32_t ret = 0;
    bool done = false;
  };

  int32_t type = 0;  // other values are skipped
  OpActive op_active;
  OpCtrl op_ctrl;
};

// The static information a business operator registers beside its factory
// (184 bytes, handed over zeroed).
struct BusinessStaticInfo {
  uint8_t reserved0[8];
  uint32_t business_version;  // the interface version it was built against
  uint32_t qvpipe_version;    // the pipe facade's interface version
  qvpipe_depend_version_tag depend_version;
  int32_t version_number;  // its algorithm version, printed in decimal
  uint8_t reserved1[36];
};
static_assert(sizeof(BusinessStaticInfo) == 184, "184-byte record");
static_assert(offsetof(BusinessStaticInfo, business_version) == 8, "record layout");
static_assert(offsetof(BusinessStaticInfo, qvpipe_version) == 12, "record layout");
static_assert(offsetof(BusinessStaticInfo, depend_version) == 16, "record layout");
static_assert(offsetof(BusinessStaticInfo, version_number) == 144, "record layout");

// The base of every business operator. Its virtual operations keep this
// order. Operations a business operator leaves alone either log the name and
// " not supported!" at TRACE and return OK (V2 operations and hooks, with
// use_options false), or also fail with Unimplemented (-12) "Type not
// supported!" (first-version operations and distributions). The framework
// serialises its calls; SetQvaiInterface comes before any other.
class BusinessBase {
 public:
  using OpActive = BusinessOpOption::OpActive;
  using OpCtrl = BusinessOpOption::OpCtrl;
  using PictureList = std::vector<const qvvis_pic_v2_tag*>;
  using DataList = std::vector<const void*>;

  class Impl;

  // Makes the implementation with its memory handle "BusinessBase_Impl_mem".
  BusinessBase();
  virtual ~BusinessBase();
  BusinessBase(const BusinessBase&) = delete;
  BusinessBase& operator=(const BusinessBase&) = delete;

  virtual qvpipe::Status SEG_Create(const BusinessOpCreate& create, std::vector<OpActive>& actives);
  virtual qvpipe::Status CreateV2(const BusinessOpCreate& create,
                                  std::vector<BusinessOpOption>& options, bool& use_options);
  virtual qvpipe::Status RegReleaseCallBack(const qvai_callback_block_tag& block) = 0;
  virtual qvpipe::Status CheckInput(const void* data, std::vector<OpActive>& actives);
  virtual qvpipe::Status CheckInputV2(const void* data, std::vector<BusinessOpOption>& options,
                                      bool& use_options);
  virtual qvpipe::Status CheckInput(const DataList& data, std::vector<OpActive>& actives);
  virtual qvpipe::Status CheckInputV2(const DataList& data, std::vector<BusinessOpOption>& options,
                                      bool& use_options);
  virtual qvpipe::Status CheckInput(const qvvis_pic_v2_tag* picture,
                                    std::vector<OpActive>& actives);
  virtual qvpipe::Status CheckInputV2(const qvvis_pic_v2_tag* picture,
                                      std::vector<BusinessOpOption>& options, bool& use_options);
  virtual qvpipe::Status CheckInput(const PictureList& pictures, std::vector<OpActive>& actives);
  virtual qvpipe::Status CheckInputV2(const PictureList& pictures,
                                      std::vector<BusinessOpOption>& options, bool& use_options);
  virtual qvpipe::Status PostCreate(const OpActive& active, std::vector<OpCtrl>& controls);
  virtual qvpipe::Status PostCreateV2(OpActive& active, std::vector<BusinessOpOption>& options,
                                      bool& use_options);
  virtual qvpipe::Status PostCreateList(const std::vector<OpActive>& actives,
                                        std::vector<BusinessOpOption>& options);
  virtual qvpipe::Status PostDestroy(OpActive& active, std::vector<BusinessOpOption>& options);
  virtual qvpipe::Status PostDestroyList(const std::vector<OpActive>& actives,
                                         std::vector<BusinessOpOption>& options);
  virtual qvpipe::Status DistributeInput(const void* data, InputDistribution& distribution);
  virtual qvpipe::Status DistributeInput(const DataList& data,
                                         std::vector<InputDistribution>& distributions);
  virtual qvpipe::Status DistributeInput(const qvvis_pic_v2_tag* picture,
                                         InputDistribution& distribution);
  virtual qvpipe::Status DistributeInput(const PictureList& pictures,
                                         std::vector<InputDistribution>& distributions);
  virtual qvpipe::Status DistributeCtrl(int cmd, const void* param, std::vector<OpCtrl>& controls);
  virtual qvpipe::Status DistributeCtrlV2(int cmd, const void* param,
                                          std::vector<BusinessOpOption>& options,
                                          bool& use_options);
  virtual qvpipe::Status PostControl(std::vector<OpCtrl>& controls, int cmd, const void* param) = 0;
  // Type 3: output-printer registration; type 5: flush notice.
  virtual qvpipe::Status GetBusinessInfo(int type, void* record) = 0;
  virtual qvpipe::PostProcessCbMap GetPostProcessCbMap() = 0;
  virtual qvpipe::OpApiCbMap GetOpApiCbMap();
  virtual qvpipe::PreProcessCbMap GetPreProcessCbMap();
  // Keeps the handle's entry table; 0.
  virtual int SetQvaiInterface(qvai_interface_tag* const& table);
  virtual qvai_interface_tag* GetQvaiInterface();
  // Hands the task to entry 19 of the kept table and returns its result.
  virtual int AddAsyncTask(const qvai_async_task_func_info_tag* task);
  virtual qvpipe::Status Destroy() = 0;

 private:
  std::shared_ptr<Impl> impl_;
};

// Factories and static-information functions by business-operator name,
// each made on first use and kept for the process. Names register as
// "Name" or "::ns::Name" (see qvpipe::FunctionRegistry); registering a name
// twice ends the load.
using BusinessOpRegistry = qvpipe::FunctionRegistry<std::unique_ptr<BusinessBase>>;
using BusinessStaticInfoRegistry = qvpipe::FunctionRegistry<int, BusinessStaticInfo*>;

// Creates the business operator registered under `name`, looked up with
// "." as the namespace separator (".a.b" and "a.b" mean a::b). Not found
// (-5) "name:" and the key. The factory runs without the registry's lock.
qvpipe::StatusOr<std::unique_ptr<BusinessBase>> CreateBusinessOpByName(const std::string& name);

// Runs the static-information function registered under `name` (looked up
// as above) on `info` and returns its result; Not found as above.
qvpipe::StatusOr<int> GetBusinessStaticInfoByName(const std::string& name,
                                                  BusinessStaticInfo* info);

}  // namespace qvai

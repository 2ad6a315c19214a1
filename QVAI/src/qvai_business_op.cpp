/*
 * Provides the default operations of a business operator, so that a concrete one needs to replace
 * only what it uses. The defaults either report kUnimplemented or just write a trace line and
 * return a default Status; the V2 variants also clear use_options. State sits in a shared Impl
 * with a memory handle and the interface table, which must be set before AddAsyncTask is called.
 */
#include "business_op/qvai_business_op.h"

#include <cstdio>

#include "business_op/business_base_impl.h"
#include "qvai_comm_handle.h"
#include "qvai_log.h"
#include "util/status_builder.h"

namespace qvai {
namespace {

// File and line come in as arguments so that the status names the operation that was called and
// not this helper.
qvpipe::Status NotSupported(const char* operation, const char* file, int line) {
  return qvpipe::StatusBuilder(
             qvpipe::Status(qvpipe::StatusCode::kUnimplemented, "Type not supported!"), file, line)
         << "not supported! at " << operation << ":" << line;
}

}  // namespace

// The two defaults of the operations a business operator leaves alone.
#define QVAI_TRACE_NOT_SUPPORTED() QVAI_LOG(TRACE) << __func__ << " not supported!"
// A macro and not a function, because __func__ and __LINE__ must expand inside the calling method.
// It consists of two statements, so it cannot stand under an if without braces.
#define QVAI_NOT_SUPPORTED()  \
  QVAI_TRACE_NOT_SUPPORTED(); \
  return NotSupported(__func__, __FILE__, __LINE__)
#define QVAI_TRACE_ONLY()     \
  QVAI_TRACE_NOT_SUPPORTED(); \
  return qvpipe::Status()
// Assigns to a parameter by name, so each method using it must call its flag use_options. False
// tells the caller that the option list was not filled.
#define QVAI_TRACE_ONLY_NO_OPTIONS() \
  use_options = false;               \
  QVAI_TRACE_ONLY()

BusinessBase::Impl::Impl() {
  qvivs_sdk_utils_mem_create_s param{};
  param.debug = 1;
  std::snprintf(param.name, sizeof(param.name), "BusinessBase_Impl_mem");
  param.memType = 0;
  // The owner member keeps the handle alive; mem_hndl is only a plain view of it and must not be
  // released separately.
  mem_hndl_owner = CommCreateMemHndl(param);
  mem_hndl = mem_hndl_owner.get();
}

// The pool goes first, while the memory handle and the other members still exist for work that is
// being finished.
BusinessBase::Impl::~Impl() { worker_pool.reset(); }

BusinessBase::BusinessBase() : impl_(std::make_shared<Impl>()) {}

BusinessBase::~BusinessBase() = default;

qvpipe::Status BusinessBase::SEG_Create(const BusinessOpCreate&, std::vector<OpActive>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::CreateV2(const BusinessOpCreate&, std::vector<BusinessOpOption>&,
                                      bool& use_options) {
  QVAI_TRACE_ONLY_NO_OPTIONS();
}

qvpipe::Status BusinessBase::CheckInput(const void*, std::vector<OpActive>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::CheckInputV2(const void*, std::vector<BusinessOpOption>&,
                                          bool& use_options) {
  QVAI_TRACE_ONLY_NO_OPTIONS();
}

qvpipe::Status BusinessBase::CheckInput(const DataList&, std::vector<OpActive>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::CheckInputV2(const DataList&, std::vector<BusinessOpOption>&,
                                          bool& use_options) {
  QVAI_TRACE_ONLY_NO_OPTIONS();
}

qvpipe::Status BusinessBase::CheckInput(const qvvis_pic_v2_tag*, std::vector<OpActive>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::CheckInputV2(const qvvis_pic_v2_tag*, std::vector<BusinessOpOption>&,
                                          bool& use_options) {
  QVAI_TRACE_ONLY_NO_OPTIONS();
}

qvpipe::Status BusinessBase::CheckInput(const PictureList&, std::vector<OpActive>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::CheckInputV2(const PictureList&, std::vector<BusinessOpOption>&,
                                          bool& use_options) {
  QVAI_TRACE_ONLY_NO_OPTIONS();
}

// The steps after creation and destruction are optional, so their defaults do not fail, unlike
// those for creating, checking and distributing.
qvpipe::Status BusinessBase::PostCreate(const OpActive&, std::vector<OpCtrl>&) {
  QVAI_TRACE_ONLY();
}

qvpipe::Status BusinessBase::PostCreateV2(OpActive&, std::vector<BusinessOpOption>&,
                                          bool& use_options) {
  QVAI_TRACE_ONLY_NO_OPTIONS();
}

qvpipe::Status BusinessBase::PostCreateList(const std::vector<OpActive>&,
                                            std::vector<BusinessOpOption>&) {
  QVAI_TRACE_ONLY();
}

qvpipe::Status BusinessBase::PostDestroy(OpActive&, std::vector<BusinessOpOption>&) {
  QVAI_TRACE_ONLY();
}

qvpipe::Status BusinessBase::PostDestroyList(const std::vector<OpActive>&,
                                             std::vector<BusinessOpOption>&) {
  QVAI_TRACE_ONLY();
}

qvpipe::Status BusinessBase::DistributeInput(const void*, InputDistribution&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::DistributeInput(const DataList&, std::vector<InputDistribution>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::DistributeInput(const qvvis_pic_v2_tag*, InputDistribution&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::DistributeInput(const PictureList&, std::vector<InputDistribution>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::DistributeCtrl(int, const void*, std::vector<OpCtrl>&) {
  QVAI_NOT_SUPPORTED();
}

qvpipe::Status BusinessBase::DistributeCtrlV2(int, const void*, std::vector<BusinessOpOption>&,
                                              bool& use_options) {
  QVAI_TRACE_ONLY_NO_OPTIONS();
}

// An empty map means that the operator adds no callbacks of its own.
qvpipe::OpApiCbMap BusinessBase::GetOpApiCbMap() { return qvpipe::OpApiCbMap(); }

qvpipe::PreProcessCbMap BusinessBase::GetPreProcessCbMap() { return qvpipe::PreProcessCbMap(); }

// Only the pointer is kept, so the table has to stay valid for as long as the operator uses it.
int BusinessBase::SetQvaiInterface(qvai_interface_tag* const& table) {
  impl_->interface_table = table;
  return 0;
}

qvai_interface_tag* BusinessBase::GetQvaiInterface() { return impl_->interface_table; }

// Goes through the table's function pointer and hands the table back as first argument, which lets
// the receiver find its object. The task's result code is returned unchanged.
int BusinessBase::AddAsyncTask(const qvai_async_task_func_info_tag* task) {
  qvai_interface_tag* table = impl_->interface_table;
  return table->AsyncProcessTaskFunc(table, task);
}

}  // namespace qvai

// The state behind every business operator: its memory handle, the handle's
// entry table and an optional worker pool.
#pragma once

#include <memory>

#include "business_op/qvai_business_op.h"
#include "threadpool/threadpool.h"

namespace qvai {

class BusinessBase::Impl {
 public:
  // Creates the memory handle "BusinessBase_Impl_mem" (accounting on); a
  // refused creation leaves both handle fields empty.
  Impl();
  // The pool goes first: its tasks may still use the memory handle.
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void* mem_hndl = nullptr;
  std::shared_ptr<void> mem_hndl_owner;
  qvai_interface_tag* interface_table = nullptr;
  std::unique_ptr<ThreadPool> worker_pool;
};

}  // namespace qvai

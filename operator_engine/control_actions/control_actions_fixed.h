// The control actions that copy a record of fixed size: every Set
// overwrites the whole copy, which the action allocates zero-filled on its
// first Set and frees with itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "control_actions/control_action_base.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvpipe_scene_block.h"

// A record whose contents belong to its readers.
template <size_t kBytes>
struct OpaqueControlRecord {
  uint8_t bytes[kBytes];
};

// The copy of kind 7: the camera's sensitivity.
struct SensityControlRecord {
  int32_t reserved0[2];
  int32_t value;
  int32_t camera_id;
  uint32_t disable;
  int32_t reserved1[27];
};
static_assert(sizeof(SensityControlRecord) == 128, "sensitivity record");

// The copy of kinds 1013 and 2005: a channel's comparison handle.
struct QbicHandleControlRecord {
  int32_t reserved0[4];
  int32_t channel;
  int32_t reserved1[11];
};
static_assert(sizeof(QbicHandleControlRecord) == 64, "comparison handle record");

template <typename Record>
class OwnedCopyAction : public ControlActionBASE {
 public:
  int Set(const void* param) override {
    if (copy_ == nullptr) copy_.reset(new Record());
    std::memcpy(copy_.get(), param, sizeof(Record));
    payload = copy_.get();
    Report(*copy_);
    return 0;
  }

 protected:
  // Logs what the new copy holds.
  virtual void Report(const Record& copy) const { (void)copy; }

 private:
  std::unique_ptr<Record> copy_;
};

class ControlActionFLUSH : public OwnedCopyAction<OpaqueControlRecord<128>> {};

class ControlActionSETSCENE : public OwnedCopyAction<qvpipe_scene_block_t> {
 protected:
  void Report(const qvpipe_scene_block_t& copy) const override;
};

class ControlActionSETCOMPAREDBINFO : public OwnedCopyAction<qvivs_compare_db_info_t> {
 protected:
  // The database entries are the caller's: read during the call only.
  void Report(const qvivs_compare_db_info_t& copy) const override;
};

class ControlActionSETQBICHANDLE : public OwnedCopyAction<QbicHandleControlRecord> {
 protected:
  void Report(const QbicHandleControlRecord& copy) const override;
};

class ControlActionSETCOMPARECFGINFO : public OwnedCopyAction<qvivs_compare_cfg_info_t> {
 protected:
  // The arrays are the caller's: read during the call only.
  void Report(const qvivs_compare_cfg_info_t& copy) const override;
};

class ControlActionSETOPTICALFLOWLINE : public OwnedCopyAction<OpaqueControlRecord<8>> {};
class ControlActionANIMALBREEDING : public OwnedCopyAction<OpaqueControlRecord<128>> {};
class ControlActionOCSetMedicalTeachingThres : public OwnedCopyAction<OpaqueControlRecord<64>> {};

// Kind 7 keeps its copy inside the action itself.
class ControlActionSETSENSITY : public ControlActionBASE {
 public:
  int Set(const void* param) override;

 private:
  SensityControlRecord copy_{};
};

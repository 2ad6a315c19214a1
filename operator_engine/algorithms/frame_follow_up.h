// The frame follow-up record a work item may carry: the host hangs it on
// the frame's per-frame information (its byte 120 addresses the per-frame
// extension, whose byte 24 addresses this block). The block names the
// databases and the comparison configuration that hold for this frame only,
// in the forms of the control payloads 2006 and 1014. Everything on the
// chain is the host's and lives as long as the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/work_records.h"
#include "records/qvivs_control_payloads.h"

struct frame_follow_up_t {
  uint32_t reserved0[2];
  union {
    const qvivs_compare_db_info_t* active_db;  // may be null
    uint64_t active_db_slot;
  };
  union {
    const qvivs_compare_cfg_info_t* compare_cfg;  // may be null
    uint64_t compare_cfg_slot;
  };
};
static_assert(offsetof(frame_follow_up_t, active_db_slot) == 8, "active databases");
static_assert(offsetof(frame_follow_up_t, compare_cfg_slot) == 16, "comparison configuration");
static_assert(sizeof(frame_follow_up_t) == 24, "frame follow-up record");

// The item's frame follow-up record, or null when its per-frame information
// has no extension or the extension no block. Reads only the item's copy of
// the per-frame information and the host's chain; any thread.
const frame_follow_up_t* frame_follow_up(const item_in_t& item);

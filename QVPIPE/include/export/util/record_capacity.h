// The capacities of output records that a result container allocated, looked
// up by the record's address: steps and sub-functions that append to a
// record must stay within what it holds. A container registers a record in
// AllocMem and drops it in FreeMem. Safe from any thread.
#pragma once

#include <cstdint>

struct OutputRecordCapacity {
  int32_t objects = 0;      // object entries of the record
  int32_t points = 0;       // polygon points per object
  int32_t attributes = 0;   // attribute records per object
  int32_t text_length = 0;  // characters a text buffer holds
  int32_t scores = 0;       // per-character scores of a string attribute
  int32_t type_map_entries = 0;
  int32_t pictures = 0;
  // Image records only, for picture 0 and the fewest of pictures 1 and on.
  // Each plane's own bytes (addr1, addr2, addr3): from its start to the next
  // plane's start, or to the end of its block for the last; 0 for a plane a
  // picture lacks. A write into one plane is bounded by these.
  static constexpr int kPlanes = 3;
  uint32_t first_picture_plane_bytes[kPlanes] = {};
  uint32_t picture_plane_bytes[kPlanes] = {};
  // The bytes from plane 0's start to the end of its block, where a result's
  // planes are copied one after another: the whole picture when its planes
  // share one block, plane 0's own bytes when they are allocated apart.
  uint32_t first_picture_block_bytes = 0;
  uint32_t picture_block_bytes = 0;
};

// Sets (or replaces) the capacities of `record`.
void RegisterRecordCapacity(const void* record, const OutputRecordCapacity& capacity);
// Forgets `record`; nothing for an unknown one.
void DropRecordCapacity(const void* record);
// True and `*capacity` filled for a registered record; false otherwise.
bool LookupRecordCapacity(const void* record, OutputRecordCapacity* capacity);

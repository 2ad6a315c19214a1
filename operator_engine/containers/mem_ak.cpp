/*
 * Builds key-point output records once for fixed capacities and then refills them from algorithm
 * results. Each object slot owns its description, key-point array and heat-map buffers from
 * allocation to release; filling only copies into them and raises the counts. The two capacities
 * must be read before the first allocation and stay unchanged while records exist, because the
 * release walks the arrays by them.
 */
#include "containers/mem_ak.h"

#include <cstring>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "util/record_capacity.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemAK);

namespace {

constexpr uint32_t kKeypointRecordSize = 128;
constexpr size_t kObjectInfoBytes = 128;
constexpr size_t kHeatmapValues = 64;  // 256-byte buffers

}  // namespace

int32_t MemAK::ReadParams(const rapidjson::Value& params) {
  obj_num = ReadMemParamPlain(params, "obj_num");
  kp_num = ReadMemParamPlain(params, "kp_num");
  return 0;
}

void* MemAK::AllocMem() {
  // The record and its arrays start zeroed, so pointers not reached yet are null. That is what
  // lets FreeMem take apart a half-built record after a failed allocation.
  auto* record = new qvpipe_output_keypoint_t();
  try {
    record->size = kKeypointRecordSize;
    record->struct_type = QVPIPE_STRUCT_TYPE_KEYPOINT;
    const size_t objects = CapacityCount(obj_num);
    const size_t points = CapacityCount(kp_num);
    record->kp_objects = NewZeroed<qvpipe_keypoint_object_t>(objects);
    for (size_t i = 0; i < objects; ++i) {
      qvpipe_keypoint_object_t& object = record->kp_objects[i];
      object.size = kKeypointRecordSize;
      object.struct_type = QVPIPE_STRUCT_TYPE_KEYPOINT_OBJECT;
      object.obj_info = NewZeroed<uint8_t>(kObjectInfoBytes);
      object.keypoints = NewZeroed<qvpipe_keypoint_entry_t>(points);
      object.heatmaps = NewZeroed<qvpipe_heatmap_entry_t>(points);
      for (size_t k = 0; k < points; ++k)
        object.heatmaps[k].data = NewZeroed<float>(kHeatmapValues);
    }
  } catch (...) {
    FreeMem(record);
    throw;
  }
  OutputRecordCapacity capacity;
  capacity.objects = obj_num;
  capacity.points = kp_num;
  RegisterRecordCapacity(record, capacity);
  return record;
}

int32_t MemAK::FreeMem(void* record) {
  auto* kp = static_cast<qvpipe_output_keypoint_t*>(record);
  if (kp == nullptr) return -1;
  DropRecordCapacity(kp);
  // Goes by capacity, not by the record's own count: unused slots own buffers too, and ClearMem
  // may have set the count to 0.
  for (size_t i = 0; kp->kp_objects != nullptr && i < CapacityCount(obj_num); ++i) {
    qvpipe_keypoint_object_t& object = kp->kp_objects[i];
    delete[] object.obj_info;
    delete[] object.keypoints;
    for (size_t k = 0; object.heatmaps != nullptr && k < CapacityCount(kp_num); ++k) {
      delete[] object.heatmaps[k].data;
    }
    delete[] object.heatmaps;
  }
  delete[] kp->kp_objects;
  delete kp;
  return 0;
}

int32_t MemAK::ClearMem(void* record) {
  auto* kp = static_cast<qvpipe_output_keypoint_t*>(record);
  if (kp == nullptr) return -1;
  // Only the count is reset. Old contents stay in the slots, so nothing at or past obj_num is
  // valid.
  kp->obj_num = 0;
  return 0;
}

int32_t MemAK::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* kp = static_cast<qvpipe_output_keypoint_t*>(record);
  if (kp == nullptr) return -1;
  if (entry.ak_result == nullptr) return 0;
  for (const item_ak_obj_t& from : entry.ak_result->objs) {
    // The count grows over successive entries, so the limit holds for the record as a whole. A
    // full record returns 0: the objects already stored stay and the call goes on.
    if (kp->obj_num >= obj_num) {
      OX_LOGE("[commonox_mem_ak] od detect num is over than max %d !!!\n", obj_num);
      return 0;
    }
    qvpipe_keypoint_object_t& object = kp->kp_objects[kp->obj_num];
    object.source_info = entry.src_object;
    int32_t copied = 0;
    for (size_t j = 0; j < from.points.size(); ++j) {
      // Each point too many logs its own line. With 20 points and a capacity of 17, three lines
      // appear and kp_count becomes 17.
      if (j >= CapacityCount(kp_num)) {
        OX_LOGE("[commonox_mem_ak] kp num is over than max %d !!!\n", kp_num);
        continue;
      }
      std::memcpy(object.keypoints[j].point, from.points[j].words,
                  sizeof(object.keypoints[j].point));
      ++copied;
    }
    for (size_t j = 0; j < from.heatmaps.size(); ++j) {
      if (j >= CapacityCount(kp_num)) {
        OX_LOGE("[commonox_mem_ak] kp num is over than max %d !!!\n", kp_num);
        continue;
      }
      const item_ak_heatmap_t& map = from.heatmaps[j];
      qvpipe_heatmap_entry_t& to = object.heatmaps[j];
      const size_t values = CapacityCount(map.dims[0]) * CapacityCount(map.dims[1]);
      // An 8 x 8 map fills the 64 values exactly; 8 x 9 gives 72 and is skipped before its
      // dimensions or data are written.
      if (values > kHeatmapValues) {
        OX_LOGE("[commonox_mem_ak] heat map of %zu values is over than max %zu !!!\n", values,
                kHeatmapValues);
        continue;
      }
      to.dim0 = map.dims[0];
      to.dim1 = map.dims[1];
      to.dim2 = map.dims[2];
      if (values > 0 && map.data != nullptr) {
        std::memcpy(to.data, map.data.get(), values * sizeof(float));
      }
    }
    std::memcpy(object.obj_info, from.object, kObjectInfoBytes);
    object.kp_count = copied;
    // Raised last, once the slot has been filled.
    ++kp->obj_num;
  }
  return 0;
}

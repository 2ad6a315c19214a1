/*
 * Makes and fills segmentation records in which a mask, a type map and a list of instance masks
 * are each optional, depending on the container. The containers share the helpers in the unnamed
 * namespace: these allocate at the configured limits, register those limits with the record and
 * free by them, so the parameters must not change between AllocMem and FreeMem. MemOS and MemVPSA
 * overwrite one mask per call, while the other three append instances and need ClearMem before a
 * new round. MemOSXRAYFUSION also resizes each mask to its object and adds it into a fused mask
 * laid out like the picture.
 */
#include "containers/mem_os.h"

#include <cstring>
#include <limits>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_rects.h"
#include "engine/shared_resource.h"
#include "qv_neon.h"
#include "qvivs_alg_utils.h"
#include "qvop_matrix.h"
#include "records/qvpipe_output_records.h"
#include "util/record_capacity.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemOS);
REGISTER_OPERATOR_CLASS(MemBASE, MemVPSA);
REGISTER_OPERATOR_CLASS(MemBASE, MemOSDIALREC);
REGISTER_OPERATOR_CLASS(MemBASE, MemYOLOSEG);
REGISTER_OPERATOR_CLASS(MemBASE, MemOSXRAYFUSION);

namespace {

constexpr uint32_t kOsSize = 128;
constexpr int32_t kVpsaDefaultTypemap = 8;
constexpr int32_t kVpsaMinTypemap = 2;
constexpr int32_t kTypeMapOutOfMemory = -1001;

// Bytes of a w x h buffer (negatives hold nothing).
size_t AreaBytes(int32_t w, int32_t h) { return ElementCount(w, h, 1); }

// Bytes a result mask occupies: height x stride x bits / 8; none for
// negative sizes, the largest size_t when the product overflows (so that it
// never fits a buffer).
size_t ResultMaskBytes(const item_os_out_t& mask) {
  if (mask.height <= 0 || mask.stride <= 0 || mask.bits <= 0) return 0;
  const size_t rows = static_cast<size_t>(mask.height);
  // Widened before multiplying, so that two 32-bit factors cannot overflow a 64-bit size_t; only
  // the product with the rows needs the test. A mask of 640 x 480 at 1 bit gives 480 x 640 / 8 =
  // 38400 bytes.
  const size_t row_bits = static_cast<size_t>(mask.stride) * static_cast<size_t>(mask.bits);
  if (rows > std::numeric_limits<size_t>::max() / row_bits) {
    return std::numeric_limits<size_t>::max();
  }
  return rows * row_bits / 8;
}

qvpipe_output_os_t* NewOsRecord() {
  auto* os = new qvpipe_output_os_t();
  os->size = kOsSize;
  os->struct_type = QVPIPE_STRUCT_TYPE_SEG;
  return os;
}

void NewMaskDescriptor(qvpipe_output_os_t* os, size_t bytes) {
  // Hung on the record before its data is allocated, so that FreeOsRecord can reach it if
  // NewZeroed throws.
  os->mask = new qvpipe_seg_mask_t();
  os->mask->data = NewZeroed<uint8_t>(bytes);
}

void NewTypeMap(qvpipe_output_os_t* os, int32_t entries) {
  os->type_map = new qvpipe_type_map_t();
  os->type_map->entries = NewZeroed<qvpipe_type_map_entry_t>(CapacityCount(entries));
  os->type_map_kind = QVPIPE_TYPE_MAP_KIND;
}

// `count` instances stamped (128, 3), each with a zeroed mask of w x h bytes
// and the rectangle (0, 0, w, h).
void NewInstances(qvpipe_output_os_t* os, int32_t count, int32_t w, int32_t h) {
  const size_t instances = CapacityCount(count);
  // The array joins the record before the masks are made: if a later mask fails, the entries
  // behind it are still null and FreeOsRecord can run over all of them.
  os->instances = NewZeroed<qvpipe_seg_instance_t>(instances);
  for (size_t i = 0; i < instances; ++i) {
    qvpipe_seg_instance_t& instance = os->instances[i];
    instance.size = kOsSize;
    instance.struct_type = QVPIPE_STRUCT_TYPE_SEG;
    instance.rect.right = static_cast<int16_t>(w);
    instance.rect.bottom = static_cast<int16_t>(h);
    instance.mask = NewZeroed<uint8_t>(AreaBytes(w, h));
  }
}

// Frees every part; the instance count is the capacity `instances`.
void FreeOsRecord(qvpipe_output_os_t* os, int32_t instances) {
  DropRecordCapacity(os);
  if (os->mask != nullptr) delete[] os->mask->data;
  delete os->mask;
  if (os->instances != nullptr) {
    for (size_t i = 0; i < CapacityCount(instances); ++i) delete[] os->instances[i].mask;
  }
  delete[] os->instances;
  if (os->type_map != nullptr) delete[] os->type_map->entries;
  delete os->type_map;
  delete os;
}

void RegisterOs(const qvpipe_output_os_t* os, int32_t instances, int32_t type_map_entries) {
  OutputRecordCapacity capacity;
  capacity.objects = instances;
  capacity.type_map_entries = type_map_entries;
  RegisterRecordCapacity(os, capacity);
}

// A record of `instances` instance masks of w x h bytes, with a fused mask of
// `mask_bytes` when `with_mask`; registered with its capacity.
qvpipe_output_os_t* NewInstanceOs(int32_t instances, int32_t w, int32_t h, bool with_mask,
                                  size_t mask_bytes) {
  qvpipe_output_os_t* os = NewOsRecord();
  try {
    if (with_mask) NewMaskDescriptor(os, mask_bytes);
    NewInstances(os, instances, w, h);
  } catch (...) {
    // The caller has no pointer yet, so a half-built record has to be freed here.
    FreeOsRecord(os, instances);
    throw;
  }
  RegisterOs(os, instances, 0);
  return os;
}

int32_t FreeOs(void* record, int32_t instances) {
  if (record == nullptr) return -1;
  FreeOsRecord(static_cast<qvpipe_output_os_t*>(record), instances);
  return 0;
}

// Empties the fused mask of `mask_bytes` and the instance list.
int32_t ClearFusedOs(void* record, size_t mask_bytes) {
  auto* os = static_cast<qvpipe_output_os_t*>(record);
  if (os == nullptr) return -1;
  // The mask is dereferenced without a test, so this suits only records made with `with_mask`
  // true; MemOSDIALREC, which has no fused mask, clears its record itself.
  os->mask->width = 0;
  os->mask->height = 0;
  os->instance_num = 0;
  // MemOSXRAYFUSION adds into these bytes, so the sums of the previous round have to be wiped;
  // resetting the geometry alone would let them show through in the next one.
  std::memset(os->mask->data, 0, mask_bytes);
  return 0;
}

qvpipe_output_os_t* OsRecordOf(void* record) {
  auto* os = static_cast<qvpipe_output_os_t*>(record);
  if (os == nullptr) OX_LOGE("output record is null!\n");
  return os;
}

// The descriptor takes the result's geometry; the bytes are copied when they
// fit `capacity` bytes. False when they do not.
bool CopyMask(const item_os_out_t& result, qvpipe_seg_mask_t* mask, size_t capacity) {
  mask->bits = result.bits;
  const size_t bytes = ResultMaskBytes(result);
  if (bytes > capacity) {
    // A refused mask shows as empty: its geometry would make readers walk
    // past the buffer.
    mask->height = 0;
    mask->width = 0;
    mask->stride = 0;
    return false;
  }
  mask->height = result.height;
  mask->width = result.width;
  // Readers get the stride in bytes, while the result counts it in elements of `bits` bits: 640 at
  // 1 bit becomes 80, and at 8 bits it stays 640.
  mask->stride = result.stride * result.bits / 8;
  if (bytes > 0 && result.data != nullptr) std::memcpy(mask->data, result.data.get(), bytes);
  return true;
}

}  // namespace

// MemOS

int32_t MemOS::ReadParams(const rapidjson::Value& params) {
  ReadMemParamReported(params, "width", &width);
  ReadMemParamReported(params, "height", &height);
  ReadMemParamReported(params, "typemap", &typemap);
  return 0;
}

void* MemOS::AllocMem() {
  qvpipe_output_os_t* os = NewOsRecord();
  try {
    NewMaskDescriptor(os, AreaBytes(width, height));
    if (typemap > 0) NewTypeMap(os, typemap);
  } catch (...) {
    FreeOsRecord(os, 0);
    throw;
  }
  RegisterOs(os, 0, typemap > 0 ? typemap : 0);
  return os;
}

// Zero instances, matching AllocMem, which makes no instance list.
int32_t MemOS::FreeMem(void* record) { return FreeOs(record, 0); }

int32_t MemOS::ClearMem(void* record) {
  auto* os = static_cast<qvpipe_output_os_t*>(record);
  if (os == nullptr) return -1;
  // Geometry 0 marks the mask as empty. Its bytes can stay, as the next accepted result is copied
  // over them and not added to them.
  os->mask->width = 0;
  os->mask->height = 0;
  if (os->type_map != nullptr) os->type_map->entry_num = 0;
  return 0;
}

int32_t MemOS::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_os_t* os = OsRecordOf(record);
  if (os == nullptr) return -1;
  if (entry.os_result == nullptr) return 0;
  const item_os_out_t& result = *entry.os_result;
  // The area test first, then the bytes the stride and bits make.
  const bool fits =
      static_cast<int64_t>(width) * height >= static_cast<int64_t>(result.width) * result.height;
  // A failed area test turns into capacity 0, so CopyMask refuses any mask that has bytes. The
  // byte test is needed as well: for a 100 x 100 buffer, a result of 80 x 100 has a small enough
  // area, but with stride 128 at 8 bits it takes 12800 bytes, more than the 10000 there are.
  const size_t capacity = fits ? AreaBytes(width, height) : 0;
  if (!CopyMask(result, os->mask, capacity) || !fits) {
    OX_LOGE("[MemOS] os memery out of size.\n");
  }
  return 0;
}

// MemVPSA

void* MemVPSA::AllocMem() {
  // The member itself is corrected, not a local copy, because MemOS::AllocMem and the limit in
  // GetResultFromItem read it afterwards. 0 becomes 8, while 1 and negatives become 2, so each
  // record made here has a type map and GetResultFromItem can use os->type_map without a test.
  if (typemap == 0) {
    OX_LOGW("[%s]Config typemap is 0, alg will set it to 8!!!\n", "AllocMem");
    typemap = kVpsaDefaultTypemap;
  } else if (typemap < kVpsaMinTypemap) {
    OX_LOGW("[%s]The minimum typemap is 2, alg set it from %d to 2\n", "AllocMem", typemap);
    typemap = kVpsaMinTypemap;
  }
  return MemOS::AllocMem();
}

int32_t MemVPSA::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_os_t* os = OsRecordOf(record);
  if (os == nullptr) return -1;
  if (entry.os_result == nullptr) return 0;
  const item_os_out_t& result = *entry.os_result;
  if (!CopyMask(result, os->mask, AreaBytes(width, height))) {
    OX_LOGE("[%s]os mask out of memory,expected %d,but got %d!\n", "GetResultFromItem",
            width * height, result.height * result.stride * result.bits / 8);
  }
  qvpipe_type_map_t* map = os->type_map;
  const size_t entries = result.sem_obj_subtypes.size();
  // The count is written after its entries: a refused map leaves none.
  map->entry_num = 0;
  // The subtypes alone set the entry count. Returning here keeps the mask handled above in the
  // record, next to a type map with no entries.
  if (entries > CapacityCount(typemap)) {
    OX_LOGE("[%s]os metadata out of memory,expected %d,but got %d!\n", "GetResultFromItem", typemap,
            static_cast<int32_t>(entries));
    return kTypeMapOutOfMemory;
  }
  // Both maps in key order side by side; a shorter first map gives 0.
  auto first = result.sem_obj_types.begin();
  size_t i = 0;
  // value0 is taken by position, not looked up by key: subtypes {1: 5, 3: 7} with types {1: 2}
  // give (1, 2, 5) and (3, 0, 7), written as key, value0, value1.
  for (const auto& second : result.sem_obj_subtypes) {
    qvpipe_type_map_entry_t& out = map->entries[i++];
    out.key = second.first;
    out.value1 = second.second;
    out.value0 = first != result.sem_obj_types.end() ? (first++)->second : 0;
  }
  map->entry_num = static_cast<int32_t>(entries);
  return 0;
}

// MemOSDIALREC

int32_t MemOSDIALREC::ReadParams(const rapidjson::Value& params) {
  width = ReadMemParamPlain(params, "width");
  height = ReadMemParamPlain(params, "height");
  num_instances = ReadMemParamPlain(params, "num_instances");
  return 0;
}

// No fused mask is asked for, so os->mask stays null; each accepted result goes into an instance
// of its own.
void* MemOSDIALREC::AllocMem() { return NewInstanceOs(num_instances, width, height, false, 0); }

int32_t MemOSDIALREC::FreeMem(void* record) { return FreeOs(record, num_instances); }

int32_t MemOSDIALREC::ClearMem(void* record) {
  auto* os = static_cast<qvpipe_output_os_t*>(record);
  if (os == nullptr) return -1;
  os->instance_num = 0;
  return 0;
}

int32_t MemOSDIALREC::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_os_t* os = OsRecordOf(record);
  if (os == nullptr) return -1;
  if (entry.os_result == nullptr) return 0;
  // instance_num is both the count and the next free slot, so it is tested before it is used as an
  // index. A full record drops the result and still returns 0.
  if (os->instance_num >= num_instances) {
    OX_LOGE("[dialrec_mem_os] pointermeter detect num is over than max %d !!!\n", num_instances);
    return 0;
  }
  const item_os_out_t& result = *entry.os_result;
  const size_t bytes = ResultMaskBytes(result);
  // Compared in bytes, so stride and bit depth count: a 200 x 100 mask with stride 256 at 8 bits
  // needs 25600 bytes and is dropped when the instances are 200 x 100.
  if (bytes > AreaBytes(width, height)) {
    OX_LOGE("[dialrec_mem_os] mask of %dx%d is over the instance size %dx%d!\n", result.width,
            result.height, width, height);
    return 0;
  }
  qvpipe_seg_instance_t& instance = os->instances[os->instance_num];
  instance.rect.left = 0;
  instance.rect.top = 0;
  instance.rect.right = static_cast<int16_t>(result.width);
  instance.rect.bottom = static_cast<int16_t>(result.height);
  instance.source_info = entry.src_object;
  if (bytes > 0 && result.data != nullptr) std::memcpy(instance.mask, result.data.get(), bytes);
  ++os->instance_num;
  return 0;
}

// MemYOLOSEG

int32_t MemYOLOSEG::ReadParams(const rapidjson::Value& params) {
  max_instances_num = ReadMemParamPlain(params, "max_instances_num");
  max_width = ReadMemParamPlain(params, "max_width");
  max_height = ReadMemParamPlain(params, "max_height");
  return 0;
}

void* MemYOLOSEG::AllocMem() {
  return NewInstanceOs(max_instances_num, max_width, max_height, true,
                       AreaBytes(max_width, max_height));
}

int32_t MemYOLOSEG::FreeMem(void* record) { return FreeOs(record, max_instances_num); }

int32_t MemYOLOSEG::ClearMem(void* record) {
  return ClearFusedOs(record, AreaBytes(max_width, max_height));
}

int32_t MemYOLOSEG::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_os_t* os = OsRecordOf(record);
  if (os == nullptr) return -1;
  if (entry.os_result == nullptr) return 0;
  const item_os_out_t& result = *entry.os_result;
  for (const item_os_inst_t& from : result.instances) {
    if (os->instance_num >= max_instances_num) {
      OX_LOGE("[MemYOLOSEG::GetResultFromItems] instances nums is over than max %d !!!\n",
              max_instances_num);
      return 0;
    }
    const int32_t left = from.rect.ul.x;
    const int32_t top = from.rect.ul.y;
    // Both corners belong to the box, hence the + 1: ul (10, 20) and lr (19, 24) give 5 rows of 10
    // columns.
    const int32_t rows = from.rect.lr.y - top + 1;
    const int32_t cols = from.rect.lr.x - left + 1;
    // The cut must lie inside the full-size mask and fit the instance.
    if (from.mask == nullptr || left < 0 || top < 0 || rows <= 0 || cols <= 0 ||
        from.rect.lr.x >= result.width || from.rect.lr.y >= result.height ||
        AreaBytes(cols, rows) > AreaBytes(max_width, max_height)) {
      OX_LOGE("[MemYOLOSEG::GetResultFromItems] instance (%d, %d, %d, %d) does not fit!\n", left,
              top, from.rect.lr.x, from.rect.lr.y);
      // Skips just this instance and uses no slot, unlike a full record, which ends the loop.
      continue;
    }
    qvpipe_seg_instance_t& instance = os->instances[os->instance_num];
    instance.rect = RecordRectOf(from.rect);
    instance.coarse_type = from.coarse_type;
    instance.sub_type = from.sub_type;
    instance.confidence = from.confidence;
    instance.source_info = entry.src_object;
    instance.mask_height = rows;
    instance.mask_width = cols;
    const uint8_t* source = from.mask.get();
    // The source spans the full size with rows result.width apart, while the instance keeps just
    // the box, packed without padding. For a box at (10, 20) with 10 columns and width 640, row 0
    // is read from 20 x 640 + 10 = 12810, and row 1 is written at offset 10.
    for (int32_t r = 0; r < rows; ++r) {
      std::memcpy(instance.mask + static_cast<size_t>(r) * static_cast<size_t>(cols),
                  source + static_cast<size_t>(top + r) * static_cast<size_t>(result.width) + left,
                  static_cast<size_t>(cols));
    }
    ++os->instance_num;
  }
  return 0;
}

// Adds a packed rows x cols mask into a larger one whose rows are `stride` bytes apart. The caller
// has to point `fused` at the top left target pixel and make sure that the box fits. Sums wrap at
// 256 in the vector and scalar parts alike, so 200 + 100 gives 44 wherever the pixel lies in the
// row.
void AddMaskInto(uint8_t* fused, size_t stride, const uint8_t* mask, int32_t rows, int32_t cols) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* to = fused + static_cast<size_t>(r) * stride;
    const uint8_t* from = mask + static_cast<size_t>(r) * static_cast<size_t>(cols);
    int32_t c = 0;
    // Sixteen pixels at a time while a full vector remains: with 40 columns this covers 32, and
    // the scalar loop does the last 8 without touching bytes past the box.
    for (; c + 16 <= cols; c += 16)
      vst1q_u8(to + c, vaddq_u8(vld1q_u8(to + c), vld1q_u8(from + c)));
    for (; c < cols; ++c) to[c] = static_cast<uint8_t>(to[c] + from[c]);
  }
}

// MemOSXRAYFUSION

int32_t MemOSXRAYFUSION::ReadParams(const rapidjson::Value& params) {
  max_instances_num = ReadMemParamPlain(params, "max_instances_num");
  max_width = ReadMemParamPlain(params, "max_width");
  max_height = ReadMemParamPlain(params, "max_height");
  return 0;
}

void* MemOSXRAYFUSION::AllocMem() {
  // Instances get half the configured width and height, about a quarter of the bytes, while the
  // fused mask has the full size. GetResultFromItem therefore has to reject objects larger than
  // these halves.
  return NewInstanceOs(max_instances_num, max_width / 2, max_height / 2, true,
                       AreaBytes(max_width, max_height));
}

int32_t MemOSXRAYFUSION::FreeMem(void* record) { return FreeOs(record, max_instances_num); }

int32_t MemOSXRAYFUSION::ClearMem(void* record) {
  return ClearFusedOs(record, AreaBytes(max_width, max_height));
}

int32_t MemOSXRAYFUSION::GetResultFromItem(const item_alg_t& entry, void* record) {
  qvpipe_output_os_t* os = OsRecordOf(record);
  if (os == nullptr) return -1;
  // The picture size comes from entry.item and the box from entry.src_object, so both are needed
  // besides the mask; without one of them the entry adds nothing and is no error.
  if (entry.os_result == nullptr || entry.item == nullptr || entry.src_object == nullptr) return 0;
  if (os->instance_num >= max_instances_num) {
    OX_LOGE("[MemOSXRAYFUSION] instances nums is over than max %d !!!\n", max_instances_num);
    return 0;
  }
  const auto* object = static_cast<const qvpipe_od_object_t*>(entry.src_object);
  const int32_t left = object->rect.left;
  const int32_t top = object->rect.top;
  const int32_t h = object->rect.bottom - top + 1;
  const int32_t w = object->rect.right - left + 1;
  // The same halves that AllocMem gave to the instances, so a box that passes fits instance.mask;
  // with max_width 1920 the widest is 960 columns.
  if (h > max_height / 2 || w > max_width / 2) {
    OX_LOGI("Obj [%d, %d] length is over [%d, %d] !\n", h, w, max_height / 2, max_width / 2);
    return 0;
  }
  const item_os_out_t& result = *entry.os_result;
  // The picture's stride sets the row distance in the fused mask, so the test below measures
  // stride x height, not width x height, against the buffer.
  const qvivs_pic_img_info_t& picture = entry.item->image.image_info;
  // The fused mask holds the picture; the object lies inside it.
  if (h <= 0 || w <= 0 || left < 0 || top < 0 || picture.stride < picture.width ||
      AreaBytes(picture.stride, picture.height) > AreaBytes(max_width, max_height) ||
      left + w > picture.width || top + h > picture.height || result.width <= 0 ||
      result.height <= 0 || result.data == nullptr ||
      ResultMaskBytes(result) < AreaBytes(result.width, result.height)) {
    OX_LOGE("[MemOSXRAYFUSION] object (%d, %d, %d, %d) does not fit a picture of [%d, %d]!\n", left,
            top, object->rect.right, object->rect.bottom, picture.width, picture.height);
    return 0;
  }
  qvop_matrix_t source = nullptr;
  qvop_matrix_t resized = nullptr;
  const int source_sizes[2] = {result.height, result.width};
  const int resized_sizes[2] = {h, w};
  QVOP_Matrix_Create2(&source, 2, source_sizes, nullptr, QVOP_MATRIX_8UC1, nullptr, nullptr, 0);
  QVOP_Matrix_Create2(&resized, 2, resized_sizes, nullptr, QVOP_MATRIX_8UC1, nullptr, nullptr, 0);
  auto* source_data =
      source != nullptr ? static_cast<uint8_t*>(QVOP_Matrix_Ptr(source, 0, 0)) : nullptr;
  auto* resized_data =
      resized != nullptr ? static_cast<uint8_t*>(QVOP_Matrix_Ptr(resized, 0, 0)) : nullptr;
  if (source_data == nullptr || resized_data == nullptr) {
    if (source_data == nullptr) {
      OX_LOGE("mask_mat_data is NULL!\n");
    } else {
      OX_LOGE("mask_resized_mat_data is NULL!\n");
    }
    // One matrix may exist without the other, so each is tested before it is destroyed. Past this
    // block both exist, and each way out has to destroy both.
    if (source != nullptr) QVOP_Matrix_Destroy(source);
    if (resized != nullptr) QVOP_Matrix_Destroy(resized);
    return -1;
  }
  QVOP_Matrix_Write(source);
  // Reads width x height bytes from the result; the comparison with ResultMaskBytes above makes
  // sure that its mask is at least that large.
  std::memcpy(source_data, result.data.get(), AreaBytes(result.width, result.height));
  void* handle = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  void* const sources[1] = {source};
  void* targets[1] = {resized};
  const int32_t code = QVIVS_ALG_Utils_MatrixResize(handle, sources, 1, targets, 0);
  // Only negative codes count as failures. The record has not been touched so far, so a failed
  // resize leaves it as it was.
  if (code < 0) {
    OX_LOGE("[MemOSXRAYFUSION] mask resize failed! ret:%d\n", code);
    QVOP_Matrix_Destroy(source);
    QVOP_Matrix_Destroy(resized);
    return code;
  }
  QVOP_Matrix_Read(resized);

  qvpipe_seg_instance_t& instance = os->instances[os->instance_num];
  instance.rect = object->rect;
  instance.mask_height = h;
  instance.mask_width = w;
  instance.source_info = entry.src_object;
  const size_t bytes = AreaBytes(w, h);
  std::memcpy(instance.mask, resized_data, bytes);
  ++os->instance_num;

  qvpipe_seg_mask_t* fused = os->mask;
  fused->width = picture.width;
  fused->height = picture.height;
  fused->stride = picture.stride;
  const size_t stride = static_cast<size_t>(picture.stride);
  // The box starts at top x stride + left: top 2, left 10 and stride 640 begin at byte 1290. Where
  // objects overlap, their mask values add up.
  AddMaskInto(fused->data + static_cast<size_t>(top) * stride + left, stride, resized_data, h, w);
  QVOP_Matrix_Destroy(source);
  QVOP_Matrix_Destroy(resized);
  // Hands back the resize code, so success may be any value from 0 up.
  return code;
}

/*
 * Turns one energy picture and its segmented objects into square tile tensors that hold picture
 * samples, a material plane and object masks. Process places the objects on the picture, paints
 * their masks into one matrix plane each, then fills the tiles and their object slots from both.
 * Rows are mapped through the resize list that Control loads, so a fitting list must be in place
 * before a frame can give tiles. Tensor memory moves between the output records and a small spare
 * list guarded by spares_mutex_, and has one owner at a time.
 */
#include "subfunc_xray/xray_mask_align.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ocr_func_log.h"
#include "qvop_matrix.h"
#include "records/qvivs_input_frames.h"
#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

namespace {

// Must not fall below kXrayTileEntries times kXrayTileObjects, because Process writes that many
// slots when all tiles are in use.
constexpr int32_t kMaskAlignObjectSlots = 24;
constexpr size_t kTilePlaneValues = static_cast<size_t>(kXrayTileSide) * kXrayTileSide;
constexpr size_t kTileValues = kTilePlaneValues * kXrayTilePlanes;
// Brings 16-bit samples into the range 0 to 1.
constexpr float kSampleScale = 65535.0f;
// Mask values 1, 2 and 3 become 0.1, 0.2 and 0.3 in the tensor.
constexpr float kMaskScale = 10.0f;

// The pool record and everything it points to, in one allocation; the
// tensors' data are lent by the node (see the header).
struct MaskAlignRecord {
  // Has to stay the first member: MaskAlignRecordOf turns the record's address back into the
  // block's address, and ReleaseOutputMem frees the block through it.
  qvpipe_output_od_t record;
  qvpipe_od_object_t objects[kMaskAlignObjectSlots];
  qvpipe_feat_map_t entries[kXrayTileEntries];
  qvpipe_tensor_t tensors[kXrayTileEntries];
};

MaskAlignRecord* MaskAlignRecordOf(void* record) {
  // The record is the first member of its block.
  return static_cast<MaskAlignRecord*>(record);
}

// An object's place on the energy picture: columns and rows, inclusive,
// clamped to the picture (empty when first > last).
struct MappedObject {
  int32_t left;
  int32_t right;
  int32_t top;
  int32_t bottom;
};

// Gives row 0 when the list has no answer for y. The float is limited to plus or minus 1e9 before
// the integer cast, since converting a float outside the target's range is undefined, and is then
// narrowed to 16 bits. The cast drops the fraction, so 123.9 gives 123.
int16_t EnergyRowOf(const std::vector<XrayResizeEntry>& list, int32_t y) {
  float row = 0;
  if (!XrayEnergyRow(list, y, &row)) return 0;
  return static_cast<int16_t>(
      XrayClamp(static_cast<int64_t>(std::max(std::min(row, 1e9f), -1e9f)), INT16_MIN, INT16_MAX));
}

// The single picture of the input; null unless it holds exactly one frame
// of picture entries whose picture can be read.
const qvvis_pic_v2_t* EnergyPicture(const qvivs_input_tag* input) {
  if (input == nullptr || input->num_frame != 1 ||
      input->data_type != QVIVS_INPUT_DATA_TYPE_FRAMES) {
    return nullptr;
  }
  const qvvis_pic_v2_t* picture = XrayInputFrame(*input, 0);
  if (picture == nullptr || picture->width <= 0 || picture->height <= 0 ||
      picture->stride < picture->width || picture->buffer_addr1.addr1 == nullptr ||
      picture->buffer_addr1.addr2 == nullptr) {
    return nullptr;
  }
  return picture;
}

// The two sample planes share one size and stride. The stride counts samples, not bytes, because
// FillTile adds it to uint16_t pointers.
struct EnergyView {
  const uint16_t* a;
  const uint16_t* b;
  int32_t width;
  int32_t height;
  int32_t stride;
};

// Writes an object's mask into its plane of the matrix: every energy row
// reads the resized row it came from.
void MapMask(const qvpipe_seg_instance_t& object, const MappedObject& place, uint8_t value,
             const std::vector<XrayResizeEntry>& list, int32_t origin_x, int32_t origin_y,
             uint8_t* plane, int row_step) {
  // The list must not be empty here, or the block index would become -1; Process refuses such a
  // frame earlier.
  const int32_t last_block = static_cast<int32_t>(list.size()) - 1;
  for (int32_t r = place.top; r <= place.bottom; ++r) {
    // Rows below the last whole block belong to it as well.
    const int32_t b = std::min(r / kXrayResizeBlockRows, last_block);
    // Resized rows that lie before this block; the first block has none.
    const int64_t before = b > 0 ? list[b - 1].end : 0;
    // Scales the row's offset in its block to the block's resized length, multiplying first so
    // that the division does not lose the fraction early. As an illustration with 64-row blocks,
    // if block 0 ends at 48 and block 1 has length 32, energy row 96 gives 48 + 32 * 32 / 64 = 64.
    // A negative length counts as 0.
    const int64_t within = static_cast<int64_t>(r - kXrayResizeBlockRows * b) *
                           std::max(list[b].length, 0) / kXrayResizeBlockRows;
    const int32_t mask_row =
        XrayClamp(before + within - origin_y - object.rect.top, 0, object.mask_height - 1);
    const uint8_t* mask = object.mask + static_cast<size_t>(mask_row) * object.mask_width;
    uint8_t* out = plane + static_cast<size_t>(r) * static_cast<size_t>(row_step);
    // Added in 64 bits so that a large origin and rectangle can not overflow.
    const int64_t shift = static_cast<int64_t>(origin_x) + object.rect.left;
    for (int32_t c = place.left; c <= place.right; ++c) {
      // Clamping repeats the mask's edge column where the placed range is wider than the mask, so
      // the read stays inside the mask's row.
      const int32_t mask_col = XrayClamp(c - shift, 0, object.mask_width - 1);
      out[c] = mask[mask_col] != 0 ? value : 0;
    }
  }
}

// Columns keep their place, rows are mapped through the resize list; both
// are clamped to the picture.
MappedObject PlaceObject(const qvpipe_seg_instance_t& object,
                         const std::vector<XrayResizeEntry>& list, int32_t origin_x,
                         int32_t origin_y, int32_t width, int32_t height) {
  // Widened before the origin is added, so the clamp below sees the true sum.
  const int64_t left = static_cast<int64_t>(object.rect.left) + origin_x;
  const int64_t right = static_cast<int64_t>(object.rect.right) + origin_x;
  const int32_t top = EnergyRowOf(list, object.rect.top + origin_y);
  const int32_t bottom = EnergyRowOf(list, object.rect.bottom + origin_y);
  // The first edge may reach one past the picture and the last edge one before it, which makes an
  // object outside the picture come out empty. With width 100, columns 120 to 150 become 100 to
  // 99, and columns -30 to -10 become 0 to -1.
  return {XrayClamp(left, 0, width), XrayClamp(right, -1, width - 1), XrayClamp(top, 0, height),
          XrayClamp(bottom, -1, height - 1)};
}

// Fills one tile tensor: rows p to 638 - p and the columns the picture
// reaches hold the picture, every other position 1, 1, 0, 0, 0, 0, 0.
void FillTile(const EnergyView& energy, const uint8_t* matrix, const int* steps, int32_t first,
              int32_t count, int32_t tile, float* data) {
  // Centres the picture vertically. Process refuses pictures taller than a tile, so this is not
  // negative.
  const int32_t pad = (kXrayTileSide - energy.height) / 2;
  const int32_t col0 = tile * kXrayTileSide;
  // The last tile may be only partly covered: a width of 1000 leaves 360 columns for tile 1.
  const int32_t cols = std::min(kXrayTileSide, energy.width - col0);
  float* plane[kXrayTilePlanes];
  for (int32_t k = 0; k < kXrayTilePlanes; ++k) plane[k] = data + kTilePlaneValues * k;
  for (int32_t tr = 0; tr < kXrayTileSide; ++tr) {
    const size_t at = static_cast<size_t>(tr) * kXrayTileSide;
    const int32_t ir = tr - pad;
    // The upper bound keeps ir inside the picture for odd heights too. At height 479 the pad is
    // 80, and tile rows 80 to 558 read picture rows 0 to 478.
    const bool inside = tr >= pad && tr <= kXrayTileSide - 2 - pad;
    const int32_t filled = inside ? cols : 0;
    if (inside) {
      const size_t row = static_cast<size_t>(ir) * static_cast<size_t>(energy.stride) + col0;
      const uint16_t* a = energy.a + row;
      const uint16_t* b = energy.b + row;
      for (int32_t j = 0; j < cols; ++j) {
        plane[0][at + j] = a[j] / kSampleScale;
        plane[1][at + j] = b[j] / kSampleScale;
        plane[2][at + j] = XrayMaterialPlaneFast(a[j], b[j]);
      }
      // The last group can hold fewer objects than there are mask planes; planes without an object
      // are zeroed over the picture's columns.
      for (int32_t k = 0; k < kXrayTileObjects; ++k) {
        float* out = plane[3 + k] + at;
        if (k >= count) {
          std::fill(out, out + cols, 0.0f);
          continue;
        }
        // steps[0] leads from one object's plane to the next and steps[1] from one row to the
        // next, both in bytes.
        const uint8_t* mask = matrix + static_cast<size_t>(first + k) * steps[0] +
                              static_cast<size_t>(ir) * steps[1] + col0;
        for (int32_t j = 0; j < cols; ++j) out[j] = mask[j] / kMaskScale;
      }
    }
    // Starts where the picture ended, or at column 0 for a row outside it. The filler 1.0 is what
    // a sample of 65535 gives, so empty space looks like a full-scale sample.
    std::fill(plane[0] + at + filled, plane[0] + at + kXrayTileSide, 1.0f);
    std::fill(plane[1] + at + filled, plane[1] + at + kXrayTileSide, 1.0f);
    for (int32_t k = 2; k < kXrayTilePlanes; ++k) {
      std::fill(plane[k] + at + filled, plane[k] + at + kXrayTileSide, 0.0f);
    }
  }
}

}  // namespace

// 0 means the class has no mask: Process then leaves the object's plane blank but still reports
// its rectangle and sub_type.
uint8_t XrayMaskValueOfClass(int32_t sub_type) {
  switch (sub_type) {
    case 303:
      return 1;
    case 302:
      return 2;
    case 301:
      return 3;
    default:
      return 0;
  }
}

SubfuncXrayMaskAlignEn::SubfuncXrayMaskAlignEn() {
  // Giving a tensor back never allocates: it may run in a record's deleter.
  spares_.reserve(kXrayTileEntries);
}

// Frees only the spares; tensors held by a record are freed by ReleaseOutputMem.
SubfuncXrayMaskAlignEn::~SubfuncXrayMaskAlignEn() {
  for (float* tensor : spares_) std::free(tensor);
}

// Builds a zeroed block whose tensor data pointers are null, which HoldTensors takes as a request
// for memory. The record points into its own block, so a byte copy of it would still refer to the
// original.
void* SubfuncXrayMaskAlignEn::AllocOutputMem() {
  auto* made = static_cast<MaskAlignRecord*>(std::calloc(1, sizeof(MaskAlignRecord)));
  if (made == nullptr) return nullptr;
  for (int32_t e = 0; e < kXrayTileEntries; ++e) {
    qvpipe_tensor_t& tensor = made->tensors[e];
    tensor.size = QVPIPE_TENSOR_SIZE;
    tensor.height = kXrayTileSide;
    tensor.width = kXrayTileSide;
    tensor.stride = kXrayTileSide;
    tensor.channels = kXrayTilePlanes;
    qvpipe_feat_map_t& entry = made->entries[e];
    entry.size = QVPIPE_FEAT_MAP_SIZE;
    entry.tensors = &made->tensors[e];
  }
  made->record.size = QVPIPE_OUTPUT_OD_SIZE;
  made->record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  made->record.objects = made->objects;
  made->record.feat_list = made->entries;
  return &made->record;
}

// Frees the tensors directly instead of keeping them as spares. Entries without data are null,
// which free accepts.
int SubfuncXrayMaskAlignEn::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  MaskAlignRecord* made = MaskAlignRecordOf(record);
  for (qvpipe_tensor_t& tensor : made->tensors) std::free(tensor.data);
  std::free(made);
  return 0;
}

// Moves the record's tensors to the spare list, so that a record not in use holds no tile memory.
// Clearing each pointer keeps the record and the spare list from owning the same tensor.
void SubfuncXrayMaskAlignEn::OutputMemReturned(void* record) {
  if (record == nullptr) return;
  for (qvpipe_tensor_t& tensor : MaskAlignRecordOf(record)->tensors) {
    GiveBack(tensor.data);
    tensor.data = nullptr;
  }
}

size_t SubfuncXrayMaskAlignEn::spare_tensors() const {
  std::lock_guard<std::mutex> lock(spares_mutex_);
  return spares_.size();
}

void SubfuncXrayMaskAlignEn::GiveBack(float* tensor) {
  if (tensor == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(spares_mutex_);
    // The cap equals the capacity reserved in the constructor, so push_back does not reallocate. A
    // tensor beyond the cap is freed after the lock is released.
    if (spares_.size() < static_cast<size_t>(kXrayTileEntries)) {
      spares_.push_back(tensor);
      return;
    }
  }
  std::free(tensor);
}

// Leaves the first entries tensors with memory and the others without. The surplus is handed back
// first, so the second loop can reuse it. On failure the tensors already obtained stay with the
// record and are released along with it.
bool SubfuncXrayMaskAlignEn::HoldTensors(qvpipe_output_od_t* record, int64_t entries) {
  qvpipe_tensor_t* tensors = MaskAlignRecordOf(record)->tensors;
  for (int64_t e = entries; e < kXrayTileEntries; ++e) {
    GiveBack(tensors[e].data);
    tensors[e].data = nullptr;
  }
  for (int64_t e = 0; e < entries; ++e) {
    if (tensors[e].data != nullptr) continue;
    {
      std::lock_guard<std::mutex> lock(spares_mutex_);
      if (!spares_.empty()) {
        tensors[e].data = spares_.back();
        spares_.pop_back();
        continue;
      }
    }
    // Every value is written when the tile is filled.
    tensors[e].data = static_cast<float*>(std::malloc(kTileValues * sizeof(float)));
    if (tensors[e].data == nullptr) {
      OCR_FUNC_LOGE("[SubfuncXrayMaskAlignEn] tile tensor can not be allocated\n");
      return false;
    }
  }
  return true;
}

// Commands other than the update are ignored. The return is 0 whatever the load did; Process
// checks the list's length against each picture.
int SubfuncXrayMaskAlignEn::Control(int cmd, void* param) {
  if (cmd == kXrayUpdateCommand) {
    LoadXrayResizeConfig(param, "[SubfuncXrayMaskAlignEn]", XrayUnopenableFile::kKeepList,
                         &config_);
  }
  return 0;
}

// Missing records give an error code and failed allocations give -1, while a frame that can not be
// tiled is logged and returns 0 with no tiles. Tiles are counted only as they are filled.
int SubfuncXrayMaskAlignEn::Process(const qvpipe::OperatorDataMap& input,
                                    qvpipe::OperatorDataMap& output) {
  std::vector<void*> found;
  int ret = FindXrayInputs(input, {"multidata_out", "os_out"}, &found);
  if (ret != 0) return ret;
  void* out_record = nullptr;
  ret = FindXrayOutput(output, "od_out", &out_record);
  if (ret != 0) return ret;
  const auto* segments = static_cast<const qvpipe_output_os_t*>(found[1]);
  auto* out = static_cast<qvpipe_output_od_t*>(out_record);
  if (segments == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("[SubfuncXrayMaskAlignEn] os_out or od_out is missing\n");
    return kXrayEnergyStreamError;
  }
  // A refused frame reports nothing rather than the last frame's tiles.
  out->feat_count = 0;
  out->num = 0;
  const qvvis_pic_v2_t* picture = EnergyPicture(static_cast<const qvivs_input_tag*>(found[0]));
  if (picture == nullptr) {
    OCR_FUNC_LOGE("[SubfuncXrayMaskAlignEn] input image is ERROR\n");
    return 0;
  }
  const int32_t width = picture->width;
  const int32_t height = picture->height;
  const std::vector<XrayResizeEntry>& list = config_.list;
  // An empty list would pass for a picture under one block, and mapping
  // reads the list's last block.
  if (list.empty() || static_cast<size_t>(height / kXrayResizeBlockRows) != list.size()) {
    OCR_FUNC_LOGE(
        "[SubfuncXrayMaskAlignEn] does not match this machine, %s! engy_height %d  vs "
        "resize_length %d \n",
        config_.path.c_str(), height, static_cast<int32_t>(list.size()));
    return 0;
  }
  // A taller picture would start its rows above the tile.
  if (height > kXrayTileSide) {
    OCR_FUNC_LOGE("[SubfuncXrayMaskAlignEn] energy image height %d is above %d!\n", height,
                  kXrayTileSide);
    return 0;
  }
  // A null instance array or a negative count is treated as no objects.
  const int32_t objects = segments->instances != nullptr ? std::max(segments->instance_num, 0) : 0;
  // Both divisions round up. With 640-column tiles a width of 1000 needs 2 tiles; every group of
  // objects then needs its own copy of all the tiles, because a tensor has mask planes for one
  // group only.
  const int64_t tiles = (static_cast<int64_t>(width) + kXrayTileSide - 1) / kXrayTileSide;
  const int64_t groups = (static_cast<int64_t>(objects) + kXrayTileObjects - 1) / kXrayTileObjects;
  if (tiles * groups > kXrayTileEntries) {
    OCR_FUNC_LOGE(
        "[SubfuncXrayMaskAlignEn] energy image or object num is out of range! engy_width %d  vs "
        "nobjs %d \n",
        width, objects);
    return 0;
  }
  // Without objects there are no groups, so the frame ends with zero tiles before any memory is
  // taken.
  if (objects == 0) return 0;
  if (!HoldTensors(out, tiles * groups)) return -1;
  // Both bounds above keep the matrix within 16 x 640 x 2560 bytes.
  const int sizes[3] = {objects, height, width};
  qvop_matrix_t matrix = nullptr;
  if (QVOP_Matrix_Create2(&matrix, 3, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr, 0) != 0 ||
      matrix == nullptr) {
    OCR_FUNC_LOGE("[SubfuncXrayMaskAlignEn] mask matrix %dx%dx%d can not be created\n", objects,
                  height, width);
    return -1;
  }
  QVOP_Matrix_Write(matrix);
  auto* masks = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  const int steps[2] = {QVOP_Matrix_Stepi(matrix, 0), QVOP_Matrix_Stepi(matrix, 1)};
  // Objects skipped in the loop below never write their plane, so it has to start at zero.
  std::memset(masks, 0, static_cast<size_t>(steps[0]) * static_cast<size_t>(objects));

  const int32_t origin_x = picture->placement.ul.x;
  const int32_t origin_y = picture->placement.ul.y;
  std::vector<MappedObject> places(static_cast<size_t>(objects));
  for (int32_t i = 0; i < objects; ++i) {
    const qvpipe_seg_instance_t& object = segments->instances[i];
    // Computed even for objects without a usable mask, since the slots below read every object's
    // place.
    places[i] = PlaceObject(object, list, origin_x, origin_y, width, height);
    const uint8_t value = XrayMaskValueOfClass(object.sub_type);
    if (value == 0 || object.mask == nullptr || object.mask_height <= 0 || object.mask_width <= 0) {
      continue;
    }
    MapMask(object, places[i], value, list, origin_x, origin_y,
            masks + static_cast<size_t>(i) * steps[0], steps[1]);
  }

  const EnergyView energy{static_cast<const uint16_t*>(picture->buffer_addr1.addr1),
                          static_cast<const uint16_t*>(picture->buffer_addr1.addr2), width, height,
                          picture->stride};
  // Must equal the pad in FillTile, or the reported rectangles would not line up with the tensor
  // rows.
  const int32_t pad = (kXrayTileSide - height) / 2;
  int32_t e = 0;
  // Tiles run left to right within a group, then the next group starts. With 2 tiles and 2 groups,
  // entries 0 and 1 hold the first group, 2 and 3 the second.
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t first = g * kXrayTileObjects;
    const int32_t count = std::min(kXrayTileObjects, objects - first);
    for (int32_t t = 0; t < tiles; ++t, ++e) {
      const int32_t col0 = t * kXrayTileSide;
      // Inclusive, and cut at the picture's last column.
      const int32_t col1 = std::min(col0 + kXrayTileSide - 1, width - 1);
      qvpipe_feat_map_t& entry = out->feat_list[e];
      entry.tensor_num = 1;
      // Columns are picture coordinates while rows are tile coordinates, shifted by the pad.
      entry.tile_rect = {static_cast<int16_t>(col0), static_cast<int16_t>(pad),
                         static_cast<int16_t>(col1), static_cast<int16_t>(kXrayTileSide - 1 - pad)};
      entry.tile_index = e;
      FillTile(energy, masks, steps, first, count, t, out->feat_list[e].tensors[0].data);
      for (int32_t k = 0; k < kXrayTileObjects; ++k) {
        qvpipe_od_object_t& slot = out->objects[e * kXrayTileObjects + k];
        // Slots are cleared first because the record is reused and may hold an earlier frame's
        // objects.
        slot.rect = {0, 0, 0, 0};
        slot.sub_type = 0;
        if (k >= count) continue;
        const MappedObject& place = places[first + k];
        // Skips objects that do not touch this tile's columns and those whose rows are empty.
        if (place.left > col1 || place.right < col0 || place.top > place.bottom) continue;
        // Cuts the object at the tile's edges but keeps picture columns. An object on columns 600
        // to 700 is reported as 600 to 639 in tile 0 and as 640 to 700 in tile 1.
        slot.rect = {static_cast<int16_t>(std::max(place.left, col0)),
                     static_cast<int16_t>(place.top + pad),
                     static_cast<int16_t>(std::min(place.right, col1)),
                     static_cast<int16_t>(place.bottom + pad)};
        slot.sub_type = segments->instances[first + k].sub_type;
      }
      // Empty slots count too, so the objects of entry e start at e * kXrayTileObjects.
      out->num += kXrayTileObjects;
      out->feat_count += 1;
    }
  }
  // Nothing returns between the matrix's creation and this point, so a new early exit above would
  // have to destroy it as well.
  QVOP_Matrix_Destroy(matrix);
  return 0;
}

}  // namespace subfunc_xray

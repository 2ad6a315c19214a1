/*
 * Allocates image records with their picture buffers made up front, copies results into those
 * buffers and frees them. The shared base keeps, under each record's address, which buffers it
 * made and how many bytes each plane holds, and FillPicture checks its copies against that.
 * num_frame is the next picture to fill: filling advances it and ClearMem resets it. Buffers are
 * either one library block or separately allocated planes, and FreeMem releases each kind its own
 * way. Parameters set the sizes, so they have to be read before allocation.
 */
#include "containers/mem_ig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_imgpreproc.h"
#include "util/record_capacity.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemIG);
REGISTER_OPERATOR_CLASS(MemBASE, MemIGSR);
REGISTER_OPERATOR_CLASS(MemBASE, MemIGOBJLAYER);

namespace {

constexpr uint32_t kImageRecordSize = 128;
constexpr int32_t kTileColorSpace = QVIVS_COLORSPACE_RGB24P;
constexpr int32_t kObjLayerServiceType = 9;
constexpr int32_t kObjLayerElementWord = 2;

// A corner packed as an image result keeps it: x in the low, y in the high
// half of the word.
qvivs_image_point_t UnpackCorner(int32_t word) {
  // Going through unsigned keeps the shift free of sign bits, and the cast to int16_t brings
  // negative corners back. In 0x0014FFF0 the low half 0xFFF0 gives x = -16 and the high half
  // 0x0014 gives y = 20.
  const auto bits = static_cast<uint32_t>(word);
  qvivs_image_point_t corner;
  corner.x = static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu));
  corner.y = static_cast<int16_t>(static_cast<uint16_t>(bits >> 16));
  return corner;
}

// The two further words of an image result are the corners of where the
// picture sits in its source.
void SetPlacementWords(const int32_t words[2], qvvis_pic_v2_t* picture) {
  picture->placement.ul = UnpackCorner(words[0]);
  picture->placement.lr = UnpackCorner(words[1]);
}

// The bytes of each plane of a result laid out in its colour space at its
// rows x cols, as far as its data reaches; false when the layout is not
// known (only the block then bounds it).
bool ResultPlaneBytes(const item_ig_out_t& result, size_t bytes,
                      int64_t planes[OutputRecordCapacity::kPlanes]) {
  for (int p = 0; p < OutputRecordCapacity::kPlanes; ++p) planes[p] = 0;
  if (result.color_space == kColourSpace16One || result.color_space == kColourSpace16Two) {
    // Planes of 16-bit samples; a tile carries one of the two.
    const int64_t plane = int64_t{result.rows} * result.cols * 2;
    const int count = result.color_space == kColourSpace16Two ? 2 : 1;
    for (int p = 0; p < count; ++p) {
      // A plane counts only when the data reaches past its start. For 100 rows of 200 columns a
      // plane is 40000 bytes: 40000 bytes of data give plane 0 alone, 80000 give both.
      if (plane > 0 && static_cast<uint64_t>(int64_t{p} * plane) < bytes) planes[p] = plane;
    }
    return plane > 0;
  }
  int64_t laid[OutputRecordCapacity::kPlanes];
  if (QVIVS_ImageCalPlaneSizes(result.cols, result.rows, result.color_space, laid) <= 0) {
    return false;
  }
  int64_t start = 0;
  for (int p = 0; p < OutputRecordCapacity::kPlanes; ++p) {
    // A plane that the data enters counts with its full size, even if the data ends inside it,
    // because a reader of the header may go through all of it.
    if (laid[p] > 0 && static_cast<uint64_t>(start) < bytes) planes[p] = laid[p];
    start += laid[p];
  }
  return true;
}

}  // namespace

int32_t FirstTilePicture(int32_t color_space) {
  // In these three colour spaces picture 0 takes a tile itself; in others it is kept for the
  // frame's own colour space and tiles start at picture 1. MemIG sizes picture 0 and picks its
  // first tile by this same answer, so the two uses have to agree.
  const bool own_planes = color_space == kTileColorSpace || color_space == kColourSpace16One ||
                          color_space == kColourSpace16Two;
  return own_planes ? 0 : 1;
}

// Counts the tiles that cover one side when neighbours share `overlap` samples. For extent 1920,
// tile 512 and overlap 32 the step is 480 and (1888 + 479) / 480 gives 4: four tiles reach 4 x 480
// + 32 = 1952, three only 1472.
int32_t TileGridSteps(int32_t extent, int32_t tile, int32_t overlap) {
  if (extent < 1) return 0;
  const int64_t step = int64_t{tile} - overlap;
  if (step <= 0) return 0;
  if (extent <= tile) return 1;
  const int64_t span = int64_t{extent} - overlap;
  return static_cast<int32_t>((span + step - 1) / step);
}

// MemIGBase

MemIGBase::Made& MemIGBase::Of(const void* record) {
  // The lock covers only the lookup, and the entry is then used without it, so calls on one record
  // must not overlap. An unknown address gets a fresh empty entry.
  std::lock_guard<std::mutex> lock(made_mutex_);
  return made_[record];
}

qvpipe_output_ig_t* MemIGBase::NewImageRecord(int32_t count) {
  auto* record = new qvpipe_output_ig_t();
  try {
    record->size = kImageRecordSize;
    record->struct_type = QVPIPE_STRUCT_TYPE_IMAGE;
    record->img_list = new qvpipe_image_list_t();
    record->img_list->size = kImageRecordSize;
    record->img_list->struct_type = QVPIPE_STRUCT_TYPE_IMAGE_LIST;
    const size_t pictures = CapacityCount(count);
    record->img_list->images = NewZeroed<qvvis_pic_v2_t>(pictures);
    for (size_t i = 0; i < pictures; ++i) record->img_list->images[i].size = QVVIS_PIC_V2_SIZE;
    Made& made = Of(record);
    made.pictures.assign(pictures, qvivs_pic_img_t{});
    made.plane_bytes.assign(pictures, {});
    made.block_bytes.assign(pictures, 0);
    made.own.assign(pictures, {});
  } catch (...) {
    if (record->img_list != nullptr) delete[] record->img_list->images;
    delete record->img_list;
    delete record;
    throw;
  }
  OutputRecordCapacity capacity;
  capacity.pictures = count;
  RegisterRecordCapacity(record, capacity);
  return record;
}

void MemIGBase::RegisterPictureBytes(const qvpipe_output_ig_t* record) {
  OutputRecordCapacity capacity;
  if (!LookupRecordCapacity(record, &capacity)) return;
  const Made& made = Of(record);
  const size_t count = std::min(made.block_bytes.size(), static_cast<size_t>(capacity.pictures));
  const auto clamp = [](size_t bytes) {
    return static_cast<uint32_t>(std::min<size_t>(bytes, UINT32_MAX));
  };
  // Picture 0's bytes, and the fewest of pictures 1 and on.
  const auto fewest = [&](auto bytes_of, uint32_t* first, uint32_t* others) {
    *first = count > 0 ? clamp(bytes_of(0)) : 0;
    *others = 0;
    // The capacity has one figure for picture 0 and one for the rest, so the rest are held to
    // their smallest. Blocks of 600, 200 and 150 bytes are registered as 600 and 150; a lone
    // picture leaves the second figure 0.
    for (size_t i = 1; i < count; ++i) {
      const uint32_t bytes = clamp(bytes_of(i));
      *others = i == 1 ? bytes : std::min(*others, bytes);
    }
  };
  for (int p = 0; p < OutputRecordCapacity::kPlanes; ++p) {
    fewest([&](size_t i) { return made.plane_bytes[i][p]; }, &capacity.first_picture_plane_bytes[p],
           &capacity.picture_plane_bytes[p]);
  }
  fewest([&](size_t i) { return made.block_bytes[i]; }, &capacity.first_picture_block_bytes,
         &capacity.picture_block_bytes);
  RegisterRecordCapacity(record, capacity);
}

// `create_format` must take one int, the library's return code. On failure the picture stays noted
// with zero bytes, so FillPicture later refuses a result with data for it, while the callers go on
// to make the remaining pictures.
void MemIGBase::CreatePicture(qvpipe_output_ig_t* record, int32_t index, int32_t width,
                              int32_t height, int32_t color_space, const char* create_format) {
  qvivs_pic_img_t picture = {};
  const int ret = QVIVS_ImageCreateEmpty(&picture, width, height, color_space, 0);
  if (ret != 0) {
    OX_LOGE(create_format, ret);
    return;
  }
  Made& made = Of(record);
  const auto at = static_cast<size_t>(index);
  made.pictures[at] = picture;
  // The planes share one block, laid out as the SDK placed them.
  int64_t planes[OutputRecordCapacity::kPlanes];
  const int64_t block = QVIVS_ImageCalPlaneSizes(width, height, color_space, planes);
  const void* starts[OutputRecordCapacity::kPlanes] = {
      picture.buffer_addr1.addr1, picture.buffer_addr1.addr2, picture.buffer_addr1.addr3};
  for (int p = 0; p < OutputRecordCapacity::kPlanes; ++p) {
    made.plane_bytes[at][p] = starts[p] != nullptr ? static_cast<size_t>(planes[p]) : 0;
  }
  made.block_bytes[at] = starts[0] != nullptr ? static_cast<size_t>(block) : 0;
  QvivsPicImgToPicV2(&picture, &record->img_list->images[index]);
  RegisterPictureBytes(record);
}

// Gives a picture `planes` separate buffers (one or two), each for width x height samples of 16
// bits. They are noted in `own` and not in `pictures`, which is how FreeMem knows to use delete[]
// instead of the library.
void MemIGBase::OwnPlanes(qvpipe_output_ig_t* record, int32_t index, int32_t width, int32_t height,
                          int32_t color_space, int planes, uint8_t fill) {
  const size_t bytes = ElementCount(width, height, 2);
  Made& made = Of(record);
  qvvis_pic_v2_t& picture = record->img_list->images[index];
  picture.color_space = color_space;
  for (int p = 0; p < planes; ++p) {
    uint8_t* plane = NewZeroed<uint8_t>(bytes);
    made.own[static_cast<size_t>(index)].push_back(plane);
    if (fill != 0) std::memset(plane, fill, bytes);
    (p == 0 ? picture.buffer_addr1.addr1 : picture.buffer_addr1.addr2) = plane;
  }
  for (int p = 0; p < OutputRecordCapacity::kPlanes; ++p) {
    made.plane_bytes[static_cast<size_t>(index)][p] = p < planes ? bytes : 0;
  }
  // The planes do not lie next to each other, so a copy that starts at the first address may cover
  // one plane, not the sum.
  made.block_bytes[static_cast<size_t>(index)] = planes > 0 ? bytes : 0;
  RegisterPictureBytes(record);
}

// Copies one result into picture num_frame and writes its header, but makes every check first: a
// false return leaves the picture and num_frame as they were, and the next result is tried on the
// same picture.
bool MemIGBase::FillPicture(const item_ig_out_t& result, qvpipe_output_ig_t* record) {
  qvpipe_image_list_t* list = record->img_list;
  Made& made = Of(record);
  if (list->num_frame < 0 || static_cast<size_t>(list->num_frame) >= made.block_bytes.size()) {
    // One line a call: a frame of many tiles past the rooms would log each.
    if (!made.told_full) OX_LOGE("image num is over than max %zu !!!\n", made.block_bytes.size());
    made.told_full = true;
    return false;
  }
  const size_t index = static_cast<size_t>(list->num_frame);
  const size_t bytes = ElementCount(result.rows, result.cols, 1) * CapacityCount(result.elem_bytes);
  qvvis_pic_v2_t& picture = list->images[index];
  // A result's planes are copied one after another from the first plane.
  const size_t held = made.block_bytes[index];
  if (bytes > held || (bytes > 0 && picture.buffer_addr1.addr1 == nullptr)) {
    OX_LOGE("image of %zu bytes is over the picture's %zu bytes!\n", bytes, held);
    return false;
  }
  // The header written below sends readers to the picture's own planes.
  int64_t planes[OutputRecordCapacity::kPlanes];
  if (bytes > 0 && ResultPlaneBytes(result, bytes, planes)) {
    const void* starts[OutputRecordCapacity::kPlanes] = {
        picture.buffer_addr1.addr1, picture.buffer_addr1.addr2, picture.buffer_addr1.addr3};
    for (int p = 0; p < OutputRecordCapacity::kPlanes; ++p) {
      const size_t own = made.plane_bytes[index][p];
      // A total that fits is not enough: where the result's colour space divides the block
      // differently, one of its planes may be larger than the picture's plane of that number.
      if (planes[p] > 0 && (starts[p] == nullptr || static_cast<uint64_t>(planes[p]) > own)) {
        OX_LOGE("image plane %d of %lld bytes is over the picture's plane of %zu bytes!\n", p,
                static_cast<long long>(planes[p]), own);
        return false;
      }
    }
  }
  if (bytes > 0 && result.data != nullptr)
    std::memcpy(picture.buffer_addr1.addr1, result.data, bytes);
  picture.width = result.width;
  picture.height = result.height;
  picture.stride = result.stride;
  picture.color_space = result.color_space;
  SetPlacementWords(result.reserved2, &picture);
  ++list->num_frame;
  return true;
}

int32_t MemIGBase::DestroyPicture(qvivs_pic_img_t* picture) { return QVIVS_ImageDestroy(picture); }

// Can be called again after the library fails to destroy a picture: planes already freed were
// cleared from the list and destroyed pictures reset, so a second call passes over them. The
// record and its notes stay until every picture is released.
int32_t MemIGBase::FreeMem(void* record) {
  auto* ig = static_cast<qvpipe_output_ig_t*>(record);
  if (ig == nullptr) return -1;
  Made& made = Of(ig);
  const qvivs_pic_img_t none{};
  for (size_t i = 0; i < made.pictures.size(); ++i) {
    for (uint8_t* plane : made.own[i]) delete[] plane;
    made.own[i].clear();
    qvivs_pic_img_t& picture = made.pictures[i];
    if (picture.buffer_addr1.addr1 == nullptr) continue;  // none made
    const int32_t ret = DestroyPicture(&picture);
    if (ret != 0) {
      OX_LOGE("%s", DestroyFailedText());
      return ret;
    }
    picture = none;
  }
  {
    std::lock_guard<std::mutex> lock(made_mutex_);
    made_.erase(ig);
  }
  DropRecordCapacity(ig);
  delete[] ig->img_list->images;
  delete ig->img_list;
  delete ig;
  return 0;
}

int32_t MemIGBase::ClearMem(void* record) {
  auto* ig = static_cast<qvpipe_output_ig_t*>(record);
  if (ig == nullptr) return -1;
  ig->img_list->num_frame = 0;
  Of(ig).told_full = false;
  return 0;
}

// MemIG

int32_t MemIG::ReadParams(const rapidjson::Value& params) {
  // Keys and members are paired by position, so both arrays have to change together. A key that is
  // absent leaves its member at the value it had.
  const char* keys[] = {"overlap",     "img_width", "img_height", "img_channel",
                        "color_space", "max_width", "max_height", "sr_scale"};
  int32_t* members[] = {&overlap,     &img_width, &img_height, &img_channel,
                        &color_space, &max_width, &max_height, &sr_scale};
  for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
    if (params.IsObject() && params.HasMember(keys[i])) {
      ReadMemParamReported(params, keys[i], members[i]);
    }
  }
  if (overlap < 0) {
    OX_LOGE("[MemIG] overlap %d cannot be negative!\n", overlap);
    return -1;
  }
  if (PictureCount() > INT32_MAX) {
    OX_LOGE("[MemIG] %lld tile pictures are over the record's %d!\n",
            static_cast<long long>(PictureCount() - 1), INT32_MAX - 1);
    return -1;
  }
  return 0;
}

int64_t MemIG::TilesPerPass() const {
  return int64_t{TileGridSteps(max_width, img_width, overlap)} *
         TileGridSteps(max_height, img_height, overlap);
}

// One picture for the frame plus one per tile, with the tiles counted twice for kColourSpace16Two:
// 4 x 3 tiles give 13 pictures, or 25 with two passes. The 64-bit result can exceed the record's
// 32-bit count, which ReadParams and AllocMem test for.
int64_t MemIG::PictureCount() const {
  const int64_t passes = color_space == kColourSpace16Two ? 2 : 1;
  return passes * TilesPerPass() + 1;
}

void* MemIG::AllocMem() {
  if (PictureCount() > INT32_MAX) return nullptr;  // refused by ReadParams
  const auto pictures = static_cast<int32_t>(PictureCount());
  tile_num = pictures - 1;
  qvpipe_output_ig_t* record = NewImageRecord(pictures);
  const int32_t tile_w = img_width * sr_scale;
  const int32_t tile_h = img_height * sr_scale;
  // Where tiles fill from picture 0, it takes the first tile of a frame
  // smaller than a tile too.
  const bool first_tile = FirstTilePicture(color_space) == 0;
  // With max_width 1920, img_width 512 and sr_scale 2, picture 0 is 3840 wide. With max_width 300
  // it is 1024 wide if it has to take a tile and 600 if not.
  const int32_t frame_w =
      first_tile ? std::max(max_width, img_width) * sr_scale : max_width * sr_scale;
  const int32_t frame_h =
      first_tile ? std::max(max_height, img_height) * sr_scale : max_height * sr_scale;
  try {
    for (int32_t i = 0; i <= tile_num; ++i) {
      const int32_t w = i == 0 ? frame_w : tile_w;
      const int32_t h = i == 0 ? frame_h : tile_h;
      if (color_space == kColourSpace16Two) {
        // Picture 0 has room for both planes of a frame, a tile for one of them, which matches the
        // two passes in PictureCount.
        OwnPlanes(record, i, w, h, color_space, i == 0 ? 2 : 1, 0);
      } else if (color_space == kColourSpace16One) {
        OwnPlanes(record, i, w, h, color_space, 1, 0);
      } else {
        CreatePicture(record, i, w, h, i == 0 ? color_space : kTileColorSpace,
                      "[MemIG] Image create failed! ret:%d\n");
      }
    }
  } catch (...) {
    FreeMem(record);
    throw;
  }
  return record;
}

int32_t MemIG::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* ig = static_cast<qvpipe_output_ig_t*>(record);
  if (ig == nullptr) return -1;
  if (entry.ig_result == nullptr) return 0;
  qvpipe_image_list_t* list = ig->img_list;
  // Acts on the first result after ClearMem. Where picture 0 is kept for the frame, num_frame
  // jumps to 1, so the first tile goes to picture 1 and the count includes picture 0.
  if (list->num_frame == 0) list->num_frame = FirstTilePicture(list->images[0].color_space);
  FillPicture(*entry.ig_result, ig);
  return 0;
}

// MemIGSR

int32_t MemIGSR::ReadParams(const rapidjson::Value& params) {
  const char* keys[] = {"img_width", "img_height", "img_channel", "color_space", "max_img_num"};
  int32_t* members[] = {&img_width, &img_height, &img_channel, &color_space, &max_img_num};
  for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
    if (params.IsObject() && params.HasMember(keys[i])) {
      ReadMemParamReported(params, keys[i], members[i]);
    }
  }
  return 0;
}

void* MemIGSR::AllocMem() {
  qvpipe_output_ig_t* record = NewImageRecord(max_img_num);
  // These pictures share one size and colour space, and filling starts at picture 0, without the
  // place MemIG can keep for a frame.
  for (int32_t i = 0; i < max_img_num; ++i) {
    CreatePicture(record, i, img_width, img_height, color_space,
                  "[MemIGSR] Image create failed! ret:%d\n");
  }
  return record;
}

int32_t MemIGSR::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* ig = static_cast<qvpipe_output_ig_t*>(record);
  if (ig == nullptr) return -1;
  if (entry.ig_result != nullptr) FillPicture(*entry.ig_result, ig);
  return 0;
}

// MemIGOBJLAYER

int32_t MemIGOBJLAYER::ReadParams(const rapidjson::Value& params) {
  const char* keys[] = {"mem_width", "mem_height",  "mem_channel",
                        "mem_obj",   "color_space", "max_mem_num"};
  int32_t* members[] = {&mem_width, &mem_height,  &mem_channel,
                        &mem_obj,   &color_space, &max_mem_num};
  for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
    if (params.IsObject() && params.HasMember(keys[i])) {
      ReadMemParamReported(params, keys[i], members[i]);
    }
  }
  return 0;
}

void* MemIGOBJLAYER::AllocMem() {
  qvpipe_output_ig_t* record = NewImageRecord(max_mem_num);
  record->service_type = kObjLayerServiceType;
  try {
    for (int32_t i = 0; i < max_mem_num; ++i) {
      qvvis_pic_v2_t& picture = record->img_list->images[i];
      picture.width = mem_width;
      // The stride stays at mem_width: GetResultFromItem later sets width and height from the
      // result but still spaces the rows by mem_width.
      picture.stride = mem_width;
      picture.height = mem_height;
      picture.word3 = kObjLayerElementWord;
      OwnPlanes(record, i, mem_width, mem_height, color_space, 2, 0xFF);
    }
  } catch (...) {
    FreeMem(record);
    throw;
  }
  return record;
}

int32_t MemIGOBJLAYER::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* ig = static_cast<qvpipe_output_ig_t*>(record);
  if (ig == nullptr) return -1;
  if (entry.ig_result == nullptr || mem_obj <= 0) return 0;
  const item_ig_out_t& result = *entry.ig_result;
  const int32_t rows = result.rows;
  const int32_t cols = result.cols;
  // mem_channel is shared out among mem_obj layers: 8 channels and 4 objects give 2 planes a
  // layer. The mem_obj test above keeps this from dividing by zero.
  const int32_t planes = mem_channel / mem_obj;
  if (rows <= 0 || cols <= 0 || planes <= 0 || result.data == nullptr) return 0;
  if (rows > mem_height || cols > mem_width) {
    OX_LOGE("[MemIGOBJLAYER] layer of %dx%d is over the picture's %dx%d!\n", cols, rows, mem_width,
            mem_height);
    return 0;
  }
  qvpipe_image_list_t* list = ig->img_list;
  const size_t plane_values = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  const auto* values = static_cast<const uint16_t*>(result.data);
  // The configuration may name more planes than the model gave: a layer is
  // given only when the result holds every plane copied from it; the
  // pictures of the missing layers are not given and keep what they hold.
  const size_t held_planes = result.data_bytes / sizeof(uint16_t) / plane_values;
  const size_t copied_planes = static_cast<size_t>(std::min(planes, 2));
  for (int32_t i = 0; i < mem_obj; ++i) {
    const size_t first_plane = static_cast<size_t>(i) * static_cast<size_t>(planes);
    if (first_plane + copied_planes > held_planes) break;
    if (list->num_frame >= max_mem_num) {
      OX_LOGE("[MemIGOBJLAYER] layer num is over than max %d !!!\n", max_mem_num);
      return 0;
    }
    qvvis_pic_v2_t& picture = list->images[list->num_frame];
    const uint16_t* layer = values + static_cast<size_t>(i) * planes * plane_values;
    for (int32_t p = 0; p < 2 && p < planes; ++p) {
      auto* to =
          static_cast<uint16_t*>(p == 0 ? picture.buffer_addr1.addr1 : picture.buffer_addr1.addr2);
      const uint16_t* from = layer + static_cast<size_t>(p) * plane_values;
      for (int32_t j = 0; j < rows; ++j) {
        // Source rows lie cols samples apart and target rows mem_width apart, so a layer narrower
        // than the picture cannot be copied in one piece.
        std::memcpy(to + static_cast<size_t>(j) * mem_width, from + static_cast<size_t>(j) * cols,
                    static_cast<size_t>(cols) * sizeof(uint16_t));
      }
    }
    picture.width = result.reserved0;
    picture.height = rows;
    SetPlacementWords(result.reserved2, &picture);
    ++list->num_frame;
  }
  return 0;
}

/*
 * Cuts source pictures into overlapping tiles of the model's input size, then merges the model's
 * output tiles into picture 0 of the output record, averaging where tiles overlap. PreProcess
 * notes the colour layouts and tile counts in inputs_ under the input index, and ReadModelSizes
 * sets the tile size, channel count and scale. MergeOutput relies on both, so it must follow
 * PreProcess of the same call, with output k matching input k. The colour layout noted first
 * decides whether tiles are merged straight into picture 0's planes or through a scratch picture
 * and a colour conversion.
 */
#include "business_steps/biz_grid.h"

#include <algorithm>
#include <cstring>

#include "algorithms/alg_params.h"
#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "containers/mem_ig.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_imgpreproc.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

REGISTER_BIZ_STEP(BizGRID);

namespace {

constexpr int32_t kGridScratchSide = 5000;
constexpr int64_t kGridScratchPixels = int64_t{kGridScratchSide} * kGridScratchSide;
constexpr int32_t kGridOwnPlatform = 41;
constexpr int32_t kGridConvertPlatform = 39;
constexpr int32_t kGridRectLimit = 32767;  // tile corners are 16-bit
const char kGridError[] = "[BizGRID::PreProcess]Image griding error!\n";

// A scaled upper-left tile corner: 0 stays 0, v becomes scale * (v + 1) - 1.
int32_t GridScaledStart(int32_t v, int32_t scale) { return v == 0 ? 0 : scale * (v + 1) - 1; }

// A scaled lower-right tile corner, scale * (v + 1) - 1 for 0 too: the last
// sample of a frame one sample tall (or wide) is magnified whole.
int32_t GridScaledEnd(int32_t v, int32_t scale) { return scale * (v + 1) - 1; }

// The colour layouts merged through the scratch and converted into picture
// 0; the others merged are those whose tiles start at picture 0.
bool GridMergesThroughScratch(int32_t cs) {
  return cs == QVIVS_COLORSPACE_I420 || cs == QVIVS_COLORSPACE_RGB24 ||
         cs == QVIVS_COLORSPACE_BGR24 || cs == QVIVS_COLORSPACE_BGR24P;
}

}  // namespace

BizGRID::BizGRID() {
  if (QVIVS_ImageCreateEmpty(&scratch, kGridScratchSide, kGridScratchSide, QVIVS_COLORSPACE_RGB24P,
                             0) != 0) {
    OX_LOGE("[BizGRID] Image Create failed!\n");
    scratch = qvivs_pic_img_t();
  }
  // Keeps the descriptor as created, because MergeThroughScratch rewrites the sizes in `scratch`
  // for every merge. The destructor and later merges start from this copy.
  scratch_made_ = scratch;
  platform_config.reset(new qvop_nnx_platform_config_t());
  platform_config->size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  platform_config->platform_type = kGridOwnPlatform;
  qvivs_alg_utils_create_param_tag create = {};
  create.platform_config = platform_config.get();
  create.name = "alg_pnp";
  if (QVIVS_ALG_Utils_Create(&alg_utils, &create) != 0) alg_utils = nullptr;
}

BizGRID::~BizGRID() {
  if (scratch_made_.buffer_addr1.addr1 != nullptr && QVIVS_ImageDestroy(&scratch_made_) != 0) {
    OX_LOGE("[BizGRID] Image destroy failed!\n");
  }
  for (qvivs_pic_img_t& picture : converted_) {
    if (picture.buffer_addr1.addr1 != nullptr && QVIVS_ImageDestroy(&picture) != 0) {
      OX_LOGE("[BizGRID] Image destroy failed!\n");
    }
  }
  if (alg_utils != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils);
}

int32_t BizGRID::ReadParams(const rapidjson::Value& params) {
  const bool object = params.IsObject();
  if (object && params.HasMember("overlap")) {
    ReadParamInt(params, "overlap", &overlap);
  } else {
    OX_LOGI("[BizGRID::ReadParams] biz params don't have overlap!\n");
  }
  if (object && params.HasMember("edgecut")) {
    ReadParamInt(params, "edgecut", &edgecut);
  } else {
    OX_LOGI("[BizGRID::ReadParams] biz params don't have edgecut!\n");
  }
  // Neighbouring tiles each give up edgecut samples of the strip they share. With an overlap of 32
  // and a scale of 1, a cut of 16 on both sides makes them just meet, while 17 would leave samples
  // that no tile covers. The division rounds down, so an overlap of 33 also allows 16.
  if (overlap / 2 < edgecut) {
    OX_LOGE("[BizGRID::ReadParams] edgecut cannot be greater than half of overlap!\n");
    return -2;
  }
  // A negative cut would move a tile's corner outside the tile.
  if (edgecut < 0) {
    OX_LOGE("[BizGRID::ReadParams] edgecut cannot be negative!\n");
    return -2;
  }
  // Tiles a step longer than themselves leave a gap between each other.
  if (overlap < 0) {
    OX_LOGE("[BizGRID::ReadParams] overlap cannot be negative!\n");
    return -2;
  }
  if (object) {
    ReadParamInt(params, "high_low_energy", &high_low_energy);
  } else {
    OX_LOGW("node name %s not found!\n", "high_low_energy");
  }
  // Values above 2 fall back to 0, which tiles every source. Negative values are left as they are
  // but act like 0, since later code tests for 1 and 2 alone.
  if (high_low_energy > 2) {
    OX_LOGI("[BizGRID::ReadParams] high_low_energy is greater than 2 and does not take effect\n");
    high_low_energy = 0;
  }
  return 0;
}

bool BizGRID::ReadModelSizes() {
  if (model == nullptr) return false;
  const std::vector<std::string> inputs = model->GetInputNames();
  const std::vector<std::string> outputs = model->GetOutputNames();
  if (inputs.empty() || outputs.empty()) return false;
  const qvop_matrix_t in = model->GetInput(inputs[0]);
  const qvop_matrix_t out = model->GetOutput(outputs[0]).matrix;
  if (in == nullptr || out == nullptr) return false;
  tile_height = QVOP_Matrix_Size(in, 2);
  tile_width = QVOP_Matrix_Size(in, 3);
  channels = QVOP_Matrix_Size(out, 1);
  // A zero tile height gives scale 0, which the test below rejects, instead of a division by zero
  // here.
  scale = tile_height > 0 ? QVOP_Matrix_Size(out, 3) / tile_height : 0;
  // Overlap not below the tile would divide by zero or step backwards.
  return tile_width > overlap && tile_height > overlap && channels > 0 && scale > 0;
}

bool BizGRID::Tile(const item_in_t& source, InputTiles* tiles, std::vector<item_in_t>& items) {
  if (!ReadModelSizes()) return false;
  const int32_t width = source.image.image_info.width;
  const int32_t height = source.image.image_info.height;
  // The corners are narrowed to int16_t below, so a larger side would wrap round to a negative
  // coordinate.
  if (width <= 0 || height <= 0 || width > kGridRectLimit || height > kGridRectLimit) return false;
  const int32_t nx = TileGridSteps(width, tile_width, overlap);
  const int32_t ny = TileGridSteps(height, tile_height, overlap);
  // One entry is added per tiled source, in pass order. MergeIntoPlanes takes the first entry as
  // the number of tiles in the first pass, and MergeOutput adds them up to detect lost tiles.
  tiles->tile_counts.push_back(nx * ny);
  for (int32_t i = 0; i < ny; ++i) {
    for (int32_t j = 0; j < nx; ++j) {
      // Tiles advance by their size less the overlap. With tiles of 256 and an overlap of 32 they
      // start at 0, 224, 448 and so on, so the first two share columns 224 to 255.
      const int32_t x0 = std::max<int32_t>(j * (tile_width - overlap), 0);
      const int32_t y0 = std::max<int32_t>(i * (tile_height - overlap), 0);
      item_in_t tile;
      tile.input_index = source.input_index;
      // The tiles of a source carry the same picture and differ in their rectangle, so that
      // picture's buffer must stay unchanged until the tiles have been used.
      tile.image = source.image;
      tile.text = source.text;
      tile.custom_data = source.custom_data;
      tile.rect.ul.x = static_cast<int16_t>(x0);
      tile.rect.ul.y = static_cast<int16_t>(y0);
      // A tile at the right or bottom edge ends with the picture, so its rectangle can be smaller
      // than the model's input.
      tile.rect.lr.x = static_cast<int16_t>(std::min(x0 + tile_width - 1, width - 1));
      tile.rect.lr.y = static_cast<int16_t>(std::min(y0 + tile_height - 1, height - 1));
      items.push_back(std::move(tile));
    }
  }
  return true;
}

// Forgets the last call's tiles. An input that gets no items in this call then has an empty
// color_list, and MergeOutput leaves its output alone instead of merging with stale counts.
void BizGRID::StartCall() {
  for (InputTiles& input : inputs_) {
    input.color_list.clear();
    input.tile_counts.clear();
  }
}

bool BizGRID::Convert(size_t input, item_in_t* source) {
  const qvivs_pic_img_info_t& info = source->image.image_info;
  if (converted_.size() <= input) converted_.resize(input + 1, qvivs_pic_img_t());
  qvivs_pic_img_t& made = converted_[input];
  // The picture kept for this input is reused while it is large enough on both sides. A 1920x1080
  // picture also serves 1280x720, but a 1080x1920 source is too tall for it and forces a new
  // allocation.
  if (made.image_info.width < info.width || made.image_info.height < info.height) {
    if (made.buffer_addr1.addr1 != nullptr && QVIVS_ImageDestroy(&made) != 0) {
      OX_LOGE("[BizGRID] Image destroy failed!\n");
    }
    made = qvivs_pic_img_t();
    if (QVIVS_ImageCreateEmpty(&made, info.width, info.height, QVIVS_COLORSPACE_RGB24P, 0) != 0) {
      made = qvivs_pic_img_t();
      return false;
    }
  }
  qvop_nnx_platform_config_t convert = {};
  convert.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  convert.platform_type = kGridConvertPlatform;
  // Only this copy is narrowed to the source's size; `made` keeps the allocated size, which the
  // comparison above needs next time.
  qvivs_pic_img_t target = made;
  target.image_info.width = info.width;
  target.image_info.height = info.height;
  if (QVIVS_ImageConvert(&source->image, &target, 1, &convert) != 0) return false;
  // The source now refers to the buffer owned by converted_, which is released when it is replaced
  // by a larger one or in the destructor. Nothing may destroy it through the item.
  source->image = target;
  return true;
}

int32_t BizGRID::PreProcess(std::vector<item_in_t>& items) {
  std::vector<item_in_t> sources;
  // The sources move out and `items` is refilled with their tiles, so the caller gets tiles in
  // place of pictures. After a failure it may hold the tiles of earlier passes.
  sources.swap(items);
  if (sources.empty()) return 0;
  // The engine gives every record of one input that input's index.
  if (sources[0].input_index < 0) {
    OX_LOGE(kGridError);
    return -2;
  }
  const auto input = static_cast<size_t>(sources[0].input_index);
  if (inputs_.size() <= input) inputs_.resize(input + 1);
  InputTiles& tiles = inputs_[input];
  tiles.color_list.clear();
  tiles.tile_counts.clear();
  std::vector<size_t> passes;
  // Mode 1 tiles source 0 alone and mode 2 source 1 alone; otherwise every source becomes a pass,
  // in order.
  if (high_low_energy == 1) {
    passes.push_back(0);
  } else if (high_low_energy == 2) {
    passes.push_back(1);
  } else {
    for (size_t i = 0; i < sources.size(); ++i) passes.push_back(i);
  }
  bool converted = false;
  for (size_t pass = 0; pass < passes.size(); ++pass) {
    // Reached in mode 2 when the input brought a single picture: index 1 is then past the end.
    if (passes[pass] >= sources.size()) {
      OX_LOGE(kGridError);
      return -2;
    }
    item_in_t& source = sources[passes[pass]];
    const qvivs_pic_img_info_t& info = source.image.image_info;
    // Must come before Convert, which replaces source.image and with it the layout that `info`
    // refers to. Noted afterwards, a converted BGR24 source would look like RGB24P and the merge
    // would skip the scratch path.
    tiles.color_list.push_back(info.color_space);
    if (info.channels == 3 && info.color_space != QVIVS_COLORSPACE_RGB24P) {
      // An input holds one converted picture: earlier tiles of a second
      // one would read the later picture.
      if (converted || info.width > kGridScratchSide || info.height > kGridScratchSide ||
          !Convert(input, &source)) {
        OX_LOGE(kGridError);
        return -2;
      }
      converted = true;
    } else if (passes.size() == 2) {
      // Tile copies this text into every tile of the pass, so it has to be set before the tiles
      // are cut.
      source.text = pass == 0 ? L"high" : L"low";
    }
    if (!Tile(source, &tiles, items)) {
      OX_LOGE(kGridError);
      return -2;
    }
  }
  return 0;
}

namespace {

// 16-bit sums of many tiles need 64 bits; 8-bit ones fit 32.
template <typename Sample>
struct GridSum {
  using type = uint32_t;
};
// A 32-bit sum holds at most 65,537 full-scale 16-bit samples, as 65,537 x 65,535 is exactly
// 4,294,967,295.
template <>
struct GridSum<uint16_t> {
  using type = uint64_t;
};

// Whether `count` planes are present and each holds `bytes`.
bool GridPlanesHold(void* const planes[3], const uint32_t plane_bytes[3], int32_t count,
                    int64_t bytes) {
  // `count` can be the model's channel number, and the arrays have three entries, so a model with
  // four output channels is refused here before anything is indexed.
  if (count < 0 || count > 3) return false;
  for (int32_t c = 0; c < count; ++c) {
    if (planes[c] == nullptr || bytes > plane_bytes[c]) return false;
  }
  return true;
}

// Whether every plane of `image` ends within its plane's bytes.
bool GridImageFits(qvop_image_t image, const uint32_t plane_bytes[3]) {
  const int32_t count = QVOP_Image_MatrixNumber(image);
  if (count < 1 || count > 3) return false;
  for (int32_t c = 0; c < count; ++c) {
    const qvop_matrix_t plane = QVOP_Image_GetMatrix(image, c);
    const int64_t rows = plane != nullptr ? QVOP_Matrix_Rows(plane) : 0;
    const int64_t row_bytes =
        plane != nullptr ? int64_t{QVOP_Matrix_Cols(plane)} * QVOP_Matrix_ElementSize(plane) : 0;
    if (rows <= 0 || row_bytes <= 0) return false;
    // The last row needs its samples but not the padding after them. For 1080 rows of 1920 bytes
    // with a step of 2048, the plane ends at 1079 x 2048 + 1920 = 2,211,712 bytes.
    const int64_t end = (rows - 1) * QVOP_Matrix_Step(plane) + row_bytes;
    if (end > plane_bytes[c]) return false;
  }
  return true;
}

void GridDestroyImage(qvop_image_t image) {
  if (image != nullptr && QVOP_Image_Destroy(image) != 0) {
    OX_LOGE("[BizGRID] Image destroy failed!\n");
  }
}

}  // namespace

// Returns 0 with `shape` filled, 1 when the record has no tile picture to take the size from, and
// -2 when the merged size or stride is out of range. MergeOutput turns the 1 into a plain success.
int32_t BizGRID::MergedShapeOf(const qvpipe_image_list_t& list, int32_t pictures,
                               MergedShape* shape) const {
  const int32_t reference = FirstTilePicture(list.images[0].color_space);
  if (reference >= pictures) return 1;
  const qvvis_pic_v2_t& ref = list.images[reference];
  // The products are formed in 64 bits so that an oversized picture is caught rather than wrapped.
  // At scale 2, a 1920x1080 picture gives 3840x2160, while one 2501 wide gives 5002 and is
  // refused.
  const int64_t w = int64_t{scale} * ref.width;
  const int64_t h = int64_t{scale} * ref.height;
  if (w <= 0 || h <= 0 || w > kGridScratchSide || h > kGridScratchSide) {
    OX_LOGE("[BizGRID::PostProcess] merged picture %lldx%lld is over %dx%d!\n",
            static_cast<long long>(w), static_cast<long long>(h), kGridScratchSide,
            kGridScratchSide);
    return -2;
  }
  const int64_t stride = int64_t{scale} * ref.stride;
  if (stride < 0 || stride > INT32_MAX) {
    OX_LOGE("[BizGRID::PostProcess] merged stride %lld does not fit 32 bits!\n",
            static_cast<long long>(stride));
    return -2;
  }
  shape->width = static_cast<int32_t>(w);
  shape->height = static_cast<int32_t>(h);
  shape->stride = static_cast<int32_t>(stride);
  return 0;
}

// Adds up every tile's samples and counts how many tiles cover each position, then writes the
// averages to `out`. The sums live in buffers of their own, because `out` may be the very memory
// that holds the first tile; writing starts after the last tile has been read.
template <typename Sample>
void BizGRID::Merge(const qvpipe_image_list_t& list, const OutputRecordCapacity& capacity,
                    int32_t pictures, const MergedShape& shape, int32_t first, int32_t count,
                    int32_t planes, void* const out[]) {
  const int32_t width = shape.width;
  const int32_t height = shape.height;
  using Sum = typename GridSum<Sample>::type;
  const size_t plane_size = static_cast<size_t>(int64_t{width} * height);
  std::vector<Sum> sums(plane_size * static_cast<size_t>(planes), 0);
  // One count per position serves all planes, since a tile covers the same area in each of them.
  std::vector<uint32_t> counts(plane_size, 0);
  const int32_t tw = tile_width * scale;
  const int32_t th = tile_height * scale;
  const int64_t tile_plane = int64_t{tw} * th;
  const int32_t e = edgecut;
  for (int32_t p = first; p < first + count && p < pictures; ++p) {
    const qvvis_pic_v2_t& tile = list.images[p];
    const auto* in = static_cast<const Sample*>(tile.buffer_addr1.addr1);
    // A tile's planes follow each other from its first plane.
    const uint32_t held =
        p == 0 ? capacity.first_picture_block_bytes : capacity.picture_block_bytes;
    if (in == nullptr || tile_plane * planes * int64_t{sizeof(Sample)} > held) {
      OX_LOGE("[BizGRID::PostProcess] tile %d is over its picture!\n", p);
      // A skipped tile adds neither samples nor counts, so neighbours still average correctly;
      // positions covered by no other tile become 0.
      continue;
    }
    // tx0 and ty0 stay at the tile's sample 0 and are used to index its buffer, while x0 and y0
    // move inwards with the cut.
    const int32_t tx0 = GridScaledStart(tile.placement.ul.x, scale);
    const int32_t ty0 = GridScaledStart(tile.placement.ul.y, scale);
    int32_t x0 = tx0;
    int32_t y0 = ty0;
    int32_t x1 = GridScaledEnd(tile.placement.lr.x, scale);
    int32_t y1 = GridScaledEnd(tile.placement.lr.y, scale);
    // Trims the border of a tile, but not where it lies on the picture's edge, as no neighbour
    // could fill that in. At scale 1 with a cut of 8 and a picture 1000 wide, a tile from 224 to
    // 479 keeps 232 to 471 and the next one, starting at 448, begins at 456. The 32 shared columns
    // shrink to 16, from 456 to 471, and those are averaged.
    if (0 < x0 && x0 < width - e - 1) x0 += e;
    if (0 < y0 && y0 < height - e - 1) y0 += e;
    if (e < x1 && x1 < width - 1) x1 -= e;
    if (e < y1 && y1 < height - 1) y1 -= e;
    // Only the tile's own samples are read.
    x0 = std::max({x0, 0, tx0});
    y0 = std::max({y0, 0, ty0});
    x1 = std::min({x1, width - 1, tx0 + tw - 1});
    y1 = std::min({y1, height - 1, ty0 + th - 1});
    for (int32_t y = y0; y <= y1; ++y) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width);
      const size_t from = static_cast<size_t>(y - ty0) * static_cast<size_t>(tw);
      for (int32_t x = x0; x <= x1; ++x) ++counts[at + static_cast<size_t>(x)];
      for (int32_t c = 0; c < planes; ++c) {
        Sum* sum = sums.data() + static_cast<size_t>(c) * plane_size + at;
        const Sample* row = in + static_cast<size_t>(c) * static_cast<size_t>(tile_plane) + from;
        for (int32_t x = x0; x <= x1; ++x) sum[x] += row[x - tx0];
      }
    }
  }
  for (int32_t c = 0; c < planes; ++c) {
    auto* to = static_cast<Sample*>(out[c]);
    const Sum* sum = sums.data() + static_cast<size_t>(c) * plane_size;
    for (size_t i = 0; i < plane_size; ++i) {
      const uint32_t n = counts[i];
      // The mean is rounded down, so 7 and 8 give 7. It cannot exceed the largest sample, so the
      // narrowing loses nothing, and a position without tiles avoids the division and gets 0.
      to[i] = static_cast<Sample>(n == 0 ? 0 : n == 1 ? sum[i] : sum[i] / n);
    }
  }
}

int32_t BizGRID::MergeIntoPlanes(qvpipe_image_list_t& list, const OutputRecordCapacity& capacity,
                                 int32_t pictures, const MergedShape& shape,
                                 const InputTiles& tiles) {
  const int32_t colour = tiles.color_list[0];
  qvvis_pic_v2_t& merged = list.images[0];
  void* const planes[3] = {merged.buffer_addr1.addr1, merged.buffer_addr1.addr2,
                           merged.buffer_addr1.addr3};
  const int64_t pixels = int64_t{shape.width} * shape.height;
  // Both planes of a two-plane picture are written: both merged, or one
  // merged and the other cleared.
  const int32_t written = colour == kColourSpace16Two   ? 2
                          : colour == kColourSpace16One ? 1
                                                        : channels;
  // Samples take one byte in RGB24P and two in the 16-bit layouts: 3840x2160 needs 8,294,400 or
  // 16,588,800 bytes per plane.
  const int64_t plane_bytes = pixels * (colour == QVIVS_COLORSPACE_RGB24P ? 1 : 2);
  if (!GridPlanesHold(planes, capacity.first_picture_plane_bytes, written, plane_bytes)) {
    OX_LOGE("[BizGRID::PostProcess] merged planes of %lld bytes do not fit picture 0's planes!\n",
            static_cast<long long>(plane_bytes));
    return -2;
  }
  // Picture 0 may be the picture the shape was derived from. The shape was worked out beforehand,
  // so overwriting the sizes here does not scale them twice.
  merged.width = shape.width;
  merged.height = shape.height;
  merged.stride = shape.stride;
  merged.uv_stride = shape.stride / 2;
  const int32_t n = list.num_frame;
  if (colour == kColourSpace16Two) {
    if (high_low_energy == 1 || high_low_energy == 2) {
      // Mode 1 fills plane 0 and clears plane 1; mode 2 does the reverse.
      const int32_t to = high_low_energy - 1;
      Merge<uint16_t>(list, capacity, pictures, shape, 0, n, 1, &planes[to]);
      // Clearing has to follow the merge. In mode 2 the cleared plane is plane 0, which is also
      // where tile 0 was read from.
      std::memset(planes[1 - to], 0, static_cast<size_t>(plane_bytes));
    } else {
      // The high-energy pass's tiles come first, as many as it cut.
      const int32_t high = tiles.tile_counts.empty() ? 0 : tiles.tile_counts[0];
      Merge<uint16_t>(list, capacity, pictures, shape, 0, high, 1, &planes[0]);
      // If the first pass cut 12 tiles and the list holds 24, pictures 0 to 11 go to plane 0 and
      // 12 to 23 to plane 1.
      Merge<uint16_t>(list, capacity, pictures, shape, high, n - high, 1, &planes[1]);
    }
  } else if (colour == kColourSpace16One) {
    Merge<uint16_t>(list, capacity, pictures, shape, 0, n, 1, planes);
  } else {
    Merge<uint8_t>(list, capacity, pictures, shape, 0, n, channels, planes);
  }
  return 0;
}

int32_t BizGRID::MergeThroughScratch(qvpipe_image_list_t& list,
                                     const OutputRecordCapacity& capacity, int32_t pictures,
                                     const MergedShape& shape) {
  void* const planes[3] = {scratch_made_.buffer_addr1.addr1, scratch_made_.buffer_addr1.addr2,
                           scratch_made_.buffer_addr1.addr3};
  const uint32_t scratch_planes[3] = {kGridScratchPixels, kGridScratchPixels, kGridScratchPixels};
  // The scratch is viewed with the merged stride rather than its own, so stride times height must
  // fit its plane size, and a row must not be longer than the stride.
  if (shape.stride < shape.width ||
      !GridPlanesHold(planes, scratch_planes, channels, int64_t{shape.stride} * shape.height)) {
    OX_LOGE("[BizGRID::PostProcess] merged picture %dx%d of stride %d does not fit the scratch!\n",
            shape.width, shape.height, shape.stride);
    return -2;
  }
  qvvis_pic_v2_t& picture = list.images[0];
  const int32_t cs = picture.color_space;
  qvivs_pic_img_t target = qvivs_pic_img_t();
  qvivs_pic_img_info_t& info = target.image_info;
  info.width = shape.width;
  info.height = shape.height;
  const bool packed = cs == QVIVS_COLORSPACE_RGB24 || cs == QVIVS_COLORSPACE_BGR24;
  // Packed layouts keep three bytes per pixel in one plane, so a stride of 1920 becomes 5760;
  // planar ones keep the stride as it is.
  info.stride = packed ? shape.stride * 3 : shape.stride;
  info.color_space = cs;
  info.uv_stride = shape.stride / 2;
  info.start_x = picture.start_x;
  info.start_y = picture.start_y;
  info.frame_index = picture.index;
  target.buffer_addr1.addr1 = picture.buffer_addr1.addr1;
  target.buffer_addr1.addr2 = picture.buffer_addr1.addr2;
  target.buffer_addr1.addr3 = picture.buffer_addr1.addr3;
  target.buffer_addr2.addr1 = picture.buffer_addr2.addr1;
  target.buffer_addr2.addr2 = picture.buffer_addr2.addr2;
  target.buffer_addr2.addr3 = picture.buffer_addr2.addr3;
  // Picture 0's planes are checked through the view the conversion writes.
  qvop_image_t to = nullptr;
  if (QVOP_Image_Create_FromQVivsPicImg(&to, &target, 0) != 0) {
    OX_LOGE("[BizGRID::PostProcess] QVOP_Image_Create_FromQVivsPicImg filed!\n");
    return 0;
  }
  if (!GridImageFits(to, capacity.first_picture_plane_bytes)) {
    GridDestroyImage(to);
    OX_LOGE("[BizGRID::PostProcess] converted picture does not fit picture 0's planes!\n");
    return -2;
  }
  // Starts again from the created descriptor and narrows it to this merge. The buffer is the one
  // `planes` points to, so the view made from `scratch` below sees the merged samples.
  scratch = scratch_made_;
  scratch.image_info.width = shape.width;
  scratch.image_info.height = shape.height;
  scratch.image_info.stride = shape.stride;
  scratch.image_info.uv_stride = shape.stride / 2;
  const int32_t first = FirstTilePicture(cs);
  // Tiles begin at the layout's first tile picture, so the pictures before it are left out of both
  // the start and the count.
  Merge<uint8_t>(list, capacity, pictures, shape, first, list.num_frame - first, channels, planes);
  qvop_image_t from = nullptr;
  if (QVOP_Image_Create_FromQVivsPicImg(&from, &scratch, 0) != 0) {
    OX_LOGE("[BizGRID::PostProcess] QVOP_Image_Create_FromQVivsPicImg filed!\n");
  } else {
    void* src[1] = {from};
    void* dst[1] = {to};
    QVIVS_ALG_Utils_ConvertCS(alg_utils, src, 1, dst, 0, 0, 0);
    // Picture 0's size, stride and plane addresses are updated only once the converted view has
    // been read back; otherwise its header stays as it was.
    if (QVOP_Image_Construct_QvivsPicImg(to, &target, QVOP_PICIMG_FLAG_VIR, 0) == 0) {
      picture.width = info.width;
      picture.height = info.height;
      picture.stride = info.stride;
      picture.color_space = info.color_space;
      picture.uv_stride = info.uv_stride;
      picture.start_x = info.start_x;
      picture.start_y = info.start_y;
      picture.buffer_addr1.addr1 = target.buffer_addr1.addr1;
      picture.buffer_addr1.addr2 = target.buffer_addr1.addr2;
      picture.buffer_addr1.addr3 = target.buffer_addr1.addr3;
    }
  }
  // `from` is still null when its creation failed, which GridDestroyImage accepts, so both paths
  // can end here.
  GridDestroyImage(from);
  GridDestroyImage(to);
  return 0;
}

int32_t BizGRID::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  if (outputs.empty()) {
    OX_LOGE("[BizGRID::PostProcess] output is empty!\n");
    return 0;
  }
  return BizForEachOutput(outputs,
                          [this](void* output, size_t k) { return MergeOutput(output, k); });
}

// Merges one output record. A null output, or an input without tiles in this call, counts as
// success; a record that is not of the expected type gives -1, and one that cannot hold the result
// gives -2.
int32_t BizGRID::MergeOutput(void* output, size_t position) {
  if (output == nullptr) return 0;
  auto* record = BizOutputOf<qvpipe_output_ig_t>(output, position, "BizGRID");
  if (record == nullptr) return -1;
  if (record->img_list == nullptr || record->img_list->images == nullptr) return 0;
  // Output k holds the tiles of input k alone.
  if (position >= inputs_.size() || inputs_[position].color_list.empty()) return 0;
  const InputTiles& tiles = inputs_[position];
  const int32_t n = record->img_list->num_frame;
  const int32_t colour = tiles.color_list[0];
  const bool through_scratch = GridMergesThroughScratch(colour);
  const bool into_planes = FirstTilePicture(colour) == 0;
  int64_t cut = 0;
  // Counts the tiles of all passes, to compare with the pictures that arrived.
  for (int32_t count : tiles.tile_counts) cut += count;
  // No picture is fine only when no tile of a merged layout was lost.
  if (n <= 0 && (cut == 0 || (!into_planes && !through_scratch))) return 0;
  OutputRecordCapacity capacity;
  if (!LookupRecordCapacity(record, &capacity)) {
    OX_LOGE("[BizGRID::PostProcess] picture record of unknown capacity!\n");
    return 0;
  }
  if (!into_planes && !through_scratch) {
    OX_LOGE("[BizGRID::Color space not supported] !\n");
    return 0;
  }
  // Every plane write is checked before anything is written: a merge that
  // does not fit fails the call and leaves the record as it was.
  qvpipe_image_list_t& list = *record->img_list;
  // num_frame may be negative or larger than the record's real capacity, so the number of pictures
  // that may be read is limited on both sides.
  const int32_t pictures = std::min<int32_t>(std::max(n, 0), capacity.pictures);
  // A tile the container had no room for would leave its samples at 0.
  const int32_t held = pictures - FirstTilePicture(colour);
  // With 24 tiles cut, a record of 20 pictures whose tiles start at picture 1 holds 19, and the
  // call fails rather than returning a picture with blank areas.
  if (held < cut) {
    OX_LOGE("[BizGRID::PostProcess] the picture record holds %d of the %lld tiles cut!\n",
            std::max(held, 0), static_cast<long long>(cut));
    return -2;
  }
  MergedShape shape;
  const int32_t sized = MergedShapeOf(list, pictures, &shape);
  if (sized != 0) return sized < 0 ? sized : 0;
  if (through_scratch) return MergeThroughScratch(list, capacity, pictures, shape);
  return MergeIntoPlanes(list, capacity, pictures, shape, tiles);
}

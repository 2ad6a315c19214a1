/*
 * Rebuilds each picture record in place from tiles into one whole picture followed by cut-out
 * layers. PreProcess stores boxes, scores and the source picture per input, and Rebuild later
 * finds them by output position, so it must run before PostProcessWithQvpipe; StartCall empties
 * that store. Rebuild joins the tiles of each group side by side, turns scores inside the boxes
 * into masks, and uses these to cut the layers and to fill the same pixels of the whole picture
 * from the fifth picture. Results are built behind the held pictures and then copied to the front.
 */
#include "business_steps/biz_obj_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "util/record_capacity.h"

REGISTER_BIZ_STEP(BizOBJLAYER);

namespace {

constexpr int32_t kLayerTile = 640;
constexpr int32_t kLayerCount = 4;
constexpr int32_t kLayerPicturesPerRecord = 5;
// The four layers read score planes 3 to 6, which is why each record must bring seven planes.
constexpr int32_t kLayerFirstScorePlane = 3;
constexpr size_t kLayerScorePlanes = 7;
constexpr size_t kLayerPlaneScores = size_t{kLayerTile} * kLayerTile;
constexpr uint16_t kLayerOutside = 0xFFFF;

// Samples are 16 bits wide and strides count samples, not bytes, so byte sizes elsewhere are
// doubled.
uint16_t* LayerPlane(const qvvis_pic_v2_t& picture, int plane) {
  return static_cast<uint16_t*>(plane == 0 ? picture.buffer_addr1.addr1
                                           : picture.buffer_addr1.addr2);
}

// Copies `rows` rows of `cols` samples of both planes, each picture by its
// own stride, to column `at` of `to`.
void LayerCopyRows(const qvvis_pic_v2_t& from, qvvis_pic_v2_t& to, int32_t rows, int32_t cols,
                   int32_t at) {
  for (int plane = 0; plane < 2; ++plane) {
    const uint16_t* in = LayerPlane(from, plane);
    uint16_t* out = LayerPlane(to, plane);
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(out + static_cast<size_t>(y) * to.stride + at,
                  in + static_cast<size_t>(y) * from.stride, static_cast<size_t>(cols) * 2);
    }
  }
}

// Low byte of the integer part of 10 * score for a positive score, else 0.
uint8_t LayerMaskValue(float score) {
  // Written as a negated test so that NaN gives 0 as well.
  if (!(score > 0)) return 0;
  // The cap keeps the conversion to a 64-bit integer defined even for an infinite score. A score
  // of 0.87 gives 8, while 0.05 gives 0 and so leaves its pixel outside the mask.
  const double tenfold = std::min(static_cast<double>(score) * 10.0, 1e15);
  return static_cast<uint8_t>(static_cast<int64_t>(tenfold) & 0xFF);
}

bool LayerBoxPainted(const qvivs_image_rect_t& box) {
  // Corners are inclusive, so equal corners still make a box of one pixel. The all-zero box of a
  // record without rectangles fails on its right edge.
  return box.lr.x > 0 && box.ul.y <= box.lr.y && box.ul.x <= box.lr.x;
}

}  // namespace

// Entries are found by position alone, so those of an earlier call must go before new inputs
// arrive.
void BizOBJLAYER::StartCall() { inputs_.clear(); }

int32_t BizOBJLAYER::PreProcess(std::vector<item_in_t>& items) {
  // The engine gives every record of one input that input's index; an
  // input of no records keeps nothing.
  if (items.empty() || items[0].input_index < 0) return 0;
  const auto index = static_cast<size_t>(items[0].input_index);
  // Inputs may arrive in any order; the store grows to the highest index seen and gaps stay as
  // empty entries.
  if (inputs_.size() <= index) inputs_.resize(index + 1);
  InputLayers& input = inputs_[index];
  input.box_lists.clear();
  input.score_lists.clear();
  for (const item_in_t& item : items) {
    input.score_lists.push_back(item.raw_data);
    // The loader's first boxes of the group; empty ones past its list.
    Boxes boxes = {};
    if (const ObjectRectList* rects = item.custom_data.Get<ObjectRectList>()) {
      const size_t count = std::min(rects->size(), boxes.size());
      for (size_t b = 0; b < count; ++b) {
        const qvpipe_rect_s16_t& rect = (*rects)[b];
        boxes[b] = qvivs_image_rect_t{{rect.left, rect.top}, {rect.right, rect.bottom}};
      }
    }
    // Pushed even when the record has no rectangles, so box_lists and score_lists keep one entry
    // per record at the same index.
    input.box_lists.push_back(boxes);
  }
  input.source = items[0].frame.companion;
  // Sizes fall to 0 without a source, and WithinLimits then refuses the input.
  input.source_width = input.source != nullptr ? input.source->width : 0;
  input.source_height = input.source != nullptr ? input.source->height : 0;
  input.source_stride = input.source != nullptr ? input.source->stride : 0;
  input.record_count = static_cast<int32_t>(items.size());
  return 0;
}

bool BizOBJLAYER::WithinLimits(const InputLayers& input, const qvpipe_output_ig_t* record,
                               int32_t columns) {
  const qvvis_pic_v2_t* source = input.source;
  const int32_t record_count = input.record_count;
  // Gathers the conditions that Rebuild's loops rely on before anything is written, so a refused
  // record is unchanged. The source must fit the height of one tile, and the records must form
  // complete groups of `columns` tiles.
  if (source == nullptr || source->buffer_addr1.addr1 == nullptr ||
      source->buffer_addr1.addr2 == nullptr || input.source_width <= 0 ||
      input.source_height <= 0 || input.source_height > kLayerTile ||
      input.source_stride < input.source_width || record_count <= 0 || columns <= 0 ||
      record_count % columns != 0) {
    return false;
  }
  for (const std::vector<float>& scores : input.score_lists) {
    if (scores.size() < kLayerScorePlanes * kLayerPlaneScores) return false;
  }
  OutputRecordCapacity capacity;
  if (record == nullptr || record->img_list == nullptr || record->img_list->images == nullptr ||
      !LookupRecordCapacity(record, &capacity)) {
    return false;
  }
  const int64_t held = record->img_list->num_frame;
  const int64_t groups = record_count / columns;
  const int64_t inputs = int64_t{kLayerPicturesPerRecord} * record_count;
  // Counts the held pictures, the whole picture and one cut per layer and group. With 3 records in
  // 3 columns and 15 pictures held, 15 + 1 + 4 = 20 must fit.
  const int64_t used = held + 1 + kLayerCount * groups;
  if (held < inputs || used > capacity.pictures) return false;
  for (int64_t i = 0; i < used; ++i) {
    const qvvis_pic_v2_t& picture = record->img_list->images[i];
    const bool tile = i < inputs;
    // A tile picture needs room for a full joined row, because the first one of each group
    // receives its neighbours. That also makes it large enough for the source-sized result copied
    // into it at the end.
    const int64_t row = tile ? int64_t{kLayerTile} * columns : input.source_width;
    const int64_t rows = tile ? kLayerTile : input.source_height;
    // Both planes are read or written, each within its own bytes.
    const uint32_t* bytes =
        i == 0 ? capacity.first_picture_plane_bytes : capacity.picture_plane_bytes;
    const int64_t plane = int64_t{picture.stride} * rows * 2;
    if (picture.buffer_addr1.addr1 == nullptr || picture.buffer_addr1.addr2 == nullptr ||
        picture.stride < row || plane > bytes[0] || plane > bytes[1]) {
      return false;
    }
  }
  return true;
}

int32_t BizOBJLAYER::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  if (outputs.empty()) {
    OX_LOGE("[BizOBJLAYER::PostProcess] output is empty!\n");
    return 0;
  }
  return BizForEachOutput(outputs, [this](void* output, size_t k) { return Rebuild(output, k); });
}

int32_t BizOBJLAYER::Rebuild(void* output, size_t position) {
  auto* record = BizOutputOf<qvpipe_output_ig_t>(output, position, "BizOBJLAYER");
  // Only a non-null output of another kind stops here; a null record goes on to WithinLimits,
  // which refuses it.
  if (output != nullptr && record == nullptr) return -1;
  // Output k holds the pictures of input k alone.
  static const InputLayers kNone;
  const InputLayers& input = position < inputs_.size() ? inputs_[position] : kNone;
  // A partly filled last tile counts as a column: a width of 1500 gives 3. A width of 0 gives 0
  // columns, which WithinLimits refuses before the division by it below.
  const int32_t columns = static_cast<int32_t>(
      std::ceil(static_cast<float>(input.source_width) / static_cast<float>(kLayerTile)));
  if (!WithinLimits(input, record, columns)) {
    OX_LOGE("[BizOBJLAYER::PostProcess] pictures or inputs out of limits!\n");
    return -1;
  }
  const qvvis_pic_v2_t* source = input.source;
  const std::vector<Boxes>& box_lists = input.box_lists;
  const std::vector<std::vector<float>>& score_lists = input.score_lists;
  const int32_t record_count = input.record_count;
  qvvis_pic_v2_t* pictures = record->img_list->images;
  const int32_t held = record->img_list->num_frame;
  const int32_t width = input.source_width;
  const int32_t height = input.source_height;
  // The source lies vertically centred in its tiles: a height of 384 leaves 128 rows above, so
  // source row y is tile row 128 + y.
  const int32_t top = (kLayerTile - height) / 2;
  const int32_t groups = record_count / columns;
  const int32_t stitched = kLayerTile * columns;
  const size_t mask_plane = size_t{kLayerTile} * static_cast<size_t>(stitched);
  // One byte per pixel of a joined picture, with the mask of layer l in group g at index 4 * g +
  // l. Zero means outside, so pixels that no box covers need no further work.
  std::vector<uint8_t> masks(mask_plane * kLayerCount * static_cast<size_t>(groups), 0);
  std::vector<qvivs_image_rect_t> regions(static_cast<size_t>(kLayerCount * groups));

  for (int32_t g = 0; g < groups; ++g) {
    for (int32_t l = 0; l < kLayerCount; ++l) {
      const int32_t first = g * columns;
      // Layer l of record r is picture 5 * r + l, and the group's first record collects the
      // others. Group 1 of 3 columns starts at record 3, so its layer 2 is picture 17.
      qvvis_pic_v2_t& layer = pictures[kLayerPicturesPerRecord * first + l];
      uint8_t* mask = masks.data() + static_cast<size_t>(kLayerCount * g + l) * mask_plane;
      qvivs_image_rect_t region = box_lists[static_cast<size_t>(first)][static_cast<size_t>(l)];
      bool has_rows = LayerBoxPainted(region);
      for (int32_t k = 0; k < columns; ++k) {
        const int32_t r = first + k;
        const qvivs_image_rect_t box = box_lists[static_cast<size_t>(r)][static_cast<size_t>(l)];
        if (k > 0) {
          // Samples are joined before the box is looked at, so a tile without a box still fills
          // its part of the row.
          LayerCopyRows(pictures[kLayerPicturesPerRecord * r + l], layer, kLayerTile, kLayerTile,
                        kLayerTile * k);
          layer.width += kLayerTile;
          if (box.lr.x <= 0) continue;
          // Box columns count across the joined picture. A region 100..639 followed by a box
          // 640..800 becomes 100..800, but a box 700..800 does not adjoin it, and the region then
          // starts at 700.
          if (box.ul.x != region.lr.x + 1) region.ul.x = box.ul.x;
          region.lr.x = box.lr.x;
          if (!has_rows && LayerBoxPainted(box)) {
            // The first record had no box: its rows come from the first that has.
            region.ul.y = box.ul.y;
            region.lr.y = box.lr.y;
            has_rows = true;
          }
        }
        if (!LayerBoxPainted(box)) continue;
        const float* scores = score_lists[static_cast<size_t>(r)].data() +
                              static_cast<size_t>(kLayerFirstScorePlane + l) * kLayerPlaneScores;
        // Only the tile's own columns and rows have scores.
        const int32_t x0 = std::max<int32_t>(box.ul.x, kLayerTile * k);
        const int32_t x1 = std::min<int32_t>(box.lr.x, kLayerTile * (k + 1) - 1);
        const int32_t y0 = std::max<int32_t>(box.ul.y, 0);
        const int32_t y1 = std::min<int32_t>(box.lr.y, kLayerTile - 1);
        for (int32_t y = y0; y <= y1; ++y) {
          const float* row = scores + static_cast<size_t>(y) * kLayerTile;
          uint8_t* out = mask + static_cast<size_t>(y) * static_cast<size_t>(stitched);
          // The mask is addressed by joined column and the scores by column within the tile: in
          // tile 1, column 700 reads score 60.
          for (int32_t x = x0; x <= x1; ++x) out[x] = LayerMaskValue(row[x - kLayerTile * k]);
        }
      }
      layer.placement = region;
      regions[static_cast<size_t>(kLayerCount * g + l)] = region;
    }
    // The fifth picture of each record is joined in the same way but has no box or mask of its
    // own; it supplies the samples that replace masked ones in the whole picture.
    qvvis_pic_v2_t& fifth = pictures[kLayerPicturesPerRecord * g * columns + 4];
    for (int32_t k = 1; k < columns; ++k) {
      LayerCopyRows(pictures[kLayerPicturesPerRecord * (g * columns + k) + 4], fifth, kLayerTile,
                    kLayerTile, kLayerTile * k);
      fifth.width += kLayerTile;
    }
  }

  // Built behind the held pictures because the tiles in front are still read while the layers are
  // cut.
  qvvis_pic_v2_t& whole = pictures[held];
  LayerCopyRows(*source, whole, height, width, 0);
  whole.width = width;
  whole.height = height;
  int32_t found = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const qvvis_pic_v2_t& fifth = pictures[kLayerPicturesPerRecord * g * columns + 4];
    for (int32_t l = 0; l < kLayerCount; ++l) {
      const qvivs_image_rect_t region = regions[static_cast<size_t>(kLayerCount * g + l)];
      // A layer without a box is passed over and `found` is not raised, so the cuts stay packed
      // without gaps.
      if (region.lr.x == 0 && region.lr.y == 0) continue;
      const qvvis_pic_v2_t& layer = pictures[kLayerPicturesPerRecord * g * columns + l];
      qvvis_pic_v2_t& cut = pictures[held + 1 + found];
      const uint8_t* mask = masks.data() + static_cast<size_t>(kLayerCount * g + l) * mask_plane;
      for (int plane = 0; plane < 2; ++plane) {
        const uint16_t* from = LayerPlane(layer, plane);
        const uint16_t* under = LayerPlane(fifth, plane);
        uint16_t* to = LayerPlane(cut, plane);
        uint16_t* back = LayerPlane(whole, plane);
        for (int32_t y = 0; y < height; ++y) {
          const uint8_t* m = mask + static_cast<size_t>(top + y) * static_cast<size_t>(stitched);
          const size_t in = static_cast<size_t>(top + y) * static_cast<size_t>(layer.stride);
          uint16_t* to_row = to + static_cast<size_t>(y) * static_cast<size_t>(cut.stride);
          uint16_t* back_row = back + static_cast<size_t>(y) * static_cast<size_t>(whole.stride);
          for (int32_t x = 0; x < width; ++x) {
            // One mask serves both planes. A masked pixel goes to the cut from its layer and to
            // the whole picture from the fifth; where masks of several groups meet, the last
            // group's sample stays.
            if (m[x] == 0) {
              to_row[x] = kLayerOutside;
            } else {
              to_row[x] = from[in + static_cast<size_t>(x)];
              back_row[x] = under[in + static_cast<size_t>(x)];
            }
          }
        }
      }
      cut.width = width;
      cut.height = height;
      cut.placement = region;
      // The cut has no rows above the source, so its placement moves up by `top`: rows 200..300
      // with top = 128 become 72..172.
      cut.placement.ul.y = static_cast<int16_t>(region.ul.y - top);
      cut.placement.lr.y = static_cast<int16_t>(region.lr.y - top);
      ++found;
    }
  }
  // Overwrites the tiles, so it must follow the last cut. Source and target slots cannot meet:
  // found is at most 4 per group, while held is at least 5 per record.
  for (int32_t i = 0; i <= found; ++i) {
    qvvis_pic_v2_t& to = pictures[i];
    const qvvis_pic_v2_t& from = pictures[held + i];
    LayerCopyRows(from, to, height, width, 0);
    to.width = width;
    to.height = height;
    // The whole picture gets an empty placement; each cut keeps the region it was taken from.
    to.placement = i == 0 ? qvivs_image_rect_t{} : from.placement;
  }
  // The count changes last, after all copies that used the old one as their offset, and hides the
  // working pictures behind the results.
  record->img_list->num_frame = found + 1;
  return 0;
}

// Image result containers: image records holding a list of preallocated
// pictures into which image-producing algorithms copy their results.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "containers/mem_base.h"
#include "qvivs_pic_img.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

// The 16-bit X-ray layouts outside the SDK's colour-space table: one plane,
// and two planes (high energy, then low energy).
constexpr int32_t kColourSpace16One = 25;
constexpr int32_t kColourSpace16Two = 26;

// The picture of a tiled frame's record that holds its first tile: 0 for
// planar RGB and the 16-bit layouts, whose merge lands in picture 0's own
// planes; 1 for the other layouts, whose picture 0 is the frame the merge
// converts into. The container fills from there and the tiling step merges
// from there.
int32_t FirstTilePicture(int32_t color_space);

// Tiles along one side of a frame `extent` samples long, cut into tiles of
// `tile` samples that overlap by `overlap`: 1 when the frame fits one tile,
// else ceil((extent - overlap) / (tile - overlap)); 0 without a frame
// (extent < 1) or without a step (tile not above overlap). The picture
// container makes its rooms and the tiling step cuts its tiles by this one
// count, so every tile cut has a room.
int32_t TileGridSteps(int32_t extent, int32_t tile, int32_t overlap);

// Shared by the image containers: the pictures each record made through the
// SDK, kept as made so that they are destroyed as made whatever a result
// wrote into the record.
class MemIGBase : public MemBASE {
 public:
  // 0, or the first failing destroy's code (the rest stays; a later call
  // goes on where this one stopped).
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;

 protected:
  // A record of `count` pictures (size 536 each), registered.
  qvpipe_output_ig_t* NewImageRecord(int32_t count);
  // Makes picture `index` through the SDK; failures are logged with
  // `create_format` and leave the picture zero.
  void CreatePicture(qvpipe_output_ig_t* record, int32_t index, int32_t width, int32_t height,
                     int32_t color_space, const char* create_format);
  // Two (or one) zeroed 16-bit planes of width x height owned by the record.
  void OwnPlanes(qvpipe_output_ig_t* record, int32_t index, int32_t width, int32_t height,
                 int32_t color_space, int planes, uint8_t fill);
  // Copies the result into the next picture; false (logged) when there is
  // no next picture (logged once until the record is cleared), the result is over the picture's
  // block, or a plane of the result's layout (its colour space at rows x cols) is over the
  // picture's own plane of that index, where a reader of the picture
  // would look for it.
  bool FillPicture(const item_ig_out_t& result, qvpipe_output_ig_t* record);
  // The SDK picture release (a seam for failures).
  virtual int32_t DestroyPicture(qvivs_pic_img_t* picture);
  virtual const char* DestroyFailedText() const = 0;

 private:
  struct Made {
    std::vector<qvivs_pic_img_t> pictures;  // SDK pictures, zero where none
    // Each plane's own bytes, and the bytes from plane 0's start to the end
    // of its block, of each picture (as the record's capacity gives them).
    std::vector<std::array<size_t, OutputRecordCapacity::kPlanes>> plane_bytes;
    std::vector<size_t> block_bytes;
    std::vector<std::vector<uint8_t*>> own;  // planes the record owns
    bool told_full = false;  // the record's fill has logged a result it had no room for
  };
  Made& Of(const void* record);
  // Re-registers the record's capacity with the plane bytes it now holds.
  void RegisterPictureBytes(const qvpipe_output_ig_t* record);

  std::mutex made_mutex_;
  std::map<const void*, Made> made_;
};

class MemIG : public MemIGBase {
 public:
  MemIG() = default;

  // 0; -1 (Error line) for a negative overlap (tiles would leave gaps), or
  // when the pictures the tiles need do not fit a record's 32-bit picture
  // count.
  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  // From FirstTilePicture of picture 0's colour space on.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  const char* DestroyFailedText() const override { return "[MemIG] Image destroy failed!\n"; }

 private:
  // Tiles of one pass over the largest frame, and the record's pictures:
  // the frame's picture and a room per tile of every pass (two energy
  // pictures of colour space 26 are tiled one after the other).
  int64_t TilesPerPass() const;
  int64_t PictureCount() const;

  int32_t overlap = 0;
  int32_t tile_num = 0;
  int32_t img_width = 0;
  int32_t img_height = 0;
  int32_t img_channel = 0;
  int32_t color_space = 0;
  int32_t max_width = 0;
  int32_t max_height = 0;
  int32_t sr_scale = 1;
};

class MemIGSR : public MemIGBase {
 public:
  MemIGSR() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  const char* DestroyFailedText() const override { return "[MemIGSR] Image destroy failed!\n"; }

 private:
  int32_t img_width = 512;
  int32_t img_height = 512;
  int32_t img_channel = 1;
  int32_t color_space = 3;
  int32_t max_img_num = 1;
};

class MemIGOBJLAYER : public MemIGBase {
 public:
  MemIGOBJLAYER() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  // One picture per object layer; layers past the pictures, or larger than
  // a picture, are dropped with an error line.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  const char* DestroyFailedText() const override {
    return "[MemIGOBJLAYER] Image destroy failed!\n";
  }

 private:
  int32_t mem_width = 1920;
  int32_t mem_height = 640;
  int32_t mem_channel = 15;
  int32_t mem_obj = 5;
  int32_t color_space = 26;
  int32_t max_mem_num = 30;
};

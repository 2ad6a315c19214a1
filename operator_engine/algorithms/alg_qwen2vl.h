// A picture (or a clip of the last sampled video frames) and a configured
// prompt put in front of a multimodal language model as one chat message;
// the texts the runner generates become the first entry's item_lm_out_t.
// The class prepares the pixels (crop, scale, fit to the 28-pixel patch grid,
// planar RGB) and decides when the runner runs; it neither tokenises nor
// generates. One object per operator, called from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "models/model_base.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"

// One content of a multimodal chat message (48 bytes on the target). The
// texts and the pixel buffer are the sender's; the runner copies what it
// keeps while the message is handed over.
struct mm_chat_content_t {
  const char* type;  // "image", "video" or "text"
  const void* data;  // pixel buffer or prompt characters
  int32_t word2;     // 0
  int32_t word3;     // 0
  int32_t size;      // pixel buffer bytes; 0 for text
  int32_t frames;    // 1 for a picture, catch_num / 2 for a clip
  int32_t grid_height;
  int32_t grid_width;
  int32_t word8;  // 4 for pixels
  int32_t reserved[3];
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(offsetof(mm_chat_content_t, data) == 4, "content record");
static_assert(offsetof(mm_chat_content_t, size) == 16, "content record");
static_assert(offsetof(mm_chat_content_t, frames) == 20, "content record");
static_assert(offsetof(mm_chat_content_t, grid_height) == 24, "content record");
static_assert(offsetof(mm_chat_content_t, grid_width) == 28, "content record");
static_assert(offsetof(mm_chat_content_t, word8) == 32, "content record");
static_assert(sizeof(mm_chat_content_t) == 48, "content record");
static_assert(offsetof(ruzaRUZ_MultiModal_ChatHistory, contents) == 4, "chat-history record");
static_assert(offsetof(ruzaRUZ_MultiModal_ChatHistory, content_count) == 8, "chat-history record");
static_assert(offsetof(ruzaRUZ_MultiModal_ChatHistory, reserved) == 12, "chat-history record");
static_assert(sizeof(ruzaRUZ_MultiModal_ChatHistory) == 16, "chat-history record");
#endif

class AlgQWEN2VL : public AlgBASE {
 public:
  AlgQWEN2VL();
  // Destroys both image handles and the cache pictures.
  ~AlgQWEN2VL() override;

  // "mode", "resized_width", "resized_height", "prompt", "net_maxlen",
  // "catch_frqence" in this order. 0; -2 at the first key missing where
  // required or of the wrong type (later keys unread); a mistyped
  // "net_maxlen" is only logged.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Exactly one item (else -2). PreProcess, then in picture runs (first
  // word of frame_info 0) the model and PostProcess; video runs wait for a
  // trigger in custom_data and run once per trigger. 0 when nothing ran;
  // otherwise the first failing step's code. A failed video run re-arms.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  // Builds the message of the first item and hands it to the runner
  // (mode 0: picture; mode 1: frame cache and clip). 0, the failing step's
  // code, or -7 for another mode. The pixel buffer is freed on return.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // The runner's texts into a new item_lm_out_t of the first entry; 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // Every kind accepted; 0.
  int32_t Control(int32_t kind, const void* payload) override;

  // Fits width x height to the 28-pixel grid within 3136 .. 8388608
  // pixels. 0 with the fitted size; -1 (sizes untouched) for a side below
  // 28 or an aspect ratio above 200.
  static int32_t SmartResize(int32_t width, int32_t height, int32_t* fitted_width,
                             int32_t* fitted_height);

 protected:
  static constexpr int32_t kCatchNum = 8;

  // Crops and scales the item's region, fits it, converts it into
  // `pixels` (planar RGB) and hands the message over. 0; -6 for an empty
  // picture or no model; otherwise the failing call's code.
  int32_t ImagePreProcess(const item_in_t& item, std::vector<uint8_t>* pixels,
                          ruzaRUZ_MultiModal_ChatHistory* message);
  // Takes the item's frame into the cache when the sampling says so. 0, or
  // the failing image call's code (the frame is then not cached).
  int32_t CacheImgs(const std::vector<item_in_t>& items, int32_t device_id);
  // CacheImgs, then, once catch_num frames are held, the clip of all of
  // them (oldest first) in `clip` and the message to the runner. 0 or the
  // failing step's code.
  int32_t VideoPreProcess(const std::vector<item_in_t>& items, std::vector<uint8_t>* clip,
                          ruzaRUZ_MultiModal_ChatHistory* message);

  // QVIVS_ImageCreateEmpty of one cache picture (host memory); a seam for
  // tests that fail a later creation.
  virtual int32_t CreateCachePicture(qvivs_pic_img_t* record, int32_t width, int32_t height,
                                     int32_t color_space);

  int32_t catch_num = kCatchNum;
  int32_t frame_counter = 0;
  int32_t cached_count = 0;
  int32_t mode = 0;
  int32_t resized_width = 0;
  int32_t resized_height = 0;
  int32_t source_frame_rate = 0;
  float catch_frqence = 0.0f;
  int32_t armed = 1;
  int32_t trigger = 0;
  int32_t step = 0;
  std::string prompt;
  int32_t net_maxlen = 0;
  qvop_image_t source_image = nullptr;
  qvop_image_t cache_image = nullptr;
  std::vector<qvivs_pic_img_t> cache_records;
  std::deque<qvivs_pic_img_t*> catchQueue;

 private:
  // Creates the catch_num cache pictures; on a failure the ones made are
  // destroyed again.
  int32_t CreateCacheRecords(const qvivs_pic_img_t& picture);
  void DestroyCacheRecords();
  // Copies `picture` into `record` through the two image handles.
  int32_t CopyIntoRecord(const qvivs_pic_img_t& picture, qvivs_pic_img_t* record);
  // Model run and PostProcess with their Error lines; the last code.
  int32_t RunModel(std::vector<item_alg_t>& results);
  void* AlgUtilHandle() const;

  bool records_made_ = false;
};

// Mask-to-box result container: the foreground classes of a segmentation
// mask become detection boxes (outer contours, widened to a minimum size,
// overlapping boxes merged) in a detection record.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "containers/mem_od.h"
#include "qvivs_alg_utils.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "qvop_nnx_platform_config.h"

// One box in picture pixels, corners inclusive.
struct MaskBox {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

class MemOSTOOC : public MemOD {
 public:
  MemOSTOOC() = default;
  // Releases the search scratch.
  ~MemOSTOOC() override;

  // -2 when a class list is neither an integer nor an array.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // One detection object per box; the contour search's code is returned.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  // Boxes of the entry's foreground classes, at most `capacity`, appended to
  // `boxes`; the contour search's code.
  virtual int32_t GetBoxesFromMask(const item_alg_t& entry, int32_t capacity,
                                   std::vector<MaskBox>* boxes);
  // The contour search, on its own handle and work buffer.
  virtual int32_t SearchContours(void* handle, void* matrix, void* buffer,
                                 const qvivs_alg_utils_find_contours_param_tag& param,
                                 qvivs_alg_utils_find_contours_result_tag* result);

 private:
  // The grey picture of the last mask size, its wrapper, the contour work
  // buffer and the search handle (with the platform it points at): made on
  // first use and kept, since making them cost more than the search itself.
  // One call at a time, as for every container.
  struct ContourScratch {
    ContourScratch() = default;
    ContourScratch(const ContourScratch&) = delete;
    ContourScratch& operator=(const ContourScratch&) = delete;
    ~ContourScratch();
    void ReleasePicture();

    qvivs_pic_img_t picture = {};
    bool picture_made = false;
    qvop_image_t image = nullptr;
    qvop_buffer_t buffer = nullptr;
    void* handle = nullptr;
    qvop_nnx_platform_config_t platform = {};
  };

  bool ReadClassList(const rapidjson::Value& params, const char* key, int32_t value);
  // The scratch ready for a mask_w x mask_h search; false with an Error.
  bool PrepareScratch(int32_t mask_w, int32_t mask_h);

  ContourScratch scratch_;

  int32_t roi_w_base = 0;
  int32_t roi_h_base = 0;
  std::map<int32_t, int32_t> class_map;  // class value: 1 foreground, 0 background
};

// Merges boxes that overlap with a positive area, in whole passes, until a
// pass merges nothing. Touching boxes stay apart.
void MergeOverlappingBoxes(std::vector<MaskBox>* boxes);

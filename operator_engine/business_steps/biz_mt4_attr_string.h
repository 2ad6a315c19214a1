// Circle small-character step: among the characters that touch a circle set
// by the set-region control, the one with the smallest box is judged a small
// character (from itself and its larger neighbour) and marked; every output
// object then gets a string attribute, "-x" for the marked character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_mt_attr.h"

// A circle as centre and radius; its square runs from centre - radius to
// centre + radius, both ends inclusive.
struct BizCircle {
  int16_t center_x = 960;
  int16_t center_y = 540;
  int16_t radius = 62;
};

class BizMT4ATTRSTRING : public BizBASE {
 public:
  BizMT4ATTRSTRING() = default;
  ~BizMT4ATTRSTRING() override = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  // Updates `circle` from the set-region payload of `item`'s control panel:
  // the last four-point region before the end or before a region of another
  // point count.
  static void GetCircleInfo(const item_in_t* item, BizCircle* circle);
  // The "ascii" handler.
  static int32_t AsciiHandler(qvpipe_od_object_t* object, const BizAttrRoom& room);

  std::string method;
  BizAttrHandler handler = nullptr;
  std::vector<int32_t> sub_type;
  std::vector<int32_t> coarse_type;

 private:
  struct PooledChar {
    qvivs_image_rect_t box;
    char character;
    size_t entry;      // where the detection lives
    size_t detection;
  };
  struct Gap {
    double gap;
    size_t index;
  };

  // Pooled characters of one PostProcess call (kept to reuse their room).
  std::vector<PooledChar> pooled_;
  std::vector<Gap> gaps_;
  std::vector<Gap> gap_scratch_;
};

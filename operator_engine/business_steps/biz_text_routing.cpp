/*
 * Filters or joins the text lines of an input before the algorithm sees them, working in place on
 * the item vector. The shunt empties the vector and moves back just the lines whose box ratio fits
 * the chosen mode. The concatenation folds the whole vector into a single record, growing text and
 * polygon side by side through two virtual helpers that a derived step may replace.
 */
#include "business_steps/biz_text_routing.h"

#include <iostream>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizTEXTSHUNT);
REGISTER_BIZ_STEP(BizTEXTCONCAT);

int32_t BizTEXTSHUNT::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "shortText_lenThresh", &shortText_lenThresh);
  ReadParamInt(params, "longText_lenThresh", &longText_lenThresh);
  ReadParamInt(params, "oc_mode", &oc_mode);
  int32_t print = print_num ? 1 : 0;
  ReadParamInt(params, "print_num", &print);
  print_num = print != 0;
  return 0;
}

int32_t BizTEXTSHUNT::PreProcess(std::vector<item_in_t>& items) {
  // Clearing first makes the swap hand back an empty vector, so `items` ends up with the kept
  // lines alone, in their old order.
  working_.clear();
  working_.swap(items);
  int32_t short_num = 0;
  int32_t long_num = 0;
  int32_t ultra_long_num = 0;
  int32_t vertical_num = 0;
  int32_t abnormal_num = 0;
  const auto short_limit = static_cast<float>(shortText_lenThresh);
  const auto long_limit = static_cast<float>(longText_lenThresh);
  for (item_in_t& item : working_) {
    if (item.frame.buffer_addr1.addr1 == nullptr) {
      OX_LOGE("[biz_text_clear_background] image or addr1 is null\n");
      working_.clear();
      return -2;
    }
    // A 600 x 20 box gives 30, a long line under the default limits. Zero height with positive
    // width gives infinity, counted as ultra long; 0 / 0 gives NaN, which matches no branch.
    const float r = static_cast<float>(int32_t{item.rect.lr.x} - item.rect.ul.x) /
                    static_cast<float>(int32_t{item.rect.lr.y} - item.rect.ul.y);
    // The 0.6 bounds compare in double: a float ratio of 3/5 lies above them.
    const double wide = r;
    // The mode is part of the first two tests, so a short line in mode 1 falls through every
    // branch: it is dropped and appears in no count.
    if (wide > 0.6 && r <= short_limit && oc_mode == 0) {
      items.push_back(std::move(item));
      ++short_num;
    } else if (r > short_limit && r <= long_limit && oc_mode == 1) {
      items.push_back(std::move(item));
      ++long_num;
    } else if (r > long_limit) {
      ++ultra_long_num;
    } else if (wide > 0.0 && wide < 0.6) {
      ++vertical_num;
    } else if (r <= 0.0f) {
      ++abnormal_num;
    }
  }
  working_.clear();
  if (print_num) {
    std::cout << "========> shunt_info ========> " << std::endl;
    std::cout << "short_text_nums: " << short_num << std::endl;
    std::cout << "long_text_num: " << long_num << std::endl;
    std::cout << "ultra_long_text_nums: " << ultra_long_num << std::endl;
    std::cout << "vertical_text_nums: " << vertical_num << std::endl;
    std::cout << "abnormal_text_nums: " << abnormal_num << std::endl;
  }
  return 0;
}

int32_t BizTEXTCONCAT::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "sep_code", &sep_code);
  separator.clear();
  if (sep_code != 0) separator.push_back(static_cast<wchar_t>(sep_code));
  return 0;
}

int32_t BizTEXTCONCAT::PreProcess(std::vector<item_in_t>& items) {
  // The code after the loop reads items[0], so an empty input must leave here.
  if (items.empty()) return 0;
  item_in_t joined;
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    const item_in_t& line = items[i];
    joined.text += line.text;
    if (i + 1 < n) joined.text += separator;
    // Four points are added per character. With a separator set, lines of 3 and 2 characters give
    // 6 characters and 24 points.
    AppendCharQuads(line, joined);
    if (i + 1 < n) AppendSeparatorQuad(joined);
  }
  // Index, picture and box come from the first line alone and must be copied before `items` is
  // cleared.
  joined.input_index = items[0].input_index;
  joined.image = items[0].image;
  joined.rect = items[0].rect;
  items.clear();
  items.push_back(std::move(joined));
  return 0;
}

int32_t BizTEXTCONCAT::AppendCharQuads(const item_in_t& source, item_in_t& target) {
  const auto width = static_cast<float>(source.image.image_info.width);
  const auto height = static_cast<float>(source.image.image_info.height);
  item_point_f_t quad[4] = {};
  if (source.polygon.size() < 4 || width == 0.0f || height == 0.0f) {
    OX_LOGW("text line without a quadrilateral or picture size: zero points\n");
  } else {
    for (size_t k = 0; k < 4; ++k) {
      quad[k].x = source.polygon[k].x / width;
      quad[k].y = source.polygon[k].y / height;
    }
  }
  // All characters of a line share the line's quadrilateral; the zero one is repeated too, which
  // keeps the point count in step with the text.
  for (size_t c = 0; c < source.text.size(); ++c)
    target.polygon.insert(target.polygon.end(), quad, quad + 4);
  return 0;
}

int32_t BizTEXTCONCAT::AppendSeparatorQuad(item_in_t& target) {
  const item_point_f_t zero[4] = {};
  target.polygon.insert(target.polygon.end(), zero, zero + 4);
  return 0;
}

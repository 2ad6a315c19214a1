/*
 * Turns label numbers into class names and keeps the detections whose names are wanted for their
 * item. ReadParams fills the name lists and the whole-picture settings; PostProcess then goes item
 * by item, parses the item's wide text into type names, picks the list that applies and copies
 * matching detections back from a scratch vector. Labels are positions in clsBusiness_list, so its
 * order must match the model's numbering. The scratch members are shared between items, so one
 * object must not run two batches at once.
 */
#include "business_steps/biz_class_filter.h"

#include <algorithm>

#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "qv_json_reader.h"

REGISTER_BIZ_STEP(BizCLASSFILTER);

namespace {

// The object test comes first because FindMember may only be called on a JSON object. A null
// result stands for both a non-object and an absent key, which the readers take as not configured.
const rapidjson::Value* FilterMember(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return nullptr;
  const auto found = params.FindMember(key);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

// "key" as an array of strings appended to `list`; absent: true. Any other
// form, a non-string element included: the format line, false.
bool ReadStringList(const rapidjson::Value& params, const char* key,
                    std::vector<std::string>* list) {
  const rapidjson::Value* member = FilterMember(params, key);
  if (member == nullptr) return true;
  bool good = member->IsArray();
  if (good) {
    // Checks each element before the first append, so one bad element leaves the target list as it
    // was.
    for (const auto& element : member->GetArray()) good = good && element.IsString();
  }
  if (!good) {
    OX_LOGE("Invalid %s format!\n", key);
    return false;
  }
  for (const auto& element : member->GetArray()) {
    list->emplace_back(element.GetString(), element.GetStringLength());
  }
  return true;
}

bool ContainsName(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// Settings are stored as they are read: a wrong clsSave_list returns -1 with clsBusiness_list
// already filled. Absent keys keep the defaults.
int32_t BizCLASSFILTER::ReadParams(const rapidjson::Value& params) {
  if (!ReadStringList(params, "clsBusiness_list", &clsBusiness_list)) return -1;
  if (!ReadStringList(params, "clsSave_list", &clsSave_list)) return -1;
  if (const rapidjson::Value* name = FilterMember(params, "whole_img_name")) {
    if (!name->IsString()) {
      OX_LOGE("Invalid whole_img_name format!\n");
      return -1;
    }
    whole_img_name.assign(name->GetString(), name->GetStringLength());
  }
  if (const rapidjson::Value* index = FilterMember(params, "whole_img_index")) {
    if (!index->IsInt()) {
      OX_LOGE("Invalid whole_img_index format!\n");
      return -1;
    }
    whole_img_index = index->GetInt();
  }
  return 0;
}

std::string BizCLASSFILTER::WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wide : text) {
    // Unsigned, so a negative wchar_t becomes a huge value that matches no branch.
    const uint32_t c = static_cast<uint32_t>(wide);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For 0xE9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

int32_t BizCLASSFILTER::parseWideString(const std::wstring& text, std::vector<std::string>* types) {
  types->clear();
  const std::string utf8 = WideToUtf8(text);
  rapidjson::Document doc;
  // Iterative: a deeply nested text must not exhaust the stack.
  if (!qv_json::ParseText(&doc, utf8.data(), utf8.size())) return 2;
  if (!doc.IsObject()) return 3;
  const auto found = doc.FindMember("objectTypeList");
  if (found == doc.MemberEnd() || !found->value.IsArray()) return 3;
  for (const auto& element : found->value.GetArray()) {
    if (element.IsString() && element.GetStringLength() > 0) {
      types->emplace_back(element.GetString(), element.GetStringLength());
    }
  }
  return 0;
}

int32_t BizCLASSFILTER::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.od_result == nullptr) continue;
    std::vector<item_od_obj_t>& objs = entry.od_result->objs;
    // Swapping reuses both buffers, and the clear drops what the previous item left in the
    // scratch. From here the item's list is empty, so an early return leaves it with no more than
    // the detections kept so far.
    copied_.swap(objs);
    objs.clear();
    if (clsBusiness_list.empty()) {
      OX_LOGE("this->clsBusiness_list_ is NULL\n");
      return 0;
    }
    types_.clear();
    if (entry.item != nullptr && !entry.item->text.empty()) {
      const int32_t code = parseWideString(entry.item->text, &types_);
      if (code != 0) {
        OX_LOGE("parseWideString error, error index:%d\n", code);
        return 0;
      }
    }
    // Tested before the unknown-name check, so the whole-picture name need not be in
    // clsBusiness_list and the names beside it are not checked.
    if (ContainsName(types_, whole_img_name)) {
      const qvivs_image_rect_t region =
          entry.item != nullptr ? entry.item->rect : qvivs_image_rect_t{};
      item_od_obj_t whole{};
      whole.rect = region;
      whole.point_num = 4;
      whole.points[0] = PackOdPoint(region.ul.x, region.ul.y);
      whole.points[1] = PackOdPoint(region.lr.x, region.ul.y);
      whole.points[2] = PackOdPoint(region.lr.x, region.lr.y);
      whole.points[3] = PackOdPoint(region.ul.x, region.lr.y);
      whole.label = whole_img_index;
      whole.confidence = 1.0f;
      objs.push_back(whole);
      continue;
    }
    bool unknown = false;
    for (size_t x = 0; x < types_.size(); ++x) {
      if (ContainsName(clsBusiness_list, types_[x])) continue;
      OX_LOGE("%dth carrierCls  ERROR\n", static_cast<int32_t>(x));
      unknown = true;
    }
    if (unknown) return 0;
    // types_ is empty when the item has no text or its list holds no usable name; only then do the
    // configured lists decide.
    const std::vector<std::string>& wanted =
        !types_.empty() ? types_ : (!clsSave_list.empty() ? clsSave_list : clsBusiness_list);
    for (const item_od_obj_t& o : copied_) {
      // With three classes, labels 0 to 2 are valid; label 3 ends the call, and later items stay
      // as they came.
      if (o.label < 0 || static_cast<size_t>(o.label) >= clsBusiness_list.size()) {
        OX_LOGE("obj_type is out of bounds\n");
        return 0;
      }
      if (ContainsName(wanted, clsBusiness_list[static_cast<size_t>(o.label)])) objs.push_back(o);
    }
  }
  return 0;
}

/*
 * Cleans up a list of detections using rules read from the configuration. Process copies the
 * input, merges boxes that cover each other, suppresses overlapping ones, removes the dead entries
 * and finally adds joined objects for neighbouring pairs. The merging and suppressing passes only
 * mark an object as dead by zeroing fields, which keeps indexes steady until Compact closes the
 * gaps.
 */
#include <algorithm>
#include <cstring>

#include "ocr_func_log.h"
#include "subfunc_xray/xray_base.h"

namespace subfunc_xray {

namespace {

constexpr float kJointGrowRatio = 1.5f;
// Almost any overlap is enough: where the union of two boxes has an area of 10000, they must share
// more than 10.
constexpr double kJointMinIoU = 0.001;
constexpr int32_t kJointCoarseType = 43;

// The integer types of `array`; another entry is skipped with a line
// naming `key`.
bool ReadTypes(const rapidjson::Value& array, const char* key, std::set<int32_t>* types) {
  // Only a value that is no array gives false. An empty array is accepted and leaves a set that
  // matches no object in Live.
  if (!array.IsArray()) return false;
  for (const auto& type : array.GetArray()) {
    if (type.IsInt()) {
      types->insert(type.GetInt());
    } else {
      OCR_FUNC_LOGE("[ReadConfig] %s: a type that is no integer is skipped\n", key);
    }
  }
  return true;
}

// [[types...], threshold] with a threshold written as a fraction; another
// element is skipped with a line naming `key`.
void ReadGroups(const rapidjson::Value& params, const char* key,
                std::vector<XrayTypeGroupThreshold>* groups) {
  const auto member = params.FindMember(key);
  if (member == params.MemberEnd()) return;
  if (!member->value.IsArray()) {
    OCR_FUNC_LOGE("[ReadConfig] %s must be an array, none is taken\n", key);
    return;
  }
  for (const auto& element : member->value.GetArray()) {
    // IsDouble refuses a number written as an integer, so a threshold of 1 has to appear as 1.0 or
    // the element is skipped.
    if (!element.IsArray() || element.Size() != 2 || !element[0].IsArray() ||
        !element[1].IsDouble()) {
      OCR_FUNC_LOGE("[ReadConfig] %s: an element other than [[types], a fraction] is skipped\n",
                    key);
      continue;
    }
    XrayTypeGroupThreshold group;
    ReadTypes(element[0], key, &group.types);
    group.threshold = static_cast<float>(element[1].GetDouble());
    groups->push_back(std::move(group));
  }
}

// [[[types...], [types...], ...], type].
void ReadJointItems(const rapidjson::Value& params, std::vector<XrayJointItem>* items) {
  const auto member = params.FindMember("joint_item");
  if (member == params.MemberEnd()) return;
  if (!member->value.IsArray()) {
    OCR_FUNC_LOGE("[ReadConfig] %s must be an array, none is taken\n", "joint_item");
    return;
  }
  for (const auto& element : member->value.GetArray()) {
    if (!element.IsArray() || element.Size() != 2 || !element[0].IsArray() || !element[1].IsInt()) {
      OCR_FUNC_LOGE("[ReadConfig] %s: an element other than [[[types], ...], a type] is skipped\n",
                    "joint_item");
      continue;
    }
    XrayJointItem item;
    bool valid = true;
    for (const auto& group : element[0].GetArray()) {
      std::set<int32_t> types;
      // After one bad group the remaining ones are no longer read, and the whole element is
      // dropped below.
      valid = valid && ReadTypes(group, "joint_item", &types);
      item.groups.push_back(std::move(types));
    }
    if (!valid) {
      OCR_FUNC_LOGE("[ReadConfig] %s: an element other than [[[types], ...], a type] is skipped\n",
                    "joint_item");
      continue;
    }
    item.type = element[1].GetInt();
    items->push_back(std::move(item));
  }
}

// Dead objects have confidence 0, so this one test both skips them and checks the type.
bool Live(const qvpipe_od_object_t& object, const std::set<int32_t>& types) {
  return object.confidence > 0 && types.count(object.sub_type) != 0;
}

// Leaves the object in its place so that running loops keep their indexes; Compact later
// recognises it by these zeros.
void Kill(qvpipe_od_object_t* object) {
  object->confidence = 0;
  object->sub_type = 0;
}

qvpipe_rect_s16_t Union(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  qvpipe_rect_s16_t made;
  made.left = std::min(a.left, b.left);
  made.top = std::min(a.top, b.top);
  made.right = std::max(a.right, b.right);
  made.bottom = std::max(a.bottom, b.bottom);
  return made;
}

// Fills each gap with the last entry, so the order can change: A, dead, C, D becomes A, D, C. The
// index stays put after a move because the entry brought in has not been tested yet. When the dead
// entry is itself the last, shortening the list is enough.
int32_t Compact(qvpipe_od_object_t* objects, int32_t n) {
  int32_t i = 0;
  while (i < n) {
    if (objects[i].confidence <= 0 || objects[i].sub_type == 0) {
      --n;
      if (i != n) std::memcpy(&objects[i], &objects[n], sizeof(qvpipe_od_object_t));
    } else {
      ++i;
    }
  }
  return n;
}

}  // namespace

// Returns 0 when alg_params is absent or no object, leaving the rule lists as they are. Groups
// found are appended to those already held.
int SubfuncXrayObjNMS::ReadConfig(std::string config) {
  SubfuncXrayBase::ReadConfig(config);
  rapidjson::Document document;
  const int ret = ParseConfig(config, &document);
  if (ret != 0) return ret;
  if (!document.IsObject()) return 0;
  const auto params = document.FindMember("alg_params");
  if (params == document.MemberEnd() || !params->value.IsObject()) return 0;
  ReadGroups(params->value, "nms_thr", &nms_thr_);
  ReadGroups(params->value, "cover_thr", &cover_thr_);
  ReadJointItems(params->value, &joint_item_);
  return 0;
}

// Compares pairs of live objects of one type group and folds a pair into one when the cover
// exceeds the threshold. The survivor is the larger box, or the earlier one on equal areas; it
// keeps its own type and takes the union rectangle and the higher confidence. With 0.6 and 0.8 it
// ends at 0.8.
void SubfuncXrayObjNMS::MergeCovered(qvpipe_od_object_t* objects, int32_t n) const {
  for (const XrayTypeGroupThreshold& group : cover_thr_) {
    for (int32_t j = 0; j < n; ++j) {
      if (!Live(objects[j], group.types)) continue;
      // The first box stays as it was, also after j has been absorbed.
      const XrayBox a = XrayBoxFromRect(objects[j].rect);
      for (int32_t k = j + 1; k < n; ++k) {
        if (!Live(objects[k], group.types)) continue;
        const XrayBox b = XrayBoxFromRect(objects[k].rect);
        if (!(XrayBoxCover(a, b) > group.threshold)) continue;
        // Both results are taken before Kill zeroes one of the two objects they depend on.
        const float confidence = std::max(objects[j].confidence, objects[k].confidence);
        const qvpipe_rect_s16_t merged = Union(objects[j].rect, objects[k].rect);
        qvpipe_od_object_t* keep = &objects[j];
        qvpipe_od_object_t* gone = &objects[k];
        if (XrayBoxArea(a) < XrayBoxArea(b)) std::swap(keep, gone);
        keep->confidence = confidence;
        keep->rect = merged;
        Kill(gone);
      }
    }
  }
}

// The list is not sorted by confidence, so either object of a pair may lose. The inner loop
// therefore tests object i again each time: once it is killed, it must not remove others. Types
// within one group compete with each other, and an object killed by one group stays dead for the
// next.
void SubfuncXrayObjNMS::Suppress(qvpipe_od_object_t* objects, int32_t n) const {
  for (const XrayTypeGroupThreshold& group : nms_thr_) {
    for (int32_t i = 0; i < n; ++i) {
      if (!Live(objects[i], group.types)) continue;
      const XrayBox a = XrayBoxFromRect(objects[i].rect);
      for (int32_t k = i + 1; k < n && Live(objects[i], group.types); ++k) {
        if (!Live(objects[k], group.types)) continue;
        if (!(XrayBoxIoU(a, XrayBoxFromRect(objects[k].rect)) > group.threshold)) continue;
        // On a tie the later one goes.
        Kill(objects[k].confidence > objects[i].confidence ? &objects[i] : &objects[k]);
      }
    }
  }
}

// For each anchor, looks for partners that touch its grown box and appends one new object spanning
// the anchor and all partners found. The originals stay. Both loops run to the growing n, so an
// added object can itself serve as anchor or partner later if its type is listed; max_obj_num_
// bounds the growth.
int32_t SubfuncXrayObjNMS::Join(qvpipe_od_object_t* objects, int32_t n) const {
  for (const XrayJointItem& item : joint_item_) {
    if (item.groups.size() != 2) continue;
    const std::set<int32_t>& anchors = item.groups[0];
    const std::set<int32_t>& partners = item.groups[1];
    for (int32_t j = 0; j < n; ++j) {
      if (!Live(objects[j], anchors)) continue;
      // Starts from the original rectangle: the grown box serves only the search and does not
      // widen the result.
      qvpipe_rect_s16_t joined = objects[j].rect;
      const XrayBox grown = XrayBoxExpanded(objects[j].rect, kJointGrowRatio);
      bool found = false;
      for (int32_t k = 0; k < n; ++k) {
        if (k == j || !Live(objects[k], partners)) continue;
        if (static_cast<double>(XrayBoxIoU(grown, XrayBoxFromRect(objects[k].rect))) >
            kJointMinIoU) {
          found = true;
          joined = Union(joined, objects[k].rect);
        }
      }
      if (!found) continue;
      if (n >= max_obj_num_) {
        OCR_FUNC_LOGW("output holds %d objects, joined object dropped\n", max_obj_num_);
        continue;
      }
      qvpipe_od_object_t& added = objects[n];
      added.rect = joined;
      added.confidence = objects[j].confidence;
      added.coarse_type = kJointCoarseType;
      added.sub_type = item.type;
      ++n;
    }
  }
  return n;
}

int SubfuncXrayObjNMS::Process(const qvpipe::OperatorDataMap& input,
                               qvpipe::OperatorDataMap& output) {
  const qvpipe_output_od_t* in = nullptr;
  qvpipe_output_od_t* out = nullptr;
  const int ret = StartOdFrame(input, output, &in, &out);
  if (ret != 0) return ret;
  XrayObjectWriter writer(out, max_obj_num_);
  for (int32_t i = 0; i < InputCount(*in); ++i) {
    if (!writer.Append(in->objects[i])) break;
  }
  qvpipe_od_object_t* objects = out->objects;
  int32_t n = out->num;
  MergeCovered(objects, n);
  Suppress(objects, n);
  // Must precede Join, which appends at index n and counts free room from there. Ids are given
  // last, when positions are final.
  n = Compact(objects, n);
  n = Join(objects, n);
  for (int32_t i = 0; i < n; ++i) objects[i].detect_id = i;
  out->num = n;
  return 0;
}

}  // namespace subfunc_xray

/*
 * Builds work records in layers, so that loaders fill them alike. AddPictureRecord appends a
 * record and sets its frame and image; the object functions call it, directly or through
 * AddFoundRecord, and then add rectangle, kinds and a pointer back to the source. Those pointers
 * are not owning, so the result streams must outlive the records.
 */
#include "dataloaders/loader_records.h"

#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "engine/record_rects.h"

void LoaderReportOtherKind(const char* loader, const char* stream, const char* kind) {
  OX_LOGE("[%s] %s is not a %s record, skipped!\n", loader, stream, kind);
}

void FillRecordImage(const qvvis_pic_v2_t& picture, item_in_t* record) {
  QvvisPicV2ToPicImg(&picture, &record->image);
}

void SetWholePictureRect(const qvvis_pic_v2_t& picture, item_in_t* record) {
  record->rect.ul.x = 0;
  record->rect.ul.y = 0;
  // The corners are inclusive and 16-bit: 1920 x 1080 gives 1919, 1079. Sides up to 32768 fit.
  record->rect.lr.x = static_cast<int16_t>(picture.width - 1);
  record->rect.lr.y = static_cast<int16_t>(picture.height - 1);
}

item_in_t& AddPictureRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture) {
  records->emplace_back();
  // The reference points into the vector, so it must not be used after another record is appended.
  item_in_t& record = records->back();
  record.frame = picture;
  FillRecordImage(picture, &record);
  return record;
}

item_in_t& AddWholePictureRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture) {
  item_in_t& record = AddPictureRecord(records, picture);
  SetWholePictureRect(picture, &record);
  return record;
}

namespace {

// A record of a found object's rectangle, kinds and confidence, pointing
// back to the object.
template <typename Found>
void AddFoundRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                    const Found& found) {
  item_in_t& record = AddPictureRecord(records, picture);
  record.rect = ImageRectOf(found.rect);
  record.object.rect = record.rect;
  record.object.confidence = found.confidence;
  record.object.coarse_type = found.coarse_type;
  record.object.sub_type = found.sub_type;
  record.src_object = const_cast<Found*>(&found);
}

}  // namespace

bool AddDetectionRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                        const qvpipe_od_object_t& found) {
  AddFoundRecord(records, picture, found);
  return true;
}

bool AddTrackedRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                      const qvpipe_mot_object_t* tracked) {
  // All tests come before the append, so a refused object leaves the vector untouched. A rectangle
  // with left and right both 10 counts as empty.
  if (tracked == nullptr || tracked->state != 0) return false;
  if (tracked->rect.left >= tracked->rect.right || tracked->rect.top >= tracked->rect.bottom) {
    return false;
  }
  AddFoundRecord(records, picture, *tracked);
  return true;
}

bool AddFuncObjectRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                         const qvpipe_func_ocr_object_t& found) {
  AddFoundRecord(records, picture, found);
  return true;
}

bool AddComObjectRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                        const qvpipe_com_obj_t& found) {
  item_in_t& record = AddPictureRecord(records, picture);
  // This object already has the type of the record's object field, so it is copied whole, without
  // converting the rectangle.
  record.object = found;
  record.rect = found.rect;
  record.src_object = const_cast<qvpipe_com_obj_t*>(&found);
  return true;
}

bool AddClassRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                    const qvpipe_oc_object_t& found) {
  item_in_t& record = AddPictureRecord(records, picture);
  record.rect = ImageRectOf(found.rect);
  record.object.rect = record.rect;
  // The back pointer goes to the object's own source_info, not to the class object as in the other
  // functions.
  record.src_object = const_cast<void*>(found.source_info);
  for (int32_t a = 0; a < found.attr_num; ++a) {
    const auto* value = ObjectAttribute<const qvpipe_attr_sint32_t>(found, a);
    // Attributes that cannot be read as integers come back null and are passed over. If a label
    // occurs twice, the later value stands.
    if (value == nullptr) continue;
    if (value->label == QVPIPE_ATTR_LABEL_BOLD_TYPE) record.object.coarse_type = value->value;
    if (value->label == QVPIPE_ATTR_LABEL_CLASS) record.object.sub_type = value->value;
  }
  return true;
}

// How every data loader turns a picture and the objects of the result
// streams into work records, so each loader makes them the same way.
// Records are filled in place: a work record is too large to build and then
// move.
#pragma once

#include <vector>

#include "engine/record_kinds.h"
#include "engine/work_records.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"

// Error "[<loader>] <stream> is not a <kind> record, skipped!\n".
void LoaderReportOtherKind(const char* loader, const char* stream, const char* kind);

// The record of stream `stream` as a T when it is of T's kind: null for a
// null record, and null after LoaderReportOtherKind for a record of another
// kind, whose words at T's places are a mask or a count. Every loader reads
// a result stream this one way.
template <typename T>
const T* LoaderRecordOf(const void* record, const char* loader, const char* stream) {
  const T* typed = RecordAs<const T>(record);
  if (typed == nullptr && record != nullptr) {
    LoaderReportOtherKind(loader, stream, RecordKindName<T>::kName);
  }
  return typed;
}

// Fills `image` from the picture record (the time stamp travels in the
// image's spare words after the planes).
void FillRecordImage(const qvvis_pic_v2_t& picture, item_in_t* record);
// Sets `rect` to the whole picture: 0, 0, width - 1, height - 1.
void SetWholePictureRect(const qvvis_pic_v2_t& picture, item_in_t* record);

// Appends a record with `frame` (a copy of the picture) and `image`, the
// rest zero, and returns it.
item_in_t& AddPictureRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture);
// Appends a picture record covering the whole picture.
item_in_t& AddWholePictureRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture);

// One record per object of a result stream, on `picture`; each returns
// whether it appended one.
bool AddDetectionRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                        const qvpipe_od_object_t& found);
// Only objects in state 0 with a non-empty rectangle.
bool AddTrackedRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                      const qvpipe_mot_object_t* tracked);
bool AddFuncObjectRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                         const qvpipe_func_ocr_object_t& found);
bool AddComObjectRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                        const qvpipe_com_obj_t& found);
// Integer attributes: label 1 sets the coarse type, label 2 the sub type.
bool AddClassRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture,
                    const qvpipe_oc_object_t& found);

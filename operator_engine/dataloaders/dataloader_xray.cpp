/*
 * Selects a scan picture from several possible streams and turns it into image records, split by
 * energy plane where the scan is dual-energy. The three loaders differ in what they take from
 * "multidata_out": DataloaderXRAY and DataloaderXRAYOS read a single picture from it through
 * MultidataPicture, while DataloaderXRAYINPUT reads lists of pictures. The first two gather their
 * streams before deciding, so the colour space test sees the last usable picture in map order. No
 * state is kept between calls.
 */
#include "dataloaders/dataloader_xray.h"

#include <memory>
#include <string>

#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_payload_records.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderXRAY);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderXRAYINPUT);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderXRAYOS);

namespace {

// Picture colour spaces of the scans: a denoised scan, and the two 16-bit
// energy planes.
constexpr int32_t kColorSpaceU16Denoised = 25;
constexpr int32_t kColorSpaceU16C2P = 26;

// The picture of a "multidata_out" record holding one picture; null (with
// the error line when the count is not 1) otherwise.
const qvvis_pic_v2_t* MultidataPicture(const qvivs_input_tag* multidata) {
  if (multidata == nullptr) return nullptr;
  if (multidata->num_frame != 1) {
    OX_LOGE("[DataloaderXRAY] multidata num_frame is not equals 1 !\n");
    return nullptr;
  }
  if (multidata->data == nullptr) return nullptr;
  // The payload is read as a picture here, whereas DataloaderXRAYINPUT reads the same field as a
  // picture list; the loader must match the producer of the stream.
  return static_cast<const qvvis_pic_v2_t*>(multidata->data->payload);
}

// A record of the picture's image alone.
item_in_t& AddImageRecord(std::vector<item_in_t>* records, const qvvis_pic_v2_t& picture) {
  records->emplace_back();
  FillRecordImage(picture, &records->back());
  return records->back();
}

}  // namespace

std::vector<item_in_t> DataloaderXRAY::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvvis_pic_v2_t* picture = nullptr;
  const qvpipe_seg_mask_t* mask = nullptr;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    const void* record = entry.second.get();
    if (stream == "frame") {
      // A null entry does not clear a picture found earlier in the map.
      if (record != nullptr) picture = static_cast<const qvvis_pic_v2_t*>(record);
    } else if (stream == "multidata_out") {
      const qvvis_pic_v2_t* carried = MultidataPicture(static_cast<const qvivs_input_tag*>(record));
      if (carried != nullptr) picture = carried;
    } else if (stream == "ig_out") {
      const auto* ig = LoaderRecordOf<qvpipe_output_ig_t>(record, "DataloaderXRAY", "ig_out");
      // A record of another kind has already been reported by LoaderRecordOf, so it is passed over
      // without a second error. A null record goes on to the error line below.
      if (ig == nullptr && record != nullptr) continue;
      const qvpipe_image_list_t* list = ig != nullptr ? ig->img_list : nullptr;
      if (list == nullptr || list->num_frame < 1 || list->images == nullptr) {
        OX_LOGE("[DataloaderXRAY] ig_out num_frame is 0 !\n");
      } else {
        // Only the first image of the list is used, however many it holds.
        picture = list->images;
      }
    } else if (stream == "os_out") {
      const auto* os = LoaderRecordOf<qvpipe_output_os_t>(record, "DataloaderXRAY", "os_out");
      if (os == nullptr && record != nullptr) continue;
      // A null "os_out" record clears the mask, while one of another kind leaves it as it was.
      mask = os != nullptr ? os->mask : nullptr;
      if (mask == nullptr) OX_LOGI("[DataloaderXRAY] os_out got with NULL!\n");
    }
  }
  // Without a picture there is nothing to read.
  if (picture == nullptr) return records;
  // With a companion attached, colour spaces 25 and 26 give no record and any other gives one.
  // Without a companion, only 26 is split into two records; 25 then gives a single one.
  if (picture->companion != nullptr) {
    if (picture->color_space == kColorSpaceU16Denoised ||
        picture->color_space == kColorSpaceU16C2P) {
      OX_LOGI("Denoise image already exists.\n");
      return records;
    }
    AddImageRecord(&records, *picture);
    return records;
  }
  if (picture->color_space != kColorSpaceU16C2P) {
    AddImageRecord(&records, *picture);
    return records;
  }
  // The mask belongs to its record: the records only point at it.
  std::shared_ptr<qvpipe_seg_mask_t> shared_mask;
  if (mask != nullptr) {
    // The empty deleter keeps the shared pointer from freeing the mask, and it does not prolong
    // the mask's life either: the "os_out" record must outlive both work records.
    shared_mask = std::shared_ptr<qvpipe_seg_mask_t>(const_cast<qvpipe_seg_mask_t*>(mask),
                                                     [](qvpipe_seg_mask_t*) {});
  }
  // Room for both records up front means the first is not moved when the second is added.
  records.reserve(2);
  AddImageRecord(&records, *picture).custom_data = shared_mask;
  item_in_t& second = AddImageRecord(&records, *picture);
  // Both records start with the same plane addresses. Putting the second plane's address in first
  // place makes a reader of addr1 see the first energy plane in one record and the second in the
  // other.
  second.image.buffer_addr1.addr1 = second.image.buffer_addr1.addr2;
  second.custom_data = shared_mask;
  return records;
}

std::vector<item_in_t> DataloaderXRAYINPUT::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvivs_input_tag* multidata = nullptr;
  for (const auto& entry : input) {
    if (StreamNameOfKey(entry.first) == "multidata_out") {
      multidata = static_cast<const qvivs_input_tag*>(entry.second.get());
    }
  }
  if (multidata == nullptr) return records;
  if (multidata->num_frame == 0) {
    OX_LOGE("[DataloaderXRAYINPUT] multidata_out num_frame is 0 !\n");
    return records;
  }
  // Entries without a usable list are skipped and the rest still load: lists of 2 and 3 pictures
  // around an empty entry give 5 records, in stream order.
  for (int32_t b = 0; multidata->data != nullptr && b < multidata->num_frame; ++b) {
    const auto* list = static_cast<const qvivs_input_picture_list_tag*>(multidata->data[b].payload);
    if (list == nullptr || list->pictures == nullptr) continue;
    for (int32_t p = 0; p < list->pic_num; ++p) AddWholePictureRecord(&records, list->pictures[p]);
  }
  return records;
}

std::vector<item_in_t> DataloaderXRAYOS::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvvis_pic_v2_t* picture = nullptr;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "frame") {
      if (entry.second != nullptr) picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    } else if (stream == "multidata_out") {
      const qvvis_pic_v2_t* carried =
          MultidataPicture(static_cast<const qvivs_input_tag*>(entry.second.get()));
      if (carried != nullptr) picture = carried;
    }
  }
  if (picture == nullptr) return records;
  // Checked only after the whole map is read, so a picture of another colour space raises the
  // error only if it is the one finally chosen.
  if (picture->color_space != kColorSpaceU16C2P) {
    OX_LOGE("[AlgOSXRAY] dataloader input is not QVIVS_COLORSPACE_U16C2P !\n");
    return records;
  }
  item_in_t& record = AddImageRecord(&records, *picture);
  record.frame.placement = picture->placement;
  return records;
}

/*
 * Pairs the input's picture with pointers to the prompt entries of its detection record, giving
 * one whole-picture record. Load first collects the streams in whatever order the map holds them,
 * then builds the record, since the side data needs a record to hang on.
 */
#include "dataloaders/dataloader_visual_prompt.h"

#include <memory>
#include <string>

#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "records/qvpipe_output_records.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderVISUALPROMPT);

namespace {

// Service types of a detection record whose entries are prompts.
constexpr int32_t kPromptObjects = 18;
constexpr int32_t kPromptFeatures = 60;

}  // namespace

std::vector<item_in_t> DataloaderVISUALPROMPT::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvvis_pic_v2_t* picture = nullptr;
  const qvpipe_output_od_t* od = nullptr;
  const item_record128_t* per_frame = nullptr;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "frame" || stream == "frame_improc") {
      picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    } else if (stream == "od_out") {
      // A record of another kind is reported and comes back null, so the picture then goes out
      // without side data.
      od = LoaderRecordOf<qvpipe_output_od_t>(entry.second.get(), "DataloaderVISUALPROMPT",
                                              "od_out");
    } else if (stream == "per_frame_info") {
      per_frame = static_cast<const item_record128_t*>(entry.second.get());
    }
  }
  if (picture == nullptr) {
    OX_LOGW("no image input!\n");
    return records;
  }
  item_in_t& record = AddWholePictureRecord(&records, *picture);
  if (od != nullptr) {
    auto prompts = std::make_shared<VisualPromptData>();
    // The service type selects which list is read, so at most one of the two vectors is filled.
    // Any other type still attaches an empty VisualPromptData, which differs from having no
    // detection record at all.
    if (od->service_type == kPromptObjects && od->objects != nullptr) {
      // Only addresses are stored: the detection record must outlive the use of the prompts.
      for (int32_t i = 0; i < od->num; ++i) prompts->obj_info.push_back(od->objects + i);
    } else if (od->service_type == kPromptFeatures && od->feat_list != nullptr) {
      for (int32_t i = 0; i < od->feat_count; ++i) prompts->feat_info.push_back(od->feat_list + i);
    }
    record.custom_data = std::move(prompts);
  }
  if (per_frame != nullptr) record.frame_info = *per_frame;
  return records;
}

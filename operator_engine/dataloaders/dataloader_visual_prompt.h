// The visual-prompt loader: one whole-picture record per input, with the
// prompt entries of the input's detection record as side data.
#pragma once

#include <vector>

#include "dataloaders/dataloader_base.h"

// The side data of a visual-prompt record (its custom_data): the detection
// objects (service type 18) or the feature entries (60) of the detection
// record. Not owning: valid while the call's inputs are held.
struct VisualPromptData {
  std::vector<void*> obj_info;
  std::vector<void*> feat_info;
};

class DataloaderVISUALPROMPT : public DataloaderBASE {
 public:
  DataloaderVISUALPROMPT() = default;
  // No picture ("frame", "frame_improc"): a warning and no record.
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

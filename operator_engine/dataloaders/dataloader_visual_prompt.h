// The visual-prompt loader: one whole-picture record per input, with the
// prompt entries of the input's detection record as side data (a
// VisualPromptData).
#pragma once

#include <vector>

#include "dataloaders/dataloader_base.h"

class DataloaderVISUALPROMPT : public DataloaderBASE {
 public:
  DataloaderVISUALPROMPT() = default;
  // No picture ("frame", "frame_improc"): a warning and no record.
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

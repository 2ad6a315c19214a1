// Loaders for operators that work on a signal or an event rather than on
// picture regions.
#pragma once

#include <vector>

#include "dataloaders/dataloader_base.h"

// "frame_signal": type 2 gives one record of the float32 samples 100 to
// 399, type 1 one record holding a copy of the signal record in
// custom_data (a qvivs_signal_1d_t); other types none.
class DataloaderRAWDATA : public DataloaderBASE {
 public:
  DataloaderRAWDATA() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// "tba_out": one record whose aux_info is the event record's first 128
// bytes, with the "frame" picture's frame and image when there is one.
class DataloaderTBA : public DataloaderBASE {
 public:
  DataloaderTBA() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

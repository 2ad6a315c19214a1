// Loaders of dual-energy X-ray scans: two 16-bit planes in one picture
// (colour space 26).
#pragma once

#include <vector>

#include "dataloaders/dataloader_base.h"

// One record per energy plane of an undenoised dual-energy picture (both
// sharing the "os_out" mask descriptor, not owned), one record for other
// pictures, none when a denoised picture is already attached.
class DataloaderXRAY : public DataloaderBASE {
 public:
  DataloaderXRAY() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// One whole-picture record per picture of every "multidata_out" picture
// list.
class DataloaderXRAYINPUT : public DataloaderBASE {
 public:
  DataloaderXRAYINPUT() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// One record of a dual-energy picture (its frame only the placement); other
// pictures are refused with an error line.
class DataloaderXRAYOS : public DataloaderBASE {
 public:
  DataloaderXRAYOS() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

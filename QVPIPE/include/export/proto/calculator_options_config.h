// Calculator-specific options of a node.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "proto/config_field.h"
#include "util/status.h"

namespace qvpipe {

// How a distribution node routes packets: "ByCameraId" (camera c to output
// c) or "ByBalance" (cameras per output from the node's camera_expand_set).
class DistributionOptions {
  QVPIPE_CONFIG_FIELD(std::string, policy) = "ByCameraId";
};

class CalculatorOptions {
 public:
  static const char kDistributionExtension[];  // "DistributionOptions::ext"

  // Checks the id (fatal otherwise) and creates the record when absent.
  DistributionOptions* GetExtensionDis(const std::string& name);
  const DistributionOptions* FindDistribution() const { return distribution_options_.get(); }

  // The record is made whenever the key is present; the distribution record
  // when the object holds "qvpipe.DistributionOptions.ext" ("policy" optional).
  Status Initialize(const nlohmann::json& value);
  // {"DistributionOptions": {"policy": ...}}; null without a distribution record.
  nlohmann::json ToJson() const;

 private:
  std::shared_ptr<DistributionOptions> distribution_options_;
};

}  // namespace qvpipe

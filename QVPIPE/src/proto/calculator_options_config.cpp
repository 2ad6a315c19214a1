/*
 * Keeps an optional distribution record that Initialize reads from JSON or GetExtensionDis creates
 * on request, and that ToJson leaves out while it is absent.
 */
#include "proto/calculator_options_config.h"

#include "proto/json_value_reader.h"
#include "util/status_builder.h"

namespace qvpipe {

const char CalculatorOptions::kDistributionExtension[] = "DistributionOptions::ext";

DistributionOptions* CalculatorOptions::GetExtensionDis(const std::string& name) {
  QVPIPE_CHECK(name == "DistributionOptions::ext");
  if (distribution_options_ == nullptr) {
    distribution_options_ = std::make_shared<DistributionOptions>();
  }
  return distribution_options_.get();
}

Status CalculatorOptions::Initialize(const nlohmann::json& value) {
  if (const nlohmann::json* member = FindJsonMember(value, "qvpipe.DistributionOptions.ext")) {
    // The record is filled aside and moved in last, so a refused policy returns early and leaves
    // the previous record in place. An absent policy is accepted and keeps the record's default.
    auto record = std::make_shared<DistributionOptions>();
    QVPIPE_RETURN_IF_ERROR(getValueFromJson(*member, "policy", record->mutable_policy(), false));
    distribution_options_ = std::move(record);
  }
  return OkStatus();
}

nlohmann::json CalculatorOptions::ToJson() const {
  nlohmann::json json;
  if (distribution_options_ != nullptr) {
    json["DistributionOptions"]["policy"] = distribution_options_->policy();
  }
  return json;
}

}  // namespace qvpipe

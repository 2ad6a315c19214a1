// Runners that open one ".nnx" file of several: ModelBATCH the one whose
// name carries the platform's batch size, ModelMULTI the one that
// "model_name_cfg.json" beside the first file names. Everything but the
// choice is ModelSINGLE's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/model_single.h"

class ModelBATCH : public ModelSINGLE {
 public:
  // The first file whose number between its path's last '-' and the next
  // '.' equals the configuration's batch size; -1 when none does.
  int32_t Load(const std::vector<std::string>& model_files,
               const qvop_nnx_platform_config_t* platform_config) override;
};

class ModelMULTI : public ModelSINGLE {
 public:
  // One file: ModelSINGLE's Load. More: the file "model_name" names; -2
  // when the selection file is missing or names no listed file.
  int32_t Load(const std::vector<std::string>& model_files,
               const qvop_nnx_platform_config_t* platform_config) override;
};

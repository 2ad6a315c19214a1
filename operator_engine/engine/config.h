// An engine operator's JSON configuration: the class of each family object,
// their parameters and the model files. Read once at creation; the model's
// own parameter text can add defaults to it later. Values of the wrong JSON
// type count as absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rapidjson/document.h"
#include "records/qvpipe_scene_block.h"

class Config {
 public:
  // Reads and parses the file at `path`. A file that cannot be opened makes
  // the configuration invalid; a syntax error leaves it valid but empty.
  explicit Config(const std::string& path);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  bool IsValid() const { return valid_; }
  // The path up to its last "/" (the whole path without one).
  const std::string& directory() const { return directory_; }

  // The section of the scene: "general" unless the scene table names one.
  std::string GetSceneKey(const qvpipe_scene_block_t& scene) const;
  // "Model" + the section's or else the "param" "model_type"; "ModelSINGLE"
  // with a warning when neither is a string.
  std::string GetModelType(const std::string& section) const;
  // The section's "models", each as directory + "/" + name; non-strings are
  // skipped.
  std::vector<std::string> GetModelFiles(const std::string& section) const;
  // "Dataloader" + "dataloader_type"; "DataloaderCOMMON" with a warning.
  std::string GetDataloaderType() const;
  // "Alg" + the algorithm's "type"; empty after an error line.
  std::string GetAlgType() const;
  // "Mem" + the container's "type"; empty, silently.
  std::string GetMemType() const;
  int32_t GetBizCount() const;
  // "Biz" + step `index`'s "type"; empty when it has none.
  std::string GetBizType(int32_t index) const;

  // Parameter values, or a JSON null. A reference stays valid until the next
  // merge or the end of the configuration.
  const rapidjson::Value& GetAlgParam() const;
  const rapidjson::Value& GetMemParam() const;
  const rapidjson::Value& GetBizParam(int32_t index) const;

  // Adds the model's parameter members that "param" lacks (the file's own
  // values win); "param" is made when missing. -1 for empty text; 0
  // otherwise, also when nothing is merged (a text that does not parse or
  // whose root is no object, a file that did not parse).
  int32_t MergeModelParams(const std::string& text);

 private:
  const rapidjson::Value* Param() const;
  const rapidjson::Value* Biz(int32_t index) const;

  rapidjson::Document document_;
  rapidjson::Document model_param_document_;
  std::string directory_;
  bool valid_ = false;
};

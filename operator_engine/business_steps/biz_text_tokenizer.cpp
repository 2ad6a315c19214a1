#include "business_steps/biz_text_tokenizer.h"

#include <cmath>
#include <exception>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizTEXTTOKENIZER);

int32_t BizTEXTTOKENIZER::ReadParams(const rapidjson::Value& params) {
  // Each reading starts afresh: the stored vocabulary path already holds the
  // model's directory.
  max_token_nums = 0;
  vocab_file.clear();
  ReadParamInt(params, "max_token_nums", &max_token_nums);
  ReadParamString(params, "vocab_file", &vocab_file);
  if (max_token_nums < 1) {
    OX_LOGE("max_token_nums must be set to 1 or more!\n");
    return -1;
  }
  // On a scene change the step is configured before it gets its model.
  std::string model_path;
  if (model != nullptr && !model->GetModelFiles().empty()) {
    model_path = model->GetModelFiles().front();
  }
  const size_t slash = model_path.rfind('/');
  if (slash == std::string::npos) {
    OX_LOGE("model_path %s is error!\n", model_path.c_str());
  } else {
    vocab_file = model_path.substr(0, slash) + "/" + vocab_file;
  }
  tokenizer_.reset();
  try {
    tokenizer_ = std::make_unique<de_rad::FullTokenizer>(vocab_file.c_str());
  } catch (const std::exception& error) {
    // Nothing may leave through the engine's C entry.
    OX_LOGE("build tokenizer from %s failed: %s\n", vocab_file.c_str(), error.what());
    return -1;
  }
  return 0;
}

void BizTEXTTOKENIZER::Tokenize(item_in_t& item) {
  const size_t count = static_cast<size_t>(max_token_nums);
  tokens_.clear();
  tokenizer_->Tokenize(item.note.c_str(), &tokens_, static_cast<uint32_t>(max_token_nums));
  tokens_.insert(tokens_.begin(), "[CLS]");
  tokens_.push_back("[SEP]");
  if (tokens_.size() < count) tokens_.resize(count, "[PAD]");
  // A long prompt passes the count with its last word and the two marks;
  // only the first ids reach the model.
  tokens_.resize(count);
  ids_.resize(count);
  tokenizer_->ConvertTokensToIds(tokens_, ids_.data());
  for (int32_t id : ids_) item.raw_data.push_back(static_cast<float>(id));
}

int32_t BizTEXTTOKENIZER::PreProcess(std::vector<item_in_t>& items) {
  if (tokenizer_ == nullptr) {
    OX_LOGE("the tokenizer is not built!\n");
    return -1;
  }
  working_.clear();
  working_.swap(items);
  for (item_in_t& item : working_) {
    if (item.note.empty()) {
      OX_LOGE("the prompt string is empty!! please check!!");
      continue;
    }
    OX_LOGD("the prompt string %s\n", item.note.c_str());
    Tokenize(item);
    items.push_back(std::move(item));
  }
  working_.clear();
  return 0;
}

int32_t BizTEXTTOKENIZER::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    if (entry.oc_result == nullptr || entry.oc_result->feats.empty()) continue;
    item_feat_t& map = entry.oc_result->feats.front();
    if (map.data == nullptr || map.c <= 0 || map.h <= 0 || map.w <= 0) continue;
    const size_t n =
        static_cast<size_t>(map.c) * static_cast<size_t>(map.h) * static_cast<size_t>(map.w);
    float* values = map.data.get();
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) sum += values[i] * values[i];
    // A map of zeros has no direction: dividing would make every value NaN.
    if (!(sum > 0.0f)) continue;
    const float norm = std::sqrt(sum);
    for (size_t i = 0; i < n; ++i) values[i] /= norm;
  }
  return 0;
}

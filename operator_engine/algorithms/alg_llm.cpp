/*
 * Hands a batch's text to the model and turns what the model holds afterwards into text or feature
 * results. PreProcess leaves the text, or the token ids made from it, in the model; PostProcess
 * asks the same model for its answer. The model object is the only link between the two steps, so
 * they must run in that order with the run in between. AlgLLMBGEM3 inherits Forward from
 * AlgLLMTEXT, and the virtual calls in it reach its own two steps. Float outputs are checked
 * against the batch before they are copied into the entries.
 */
#include "algorithms/alg_llm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "models/model_llm.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgLLM);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgLLMTEXT);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgLLMBGEM3);

namespace {

// The command the language-model runner answers the decoded text on.
constexpr int32_t kLlmAnswerKind = 2;
constexpr int32_t kLlmTokenizeKind = 1;
// The same number as kLlmAnswerKind with another payload: a TokenizeRequest here, a character
// buffer there. The model behind each algorithm has to read kind 2 in that algorithm's way.
constexpr int32_t kLlmAddPromptKind = 2;
constexpr int32_t kLlmForwardBlobType = 0;
// Limits the log lines of an output; the copied rows are not shortened by it.
constexpr int32_t kLlmListedValues = 128;

// The first item's text, or null after an Error line.
const std::string* LlmFirstText(const std::vector<item_in_t>& items) {
  // An empty batch and a first item without text both end as null, so callers test one condition.
  const std::string* text = items.empty() ? nullptr : ItemCustomText(items.front());
  if (text == nullptr) OX_LOGE("the first item has no text in custom_data!\n");
  return text;
}

// Logs `name`[i] for the first `count` values of `values`, never past
// them.
void LogLlmInts(const char* name, const std::vector<int32_t>& values, int32_t count) {
  // The count is raised to 0 before the cast, as -1 would become a huge size_t. With 5 values, a
  // count of 3 lists 3, 9 lists 5 and -1 lists none.
  const size_t listed = std::min(values.size(), static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < listed; ++i)
    OX_LOGD("%s[%d]: %d\n", name, static_cast<int32_t>(i), values[i]);
}

// The rows of "dense_vecs" into the entries' feature lists. 0, -1 or -2
// after its Error line.
int32_t AppendDenseVectors(const ModelOutput& output, std::vector<item_alg_t>* results) {
  if (output.type != kLlmForwardBlobType) {
    OX_LOGE("output blob type %d is not NetResultForward!\n", output.type);
    return -1;
  }
  FloatOutput read;
  // The reader's code is passed on unchanged, which is how -2 reaches the caller of PostProcess.
  const int32_t ret = ReadFloatOutput(output.matrix, 1, 0, &read);
  if (ret != 0) return ret;
  const float* values = read.values;
  for (int64_t i = 0; i < std::min<int64_t>(kLlmListedValues, read.count); ++i) {
    OX_LOGD("result[%d] = %f\n", static_cast<int32_t>(i), static_cast<double>(values[i]));
  }
  int32_t start = 0;
  int32_t length = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
    OX_LOGE("get active range failed!\n");
    return -1;
  }
  // The loop below uses the row number as an index into the entries, so the two counts must agree:
  // 2 rows for 3 entries are refused.
  if (length < 0 || static_cast<size_t>(length) != results->size()) {
    OX_LOGE("batchsize %d != output size %zu\n", length, results->size());
    return -1;
  }
  // Row r is stored in entry r.
  if (start != 0) {
    OX_LOGE("output range start %d != 0!\n", start);
    return -1;
  }
  // A negative size counts as 0, which makes n 0 and the features empty.
  const int32_t d1 = std::max(QVOP_Matrix_Size(output.matrix, 1), 0);
  const int32_t d2 = std::max(QVOP_Matrix_Size(output.matrix, 2), 0);
  const int32_t d3 = std::max(QVOP_Matrix_Size(output.matrix, 3), 0);
  const int64_t n = static_cast<int64_t>(d1) * d2 * d3;
  // The last check before anything is stored, so a refusal leaves the feature lists as they were.
  // With 2 rows of 1024 values, 2048 must be there, and row 1 is read from 1024 to 2047.
  if (!FloatOutputHolds(read, length * n)) return -1;
  for (int32_t r = 0; r < length; ++r) {
    item_feat_t feat;
    feat.c = d1;
    feat.h = d2;
    feat.w = d3;
    // The array deleter is needed because a shared_ptr<float> would otherwise release the block
    // with plain delete.
    feat.data =
        std::shared_ptr<float>(new float[static_cast<size_t>(n)], std::default_delete<float[]>());
    // The feature gets its own copy and does not depend on the output matrix's memory later on.
    std::copy(values + r * n, values + (r + 1) * n, feat.data.get());
    (*results)[static_cast<size_t>(r)].oc_result->feats.push_back(std::move(feat));
  }
  return 0;
}

}  // namespace

int32_t AlgLLM::PreProcess(std::vector<item_in_t>& batch) {
  if (model == nullptr) return 0;
  model->Control(kLlmTokenizeKind, nullptr);
  for (const item_in_t& item : batch) {
    // The record ends with each pass of the loop, so the model must take what it needs during the
    // call.
    TokenizeRequest request;
    request.text = item.note;
    model->Control(kLlmAddPromptKind, &request);
  }
  return 0;
}

int32_t AlgLLM::PostProcess(std::vector<item_alg_t>& results) {
  const std::vector<std::string> texts =
      model != nullptr ? model->GetResultStrings() : std::vector<std::string>();
  for (item_alg_t& entry : results) entry.lm_result = std::make_shared<item_lm_out_t>();
  // The whole list goes to the first entry: three texts for three entries give entry 0 three texts
  // and the others none.
  if (!results.empty()) results.front().lm_result->texts = texts;
  return 0;
}

int32_t AlgLLMTEXT::PreProcess(std::vector<item_in_t>& batch) {
  // Two items log this and go on with the first; an empty batch logs it too and then fails for
  // want of a text.
  if (batch.size() != 1) OX_LOGW("Only support single batch input in LLM\n");
  const std::vector<std::string> names =
      model != nullptr ? model->GetInputNames() : std::vector<std::string>();
  const std::string* text = LlmFirstText(batch);
  if (text == nullptr) return -1;
  // A missing model also gives an empty name list and ends here, so the model is not null below.
  if (names.empty()) {
    OX_LOGE("the model has no input name!\n");
    return -1;
  }
  const int32_t ret = model->SetInputStr(names.front(), {*text});
  if (ret != 0) OX_LOGE("SetInputStr failed, ret = %d\n", ret);
  return ret;
}

int32_t AlgLLMTEXT::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  int32_t ret = PreProcess(batch);
  if (ret != 0) {
    OX_LOGE("PreProcess failed, ret = %d\n", ret);
    return ret;
  }
  // AlgLLMBGEM3::PreProcess returns 0 without a model; the -1 for that case comes from here.
  ret = model != nullptr ? model->Run() : -1;
  if (ret != 0) {
    OX_LOGE("Run failed, ret = %d\n", ret);
    return ret;
  }
  ret = PostProcess(results);
  if (ret != 0) {
    OX_LOGE("PostProcess failed, ret = %d\n", ret);
    return ret;
  }
  return 0;
}

int32_t AlgLLMTEXT::PostProcess(std::vector<item_alg_t>& results) {
  std::vector<char> buffer(kAnswerBytes, '\0');
  const int32_t ret = model != nullptr ? model->Control(kLlmAnswerKind, buffer.data()) : -1;
  if (ret != 0) {
    OX_LOGE("AlgBASE::Control failed, ret = %d\n", ret);
    return ret;
  }
  // A runner may fill the whole buffer without a closing zero.
  const std::string answer(buffer.data(), strnlen(buffer.data(), buffer.size()));
  OX_LOGD("res_str = [%s] from control\n", answer.c_str());
  // The control call has run and its answer is logged by now; without entries there is just
  // nowhere to store it.
  if (results.empty()) return 0;
  results.front().lm_result = std::make_shared<item_lm_out_t>();
  results.front().lm_result->texts.push_back(answer);
  return 0;
}

int32_t AlgLLMBGEM3::PreProcess(std::vector<item_in_t>& batch) {
  const std::string* text = LlmFirstText(batch);
  if (text == nullptr) return -1;
  if (model == nullptr) return 0;
  TokenizeRequest request;
  request.text = *text;
  // Must come before the inputs are set, since the ids, the mask and the token count are read back
  // from this record.
  model->Control(kLlmTokenizeKind, &request);
  const std::vector<std::string> names = model->GetInputNames();
  OX_LOGD("AlgLLMBGEM3::PreProcess input_names.size(): %d\n", static_cast<int32_t>(names.size()));
  for (const std::string& name : names) OX_LOGD("input_name: %s\n", name.c_str());
  model->SetInputRawdata("input_ids", std::vector<std::vector<int32_t>>{request.input_ids});
  // The token count shortens the log alone; the model is given the whole vector.
  LogLlmInts("input_ids", request.input_ids, request.token_count);
  model->SetInputRawdata("attention_mask",
                         std::vector<std::vector<int32_t>>{request.attention_mask});
  LogLlmInts("attention_mask", request.attention_mask, request.token_count);
  return 0;
}

int32_t AlgLLMBGEM3::PostProcess(std::vector<item_alg_t>& results) {
  // The result objects have to exist first, because AppendDenseVectors pushes into their feature
  // lists.
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  OX_LOGD("BGEM3 out_num = %d\n", static_cast<int32_t>(names.size()));
  for (const std::string& name : names) {
    OX_LOGD("Processing BGEM3 out_name = %s\n", name.c_str());
    if (name != "dense_vecs") continue;
    const int32_t ret = AppendDenseVectors(model->GetOutput(name), &results);
    if (ret != 0) return ret;
  }
  return 0;
}

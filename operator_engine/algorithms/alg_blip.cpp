/*
 * Prepares input for and reads output from two models: the encoder takes pictures plus a tokenized
 * question and yields feature blocks, the decoder yields floats that are turned into token ids and
 * then into answer text. ReadParams must run after the model is set, because vocabulary and
 * question files are looked up beside the model file. In each batch PreProcess fills the inputs
 * and keeps the items, and PostProcess matches output row b with result b and item b. The encoder
 * caches the ids of each question; the decoder keeps a table from id to token.
 */
#include "algorithms/alg_blip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qv_json_reader.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgBLIPENCODER);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgBLIPDECODER);

namespace {

constexpr int32_t kBlipForwardBlobType = 0;

// The directory of the runner's first model file with "/" after it; empty
// (with an Error line) when that path has no "/", so names stay as
// configured.
std::string BlipModelDirectory(const ModelBASE* model) {
  // No model or no file gives an empty path, which has no "/" and so takes the error branch. A
  // path "models/blip/enc.bin" gives "models/blip/".
  const std::vector<std::string> files =
      model != nullptr ? model->GetModelFiles() : std::vector<std::string>();
  const std::string first = files.empty() ? std::string() : files.front();
  const size_t slash = first.rfind('/');
  if (slash == std::string::npos) {
    OX_LOGE("model_path %s is error!\n", first.c_str());
    return std::string();
  }
  return first.substr(0, slash + 1);
}

// Sizes of dimensions 1 to 3 of a (batch, c, h, w) tensor, and their
// product; negative sizes count as 0.
struct BlipPlane {
  int32_t c = 0;
  int32_t h = 0;
  int32_t w = 0;
  int64_t values = 0;
};

BlipPlane BlipPlaneOf(qvop_matrix_t matrix) {
  BlipPlane plane;
  plane.c = std::max(QVOP_Matrix_Size(matrix, 1), 0);
  plane.h = std::max(QVOP_Matrix_Size(matrix, 2), 0);
  plane.w = std::max(QVOP_Matrix_Size(matrix, 3), 0);
  // The first cast makes the whole product 64-bit. Sizes 1, 32 and 768 give 24576 values per batch
  // row; a zero size gives 0.
  plane.values = static_cast<int64_t>(plane.c) * plane.h * plane.w;
  return plane;
}

// The question tensor `name` opened for writing `rows` rows of `width`
// floats from its first element. Null after an Error line when it is
// missing, not float, or too small.
float* OpenBlipQuestionRows(ModelBASE* model, const char* name, const char* log_name, int32_t rows,
                            int32_t width) {
  qvop_matrix_t input = model != nullptr ? model->GetInput(name) : nullptr;
  if (input == nullptr) {
    OX_LOGE("question input %s not found!\n", name);
    return nullptr;
  }
  OX_LOGD("%s n %d, c%d, h %d, w %d\n", log_name, QVOP_Matrix_Size(input, 0),
          QVOP_Matrix_Size(input, 1), QVOP_Matrix_Size(input, 2), QVOP_Matrix_Size(input, 3));
  const int64_t needed = static_cast<int64_t>(rows) * width;
  // Capacity is tested first, so a tensor that is too small keeps its old active range. Four rows
  // of 32 floats need 128 values; the range then covers rows 0 to 3.
  if (FloatMatrixValues(input) < needed || QVOP_Matrix_SetActiveRange(input, 0, 0, rows) != 0) {
    OX_LOGE("question input %s cannot take %d rows of %d floats!\n", name, rows, width);
    return nullptr;
  }
  QVOP_Matrix_ReadWrite_HW(input);
  QVOP_Matrix_ReadWrite(input);
  auto* first = static_cast<float*>(QVOP_Matrix_Ptr2(input, nullptr));
  if (first == nullptr) OX_LOGE("question input %s has no host data!\n", name);
  return first;
}

// The width of a question row: the tensor's dimension 3, at most `limit`.
int32_t BlipRowWidth(ModelBASE* model, const char* name, int32_t limit) {
  qvop_matrix_t input = model != nullptr ? model->GetInput(name) : nullptr;
  // Width 0 is no error yet: OpenBlipQuestionRows looks the same input up again and reports it
  // missing.
  if (input == nullptr) return 0;
  // The limit also keeps the copy loop inside the id list, which has `limit` entries: a dimension
  // of 40 with limit 32 gives 32.
  return std::max(0, std::min(QVOP_Matrix_Size(input, 3), limit));
}

// Whole-token match of [-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?
bool BlipIsNumber(const std::string& token) {
  const auto digit = [&token](size_t at) {
    return at < token.size() && token[at] >= '0' && token[at] <= '9';
  };
  // Each part moves `i` on, and the token counts as a number only if `i` ends at its size.
  // "-3.5e2" and ".5" pass; "5." fails for lack of a fraction digit, "-" for lack of any digit,
  // and "12a" because `i` stops at 2 of 3.
  size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  size_t whole = 0;
  while (digit(i)) ++i, ++whole;
  if (i < token.size() && token[i] == '.') {
    ++i;
    size_t fraction = 0;
    while (digit(i)) ++i, ++fraction;
    if (fraction == 0) return false;
  } else if (whole == 0) {
    return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    size_t exponent = 0;
    while (digit(i)) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == token.size();
}

}  // namespace

// The cached ids depend on the token limit and the vocabulary, so they are dropped before either
// can change. An unreadable question map still returns 0; if no tokenizer was built before,
// PreProcess then refuses every batch. A vocabulary that cannot be loaded returns -1.
int32_t AlgBLIPENCODER::ReadParams(const rapidjson::Value& params) {
  question_ids.clear();
  ReadParamInt(params, "max_token_nums", &max_token_nums);
  ReadParamString(params, "vocab_file", &vocab_file);
  ReadParamString(params, "question_map", &question_map);
  const std::string directory = BlipModelDirectory(model.get());
  vocab_file = directory + vocab_file;
  question_map = directory + question_map;

  // The deleter closes the file on each return path below.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(question_map.c_str(), "rb"), &std::fclose);
  if (file == nullptr) {
    OX_LOGE("Failed to open question_map file: %s\n", question_map.c_str());
    return 0;
  }
  // A UTF-8 byte-order mark is skipped; offsets count from behind it.
  unsigned char mark[3] = {};
  // A file shorter than three bytes also lands here; rewind clears its end-of-file flag as well as
  // going back to the start.
  if (std::fread(mark, 1, 3, file.get()) != 3 || mark[0] != 0xEF || mark[1] != 0xBB ||
      mark[2] != 0xBF) {
    std::rewind(file.get());
  }
  rapidjson::Document parsed;
  qv_json::ParseError error;
  if (!qv_json::ParseFile(&parsed, file.get(), &error)) {
    OX_LOGE("JSON parse error: %s (offset: %zu)\n", error.reason.c_str(), error.offset);
    return 0;
  }
  // Parsing went into a local document, so a parse error leaves the earlier questions in place.
  question_document.Swap(parsed);
  file.reset();

  // A missing vocabulary throws; nothing may leave through the engine's
  // C entry, so the creation fails instead.
  try {
    tokenizer = std::make_unique<de_rad::FullTokenizer>(vocab_file.c_str());
  } catch (const std::exception& error) {
    OX_LOGE("build tokenizer from %s failed: %s\n", vocab_file.c_str(), error.what());
    return -1;
  }
  return 0;
}

std::string AlgBLIPENCODER::QuestionFor(int32_t coarse_type) const {
  // FindMember may only be called on an object, and the document is not one until a map has been
  // read.
  if (!question_document.IsObject()) return std::string();
  // Keys are decimal text: type 7 looks up "7". A missing or non-string entry gives an empty
  // question, which is still tokenized.
  const std::string key = std::to_string(coarse_type);
  const auto found = question_document.FindMember(key.c_str());
  if (found == question_document.MemberEnd() || !found->value.IsString()) return std::string();
  return std::string(found->value.GetString(), found->value.GetStringLength());
}

// Tokenizes each distinct question once and returns a reference into the cache, which the next
// ReadParams clears. Needs a tokenizer and a positive max_token_nums; PreProcess checks both
// before calling.
const std::vector<int32_t>& AlgBLIPENCODER::QuestionIds(const std::string& question) {
  auto found = question_ids.find(question);
  if (found != question_ids.end()) return found->second;
  const size_t limit = static_cast<size_t>(max_token_nums);
  std::vector<std::string> pieces;
  tokenizer->Tokenize(question.c_str(), &pieces, static_cast<uint32_t>(limit));
  std::vector<std::string> tokens;
  tokens.reserve(pieces.size() + 2);
  tokens.push_back("[CLS]");
  tokens.insert(tokens.end(), pieces.begin(), pieces.end());
  tokens.push_back("[SEP]");
  // With limit 8 and 3 pieces there are 5 tokens, and 3 pads fill the rest. The resize after it
  // cuts a longer list, so that there are exactly as many tokens as slots in `ids`, which is
  // written through a bare pointer.
  if (tokens.size() < limit) tokens.resize(limit, "[PAD]");
  tokens.resize(limit);
  std::vector<int32_t> ids(limit);
  tokenizer->ConvertTokensToIds(tokens, ids.data());
  return question_ids.emplace(question, std::move(ids)).first->second;
}

int32_t AlgBLIPENCODER::PreProcess(std::vector<item_in_t>& batch) {
  if (tokenizer == nullptr) {
    OX_LOGE("no tokenizer: the question map or the vocabulary was not read!\n");
    return -1;
  }
  if (max_token_nums < 1) {
    OX_LOGE("max_token_nums %d is not positive!\n", max_token_nums);
    return -1;
  }
  if (batch.empty()) {
    OX_LOGE("empty batch!\n");
    return -1;
  }
  // Sets the picture or raw input and stores `items`, which PostProcess reads; the question rows
  // below are written only once this has worked.
  const int32_t ret = AlgBASE::PreProcess(batch);
  if (ret != 0) return ret;

  // The first item's type picks the question for the whole batch, so every row gets the same ids.
  // Items of different types must come in separate batches to get their own questions.
  const std::vector<int32_t>& ids = QuestionIds(QuestionFor(batch.front().object.coarse_type));
  const int32_t rows = static_cast<int32_t>(batch.size());
  const int32_t id_width = BlipRowWidth(model.get(), "question_input_ids", max_token_nums);
  float* id_rows =
      OpenBlipQuestionRows(model.get(), "question_input_ids", "ques_layer", rows, id_width);
  if (id_rows == nullptr) return -1;
  for (int32_t k = 0; k < rows; ++k) {
    for (int32_t i = 0; i < id_width; ++i) {
      const float value = static_cast<float>(ids[static_cast<size_t>(i)]);
      // Rows are packed one after another: with width 32, id 5 of row 2 goes to 2 * 32 + 5 = 69.
      id_rows[static_cast<int64_t>(k) * id_width + i] = value;
      OX_LOGD("[OX-BLIP-ENCODER] ques_data %f\n", static_cast<double>(value));
    }
  }

  // Read from the mask tensor itself, as its width need not equal that of the id tensor.
  const int32_t mask_width = BlipRowWidth(model.get(), "question_attention_mask", max_token_nums);
  float* mask_rows =
      OpenBlipQuestionRows(model.get(), "question_attention_mask", "mask_layer", rows, mask_width);
  if (mask_rows == nullptr) return -1;
  for (int32_t k = 0; k < rows; ++k) {
    for (int32_t i = 0; i < mask_width; ++i) {
      mask_rows[static_cast<int64_t>(k) * mask_width + i] = 1.0f;
      OX_LOGD("[OX-BLIP-ENCODER] mask_data %f\n:", 1.0);
    }
  }
  return 0;
}

int32_t AlgBLIPENCODER::PostProcess(std::vector<item_alg_t>& results) {
  // Fresh results come first, so a failure below cannot leave an earlier batch's features in the
  // entries.
  for (item_alg_t& entry : results) entry.od_result = std::make_shared<item_od_out_t>();
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  // Every output adds one feature block and one object to each entry, so two outputs give two of
  // both, and equal indices in `feats` and `objs` belong together.
  for (const std::string& name : names) {
    const ModelOutput output = model->GetOutput(name);
    FloatOutput read;
    int32_t start = 0;
    int32_t length = 0;
    const int32_t ret =
        ReadOutputRows(output, kBlipForwardBlobType, "NetResultForward", &read, &start, &length);
    if (ret != 0) return ret;
    if (length < 0 || static_cast<size_t>(length) != results.size()) {
      OX_LOGE("batchsize %d != output size %zu\n", length, results.size());
      return -1;
    }
    // Row b is stored in entry b.
    if (start != 0) {
      OX_LOGE("output range start %d != 0!\n", start);
      return -1;
    }
    const BlipPlane plane = BlipPlaneOf(output.matrix);
    // ReadOutputRows asked for no size, so this check is what keeps the row copies inside the
    // storage: 2 rows of 24576 values need 49152.
    if (!FloatOutputHolds(read, static_cast<int64_t>(length) * plane.values)) return -1;
    const float* values = read.values;
    for (int32_t b = 0; b < length; ++b) {
      item_alg_t& entry = results[static_cast<size_t>(b)];
      item_feat_t feat;
      feat.c = plane.c;
      feat.h = plane.h;
      feat.w = plane.w;
      // The array needs its own deleter, since shared_ptr<float> would otherwise call plain
      // delete. The copy lets the features outlive the model's output storage.
      feat.data = std::shared_ptr<float>(new float[static_cast<size_t>(plane.values)],
                                         std::default_delete<float[]>());
      std::copy(values + b * plane.values, values + (b + 1) * plane.values, feat.data.get());
      entry.od_result->feats.push_back(std::move(feat));

      // Pushed even when no item matches, zeroed, to keep `objs` as long as `feats`.
      item_od_obj_t object = {};
      if (static_cast<size_t>(b) < items.size()) {
        const item_in_t& item = items[static_cast<size_t>(b)];
        entry.src_object = item.src_object;
        object.rect = item.object.rect;
        object.label = item.object.coarse_type;
        object.confidence = item.object.confidence;
      }
      entry.od_result->objs.push_back(object);
    }
  }
  return 0;
}

// Loads into locals and replaces the members only at the end, so a failed load keeps the former
// vocabulary and table together.
int32_t AlgBLIPDECODER::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "max_token_nums", &max_token_nums);
  ReadParamString(params, "vocab_file", &vocab_file);
  vocab_file = BlipModelDirectory(model.get()) + vocab_file;
  // A missing vocabulary throws; nothing may leave through the engine's
  // C entry, so the creation fails instead.
  auto loaded = std::make_unique<de_rad::Vocab>();
  try {
    de_rad::LoadVocab(vocab_file.c_str(), loaded.get());
  } catch (const std::exception& error) {
    OX_LOGE("build tokenizer from %s failed: %s\n", vocab_file.c_str(), error.what());
    return -1;
  }
  std::vector<const std::string*> table;
  for (const auto& entry : *loaded) {
    // A negative id cast to size_t would ask for a huge table.
    if (entry.second < 0) continue;
    const size_t id = static_cast<size_t>(entry.second);
    // Grows on demand, with null for ids that have no token: a first entry with id 7 makes 8
    // slots, 0 to 6 null.
    if (id >= table.size()) table.resize(id + 1, nullptr);
    // Points at the key inside the map. Moving the unique_ptr below does not move the map, so the
    // pointers hold for as long as `vocabulary` owns it.
    table[id] = &entry.first;
  }
  vocabulary = std::move(loaded);
  tokens_by_id = std::move(table);
  return 0;
}

int32_t AlgBLIPDECODER::PreProcess(std::vector<item_in_t>& batch) {
  const int32_t ret = AlgBASE::PreProcess(batch);
  if (ret != 0) return ret;
  qvop_matrix_t input = model != nullptr ? model->GetInput("input_hidden_state") : nullptr;
  // Limits the input to the rows of this batch; a model without an input of this name is accepted.
  if (input != nullptr) QVOP_Matrix_SetActiveRange(input, 0, 0, static_cast<int>(batch.size()));
  return 0;
}

std::vector<int32_t> AlgBLIPDECODER::CollectIds(const float* values, int64_t count) {
  std::vector<int32_t> ids;
  // The cap counts the ids kept, not the values looked at, so skipped values use up none of it.
  for (int64_t i = 0; i < count && ids.size() < kMaxAnswerIds; ++i) {
    const float value = values[i];
    // No id can come of these; converting them would be undefined.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) continue;
    const int32_t id = static_cast<int32_t>(std::floor(value));
    // Ends the answer: later values are ignored even if they would be text ids.
    if (id == kEndId) break;
    if (id >= kFirstTextId && id <= kLastTextId && id != kDroppedId) ids.push_back(id);
  }
  return ids;
}

std::string AlgBLIPDECODER::TokenOf(int32_t id) const {
  // Compares with the number of entries, not the highest id, so an id equal to the size goes on to
  // the table lookup, which has its own bound. The caller must have checked that `vocabulary` is
  // set.
  if (static_cast<int64_t>(id) > static_cast<int64_t>(vocabulary->size())) {
    std::cerr << "index ids out of range: " << id << "\n";
    return std::string();
  }
  // A negative id becomes a huge index here and ends in the fallback text.
  const size_t at = static_cast<size_t>(id);
  if (at < tokens_by_id.size() && tokens_by_id[at] != nullptr) return *tokens_by_id[at];
  return "no find index";
}

std::string AlgBLIPDECODER::BuildAnswer(const std::vector<int32_t>& ids) const {
  if (ids.empty() || vocabulary == nullptr) return "unknown";
  std::string text;
  for (int32_t id : ids) {
    // These ids add no text; if nothing else is in the list, the answer is empty, not "unknown".
    if (id == 0 || id == 102 || id == 30522) continue;
    const std::string token = TokenOf(id);
    // Decides whether a space goes before the token. "a", "red", "##dish", "car", "." build "a
    // red##dish car.", and the loop below makes it "a reddish car."; a number is joined to the
    // word before it as well.
    const bool joined = token.compare(0, 2, "##") == 0 || BlipIsNumber(token) || token == ".";
    if (!text.empty() && !joined) text += ' ';
    text += token;
  }
  // The search resumes at the erased spot, so a pair that moves up into it is found too.
  for (size_t at = text.find("##"); at != std::string::npos; at = text.find("##", at)) {
    text.erase(at, 2);
  }
  return text;
}

int32_t AlgBLIPDECODER::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.lm_result = std::make_shared<item_lm_out_t>();
  ModelOutput output;
  // Demands exactly one output whose rows start at 0 and match the results in number, so row b can
  // be read by its index.
  if (FindBatchOutput(model.get(), kBlipForwardBlobType, "NetResultForward", results.size(),
                      &output) != 0) {
    return -1;
  }
  OX_LOGD("[OX-BLIP-DECODER] batch_size_max %d channel %d height %d width %d\n",
          QVOP_Matrix_Size(output.matrix, 0), QVOP_Matrix_Size(output.matrix, 1),
          QVOP_Matrix_Size(output.matrix, 2), QVOP_Matrix_Size(output.matrix, 3));
  FloatOutput read;
  // Asks for no minimum size because the row size is worked out below; the debug loop is therefore
  // bounded by `read.count`.
  const int32_t ret = ReadFloatOutput(output.matrix, 1, 0, &read);
  if (ret != 0) return ret;
  const float* values = read.values;
  const BlipPlane plane = BlipPlaneOf(output.matrix);
  for (int64_t i = 0; i < std::min<int64_t>(5, read.count); ++i) {
    OX_LOGD("[OX-BLIP-DECODER] tokens %f\n", static_cast<double>(values[i]));
  }
  const int64_t batch = static_cast<int64_t>(results.size());
  if (!FloatOutputHolds(read, batch * plane.values)) return -1;
  for (int64_t b = 0; b < batch; ++b) {
    // Rows without values give no ids, which BuildAnswer turns into "unknown". Otherwise row b
    // starts at b times the row size: with 20 values per row, row 1 covers 20 to 39.
    const std::vector<int32_t> ids = plane.values < 1
                                         ? std::vector<int32_t>()
                                         : CollectIds(values + b * plane.values, plane.values);
    const std::string answer = BuildAnswer(ids);
    OX_LOGD("[OX-BLIP-DECODER] answers:");
    OX_LOGD(" %s", answer.c_str());
    OX_LOGD("\n");
    item_alg_t& entry = results[static_cast<size_t>(b)];
    entry.lm_result->texts = {answer};
    if (static_cast<size_t>(b) < items.size())
      entry.src_object = items[static_cast<size_t>(b)].src_object;
  }
  return 0;
}

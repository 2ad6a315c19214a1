/*
 * Puts a tokenizer in front of and behind a ModelSINGLE network. Load opens the network first and
 * the tokenizer second; command 1 of Control turns a text into id and mask rows inside the
 * caller's request, and the row setters write such rows into input blobs through WriteRows. Run
 * executes the network and, if it has exactly one output, decodes the ids into decoded_text, from
 * which command 2 copies. Load must have succeeded before any text is encoded or decoded.
 */
#include "models/model_lmnnx.h"

#include <algorithm>
#include <cstring>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "models/ruza_interface.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(ModelBASE, ModelLMNNX);

namespace {

constexpr int32_t kMaxOutputTokens = 256;
// k_buffer_size_ is given to the decoder as the capacity of a buffer of this size, so it must not
// be raised above this constant.
constexpr size_t kDecodeBufferBytes = 256;

// The prompt row every text of SetInputStr stands for, and its mask.
constexpr int32_t kFixedPrompt[] = {0, 6, 67329, 575, 11939, 2};
constexpr size_t kFixedPromptLength = sizeof(kFixedPrompt) / sizeof(kFixedPrompt[0]);

// Matches anywhere in the path, directories included, not just at its end.
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

ModelLMNNX::~ModelLMNNX() {
  Ruza().Parameter_Deallocate(param);
  param = nullptr;
  Ruza().Unload(tokenizer);
  tokenizer = nullptr;
  Ruza().DeInit();
}

int32_t ModelLMNNX::Load(const std::vector<std::string>& files,
                         const qvop_nnx_platform_config_t* config) {
  if (files.size() != 2) {
    OX_LOGE("model_path size must be 2, but get %d", static_cast<int>(files.size()));
    return -1;
  }
  std::string path_model_nnx;
  std::string path_tokenizer;
  for (const std::string& file : files) {
    // This test goes first, so a path holding both ".nnx" and ".json" counts as the network. With
    // two matches of one kind the later path wins.
    if (Contains(file, ".nnx")) {
      path_model_nnx = file;
    } else if (Contains(file, ".json")) {
      path_tokenizer = file;
    }
  }
  OX_LOGD("path_model_nnx: %s\n", path_model_nnx.c_str());
  OX_LOGD("path_tokenizer: %s\n", path_tokenizer.c_str());
  // Passes on the network path alone; ModelSINGLE counts the names that end in ".nnx" and wants
  // exactly one.
  const int32_t ret = ModelSINGLE::Load({path_model_nnx}, config);
  if (ret != 0) {
    OX_LOGE("NNX MODEL LOAD FAILED\n");
    return ret;
  }
  Ruza().Init();
  param = Ruza().Parameter_Allocate();
  // Has to be set before LoadFromFile, which is given these parameters.
  if (tokenizer_only) Ruza().Parameter_SetTokenizerOnly(param, 1);
  tokenizer = Ruza().LoadFromFile(path_tokenizer.c_str(), param);
  if (tokenizer == nullptr) {
    OX_LOGE("ruzaRUZ_LoadFromFile [%s] failed\n", path_tokenizer.c_str());
    Ruza().DeInit();
    return -1;
  }
  OX_LOGD("ruzaRUZ_LoadFromFile [%s] success\n", path_tokenizer.c_str());
  return 0;
}

int32_t ModelLMNNX::Run() {
  const int32_t ret = ModelSINGLE::Run();
  if (ret != 0) return ret;
  const std::vector<std::string> outputs = GetOutputNames();
  // With any other number of outputs the run still succeeds, but decoded_text keeps its previous
  // value.
  if (outputs.size() != 1) return 0;
  OX_LOGI("output num is 1,  Using decoder to get string\n");
  int type = 0;
  qvop_matrix_t matrix = nullptr;
  // engines.front() exists here, because ModelSINGLE::Run has already returned -1 for an empty
  // list.
  const int got =
      QVOP_NNX_Engine_GetResult(engines.front(), outputs.front().c_str(), &type, &matrix);
  if (got != 0 || matrix == nullptr) {
    OX_LOGE("QVOP_NNX_Engine_GetResult failed, ret = %d\n", got);
    // Nothing to scan: the code goes back to the caller.
    return got != 0 ? got : -1;
  }
  QVOP_Matrix_Read(matrix);
  const int32_t* ids = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  // The scan stays inside the matrix however short it is.
  const int size0 = QVOP_Matrix_Size(matrix, 0);
  const int step0 = QVOP_Matrix_Stepi(matrix, 0);
  int32_t available = 0;
  if (ids != nullptr && size0 > 0 && step0 > 0) {
    // The step is in bytes, so dividing by 4 gives ids: 2 rows of 2048 bytes make 1024 words, then
    // capped at 256. The 64-bit product cannot overflow.
    const int64_t words = static_cast<int64_t>(size0) * step0 / 4;
    available = static_cast<int32_t>(std::min<int64_t>(words, kMaxOutputTokens));
  }
  // Counts the ids before the first zero: {5, 9, 0, 7} gives 2. With nothing available it stays 0.
  int32_t valid = 0;
  while (valid < available && ids[valid] != 0) ++valid;
  OX_LOGD("output_token_valid_size = %d\n", valid);
  char text[kDecodeBufferBytes] = {};
  int length = 0;
  const int decoded =
      Ruza().Tokenizer_Decode(tokenizer, ids, valid, text, k_buffer_size_, &length, 1);
  // One byte must remain for the terminator: a length of 255 passes, 256 returns -1 and leaves
  // decoded_text as it was.
  if (length >= k_buffer_size_ || length >= static_cast<int>(kDecodeBufferBytes)) {
    OX_LOGE("decode_str_length [%d] > k_buffer_size_[%d]\n", length, k_buffer_size_);
    return -1;
  }
  // A negative length would index in front of the buffer on the next line.
  if (length < 0) length = 0;
  text[length] = '\0';
  OX_LOGD("decoder str len = %d\n", length);
  OX_LOGD("decode_str = %s\n", text);
  decoded_text.assign(text, static_cast<size_t>(length));
  // The decoder's own code is returned, after the text has been stored.
  return decoded;
}

int32_t ModelLMNNX::Control(int32_t cmd, void* param_ptr) {
  if (cmd == 1) {
    auto* request = static_cast<TokenizeRequest*>(param_ptr);
    if (request == nullptr) return 0;
    std::vector<int32_t> ids(kTokenRow, 0);
    ids[0] = 1;
    std::vector<int32_t> mask(kTokenRow, 0);
    Ruza().Tokenizer_Encode(tokenizer, request->text.c_str(),
                            static_cast<int>(request->text.size()), ids.data(), kTokenRow,
                            &request->token_count, 1, 0);
    // The mask has one entry per row position, whatever count came back.
    const int32_t marked = std::max(0, std::min(request->token_count, kTokenRow));
    // The count is clamped to the row first: 7 marks 7 entries and leaves 505 zeros, 600 marks all
    // 512, and a negative count marks none.
    std::fill(mask.begin(), mask.begin() + marked, 1);
    request->input_ids = ids;
    request->attention_mask = mask;
  } else if (cmd == 2) {
    char* buffer = static_cast<char*>(param_ptr);
    if (buffer == nullptr) return 0;
    // Run stores at most 255 bytes, so the 1024 cap matters only if the decode buffer grows. The
    // copy has no terminator, so the caller has to zero the buffer beforehand or learn the length
    // elsewhere.
    const size_t count = std::min(decoded_text.size(), kMaxCopiedText);
    std::memcpy(buffer, decoded_text.data(), count);
    OX_LOGD("Control cmd = %d, params = %s, strlen = %d\n", cmd, decoded_text.substr(0, count).c_str(),
            static_cast<int>(count));
  } else {
    OX_LOGW("ModelLMNNX not cuppoert Control cmd = %d\n", cmd);
  }
  return 0;
}

int32_t ModelLMNNX::SetInputStr(const std::string& blob_name,
                                const std::vector<std::string>& texts) {
  OX_LOGI("MODEL_LMNNX::SetInputStr Size: [%d]\n", static_cast<int>(texts.size()));
  // Positions 6 to 511 hold id 1 but have mask 0; only the six prompt ids are marked with 1.
  std::vector<int32_t> ids(kTokenRow, 1);
  std::copy(kFixedPrompt, kFixedPrompt + kFixedPromptLength, ids.begin());
  std::vector<int32_t> mask(kTokenRow, 0);
  std::fill(mask.begin(), mask.begin() + kFixedPromptLength, 1);
  // Each pass writes the same single row to the start of both blobs; an empty list writes nothing.
  for (const std::string& text : texts) {
    OX_LOGD("MODEL_LMNNX::SetInputStr [%s]\n", text.c_str());
    SetInputRawdataImpl(blob_name, {ids});
    SetInputRawdataImpl("attention_mask", {mask});
  }
  return 0;
}

int32_t ModelLMNNX::SetInputRawdataImpl(const std::string& blob_name,
                                        const std::vector<std::vector<int32_t>>& rows) {
  OX_LOGD("MODEL_LMNNX::SetInputRawdataImpl input_size:%d\n", static_cast<int>(rows.size()));
  OX_LOGD("MODEL_LMNNX::SetInputRawdataImpl input_size_1:%d\n",
          rows.empty() ? 0 : static_cast<int>(rows.front().size()));
  int32_t written = 0;
  // Reports only whether the rows were copied; the result of declaring the write is dropped here,
  // whereas SetInputRawdata returns it.
  return WriteRows(blob_name, rows, &written) ? 0 : -1;
}

int32_t ModelLMNNX::SetInputRawdata(const std::string& blob_name,
                                    const std::vector<std::vector<int32_t>>& rows) {
  int32_t written = 0;
  return WriteRows(blob_name, rows, &written) ? written : -1;
}

// Checks all rows against the blob before changing anything, so a refused call leaves the blob's
// data untouched.
bool ModelLMNNX::WriteRows(const std::string& blob_name,
                           const std::vector<std::vector<int32_t>>& rows, int32_t* written) {
  qvop_matrix_t input = GetInput(blob_name);
  if (input == nullptr) return false;
  const int size0 = QVOP_Matrix_Size(input, 0);
  const int step0 = QVOP_Matrix_Stepi(input, 0);
  // The row width is dimension 3. A blob with fewer than four dimensions yields -1 and is refused
  // by the check below.
  const int width = QVOP_Matrix_Ndims(input) > 3 ? QVOP_Matrix_Size(input, 3) : -1;
  size_t longest = 0;
  for (const auto& row : rows) longest = std::max(longest, row.size());
  // Each row is cleared to the blob's width and must fit inside its step.
  if (size0 < 0 || step0 < 0 || width < 0 || rows.size() > static_cast<size_t>(size0) ||
      longest > static_cast<size_t>(width) ||
      static_cast<size_t>(width) * sizeof(int32_t) > static_cast<size_t>(step0)) {
    OX_LOGE("[SetInputRawdata] input size out of range\n");
    return false;
  }
  // Limits the blob's first dimension to the rows supplied. A failure is logged and the copy goes
  // ahead.
  if (QVOP_Matrix_SetActiveRange(input, 0, 0, static_cast<int>(rows.size())) != 0) {
    OX_LOGE("[SetInputRawdata] QVOP_Matrix_SetActiveRange failed\n");
  }
  *written = QVOP_Matrix_Write(input);
  if (*written != 0) OX_LOGE("[SetInputRawdata] QVOP_Matrix_Write failed\n");
  uint8_t* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(input, nullptr));
  if (base == nullptr) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Steps are in bytes: with a step of 2048, row 2 starts at byte 4096.
    uint8_t* row = base + i * static_cast<size_t>(step0);
    // Clearing first keeps old ids out of the tail: 6 ids in a row of 512 leave 506 zeros.
    std::memset(row, 0, static_cast<size_t>(width) * sizeof(int32_t));
    if (!rows[i].empty()) std::memcpy(row, rows[i].data(), rows[i].size() * sizeof(int32_t));
  }
  return true;
}

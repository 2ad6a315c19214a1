/*
 * Serves operators that need a parameter text but no network: running and setting inputs do
 * nothing and return 0, and the getters for names and blobs return empty results. GetParamText
 * does the real work, reading the whole first entry of model_files, applying the repeating key and
 * returning the text. It needs no earlier Run, only a filled model_files.
 */
#include "models/model_none.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "models/model_key.h"

REGISTER_OPERATOR_CLASS(ModelBASE, ModelNONE);

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen closes nothing; every early
// return below closes the file through it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ModelNONE::ModelNONE() { batch_size = 1; }

int32_t ModelNONE::Run() { return 0; }

std::vector<std::string> ModelNONE::GetOutputNames() { return {}; }

std::vector<std::string> ModelNONE::GetInputNames() { return {}; }

ModelOutput ModelNONE::GetOutput(const std::string&) {
  ModelOutput output;
  output.matrix = nullptr;
  // The same type ModelSINGLE reports when it cannot fetch an output.
  output.type = 65535;
  return output;
}

qvop_matrix_t ModelNONE::GetInput(const std::string&) { return nullptr; }

int32_t ModelNONE::SetInputImage(const std::string&, const std::string&,
                                 const std::vector<ModelImageRoi>&) {
  return 0;
}

int32_t ModelNONE::SetInputRawdata(const std::string&, const std::vector<std::vector<float>>&) {
  return 0;
}

int32_t ModelNONE::SetInputRawdata(const std::string&,
                                   const std::vector<std::pair<const int32_t*, int32_t>>&) {
  return 0;
}

int32_t ModelNONE::SetInputRawdata(void*, const std::string&, qvop_matrix_t) { return 0; }

std::string ModelNONE::GetParamText() {
  if (model_files.empty()) {
    OX_LOGE("model path not found!\n");
    return std::string();
  }
  const std::string& path = model_files.front();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    OX_LOGE("file %s is not found!\n", path.c_str());
    return std::string();
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    OX_LOGE("fseek failed!\n");
    return std::string();
  }
  const long length = std::ftell(file.get());
  // Covers both an empty file and the -1 ftell returns on failure.
  if (length < 1) {
    OX_LOGE("get file length error %ld!\n", length);
    return std::string();
  }
  // A directory or a device reports lengths no buffer can hold.
  std::string buffer;
  try {
    // The extra zero byte ends the text even if the deciphered data holds no zero itself.
    buffer.assign(static_cast<size_t>(length) + 1, '\0');
  } catch (const std::exception&) {
    OX_LOGE("get file length error %ld!\n", length);
    return std::string();
  }
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
    OX_LOGE("fseek failed!\n");
    return std::string();
  }
  const long got = static_cast<long>(std::fread(&buffer[0], 1, static_cast<size_t>(length),
                                                file.get()));
  file.reset();
  if (got != length) {
    OX_LOGE("read model file size error %ld != %ld!\n", got, length);
    return std::string();
  }
  // The key text's characters themselves are the key stream.
  for (long i = 0; i < length; ++i) {
    // XOR is its own inverse, so the same loop would also encipher. The key repeats every 88
    // bytes: byte 90 is combined with key character 2.
    buffer[static_cast<size_t>(i)] = static_cast<char>(
        buffer[static_cast<size_t>(i)] ^
        ox_model::kModelKeyText[static_cast<size_t>(i) % ox_model::kModelKeyLength]);
  }
  return std::string(buffer.c_str());
}

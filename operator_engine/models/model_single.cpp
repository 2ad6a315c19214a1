/*
 * Runs one enciphered network on the QVOP_NNX runtime. Load creates the context, the graph and the
 * engine in that order, as the engine is built from the other two, and then prepares input_images
 * with one image handle per batch position for each input name. Callers fill the inputs by
 * SetInputImage or a SetInputRawdata form, call Run, and fetch results by name with GetOutput. All
 * of these work on engines.front(), so Load must succeed first; GetParamText needs only the file
 * list.
 */
#include "models/model_single.h"

#include <algorithm>
#include <cstring>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "models/model_key.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_nnx_node_cmd.h"

REGISTER_OPERATOR_CLASS(ModelBASE, ModelSINGLE);

namespace {

// These two limits size the name arrays, so names beyond them are not returned. The input limit
// also decides which blobs get image handles in Load.
constexpr size_t kMaxOutputNames = 5;
constexpr size_t kMaxInputNames = 2;
constexpr int kParamTextBytes = 10240;
// Image planes of SetInputImage wrap the caller's picture memory.
constexpr int kInputImageFlags = 2;
constexpr int32_t kNoOutputType = 65535;

bool EndsWithNnx(const std::string& path) {
  static const char kSuffix[] = ".nnx";
  // The length test keeps the subtraction from wrapping on short paths. The comparison is
  // case-sensitive.
  return path.size() >= 4 && path.compare(path.size() - 4, 4, kSuffix) == 0;
}

}  // namespace

ModelSINGLE::~ModelSINGLE() {
  for (auto& entry : input_images) {
    for (size_t i = 0; i < entry.second.size(); ++i) {
      // Null entries are batch positions that never received a picture.
      if (entry.second[i] != nullptr && QVOP_Image_Destroy(entry.second[i]) != 0) {
        OX_LOGE("image_%d destroy failed!\n", static_cast<int>(i));
      }
    }
  }
  input_images.clear();
}

int32_t ModelSINGLE::Load(const std::vector<std::string>& files,
                          const qvop_nnx_platform_config_t* config) {
  // The code below reads the members model_files and platform_config instead of the arguments, so
  // the base class has to go first.
  ModelBASE::Load(files, config);
  int count = 0;
  const std::string* model = nullptr;
  for (const std::string& file : model_files) {
    if (EndsWithNnx(file)) {
      ++count;
      // Points into model_files, so that list must not change before the graph is created.
      model = &file;
    }
  }
  // Refuses a list without any ".nnx" file as well as one with several.
  if (count != 1) {
    OX_LOGE("model num[%d] > 1!\n", count);
    return -1;
  }
  if (QVOP_NNX_Ctx_Create(&context, platform_config) != 0 || context == nullptr) {
    context = nullptr;
    OX_LOGE("create context failed!\n");
    return -1;
  }
  int chip_id = 0;
  // device_id keeps its earlier value if the query fails.
  if (QVOP_NNX_Ctx_GetChipId(context, &chip_id) == 0) device_id = chip_id;
  QVOP::NNX::IGraph* graph = nullptr;
  if (QVOP_NNX_Graph_Create_inner(&graph, model->c_str(), ox_model::kModelKeyText) != 0 ||
      graph == nullptr) {
    OX_LOGE("create graph failed!\n");
    return -1;
  }
  // Stored before the engine is created, so the object still holds the graph if that next step
  // fails.
  graphs.push_back(graph);
  QVOP::NNX::Engine* engine = nullptr;
  if (QVOP_NNX_Engine_Create(&engine, graph, context) != 0 || engine == nullptr) {
    OX_LOGE("create engine failed!\n");
    return -1;
  }
  engines.push_back(engine);
  batch_size = QVOP_NNX_Engine_GetBatchSize(engine);
  // A network without an inference node reports -1: no picture fits then.
  const size_t positions = batch_size > 0 ? static_cast<size_t>(batch_size) : 0;
  for (const std::string& name : GetInputNames()) {
    // With batch size 4 each input name gets four null handles, which SetInputImage fills by
    // position.
    input_images[name].assign(positions, nullptr);
  }
  return 0;
}

int32_t ModelSINGLE::Run() {
  if (engines.empty() || engines.front() == nullptr) return -1;
  return QVOP_NNX_Engine_Run(engines.front());
}

std::vector<std::string> ModelSINGLE::GetOutputNames() {
  const char* names[kMaxOutputNames] = {};
  // Goes in as the array's capacity and is then read as the number of names; the loop below checks
  // both limits, so a larger number cannot run past the array.
  unsigned num = kMaxOutputNames;
  if (graphs.empty() || graphs.front() == nullptr ||
      QVOP_NNX_Graph_GetOutputNames(graphs.front(), names, &num) != 0) {
    OX_LOGE("get output blob names failed!\n");
    // An empty list therefore means either a failed query or a network that reported no names.
    return {};
  }
  std::vector<std::string> list;
  for (unsigned i = 0; i < num && i < kMaxOutputNames; ++i) {
    if (names[i] != nullptr) list.emplace_back(names[i]);
  }
  return list;
}

std::vector<std::string> ModelSINGLE::GetInputNames() {
  const char* names[kMaxInputNames] = {};
  unsigned num = kMaxInputNames;
  if (graphs.empty() || graphs.front() == nullptr ||
      QVOP_NNX_Graph_GetInputNames(graphs.front(), names, &num) != 0) {
    OX_LOGE("get input blob names failed!\n");
    return {};
  }
  std::vector<std::string> list;
  for (unsigned i = 0; i < num && i < kMaxInputNames; ++i) {
    if (names[i] != nullptr) list.emplace_back(names[i]);
  }
  return list;
}

ModelOutput ModelSINGLE::GetOutput(const std::string& blob_name) {
  ModelOutput output;
  int type = 0;
  qvop_matrix_t matrix = nullptr;
  if (engines.empty() || engines.front() == nullptr ||
      QVOP_NNX_Engine_GetResult(engines.front(), blob_name.c_str(), &type, &matrix) != 0) {
    OX_LOGE("get output blob %s failed!\n", blob_name.c_str());
    // A null matrix together with type 65535 is how callers recognise a failure, as there is no
    // separate status.
    output.matrix = nullptr;
    output.type = kNoOutputType;
    return output;
  }
  output.matrix = matrix;
  output.type = type;
  return output;
}

qvop_matrix_t ModelSINGLE::GetInput(const std::string& blob_name) {
  qvop_matrix_t matrix = nullptr;
  if (engines.empty() || engines.front() == nullptr ||
      QVOP_NNX_Engine_GetInput(engines.front(), blob_name.c_str(), &matrix) != 0) {
    OX_LOGE("get input blob %s failed!\n", blob_name.c_str());
    return nullptr;
  }
  return matrix;
}

int32_t ModelSINGLE::SetInputImage(const std::string& node_name, const std::string& blob_name,
                                   const std::vector<ModelImageRoi>& regions) {
  // Only names that GetInputNames returned during Load are found here.
  auto found = input_images.find(blob_name);
  if (found == input_images.end()) {
    OX_LOGE("input blob name %s not found!\n", blob_name.c_str());
    return -1;
  }
  std::vector<qvop_image_t>& handles = found->second;
  // The blob has one handle per batch position.
  if (regions.size() > handles.size()) {
    OX_LOGE("input image num %zu > batch size %d!\n", regions.size(), batch_size);
    return -1;
  }
  for (size_t i = 0; i < regions.size(); ++i) {
    // The handle is stored in input_images, so it outlives this call, is passed in again for the
    // same position next time, and is destroyed by the destructor.
    int ret = QVOP_Image_SmartCreate_FromQVivsPicImg(&handles[i], &regions[i].image,
                                                      kInputImageFlags);
    if (ret != 0) {
      OX_LOGE("create input image error\n");
      return ret;
    }
    // A local copy, because the alignment below writes its result into it while the caller's
    // regions are const.
    QVOP_Rect_t rect;
    rect.ul.x = regions[i].rect.ul.x;
    rect.ul.y = regions[i].rect.ul.y;
    rect.lr.x = regions[i].rect.lr.x;
    rect.lr.y = regions[i].rect.lr.y;
    QVOP::NNX::PreprocAlignParam align;
    // Zeroes any field that is not set explicitly below.
    std::memset(&align, 0, sizeof(align));
    align.num = 1;
    align.mode = 0;
    align.image = &handles[i];
    align.pRectIn = &rect;
    // Input and output are the same rectangle, so the aligned values replace the requested ones
    // and the region of interest below uses them.
    align.pRectOut = &rect;
    ret = QVOP_NNX_Node_Control(engines.front(), node_name.c_str(),
                                QVOP::NNX::NNX_NODE_PREPROC_ALIGN_RECT, &align);
    if (ret != 0) {
      OX_LOGE("align rect_%zu failed\n", i);
      // Leaving here means the engine is not given any picture of this call; handles already
      // created stay in input_images.
      return ret;
    }
    qvivs_rect_t roi;
    roi.ul = rect.ul;
    roi.lr = rect.lr;
    ret = QVOP_Image_SetROI(handles[i], &roi);
    if (ret != 0) {
      OX_LOGE("QVOP_Image_SetROI failed\n");
      return ret;
    }
  }
  // The runtime refuses a count of 0: an empty list only logs.
  if (QVOP_NNX_Engine_SetInputImg(engines.front(), blob_name.c_str(), handles.data(),
                                  static_cast<int>(regions.size())) != 0) {
    OX_LOGE("QVOP_NNX_Engine_SetInputImg failed\n");
  }
  return 0;
}

// The common bounds check of both row writers; it returns null before anything is written. With a
// first dimension of 4 and a step of 2048 bytes, 4 rows of 512 floats pass, while 5 rows or a row
// of 513 floats are refused.
qvop_matrix_t ModelSINGLE::RowTarget(const std::string& blob_name, size_t rows,
                                     size_t row_bytes) {
  qvop_matrix_t input = GetInput(blob_name);
  if (input == nullptr) return nullptr;
  const int size0 = QVOP_Matrix_Size(input, 0);
  const int step0 = QVOP_Matrix_Stepi(input, 0);
  // The sign tests must precede the casts, which would turn a negative size into a huge limit.
  if (size0 < 0 || step0 < 0 || rows > static_cast<size_t>(size0) ||
      row_bytes > static_cast<size_t>(step0)) {
    OX_LOGE("[SetInputRawdata] input size out of range\n");
    return nullptr;
  }
  return input;
}

int32_t ModelSINGLE::SetInputRawdata(const std::string& blob_name,
                                     const std::vector<std::vector<float>>& rows) {
  size_t longest = 0;
  // Measured in bytes, because RowTarget compares it with the byte step.
  for (const auto& row : rows) longest = std::max(longest, row.size() * sizeof(float));
  qvop_matrix_t input = RowTarget(blob_name, rows.size(), longest);
  if (input == nullptr) return -1;
  // Makes the given number of rows the active part of the first dimension. This and the write
  // declaration below only log a failure, and the copy still takes place.
  if (QVOP_Matrix_SetActiveRange(input, 0, 0, static_cast<int>(rows.size())) != 0) {
    OX_LOGE("[SetInputRawdata] QVOP_Matrix_SetActiveRange failed\n");
  }
  if (QVOP_Matrix_Write(input) != 0) {
    OX_LOGE("[SetInputRawdata] QVOP_Matrix_Write failed\n");
  }
  uint8_t* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(input, nullptr));
  if (base == nullptr) return -1;
  const size_t step = static_cast<size_t>(QVOP_Matrix_Stepi(input, 0));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].empty()) {
      // Overwrites just the bytes the row supplies; the rest of a shorter row keeps what the blob
      // held before.
      std::memcpy(base + i * step, rows[i].data(), rows[i].size() * sizeof(float));
    }
  }
  return 0;
}

int32_t ModelSINGLE::SetInputRawdata(
    const std::string& blob_name, const std::vector<std::pair<const int32_t*, int32_t>>& rows) {
  size_t longest = 0;
  bool readable = true;
  for (const auto& row : rows) {
    // Each pair is a pointer and a count of 32-bit values. A null pointer is accepted with count
    // 0, and a single bad pair rejects the whole call before the blob is touched.
    if (row.second < 0 || (row.second > 0 && row.first == nullptr)) readable = false;
    if (row.second > 0) longest = std::max(longest, static_cast<size_t>(row.second) * 4);
  }
  if (!readable) {
    OX_LOGE("[SetInputRawdata] input size out of range\n");
    return -1;
  }
  qvop_matrix_t input = RowTarget(blob_name, rows.size(), longest);
  if (input == nullptr) return -1;
  QVOP_Matrix_ReadWrite_HW(input);
  QVOP_Matrix_ReadWrite(input);
  if (QVOP_Matrix_SetActiveRange(input, 0, 0, static_cast<int>(rows.size())) != 0) {
    OX_LOGE("[SetInputRawdata] QVOP_Matrix_SetActiveRange failed\n");
  }
  uint8_t* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(input, nullptr));
  if (base == nullptr) return -1;
  const size_t step = static_cast<size_t>(QVOP_Matrix_Stepi(input, 0));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].second > 0) {
      // As in the float form, the tail of a shorter row is left as it was.
      std::memcpy(base + i * step, rows[i].first, static_cast<size_t>(rows[i].second) * 4);
    }
  }
  return 0;
}

// Takes ownership of source, so the caller must not use it afterwards, even when -1 is returned.
int32_t ModelSINGLE::SetInputRawdata(void* alg_util_handle, const std::string& blob_name,
                                     qvop_matrix_t source) {
  qvop_matrix_t input = GetInput(blob_name);
  if (input != nullptr) {
    QVOP_Matrix_ReadWrite_HW(input);
    QVOP_Matrix_ReadWrite(input);
    if (QVOP_Matrix_SetActiveRange(input, 0, 0, QVOP_Matrix_Size(source, 0)) != 0) {
      OX_LOGE("[SetInputRawdata] QVOP_Matrix_SetActiveRange failed\n");
    }
    // The converter takes arrays of matrices; here each holds just one.
    void* src[1] = {source};
    void* dst[1] = {input};
    if (QVIVS_ALG_Utils_DataTypeConvert(alg_util_handle, src, 1, dst) != 0) {
      OX_LOGE("[SetInputRawdata] QVIVS_ALG_Utils_DataTypeConvert failed\n");
    }
  }
  // The source was handed over: it goes whatever happened.
  if (QVOP_Matrix_Destroy(source) != 0) {
    OX_LOGE("[SetInputRawdata] QVOP_Matrix_Destroy failed\n");
  }
  // Tells only whether the input blob was found; a failed conversion is logged and still gives 0.
  return input != nullptr ? 0 : -1;
}

std::string ModelSINGLE::GetParamText() {
  if (model_files.empty()) return std::string();
  std::vector<char> buffer(kParamTextBytes, '\0');
  // Reads from the first listed file, not from the loaded graph, so no engine is needed. The
  // result code is not checked: if nothing is written, the zeroed buffer yields an empty string.
  QVOP_NNX_Utils_GetNodeJsonStr(model_files.front().c_str(), ox_model::kModelKeyText, "param_cfg",
                                "/", buffer.data(), kParamTextBytes);
  // Guarantees a terminator inside the buffer, so at most 10239 characters are returned.
  buffer.back() = '\0';
  return std::string(buffer.data());
}

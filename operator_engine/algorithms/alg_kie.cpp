/*
 * Labels the characters of a text with a model and groups them into entities, each with a range of
 * positions and a quadrilateral. ReadParams builds the dictionary, the transition tables and the
 * decoder's matrices from the parameters and the model's output shape, so it must succeed before
 * the other steps. PreProcess writes characters as one-hot rows and their boxes as corner rows;
 * once the model has run, PostProcess passes its scores to a Viterbi decoder, maps labels to tags
 * and joins tags into spans. Both share items and UsedLength, which keeps decoded positions in
 * line with the staged characters.
 */
#include "algorithms/alg_kie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "algorithms/alg_params.h"
#include "algorithms/kie_char_table.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_language.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgKIE);

namespace {

// Positions of one text and ids of the vocabulary (the dictionary's
// entries and the three special ids).
constexpr int kKieMaxText = 720;
constexpr int kKieVocabulary = 5573;
constexpr int32_t kKieForwardType = 0;
constexpr int32_t kKieConfigSize = 128;
constexpr int32_t kKiePlatformType = 39;

// The result object of one item: the text the entry's result points to
// lives with it.
struct KieTuOut : item_tu_out_t {
  // The result's text pointer is set to this vector's data, so the vector must not be resized
  // after that.
  std::vector<int32_t> codes;
};

// The JSON array at `key`, or null after a Warning (no such key) or an
// Error line (not an array).
const rapidjson::Value* FindArrayParam(const rapidjson::Value& params, const char* key) {
  const auto found = params.IsObject() ? params.FindMember(key) : params.MemberEnd();
  if (!params.IsObject() || found == params.MemberEnd()) {
    OX_LOGW("node name %s not found!\n", key);
    return nullptr;
  }
  if (!found->value.IsArray()) {
    OX_LOGE("node name %s is not a array!\n", key);
    return nullptr;
  }
  return &found->value;
}

// A vector of floats of a JSON array (numbers; anything else reads as 0
// after an Error line), each value logged. A missing key or no array
// empties the vector.
void ReadFloatList(const rapidjson::Value& params, const char* key, std::vector<float>* values) {
  values->clear();
  const rapidjson::Value* found = FindArrayParam(params, key);
  if (found == nullptr) return;
  const auto& list = *found;
  // Sized up front so that a bad element keeps its slot: in a list of 1, "x", 3 the 3 stays at
  // index 2. These tables are indexed by class, so closing the gap would shift every later value.
  values->resize(list.Size());
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
    if (!list[i].IsNumber()) {
      OX_LOGE("param %s_%zu is not a number!\n", key, static_cast<size_t>(i));
      (*values)[i] = 0.0f;
      continue;
    }
    (*values)[i] = static_cast<float>(list[i].GetDouble());
    OX_LOGI("param %s_%zu : %f\n", key, static_cast<size_t>(i), static_cast<double>((*values)[i]));
  }
}

// The same for a list of strings.
void ReadStringList(const rapidjson::Value& params, const char* key,
                    std::vector<std::string>* values) {
  values->clear();
  const rapidjson::Value* found = FindArrayParam(params, key);
  if (found == nullptr) return;
  const auto& list = *found;
  // An element that is not a string leaves an empty tag in its slot, so the later tags keep the
  // index by which a decoded label picks them.
  values->resize(list.Size());
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
    if (!list[i].IsString()) {
      OX_LOGE("param %s_%zu is not a string!\n", key, static_cast<size_t>(i));
      continue;
    }
    (*values)[i].assign(list[i].GetString(), list[i].GetStringLength());
    OX_LOGI("param %s_%zu : %s\n", key, static_cast<size_t>(i), (*values)[i].c_str());
  }
}

// A matrix of `sizes` over `data` (host memory, not copied) or its own
// storage when data is null; null when it cannot be made.
qvop_matrix_t KieMatrix(std::initializer_list<int> sizes, int type, void* data) {
  const std::vector<int> dims(sizes);
  for (int size : dims) {
    // A size of 0 or less gives null before the library is asked; PostProcess tests its decoder
    // matrices for that null.
    if (size <= 0) return nullptr;
  }
  qvop_matrix_t matrix = nullptr;
  // With data given the matrix is only a view: the buffer must outlive it and must not move. The
  // transition matrices are such views of member vectors.
  if (QVOP_Matrix_Create2(&matrix, static_cast<int>(dims.size()), dims.data(), nullptr, type, data,
                          nullptr, data != nullptr ? QVOP_SYNC_FLAG_HOST_DATA : 0) != 0) {
    return nullptr;
  }
  return matrix;
}

// Also nulls the caller's pointer, so a second call on the same matrix does nothing.
void DestroyKieMatrix(qvop_matrix_t* matrix) {
  if (*matrix != nullptr) QVOP_Matrix_Destroy(*matrix);
  *matrix = nullptr;
}

// The number after a "B"/"I" tag's first two characters; 0 when there is
// none. Values beyond 32 bits saturate.
int32_t TagLabel(const std::string& tag) {
  // Skips the letter and the character after it, then reads an optional sign and digits up to the
  // first other character: "B-12" gives 12, while "B" and "B-x" give 0.
  if (tag.size() < 2) return 0;
  size_t at = 2;
  bool negative = false;
  if (at < tag.size() && (tag[at] == '-' || tag[at] == '+')) {
    negative = tag[at] == '-';
    ++at;
  }
  int64_t value = 0;
  for (; at < tag.size() && tag[at] >= '0' && tag[at] <= '9'; ++at) {
    // The clamp at 2^31 on every digit keeps a long number from overflowing 64 bits. With a minus
    // sign that value is exactly INT32_MIN; without one the last line lowers it to INT32_MAX.
    value = std::min<int64_t>(value * 10 + (tag[at] - '0'), int64_t{1} << 31);
  }
  value = negative ? -value : value;
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

// Truncates toward zero to 32 bits, then keeps the low 16 bits (saturating
// past 32 bits, NaN as 0: a plain cast of those would be undefined).
int16_t KiePixel(float value) {
  int32_t whole = 0;
  // The tests have to come before the cast, which is undefined for NaN and for values outside 32
  // bits. The upper bound is 2^31 because a float cannot hold INT32_MAX; -2^31 itself converts, so
  // the lower test is strict.
  if (std::isnan(value)) {
    whole = 0;
  } else if (value >= 2147483648.0f) {
    whole = INT32_MAX;
  } else if (value < -2147483648.0f) {
    whole = INT32_MIN;
  } else {
    whole = static_cast<int32_t>(value);
  }
  // This wraps and does not clamp: 40000 becomes -25536 and 70000 becomes 4464.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole)));
}

// Packs x in the low and y in the high 16 bits.
int32_t KieQuadWord(int16_t x, int16_t y) {
  // Going through uint16_t stops a negative x from spreading its sign bits over y. With x 10 and y
  // 20 the word is 20 * 65536 + 10 = 1310730.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

// The item's character boxes: eight values per character.
std::vector<float> ItemBoxes(const item_in_t& item) {
  // Four polygon points make one character, so the box of character p begins at value 8 * p; three
  // characters are 12 points and 24 values.
  std::vector<float> boxes;
  boxes.reserve(item.polygon.size() * 2);
  for (const item_point_f_t& point : item.polygon) {
    boxes.push_back(point.x);
    boxes.push_back(point.y);
  }
  return boxes;
}

}  // namespace

std::vector<KieSpan> bio_tags_to_spans(const std::vector<std::string>& tags,
                                       const std::vector<float>& boxes, int32_t width,
                                       int32_t height) {
  std::vector<KieSpan> spans;
  int32_t current = -1;
  int32_t start = 0;
  int32_t end = 0;
  // Writes out the open span but leaves current alone, so the caller has to set it next. It reads
  // start and end by reference and must therefore run before they are overwritten.
  auto emit = [&] {
    if (current == -1) return;
    KieSpan span{};
    span.label = current;
    span.start = start;
    span.end = end;
    SpanPoints(boxes, start, end, width, height, span.points);
    spans.push_back(span);
  };
  for (size_t p = 0; p < tags.size(); ++p) {
    const std::string& tag = tags[p];
    const char kind = tag.empty() ? '\0' : tag[0];
    if (kind == 'O') {
      emit();
      current = -1;
    } else if (kind == 'B' || (kind == 'I' && TagLabel(tag) != current)) {
      emit();
      start = static_cast<int32_t>(p);
      end = static_cast<int32_t>(p);
      current = TagLabel(tag);
    } else if (kind == 'I') {
      ++end;
    } else if (kind == 'u') {
      // Such a tag carries no label to compare: it lengthens whatever span is open and is ignored
      // outside one.
      if (current != -1) ++end;
    } else {
      OX_LOGW("bio_tags_to_spans is warning!\n");
    }
  }
  // Closes a span that is still open at the last tag; without this call an entity at the end of
  // the text would be lost.
  emit();
  return spans;
}

// Gives the span the box of a single character, not a union: the first box in the search that is
// not all zero, else the one at start. A one-character span has start equal to end, so the loop
// does not run and the fallback supplies its box.
void SpanPoints(const std::vector<float>& boxes, int32_t start, int32_t end, int32_t width,
                int32_t height, int16_t points[8]) {
  // Counts whole boxes only, so a trailing group of fewer than eight values is not read. An index
  // without a box gives null, as the text may have more characters than boxes.
  const int64_t count = static_cast<int64_t>(boxes.size() / 8);
  auto box_of = [&](int64_t index) -> const float* {
    return index >= 0 && index < count ? boxes.data() + 8 * index : nullptr;
  };
  const float* chosen = nullptr;
  for (int64_t index = start; index < end && chosen == nullptr; ++index) {
    const float* box = box_of(index);
    if (box == nullptr) continue;
    for (int v = 0; v < 8; ++v) {
      if (box[v] != 0.0f) {
        chosen = box;
        break;
      }
    }
  }
  if (chosen == nullptr) chosen = box_of(start);
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  for (int v = 0; v < 8; ++v) {
    // Even values are x and scale with the width, odd ones are y and scale with the height: 0.25
    // on a width of 800 gives 200. If start has no box either, all points are 0.
    points[v] = chosen == nullptr ? 0 : KiePixel(chosen[v] * (v % 2 == 0 ? w : h));
  }
}

// Deletes the separators and shifts each span end left by the number of separators at or before
// it. For the text A, sep, B, C the span 2 to 3 becomes 1 to 2, and a span 0 to 1 that ends on the
// separator becomes 0 to 0. Text and spans must change together, as the spans are positions in
// that text.
void RemoveSeparators(int32_t separator, std::vector<int32_t>* text, std::vector<KieSpan>* spans) {
  // Code 0 stands for no separator configured, so zeros in the text are left in place.
  if (separator == 0) return;
  std::vector<int32_t> removed;
  std::vector<int32_t> kept;
  kept.reserve(text->size());
  for (size_t p = 0; p < text->size(); ++p) {
    if ((*text)[p] == separator) {
      // Positions are collected in rising order, which upper_bound needs.
      removed.push_back(static_cast<int32_t>(p));
    } else {
      kept.push_back((*text)[p]);
    }
  }
  if (removed.empty()) return;
  text->swap(kept);
  for (KieSpan& span : *spans) {
    span.start -= static_cast<int32_t>(
        std::upper_bound(removed.begin(), removed.end(), span.start) - removed.begin());
    span.end -= static_cast<int32_t>(std::upper_bound(removed.begin(), removed.end(), span.end) -
                                     removed.begin());
  }
}

// These four hold a single text and are reused for item after item in PreProcess. Their sizes do
// not depend on the model, so a new ReadParams leaves them in place. The one-hot matrix is the
// large one: 720 * 5573 = 4012560 values of four bytes, about 16 MB.
AlgKIE::AlgKIE() {
  token_ids = KieMatrix({1, kKieMaxText}, QVOP_MATRIX_32S, nullptr);
  text_len = KieMatrix({1}, QVOP_MATRIX_32S, nullptr);
  one_hot = KieMatrix({1, kKieMaxText, kKieVocabulary}, QVOP_MATRIX_32S, nullptr);
  text_codes = KieMatrix({1, kKieMaxText}, QVOP_MATRIX_32S, nullptr);
}

// The utility handle was created with mem_handle, so it is destroyed first and mem_handle goes
// last.
AlgKIE::~AlgKIE() {
  ReleaseHandles();
  DestroyKieMatrix(&token_ids);
  DestroyKieMatrix(&text_len);
  DestroyKieMatrix(&one_hot);
  DestroyKieMatrix(&text_codes);
  model.reset();
  if (mem_handle != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_handle);
  mem_handle = nullptr;
}

// Frees what one ReadParams built and nulls each pointer, so both a second reading and the
// destructor can call it. The dictionary goes before the handle through which it is reached. The
// memory handle stays, because ReadParams uses it again.
void AlgKIE::ReleaseHandles() {
  if (alg_utils_handle != nullptr) {
    QVIVS_ALG_Utils_NLP_DictDestroy(alg_utils_handle);
    QVIVS_ALG_Utils_Destroy(alg_utils_handle);
  }
  alg_utils_handle = nullptr;
  DestroyKieMatrix(&start_mat);
  DestroyKieMatrix(&end_mat);
  DestroyKieMatrix(&transitions_mat);
  DestroyKieMatrix(&emissions);
  DestroyKieMatrix(&labels);
  DestroyKieMatrix(&lengths);
}

int32_t AlgKIE::ReadParams(const rapidjson::Value& params) {
  // A second reading starts over.
  ReleaseHandles();
  std::memset(&platform_config, 0, sizeof(platform_config));
  if (model != nullptr) model->Control(0, &platform_config);
  int32_t words[2] = {kKieConfigSize, kKiePlatformType};
  // Written after the model was given the struct, so the first eight bytes hold these two values
  // whatever that call left there.
  std::memcpy(&platform_config, words, sizeof(words));

  // Created once and kept over later readings; after a failure it stays null and the next reading
  // tries again.
  if (mem_handle == nullptr) {
    qvivs_sdk_utils_mem_create_s create;
    std::memset(&create, 0, sizeof(create));
    create.debug = 1;
    // Copies at most one byte less than the zeroed array holds, so the name stays terminated.
    std::strncpy(create.name, "kie_alg_mem", sizeof(create.name) - 1);
    create.memType = -1;
    if (QVIVS_SDK_Utils_Mem_Create(&mem_handle, &create) != 0) {
      OX_LOGE("[%s] QVIVS_SDK_Utils_Mem_Create failed\n", "ReadParams");
      mem_handle = nullptr;
    }
  }
  qvivs_alg_utils_create_param_tag utils;
  std::memset(&utils, 0, sizeof(utils));
  utils.platform_config = &platform_config;
  utils.name = "kie";
  utils.mem_handle = mem_handle;
  if (QVIVS_ALG_Utils_Create(&alg_utils_handle, &utils) != 0) alg_utils_handle = nullptr;
  QVIVS_ALG_Utils_NLP_DictCreateFromInt(alg_utils_handle,
                                        reinterpret_cast<const int32_t*>(kie_char_table),
                                        static_cast<int32_t>(kKieCharTableSize));
  QVIVS_ALG_Utils_SetAccUnit(alg_utils_handle, "Viterbi", "C");

  // The old transition matrices point into these vectors, and refilling can move the storage. That
  // is why ReleaseHandles runs at the top, before any list is read.
  ReadFloatList(params, "transitions_net", &transitions_net);
  ReadFloatList(params, "start_transitions", &start_transitions);
  ReadFloatList(params, "end_transitions", &end_transitions);
  ReadStringList(params, "bio_dict", &bio_dict);
  ReadParamInt(params, "sep_code", &sep_code);
  // Holds one code at most; empty means that PostProcess removes nothing.
  sep_str.clear();
  if (sep_code != 0) sep_str.push_back(sep_code);

  qvivs_alg_utils_nlp_special_tag specials[3];
  std::memset(specials, 0, sizeof(specials));
  for (int32_t kind = 0; kind < 3; ++kind) {
    specials[kind].type = kind;
    specials[kind].id = -1;
  }
  // Only the third special entry is given a word, the separator or 0; the first two differ just in
  // their type.
  specials[2].word = sep_str.empty() ? 0 : sep_str.front();
  QVIVS_ALG_Utils_NLP_DictExtendSpecial(alg_utils_handle,
                                        reinterpret_cast<const int32_t*>(specials), 3);

  ModelOutput output;
  // The decoder's matrices take their shape from the model's output: positions in dimension 1,
  // classes in dimension 2. If the output cannot be found they stay null, and PostProcess refuses
  // to decode.
  if (FindSingleOutput(model.get(), kKieForwardType, "NetResultForward", &output) != 0) return -1;
  const int batch = model->GetBatchSize();
  sequence_length = QVOP_Matrix_Size(output.matrix, 1);
  const int classes = QVOP_Matrix_Size(output.matrix, 2);
  emissions = KieMatrix({batch, sequence_length, classes}, QVOP_MATRIX_32F, nullptr);
  labels = KieMatrix({batch, sequence_length}, QVOP_MATRIX_32S, nullptr);
  lengths = KieMatrix({batch}, QVOP_MATRIX_32S, nullptr);
  // These three wrap the vectors' memory without comparing its length with the class count.
  // PostProcess makes that comparison before the decoder reads them.
  transitions_mat = KieMatrix({classes, classes}, QVOP_MATRIX_32F, transitions_net.data());
  start_mat = KieMatrix({classes}, QVOP_MATRIX_32F, start_transitions.data());
  end_mat = KieMatrix({classes}, QVOP_MATRIX_32F, end_transitions.data());
  return 0;
}

// The smallest of the text's length, the 720 positions of the scratch matrices and the model's
// positions: 1000 characters with a sequence_length of 512 give 512. A sequence_length of 0 or
// less sets no limit. Staging and decoding must both take the length from here, or labels would be
// read for characters that were not staged.
int32_t AlgKIE::UsedLength(const item_in_t& item) const {
  int64_t length = static_cast<int64_t>(item.text.size());
  length = std::min<int64_t>(length, kKieMaxText);
  if (sequence_length > 0) length = std::min<int64_t>(length, sequence_length);
  return static_cast<int32_t>(length);
}

int32_t AlgKIE::PreProcess(std::vector<item_in_t>& batch) {
  items = batch;
  const std::vector<std::string> names =
      model != nullptr ? model->GetInputNames() : std::vector<std::string>();
  // A missing model gives an empty list and fails here, so the calls on model below need no test
  // of their own.
  if (names.size() != 1 && names.size() != 2) {
    OX_LOGE("input num %d !=1 or 2!\n", static_cast<int32_t>(names.size()));
    return -1;
  }
  qvop_matrix_t input0 = model->GetInput(names[0]);
  qvop_matrix_t input1 = names.size() == 2 ? model->GetInput(names[1]) : nullptr;
  if (input0 == nullptr || (names.size() == 2 && input1 == nullptr)) return -1;
  const int rows0 = QVOP_Matrix_Size(input0, 2);
  const int width0 = QVOP_Matrix_Size(input0, 3);
  // The library's steps count bytes; divided by 4 they become offsets for float pointers.
  const int64_t step2 = QVOP_Matrix_Stepi(input0, 2) / 4;
  const int64_t step0 = QVOP_Matrix_Stepi(input0, 0) / 4;
  QVOP_Matrix_Write(input0);
  auto* data0 = static_cast<float*>(QVOP_Matrix_Ptr2(input0, nullptr));
  int rows1 = 0;
  int64_t step1 = 0;
  float* data1 = nullptr;
  if (input1 != nullptr) {
    rows1 = QVOP_Matrix_Size(input1, 2);
    const int last = QVOP_Matrix_Size(input1, QVOP_Matrix_Ndims(input1) - 1);
    step1 = QVOP_Matrix_Stepi(input1, 2) / 4;
    QVOP_Matrix_Write(input1);
    data1 = static_cast<float*>(QVOP_Matrix_Ptr2(input1, nullptr));
    if (last != 4) {
      OX_LOGE("The last dimension of the second input layer is %d !=4\n", last);
      return -1;
    }
  }
  // Every item's block must lie inside the inputs.
  const int64_t items_count = static_cast<int64_t>(items.size());
  // The boxes of item i start at i * rows1 * step1 floats, so all blocks together must fit the
  // second input, compared in bytes. Two items of 512 rows with a step of 4 need 512 * 4 * 2 * 4 =
  // 16384 bytes.
  if (data0 == nullptr || QVOP_Matrix_Size(input0, 0) < items_count ||
      (input1 != nullptr &&
       (data1 == nullptr || step1 < 4 ||
        static_cast<int64_t>(rows1) * step1 * items_count * 4 >
            static_cast<int64_t>(QVOP_Matrix_Size(input1, 0)) * QVOP_Matrix_Stepi(input1, 0)))) {
    OX_LOGE("input blob of %zu items refused!\n", items.size());
    return -1;
  }
  auto* codes = static_cast<int32_t*>(QVOP_Matrix_Ptr2(text_codes, nullptr));
  auto* count = static_cast<int32_t*>(QVOP_Matrix_Ptr2(text_len, nullptr));
  // Rows past the id rows and values past a one-hot row have no source.
  const int64_t rows = std::min<int64_t>(rows0, kKieMaxText);
  // The step is part of the minimum so that one row cannot run into the next, and the width so
  // that only real columns are written.
  const int64_t values = std::min<int64_t>({step2, width0, kKieVocabulary});
  for (size_t i = 0; i < items.size(); ++i) {
    const item_in_t& item = items[i];
    const int32_t length = UsedLength(item);
    QVOP_Matrix_Write(text_codes);
    QVOP_Matrix_Write(text_len);
    // Codes past length are left over from an earlier, longer item, so the count has to be written
    // for each item as well.
    for (int32_t p = 0; p < length; ++p) codes[p] = static_cast<int32_t>(item.text[p]);
    *count = length;
    // Codes become dictionary ids and the ids become one row of 5573 values per position. The next
    // item overwrites both matrices, so the rows are copied to the model input within the same
    // pass.
    QVIVS_ALG_Utils_NLP_WordInDict(alg_utils_handle, &text_codes, &text_len, 1, &token_ids);
    QVOP_Matrix_Read(token_ids);
    QVIVS_ALG_Utils_NLP_OneHot(alg_utils_handle, &token_ids, 1, &one_hot);
    QVOP_Matrix_Read(one_hot);
    const auto* hot = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(one_hot, nullptr));
    if (rows >= 1 && step2 != 0 && hot != nullptr) {
      float* block = data0 + static_cast<int64_t>(i) * step0;
      for (int64_t r = 0; r < rows; ++r) {
        const int32_t* from = hot + r * kKieVocabulary;
        float* to = block + r * step2;
        for (int64_t c = 0; c < values; ++c) to[c] = static_cast<float>(from[c]);
      }
    }
    if (data1 != nullptr && rows1 >= 1) {
      const std::vector<float> boxes = ItemBoxes(item);
      const int64_t box_count = static_cast<int64_t>(boxes.size() / 8);
      float* block = data1 + static_cast<int64_t>(i) * rows1 * step1;
      const int64_t filled = std::min<int64_t>(length, rows1);
      for (int64_t p = 0; p < filled; ++p) {
        float* row = block + p * step1;
        if (p < box_count) {
          const float* box = boxes.data() + 8 * p;
          // The first and third of the four points: a box of (1,2), (5,2), (5,4), (1,4) becomes 1,
          // 2, 5, 4.
          const float corners[4] = {box[0], box[1], box[4], box[5]};
          std::memcpy(row, corners, sizeof(corners));
        } else {
          // A character without a box gets a zero row.
          std::memset(row, 0, 4 * sizeof(float));
        }
      }
      // Rows past the text would otherwise keep the values the input held before, and the model
      // would see boxes without characters.
      if (filled < rows1) {
        std::memset(block + filled * step1, 0,
                    static_cast<size_t>((rows1 - filled) * step1) * sizeof(float));
      }
    }
  }
  return 0;
}

int32_t AlgKIE::PostProcess(std::vector<item_alg_t>& results) {
  // Keeps the derived type at hand, since the entry's pointer does not show codes; both pointers
  // share ownership. After an early error the entries are left with empty results, not null ones.
  std::vector<std::shared_ptr<KieTuOut>> outs(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    outs[i] = std::make_shared<KieTuOut>();
    results[i].tu_result = outs[i];
  }
  ModelOutput output;
  if (FindSingleOutput(model.get(), kKieForwardType, "NetResultForward", &output) != 0) return -1;
  const int batch = QVOP_Matrix_Size(output.matrix, 0);
  if (batch < 0 || static_cast<size_t>(batch) != results.size()) {
    OX_LOGE("batchsize %d != output size %zu\n", batch, results.size());
    return -1;
  }
  const int length = QVOP_Matrix_Size(output.matrix, 1);
  const int classes = QVOP_Matrix_Size(output.matrix, 2);
  const int last = QVOP_Matrix_Size(output.matrix, 3);
  if (last != 1) {
    OX_LOGE("The last dimension of the output is %d !=1\n", last);
    return -1;
  }
  // The start values must match the class count exactly, while the lists checked below may be
  // longer than needed.
  if (classes < 0 || static_cast<size_t>(classes) != start_transitions.size()) {
    OX_LOGE("viterbi start length is not equal cls num!\n");
    return -1;
  }
  // The decoder reads K x K transitions, K end values and a tag per label.
  const size_t k = static_cast<size_t>(classes);
  if (transitions_net.size() < k * k) {
    OX_LOGE("transitions_net has %zu values < %zu!\n", transitions_net.size(), k * k);
    return -1;
  }
  if (end_transitions.size() < k) {
    OX_LOGE("end_transitions has %zu values < %zu!\n", end_transitions.size(), k);
    return -1;
  }
  if (bio_dict.size() < k) {
    OX_LOGE("bio_dict has %zu tags < %zu!\n", bio_dict.size(), k);
    return -1;
  }
  // Every entry needs the item PreProcess kept for it.
  if (items.size() < results.size()) {
    OX_LOGE("%zu entries for %zu items!\n", results.size(), items.size());
    return -1;
  }
  // The scratch matrices were made for the model ReadParams saw.
  if (emissions == nullptr || labels == nullptr || lengths == nullptr ||
      QVOP_Matrix_Size(emissions, 0) < batch || QVOP_Matrix_Size(emissions, 1) != length ||
      QVOP_Matrix_Size(emissions, 2) != classes || alg_utils_handle == nullptr) {
    OX_LOGE("output {%d, %d, %d} does not fit the decoder!\n", batch, length, classes);
    return -1;
  }
  QVOP_Matrix_Write(lengths);
  auto* lens = static_cast<int32_t*>(QVOP_Matrix_Ptr2(lengths, nullptr));
  const int rows = QVOP_Matrix_Size(lengths, 0);
  for (int j = 0; j < rows; ++j) {
    // The matrix can have more rows than this output has items; the extra ones get length 0, so
    // they hold no positions to decode.
    lens[j] = j < batch && static_cast<size_t>(j) < items.size()
                  ? UsedLength(items[static_cast<size_t>(j)])
                  : 0;
  }
  const int64_t out_step0 = QVOP_Matrix_Stepi(output.matrix, 0);
  const int64_t out_step2 = QVOP_Matrix_Stepi(output.matrix, 2);
  const int64_t values = static_cast<int64_t>(length) * classes;
  // The last value read lies (batch - 1) rows and (values - 1) steps in.
  const int64_t needed =
      batch > 0 && values > 0
          ? ((batch - 1) * out_step0 + (values - 1) * std::max<int64_t>(out_step2, 4)) /
                    static_cast<int64_t>(sizeof(float)) +
                1
          : 0;
  FloatOutput read;
  // The count is in floats: 2 items of 4096 values with steps of 16384 and 4 bytes need (16384 +
  // 4095 * 4) / 4 + 1 = 8192.
  if (ReadFloatOutput(output.matrix, 4, needed, &read) != 0) return -1;
  QVOP_Matrix_Write(emissions);
  const auto* source = reinterpret_cast<const uint8_t*>(read.values);
  auto* dense = static_cast<float*>(QVOP_Matrix_Ptr2(emissions, nullptr));
  if (dense == nullptr) return -1;
  for (int j = 0; j < batch; ++j) {
    const uint8_t* row = source + j * out_step0;
    float* to = dense + j * values;
    // Tightly packed values are copied in one piece, others one at a time by their byte step, with
    // memcpy because such an address need not be aligned for a float. Both ways take an item's
    // positions as following each other without a gap, so class c of position p is value p *
    // classes + c.
    if (out_step2 == 4) {
      std::memcpy(to, row, static_cast<size_t>(values) * sizeof(float));
      continue;
    }
    for (int64_t v = 0; v < values; ++v) std::memcpy(to + v, row + v * out_step2, sizeof(float));
  }
  const int ret = QVIVS_ALG_Utils_NLP_Viterbi(alg_utils_handle, &emissions, &lengths,
                                              transitions_mat, start_mat, end_mat, 1, &labels);
  // Only a negative return is a failure; positive values go on to the labels.
  if (ret < 0) {
    OX_LOGE("viterbi failed, ret:%d\n", ret);
    return -1;
  }
  QVOP_Matrix_Read(labels);
  const auto* decoded = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(labels, nullptr));
  std::vector<std::string> tags;
  for (size_t i = 0; i < results.size(); ++i) {
    const item_in_t& item = items[i];
    KieTuOut& out = *outs[i];
    // The whole text is kept, including characters past UsedLength; those get no tag and so belong
    // to no entity.
    out.codes.assign(item.text.begin(), item.text.end());
    tags.clear();
    for (int32_t p = 0; p < lens[i]; ++p) {
      const int32_t label = decoded[static_cast<int64_t>(i) * length + p];
      // A label outside the known classes becomes an empty tag, which opens no span and cannot
      // index past bio_dict.
      tags.push_back(label >= 0 && static_cast<size_t>(label) < k ? bio_dict[label] : "");
    }
    std::vector<KieSpan> spans = bio_tags_to_spans(
        tags, ItemBoxes(item), item.image.image_info.width, item.image.image_info.height);
    // Has to follow bio_tags_to_spans: boxes are looked up by positions that still count the
    // separators, and the spans already carry their points here.
    RemoveSeparators(sep_str.empty() ? 0 : sep_str.front(), &out.codes, &spans);
    // The pointer is taken only now, because RemoveSeparators may swap in another buffer and an
    // earlier pointer would no longer belong to codes.
    out.text = out.codes.data();
    out.text_count = static_cast<int32_t>(out.codes.size());
    out.entities.reserve(spans.size());
    for (const KieSpan& span : spans) {
      item_tu_entity_t entity{};
      entity.type = span.label;
      entity.first = span.start;
      entity.last = span.end;
      for (int w = 0; w < 4; ++w) {
        // Corner w takes points 2w and 2w + 1 as its x and y, so the eight values fill four words.
        entity.quad[w] = KieQuadWord(span.points[2 * w], span.points[2 * w + 1]);
      }
      out.entities.push_back(entity);
    }
  }
  return 0;
}

/*
 * Creates inference engines by name and gives them shared helpers for tensor matrices. Factories
 * enter themselves in a registry when constructed; creation looks one up, builds an engine and
 * hands it out only if it reports ready. The helpers pair each engine matrix with an optional user
 * matrix. Inputs are checked and converted into the engine's matrices, outputs are checked by one
 * pass and converted back by another, so that last pass belongs after the run. Both directions
 * need the conversion handle to be stored first. Plain functions at the end forward to the
 * engine's methods.
 */
#include "iat_inference.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "alg_module_log.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "sgmnn_version.h"

// __func__ is expanded where the macro is used, so each log line names the function that reports,
// not a shared helper.
#define IAT_LOG_ERROR(...)                                                                  \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, "AlgBaseFunc/src/inference/iat_inference", \
             __func__, __VA_ARGS__)
#define IAT_LOG_WARNING(...)                                                                  \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING, "AlgBaseFunc/src/inference/iat_inference", \
             __func__, __VA_ARGS__)

namespace iat {

// Keeps the SoC engine's factory object in every program that creates
// engines (the library is static).
const IInferenceFactory& sgm_inference_factory();

namespace iat_inference_detail {

using Registry = std::map<std::string, IInferenceFactory*>;

// Built on first use, so factories constructed at load find it.
Registry& registry() {
  // The map is created with new and never deleted. Factories with static lifetime erase themselves
  // in their destructors at program exit, and the map must still exist then, whatever the order of
  // destruction.
  static Registry* registry = new Registry();
  return *registry;
}

// Maps an engine data type to a matrix type, or to -1 when there is none; callers test for a
// negative value.
int element_type(int data_type, int fixed_point, bool q_for_int16) {
  switch (data_type) {
    case kInferF32:
      return QVOP_MATRIX_32F;
    case kInferF16:
      return QVOP_MATRIX_16F;
    case kInferS8:
      return QVOP_MATRIX_8S;
    case kInferS32:
      return QVOP_MATRIX_32S;
    case kInferU8:
      return QVOP_MATRIX_8U;
    case kInferS32Q12:
      return QVOP_MATRIX_32S_Q12;
    case kInferS16:
      // With q_for_int16 the low 8 bits of fixed_point are placed in bits 12 to 19 of the type: a
      // value of 5 adds 0x5000. The mask keeps a negative or large value from spilling into higher
      // bits.
      return q_for_int16 ? (QVOP_MATRIX_16S | ((fixed_point & 0xFF) << 12)) : QVOP_MATRIX_16S;
    default:
      return -1;
  }
}

}  // namespace iat_inference_detail

using namespace iat_inference_detail;

// These defaults let an engine override only what it supports. A call it does not support fails
// with -1 or a null matrix instead of seeming to work.
int IInference::set_input_data(const std::string&, void*) { return -1; }
int IInference::get_meminfo(int32_t*, int) { return -1; }
qvop_matrix_t IInference::get_input_matrix(const std::string&) { return nullptr; }
qvop_matrix_t IInference::get_output_matrix(const std::string&) { return nullptr; }
int IInference::set_input_matrix(const std::string&, qvop_matrix_t) { return -1; }
int IInference::set_output_matrix(const std::string&, qvop_matrix_t) { return -1; }
int IInference::get_meminfo_u64(uint64_t*, int) { return -1; }
int IInference::set_dim0_diff_blob(const std::string&) { return -1; }
int IInference::set_input_shape(const std::string&, uint32_t, uint32_t) { return -1; }

// Registers the object under its name. The first factory to take a name keeps it: a duplicate is
// reported and stays out of the map, though the object itself still exists. The map stores a plain
// pointer and does not own the factory.
IInferenceFactory::IInferenceFactory(const std::string& name) : name_(name) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_DEBUG, "AlgBaseFunc/src/inference/iat_inference",
             __func__, "IInference::IInferenceFactory support inference %s.\n", name.c_str());
  Registry& map = registry();
  if (map.count(name) != 0) {
    std::printf("IInferenceFactory: inference %s is Existed Already\n", name.c_str());
    return;
  }
  map[name] = this;
}

IInferenceFactory::~IInferenceFactory() {
  Registry& map = registry();
  auto entry = map.find(name_);
  // Only the factory that owns the name gives it up.
  if (entry != map.end() && entry->second == this) map.erase(entry);
}

// Returns null for an unknown name. The pointer is valid only as long as the factory lives.
IInferenceFactory* find_inference_factory(const std::string& name) {
  const Registry& map = registry();
  auto entry = map.find(name);
  return entry != map.end() ? entry->second : nullptr;
}

size_t inference_factory_count() { return registry().size(); }

// The caller gets either an engine that is ready for use or null, never one that is half set up.
// The engine is then the caller's and is given back through destroyInferEngine.
IInference* createInfernceEngine_u64(const std::string& name, int device, int reserved, int batch,
                                     int reserved1, int reserved2, int reserved3,
                                     const void* weights, uint64_t weights_size, int data_type,
                                     const char* net_type, InferCfg* cfg) {
  (void)sgm_inference_factory();
  IInferenceFactory* factory = find_inference_factory(name);
  IInference* engine = nullptr;
  if (factory != nullptr) {
    // The values are matched to the fields by position, with the three reserved numbers grouped
    // into one array. A change in the order of the fields of InferCreateArgs must be repeated
    // here.
    InferCreateArgs args{device,  reserved,     batch,     {reserved1, reserved2, reserved3},
                         weights, weights_size, data_type, net_type,
                         cfg};
    engine = factory->create(args);
  }
  // An unknown name and a factory that could not create its engine both end here, so the log does
  // not tell them apart.
  if (engine == nullptr) {
    IAT_LOG_ERROR("createInfernceEngine failed!!!!!!\n");
    IAT_LOG_ERROR("pInference is null~~~~~~~~~~~~~!!!\n");
    return nullptr;
  }
  // A constructor cannot return an error, so the engine reports its state through ready(). One
  // that is not ready is deleted here, since the caller never learns of it.
  if (engine->ready() != 0) {
    IAT_LOG_ERROR("createInfernceEngine failed!!!!!!\n");
    delete engine;
    return nullptr;
  }
  return engine;
}

// The name becomes a std::string, so it must not be null.
IInference* createInfernceEngine(const char* name, int device, int reserved, int batch,
                                 int reserved1, int reserved2, int reserved3, const void* weights,
                                 uint64_t weights_size, int data_type, const char* net_type,
                                 InferCfg* cfg) {
  return createInfernceEngine_u64(std::string(name), device, reserved, batch, reserved1, reserved2,
                                  reserved3, weights, weights_size, data_type, net_type, cfg);
}

// Null is allowed, because delete ignores it.
void destroyInferEngine(IInference* engine) { delete engine; }

// The name is only used to turn away "qvcnn" and for the log; any other name gets the same mapper
// version. Returns -1 on failure, with out left unchanged, kSkipVersionCheck when the mapper's
// flag is 1, and 0 otherwise. A caller must therefore not treat each nonzero result as a failure.
int getInferEngineVersion(const std::string& name, InferVersion* out) {
  if (out == nullptr) return -1;
  if (name == "qvcnn") {
    IAT_LOG_ERROR("getInferEngineVersion(%s) failed!!!!\n", name.c_str());
    return -1;
  }
  uint32_t number = 0;
  // Set to null beforehand, because a text that is still null after the call is the only sign of
  // failure tested here.
  const char* text = nullptr;
  int32_t flag = 0;
  SGMNN_GetMapperVersion(&number, &text, &flag);
  if (text == nullptr) {
    IAT_LOG_ERROR("getInferEngineVersion(%s) failed!!!!\n", name.c_str());
    return -1;
  }
  out->version = number;
  out->text = text;
  return flag == 1 ? kSkipVersionCheck : 0;
}

int getInferEngineVersion(const char* name, InferVersion* out) {
  return getInferEngineVersion(std::string(name), out);
}

InferenceUtils::InferenceUtils() { std::memset(&m_platform_config, 0, sizeof(m_platform_config)); }

InferenceUtils::~InferenceUtils() = default;

// Describes memory as a matrix with four dimensions. The sizes are the visible ones, while the
// steps come from the padded ones, so padding is stepped over but not seen as data. Returns null
// when the type is unknown or a matrix call fails.
qvop_matrix_t InferenceUtils::create_matrix_from_dims(const BlobDims& dims, void* host,
                                                      void* device, int order) {
  // For 16-bit integers reserved[0] is taken as the fixed-point position and becomes part of the
  // type.
  const int type = element_type(dims.data_type, dims.reserved[0], true);
  if (type < 0) {
    IAT_LOG_ERROR("dt_infer2matrix failed !!!!\n");
    return nullptr;
  }
  // The storage order lists the dimensions as they lie in memory. An order of 1 gives batch,
  // height, width, channels, so the channels of a pixel lie together. The sizes keep the order
  // batch, channels, height, width in both cases.
  int storage[4] = {0, 1, 2, 3};
  if (order == 1) {
    storage[1] = 2;
    storage[2] = 3;
    storage[3] = 1;
  }
  const int sizes[4] = {dims.batch, dims.channels, dims.height, dims.width};
  // Taking the larger value lets a pitch of 0 mean no padding: width 1918 with pitch 0 stays 1918,
  // and with pitch 1920 becomes 1920.
  const int alloc[4] = {dims.batch, std::max(dims.channels, dims.channel_pitch),
                        std::max(dims.height, dims.height_pitch),
                        std::max(dims.width, dims.width_pitch)};
  int steps[4] = {0, 0, 0, 0};
  int ret = QVOP_Matrix_CalcSteps(steps, alloc, storage, type, 4);
  if (ret != 0) {
    IAT_LOG_ERROR("Matrix_CalcSteps failed !!!! ret:%d\n", ret);
    return nullptr;
  }
  qvop_matrix_t m = nullptr;
  ret = QVOP_Matrix_Create2(&m, 4, sizes, steps, type, host, device, QVOP_SYNC_FLAG_AUTO);
  if (ret != 0) {
    IAT_LOG_ERROR("Matrix_Create2 failed !!!! ret:%d\n", ret);
    return nullptr;
  }
  return m;
}

// Works out the steps, in bytes, by itself from cs and pack. Unlike create_matrix_from_dims it
// uses the width and height pitches as they are, so they must be filled in, and it adds no
// fixed-point position to the type.
qvop_matrix_t InferenceUtils::create_matrix_from_dims_cs(const BlobDims& dims, void* host,
                                                         void* device, int cs, int pack) {
  int type = element_type(dims.data_type, 0, false);
  if (type < 0) {
    IAT_LOG_ERROR("dt_infer2matrix failed !!!!\n");
    return nullptr;
  }
  int e = QVOP_Matrix_TypeElementSize(type);
  if (e <= 0) {
    IAT_LOG_ERROR("Matrix_ElementSizeFromType failed !!!! dtSize:%d\n", e);
    return nullptr;
  }
  const int ws = dims.width_pitch;
  const int hs = dims.height_pitch;
  int sizes[4];
  int steps[4];
  switch (cs) {
    case 0:
    case 12:
    case 15:
    case 19: {
      // One picture takes one and a half times its padded area, and the matrix shows it as a
      // single channel with one and a half times the rows. Height 1080 becomes 1620 rows; with
      // both pitches equal to 1920x1080 and one byte per element, a picture takes 3110400 bytes.
      const int plane = hs * ws * e * 3 / 2;
      sizes[0] = dims.batch;
      sizes[1] = 1;
      sizes[2] = dims.height * 3 / 2;
      sizes[3] = dims.width;
      steps[0] = plane;
      steps[1] = plane;
      steps[2] = ws * e;
      steps[3] = e;
      break;
    }
    case 8:
    case 17:
    case 14:
    case 21:
    case 23: {
      const int channels = cs == 8 || cs == 17 ? 3 : 4;
      // The type is replaced by 8-bit pixels with 3 or 4 channels, whatever dims.data_type says,
      // although that must still have passed the check above. One element is now a whole pixel, so
      // steps[3] is the channel count: at a pitch of 1920 and 3 channels a row takes 5760 bytes.
      type = QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_8U, channels);
      sizes[0] = dims.batch;
      sizes[1] = 1;
      sizes[2] = dims.height;
      sizes[3] = dims.width;
      steps[0] = hs * ws * channels;
      steps[1] = steps[0];
      steps[2] = ws * channels;
      steps[3] = channels;
      break;
    }
    default: {
      const int c = dims.channels;
      sizes[0] = dims.batch;
      sizes[1] = c;
      sizes[2] = dims.height;
      sizes[3] = dims.width;
      // A pack of 1 means interleaved channels, anything else separate planes. With e = 4, c = 3,
      // ws = 10 and hs = 5 the steps are 600, 4, 120, 12 when interleaved and 600, 200, 40, 4 when
      // planar.
      if (pack == 1) {
        steps[0] = e * c * ws * hs;
        steps[1] = e;
        steps[2] = e * c * ws;
        steps[3] = e * c;
      } else {
        steps[0] = e * ws * hs * c;
        steps[1] = e * ws * hs;
        steps[2] = e * ws;
        steps[3] = e;
      }
      break;
    }
  }
  qvop_matrix_t m = nullptr;
  const int ret = QVOP_Matrix_Create2(&m, 4, sizes, steps, type, host, device, QVOP_SYNC_FLAG_AUTO);
  if (ret != 0) {
    IAT_LOG_ERROR("Matrix_Create2 failed !!!! ret:%d\n", ret);
    return nullptr;
  }
  return m;
}

int InferenceUtils::check_matrix_sizes(qvop_matrix_t m1, qvop_matrix_t m2) {
  if (!QVOP_Matrix_Is_Valid(m1) || !QVOP_Matrix_Is_Valid(m2)) return -1;
  const int n1 = QVOP_Matrix_Ndims(m1);
  const int n2 = QVOP_Matrix_Ndims(m2);
  if (n1 != n2) {
    IAT_LOG_ERROR("matrix1:%p nDim:%d is != matrix2:%p nDim:%d\n", m1, n1, m2, n2);
    return -1;
  }
  // Starts at 1 because dimension 0 is the batch: matrices made for different batch sizes still
  // count as matching.
  for (int d = 1; d < n1; ++d) {
    const int s1 = QVOP_Matrix_Size(m1, d);
    const int s2 = QVOP_Matrix_Size(m2, d);
    if (s1 != s2) {
      IAT_LOG_ERROR("matrix1:%p size_ref:%d != size_cmp::%d\n", m1, s1, s2);
      return -1;
    }
  }
  return 0;
}

// Compares the memory layout, this time with dimension 0 included. A difference is logged only as
// a warning, since check_matrix_diff takes it as a need for conversion and not as an error.
int InferenceUtils::check_matrix_steps(qvop_matrix_t m1, qvop_matrix_t m2) {
  if (!QVOP_Matrix_Is_Valid(m1) || !QVOP_Matrix_Is_Valid(m2)) return -1;
  const int n1 = QVOP_Matrix_Ndims(m1);
  const int n2 = QVOP_Matrix_Ndims(m2);
  if (n1 != n2) {
    IAT_LOG_ERROR("matrix1:%p nDim:%d is != matrix2:%p nDim:%d\n", m1, n1, m2, n2);
    return -1;
  }
  for (int d = 0; d < n1; ++d) {
    const int s1 = QVOP_Matrix_Stepi(m1, d);
    const int s2 = QVOP_Matrix_Stepi(m2, d);
    if (s1 != s2) {
      IAT_LOG_WARNING("matrix1:%p step1[%d]:%d is != matrix2:%p step2[%d]:%d\n", m1, d, s1, m2, d,
                      s2);
      return -1;
    }
  }
  return 0;
}

// Has three results: -1 when the matrices do not fit together, 0 when they fit but differ in steps
// or type, and 1 when sizes, steps and type all agree. Testing it as a plain true or false would
// mix up -1 and 1.
int InferenceUtils::check_matrix_diff(qvop_matrix_t m1, qvop_matrix_t m2) {
  if (check_matrix_sizes(m1, m2) < 0) {
    IAT_LOG_ERROR("check_matrix_sizes failed\n");
    return -1;
  }
  if (check_matrix_steps(m1, m2) < 0) return 0;
  return QVOP_Matrix_Type(m1) == QVOP_Matrix_Type(m2) ? 1 : 0;
}

// Creates nothing: it keeps the given handle for data_convert, which fails until one has been set.
int InferenceUtils::create_algutils_handle(void* handle) {
  m_alg_utils = handle;
  return 0;
}

// Remembers the user's matrix for the named input; no data is moved until set_in_matrix_map runs.
// The matrix stays the user's and must live as long as it is set here. One whose sizes do not fit
// is refused and the earlier one stays in place.
int InferenceUtils::set_input_matrix(const std::string& name, qvop_matrix_t matrix) {
  auto entry = m_input_matrices.find(name);
  if (entry == m_input_matrices.end()) {
    IAT_LOG_ERROR("???? : set_input_matrix failed!!!! input_matrix find name:%s failed\n",
                  name.c_str());
    return -1;
  }
  const int r = check_matrix_sizes(entry->second.engine, matrix);
  if (r == 0) entry->second.user = matrix;
  return r;
}

// Follows the same rules as the input side, except that an unknown name returns -1 without a log
// line.
int InferenceUtils::set_output_matrix(const std::string& name, qvop_matrix_t matrix) {
  auto entry = m_output_matrices.find(name);
  if (entry == m_output_matrices.end()) return -1;
  const int r = check_matrix_sizes(entry->second.engine, matrix);
  if (r == 0) entry->second.user = matrix;
  return r;
}

// Converts from src to dst. The utility works on lists of matrices, so each one is wrapped in a
// list of one.
int InferenceUtils::data_convert(qvop_matrix_t src, qvop_matrix_t dst) {
  if (m_alg_utils == nullptr) {
    IAT_LOG_ERROR("algutils_handle is null, please fill the algutils_handle param\n");
    return -1;
  }
  void* sources[1] = {src};
  void* destinations[1] = {dst};
  if (QVIVS_ALG_Utils_DataTypeConvert(m_alg_utils, sources, 1, destinations) != 0) {
    IAT_LOG_ERROR("data_convert error\n");
    return -1;
  }
  return 0;
}

namespace iat_inference_detail {

// Limits dimension 0 to the first batch entries, so a matrix made for 8 can be used for a run of
// 3.
int set_batch_range(qvop_matrix_t m, int batch) {
  if (QVOP_Matrix_SetActiveRange(m, 0, 0, batch) != 0) {
    IAT_LOG_ERROR("???? : Matrix_SetActiveRange failed!!!!\n");
    return -1;
  }
  return 0;
}

}  // namespace iat_inference_detail

// Brings the user's inputs into the engine's matrices before a run. A negative batch leaves the
// active ranges as they are. It stops at the first error, and inputs handled before that have
// already been converted.
int InferenceUtils::set_in_matrix_map(int batch, MatrixMap& map, MatrixCallback callback) {
  for (auto& entry : map) {
    MatrixPair& pair = entry.second;
    // Without a user matrix there is nothing to convert, but the callback still gets the engine's
    // matrix.
    if (pair.user == nullptr) {
      if (callback != nullptr) callback(pair.engine);
      continue;
    }
    if (batch >= 0 && set_batch_range(pair.user, batch) != 0) return -1;
    const int d = check_matrix_diff(pair.user, pair.engine);
    if (d == -1) {
      IAT_LOG_ERROR("???? :  check_matrix_diff failed!!!!\n");
      return -1;
    }
    if (d == 1 && m_input_direct != 0) {
      IAT_LOG_ERROR("???? :  set_input failed!!!!\n");
      return -1;
    }
    // Both ranges are set before the conversion, so source and destination cover the same number
    // of entries.
    if (batch >= 0 && set_batch_range(pair.engine, batch) != 0) return -1;
    if (data_convert(pair.user, pair.engine) != 0) {
      IAT_LOG_ERROR("???? :  data_convert failed!!!!\n");
      return -1;
    }
    // Called after the conversion, so the callback sees the new input data.
    if (callback != nullptr) callback(pair.engine);
  }
  return 0;
}

// Checks and ranges the outputs but moves no data: the conversion to the user's matrices is left
// to out_matrix_map_post_proc, when there are results to convert.
int InferenceUtils::set_out_matrix_map(int batch, MatrixMap& map, MatrixCallback callback) {
  for (auto& entry : map) {
    MatrixPair& pair = entry.second;
    if (pair.user == nullptr) {
      if (callback != nullptr) callback(pair.engine);
      continue;
    }
    // Outputs named in m_dim0_exempt keep their ranges, for blobs whose dimension 0 does not
    // follow the batch.
    const bool ranged = m_dim0_exempt.count(entry.first) == 0 && batch >= 0;
    if (ranged && set_batch_range(pair.user, batch) != 0) return -1;
    const int d = check_matrix_diff(pair.user, pair.engine);
    if (d == -1) {
      IAT_LOG_ERROR("???? :  check_matrix_diff failed!!!!\n");
      return -1;
    }
    if (d == 1 && m_output_direct != 0) {
      IAT_LOG_ERROR("???? :  set_output_data failed!!!!\n");
      return -1;
    }
    if (ranged && set_batch_range(pair.engine, batch) != 0) return -1;
    if (callback != nullptr) callback(pair.engine);
  }
  return 0;
}

// Converts the results from the engine's matrices to the user's, the reverse of the input
// direction. It must run after the engine has produced them.
int InferenceUtils::out_matrix_map_post_proc(int batch, MatrixMap& map) {
  for (auto& entry : map) {
    MatrixPair& pair = entry.second;
    const bool ranged = m_dim0_exempt.count(entry.first) == 0 && batch >= 0;
    // Done before the test for a user matrix, so an output that is read straight from the engine's
    // matrix is limited to the batch as well.
    if (ranged && set_batch_range(pair.engine, batch) != 0) return -1;
    if (pair.user == nullptr) continue;
    if (ranged && set_batch_range(pair.user, batch) != 0) return -1;
    const int d = check_matrix_diff(pair.user, pair.engine);
    if (d == -1) {
      IAT_LOG_ERROR("???? :  check_matrix_diff failed!!!!\n");
      return -1;
    }
    // The conversion is left out only when both hold: the matrices agree fully and m_output_direct
    // is set. Full agreement alone still leads to a conversion.
    if (!(d == 1 && m_output_direct != 0) && data_convert(pair.engine, pair.user) != 0) {
      IAT_LOG_ERROR("???? : data_convert failed!!!!\n");
      return -1;
    }
  }
  return 0;
}

// Destroys the engine's matrices only; the user's belong to the caller and are just forgotten. The
// map is empty afterwards, so a second call does nothing.
void InferenceUtils::release_matrix_map(MatrixMap& map) {
  for (auto& entry : map) {
    if (entry.second.engine != nullptr) QVOP_Matrix_Destroy(entry.second.engine);
    entry.second.engine = nullptr;
    entry.second.user = nullptr;
  }
  map.clear();
}

}  // namespace iat

// The functions from here on use engine without a null test, so it must come from a successful
// creation and not yet be destroyed.
int IAT_GetCaps(iat::IInference* engine, iat::InferCaps* caps) { return engine->get_caps(caps); }
int IAT_RunInference(iat::IInference* engine, int batch) { return engine->run_inference(batch); }
// As in the other functions that take one, name is turned into a std::string and must not be null.
int IAT_FillInputData(iat::IInference* engine, const char* name, const void* data, int bytes) {
  return engine->fill_input_data(std::string(name), data, bytes);
}
// Null is the answer of an engine that does not override the method, so callers must test for it.
qvop_matrix_t IAT_GetInputMatrix(iat::IInference* engine, const char* name) {
  return engine->get_input_matrix(std::string(name));
}
qvop_matrix_t IAT_GetOutputMatrix(iat::IInference* engine, const char* name) {
  return engine->get_output_matrix(std::string(name));
}
int IAT_SetInputMatrix(iat::IInference* engine, const char* name, qvop_matrix_t matrix) {
  return engine->set_input_matrix(std::string(name), matrix);
}
int IAT_SetInputShape(iat::IInference* engine, const char* name, uint32_t word0, uint32_t word1) {
  return engine->set_input_shape(std::string(name), word0, word1);
}
int IAT_SetDim0DiffBlob(iat::IInference* engine, const char* name) {
  return engine->set_dim0_diff_blob(std::string(name));
}
// The 32-bit and 64-bit queries are separate virtual methods, and an engine may support just one;
// the other then returns -1.
int IAT_get_meminfo(iat::IInference* engine, int32_t* size, int mem_type) {
  return engine->get_meminfo(size, mem_type);
}
int IAT_get_meminfo_u64(iat::IInference* engine, uint64_t* size, int mem_type) {
  return engine->get_meminfo_u64(size, mem_type);
}

#undef IAT_LOG_ERROR
#undef IAT_LOG_WARNING

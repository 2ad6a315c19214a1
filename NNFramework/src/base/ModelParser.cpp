/*
 * Loads a model container from a file or a memory image, checks it, deciphers it and keeps its
 * regions for the description parser. create() prepares the handles and calls load_sections(),
 * which reads the header and then takes the regions in descriptor order; load_cnn() follows a CNN
 * sub-header to its engine data. A region is read, added to one checksum as stored, deciphered in
 * place and added to a second checksum, so both the steps and the region order matter. LoadState
 * carries the running sums, while the finished blocks belong to the parser until destroy() or
 * releaseCnn(). parseJsonPtr() is a separate route that fetches a single configuration section.
 */
#include "base/ModelParser.h"

#include <algorithm>
#include <cstring>

#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "utils/Settings.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

using namespace nnx_layout;

namespace model_parser_detail {

// The allocator takes 32-bit sizes.
constexpr uint64_t kMaxRegionSize = 0xFFFFFFFFull;

// Opens the model file and takes its size; rewound on success.
FILE* open_model_file(const char* path, int64_t* size) {
  FILE* fp = std::fopen(path, "rb");
  if (fp == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "openFile", "open model file fail : %s\n", path);
    return nullptr;
  }
  if (std::fseek(fp, 0, SEEK_END) != 0) {
    std::fclose(fp);
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "openFile", "fseek end failed\n");
    return nullptr;
  }
  const long end = std::ftell(fp);
  // Refuses both an empty file and the -1 by which ftell reports a failure.
  if (end <= 0) {
    std::fclose(fp);
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "openFile", "file size is illegal\n");
    return nullptr;
  }
  std::rewind(fp);
  *size = end;
  return fp;
}

// The decoded model key; empty when the text does not give exactly 64 bytes.
std::string decode_key(const char* key_text, const char* function) {
  std::string key = base64_decode(key_text != nullptr ? key_text : "");
  // A 64-byte key takes 86 base64 characters: 84 of them give 63 bytes, and the remaining group of
  // two gives one more. Callers test for an empty result, so a key of the wrong length is cleared
  // and not returned.
  if (key.size() != static_cast<size_t>(kKeyLength)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, function, "model key size(%d) is not %d bytes\n",
                     static_cast<int>(key.size()), kKeyLength);
    key.clear();
  }
  return key;
}

struct Descriptor {
  uint32_t type;
  int64_t position;
  int32_t size;
};

// Copies one descriptor out of the raw header. The slot is not checked here: callers keep it below
// the section count, which check_model_header() limits to kMaxSections.
Descriptor read_descriptor(const uint8_t* header, int slot) {
  const uint8_t* desc = header + kDescriptorsAt + kDescriptorSize * slot;
  Descriptor d;
  d.type = load_le32(desc + kDescTypeAt);
  // The high word is signed and counts units of 2^31, and the low word adds its lower 31 bits.
  // High 1 with low 5 gives 2147483653. A negative high word gives a negative position, which the
  // readers refuse.
  const int64_t high = static_cast<int32_t>(load_le32(desc + kDescPositionHighAt));
  d.position = high * (int64_t{1} << 31) + (load_le32(desc + kDescPositionLowAt) & 0x7FFFFFFFu);
  d.size = static_cast<int32_t>(load_le32(desc + kDescSizeAt));
  return d;
}

// Unlike a descriptor's position, this is a plain 64-bit number whose high word counts units of
// 2^32: high 1 with low 5 gives 4294967301.
uint64_t model_size_of(const uint8_t* header) {
  return (static_cast<uint64_t>(load_le32(header + kModelSizeHighAt)) << 32) |
         load_le32(header + kModelSizeLowAt);
}

// A length total that cannot wrap.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

}  // namespace model_parser_detail

using namespace model_parser_detail;

// The name may fill its whole field without a closing zero, so the length is bounded by the field
// size. The sub-header must still be allocated, so this cannot be called once releaseCnn() or
// destroy() has run.
std::string CnnSection::node_name() const {
  const char* name = reinterpret_cast<const char*>(sub_header + kCnnNodeNameAt);
  return std::string(name, strnlen(name, kCnnNodeNameSize));
}

// What one load carries between its steps.
struct QVModelParser::LoadState {
  // The source is the file when it is set, otherwise the memory image.
  FILE* file = nullptr;
  const void* image = nullptr;
  uint64_t image_size = 0;
  const char* key_text = nullptr;
  std::string key;
  // crc_en runs over the bytes as stored and crc_or over the deciphered bytes. Both start with the
  // header and are carried from region to region, so taking regions in another order would change
  // the results.
  uint32_t crc_en = 0;
  uint32_t crc_or = 0;
  // Counts bytes actually read, unlike planned_total below, which counts what is claimed before it
  // is read.
  uint64_t length_total = static_cast<uint64_t>(kHeaderSize);
  // The header, every region the descriptors name and the engines found so
  // far: checked against the file size before each allocation.
  uint64_t planned_total = static_cast<uint64_t>(kHeaderSize);
};

QVModelParser::~QVModelParser() { destroy(); }

// Fetches the global memory handle once and keeps it. A call that reports success but yields a
// null handle is turned into -1, so a return of 0 means that mem_ can be used.
int QVModelParser::fetch_memory_handle(const char* function) {
  if (mem_ != nullptr) return 0;
  const int ret = QVIVS_SDK_Utils_Mem_GetGlobalHdl(&mem_);
  if (ret != 0 || mem_ == nullptr) {
    mem_ = nullptr;
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, function, "get global memory handle failed\n");
    return ret != 0 ? ret : -1;
  }
  return 0;
}

// Accepts null, which lets cleanup code pass pointers that were not filled. For other blocks mem_
// must already be set.
void QVModelParser::free_block(void* block) {
  if (block != nullptr) QVIVS_SDK_Utils_Mem_FreeCpu(mem_, block);
}

// Validates the fields that the later steps rely on without testing them again: the magic, the
// header size, the versions, the section count and the section sizes. Returns 0 or -1.
int QVModelParser::check_model_header(const uint8_t* header) {
  if (load_le32(header + kMagicAt) != kMagic ||
      load_le32(header + kHeaderSizeAt) != static_cast<uint32_t>(kHeaderSize)) {
    NNX_LOGE("Eror: Model header Error \n");
    return -1;
  }
  // The major must match exactly, while a minor below kMaxMinor is accepted, so containers packed
  // with an older minor still load.
  const int major = header[kMajorAt];
  if (major != kMajor) {
    NNX_LOGE("Error: Model Header Versiion check fail. nnx_packet major: %d, in nnx major: %d\n ",
             major, kMajor);
    return -1;
  }
  const int minor = header[kMinorAt];
  if (minor > kMaxMinor) {
    NNX_LOGE(
        "Error: Model Header Version check fail. model minor: %d should not be great than "
        "NNXframwork version minor: %d\n ",
        minor, kMaxMinor);
    return -1;
  }
  const uint32_t count = load_le32(header + kSectionCountAt);
  // Compared as unsigned, so a count such as 0xFFFFFFFF is refused here and does not become -1 in
  // the cast below.
  if (count > static_cast<uint32_t>(kMaxSections)) {
    NNX_LOGE(
        "Error: Model Header Version check fail. section num(%d) should not be over than %d\n ",
        static_cast<int>(count), kMaxSections);
    return -1;
  }
  for (int slot = 0; slot < static_cast<int>(count); ++slot) {
    const Descriptor d = read_descriptor(header, slot);
    // Sizes are read as signed, so 0x80000000 and above count as negative and are refused. The
    // later casts of d.size to unsigned types depend on this.
    if (d.size <= 0) {
      NNX_LOGE(
          "Error: Model Header Version check fail. section size(%d) is illegal for region %d\n ",
          d.size, slot);
      return -1;
    }
  }
  return 0;
}

// Loads from `path` when it is given, otherwise from `image`. The file is open only during this
// call. A failure inside load_sections() is kept in load_status_, and parse() later returns it.
int QVModelParser::create(const char* path, const void* image, int64_t image_size,
                          const char* key_text) {
  load_status_ = 0;
  const int got_handle = fetch_memory_handle("create");
  if (got_handle != 0) return got_handle;
  if (crc_handle_ == nullptr) {
    qvop_nnx_platform_config_t config;
    std::memset(&config, 0, sizeof(config));
    config.platform_type = 39;
    qvivs_alg_utils_create_param_tag param;
    std::memset(&param, 0, sizeof(param));
    param.platform_config = &config;
    param.name = "tmp_crc";
    param.mem_handle = mem_;
    if (QVIVS_ALG_Utils_Create(&crc_handle_, &param) != 0) {
      crc_handle_ = nullptr;
      NNX_LOGE("ALG_Utils_Create failed.\n");
      return -1;
    }
  }
  LoadState state;
  state.key_text = key_text;
  if (path != nullptr) {
    state.file = open_model_file(path, &file_size_);
    if (state.file == nullptr) {
      NNX_LOGE("open model file(%s) fail\n", path);
      return -1;
    }
  } else {
    state.image = image;
    // A negative size becomes 0, so reading the header fails with a range error and no huge
    // unsigned length arises.
    state.image_size = image_size > 0 ? static_cast<uint64_t>(image_size) : 0;
    file_size_ = image_size;
  }
  const int status = load_sections(state);
  // load_sections() does not close the file on any of its exits, so it is closed here for success
  // and failure alike.
  if (state.file != nullptr) std::fclose(state.file);
  if (status != 0) {
    // A partial load may leave the header and some sections behind, and destroy() releases them.
    // It does not touch load_status_, so the reason survives for parse().
    load_status_ = status;
    destroy();
  }
  return status;
}

// Works in a fixed order: header, header checksums, key, the test of claimed sizes, the regions,
// and last the comparison of checksums. On an error it frees the block in hand and leaves the
// blocks already stored in members to create().
int QVModelParser::load_sections(LoadState& state) {
  int ret = allocAndReadFile(mem_, state.file, state.image, state.image_size, 0,
                             static_cast<uint64_t>(kHeaderSize), &header_);
  if (ret != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "read head failed\n");
    return ret;
  }
  // The cast is sound because reading the header has already shown that the size is positive. A
  // model shorter than its header states is treated as cut off.
  if (check_model_header(header_) != 0 ||
      static_cast<uint64_t>(file_size_) < model_size_of(header_)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "alloc head failed\n");
    return -1;
  }
  const uint32_t stored_crc_en = load_le32(header_ + kCrcEnAt);
  const uint32_t stored_crc_or = load_le32(header_ + kCrcOrAt);
  uint8_t saved_crcs[8];
  // The stored checksums cannot cover themselves, so these eight bytes are zero during the
  // calculation. They are put back before the result is examined, which leaves the header intact
  // on failure as well.
  std::memcpy(saved_crcs, header_ + kCrcEnAt, sizeof(saved_crcs));
  std::memset(header_ + kCrcEnAt, 0, sizeof(saved_crcs));
  ret = QVIVS_ALG_Utils_CRC32(crc_handle_, header_, kHeaderSize, &state.crc_en);
  // The header is not enciphered, so both checksums take the same bytes here and part ways at the
  // first region.
  if (ret == 0) ret = QVIVS_ALG_Utils_CRC32(crc_handle_, header_, kHeaderSize, &state.crc_or);
  std::memcpy(header_ + kCrcEnAt, saved_crcs, sizeof(saved_crcs));
  if (ret != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "nnx_crc32_calc_sec  iSize(%lu) failed\n",
                     static_cast<unsigned long>(kHeaderSize));
    return ret;
  }
  if (load_le32(header_ + kEncryptTypeAt) != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "only support encrypt mode: common type\n");
    return -1;
  }
  // A key of another length would decipher with bytes that are not there.
  state.key = decode_key(state.key_text, "create");
  if (state.key.empty()) return -1;

  const int count = static_cast<int>(load_le32(header_ + kSectionCountAt));
  // Regions that together claim more than the file holds are refused before
  // any of them is allocated.
  for (int slot = 0; slot < count && slot < kMaxSections; ++slot) {
    const Descriptor d = read_descriptor(header_, slot);
    // Extension regions are not read by the loop below, so they do not count towards the planned
    // total either.
    if (d.type == kSectionExtension) continue;
    state.planned_total = saturating_add(state.planned_total, static_cast<uint64_t>(d.size));
  }
  // Two sections of 700 bytes in a model of 1000 could each lie within the file on their own; only
  // their sum shows that the claims cannot be true.
  if (!fits_the_file(state)) return -1;
  const uint8_t* key = reinterpret_cast<const uint8_t*>(state.key.data());
  for (int slot = 0; slot < count && slot < kMaxSections; ++slot) {
    const Descriptor d = read_descriptor(header_, slot);
    if (d.type == kSectionExtension) {
      NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "create", "have ext message\n");
      continue;
    }
    const uint64_t size = static_cast<uint64_t>(d.size);
    uint8_t* section = nullptr;
    // The position comes from the descriptor, so regions need not lie in the file in the order of
    // their slots.
    ret = allocAndReadFile(mem_, state.file, state.image, state.image_size, d.position, size,
                           &section);
    if (ret != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "read file 0x%x bytes from offset(0x%x) failed\n",
                       static_cast<unsigned>(d.size), static_cast<unsigned>(d.position));
      return ret;
    }
    state.length_total = saturating_add(state.length_total, size);
    // Must run before the decryption, which overwrites the stored bytes in this same block.
    ret = QVIVS_ALG_Utils_CRC32_u64(crc_handle_, section, size, &state.crc_en);
    if (ret != 0) {
      free_block(section);
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "nnx_crc32_calc_sec  iSize(%lld) failed\n",
                       static_cast<long long>(d.size));
      return ret;
    }
    // The offset within the model selects the key byte to begin with, so the region's position is
    // passed along. Source and destination are the same block.
    if (nnx_model_decrypt(section, size, key, kKeyLength, section, size, d.position) != 0) {
      free_block(section);
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "nnx_model_decrypt  type:%d, iSize(%lld) failed\n",
                       static_cast<int>(d.type), static_cast<long long>(d.size));
      return -1;
    }
    ret = QVIVS_ALG_Utils_CRC32_u64(crc_handle_, section, size, &state.crc_or);
    if (ret != 0) {
      free_block(section);
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "nnx_model_decrypt  iSize(%lld) failed\n",
                       static_cast<long long>(d.size));
      return ret;
    }
    // Decides who owns the block from here on: the member lists take it, or it is freed in this
    // switch.
    switch (d.type) {
      case kSectionVersionJson:
        version_sections_.push_back({section, d.size});
        break;
      case kSectionConfigJson:
        config_sections_.push_back({section, d.size});
        break;
      case kSectionCnn:
        // load_cnn() and node_name() read fields at fixed offsets, so a sub-header of another size
        // is refused before either looks at it.
        if (d.size != kCnnSubHeaderSize) {
          free_block(section);
          NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "Cnn Sect size error\n");
          return -1;
        }
        ret = load_cnn(state, section);
        // load_cnn() takes over the sub-header only when it succeeds; after a failure it still
        // belongs to this function.
        if (ret != 0) {
          free_block(section);
          return ret;
        }
        break;
      default:
        // Its bytes are already in both checksums and the length total; the
        // rest of the container is still good.
        NNX_LOG_AT_LEVEL(ALG_LOG_WARNING, "create",
                         "moder parser not support this SectType data: %d\n",
                         static_cast<int>(d.type));
        free_block(section);
        break;
    }
  }
  const uint64_t file_size = file_size_ > 0 ? static_cast<uint64_t>(file_size_) : 0;
  // The checksums are complete only after the last region, so at this point the sections already
  // sit in the member lists. On a mismatch create() discards them through destroy().
  if (state.crc_en != stored_crc_en || state.crc_or != stored_crc_or ||
      file_size < state.length_total) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create",
                     "Error: model Crc32_or check fail. crc_or: %x, now: %x, crc_en: %x, now: %x, "
                     "modelLen:%lld, now:%lld\n",
                     stored_crc_or, state.crc_or, stored_crc_en, state.crc_en,
                     static_cast<long long>(file_size_),
                     static_cast<long long>(state.length_total));
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "model total size:0x%x\n",
                     load_le32(header_ + kModelSizeLowAt));
    return -1;
  }
  return 0;
}

// Tells whether the regions claimed so far can fit in the model; an exact fit is accepted. It is
// asked once for the descriptors and again for each engine, before the memory for them is
// allocated.
bool QVModelParser::fits_the_file(const LoadState& state) const {
  const uint64_t file_size = file_size_ > 0 ? static_cast<uint64_t>(file_size_) : 0;
  if (state.planned_total <= file_size) return true;
  NNX_LOG_AT_LEVEL(
      ALG_LOG_ERROR, "create", "Error: model regions need %llu bytes, the model has %lld\n",
      static_cast<unsigned long long>(state.planned_total), static_cast<long long>(file_size_));
  return false;
}

// Reads the engine data that a deciphered sub-header points to and stores the two together. On
// failure the engine block is freed here, while the sub-header is left to the caller.
int QVModelParser::load_cnn(LoadState& state, uint8_t* sub_header) {
  // Both words are used in full here, so the high word counts units of 2^32, unlike the position
  // in a section descriptor.
  const int64_t position = static_cast<int64_t>(
      (static_cast<uint64_t>(load_le32(sub_header + kCnnDataPosHighAt)) << 32) |
      load_le32(sub_header + kCnnDataPosLowAt));
  const uint64_t size = (static_cast<uint64_t>(load_le32(sub_header + kCnnDataSizeHighAt)) << 32) |
                        load_le32(sub_header + kCnnDataSizeLowAt);
  // The engine's size is known only now that its sub-header is deciphered, so it joins the total
  // here and not in the pass over the descriptors.
  state.planned_total = saturating_add(state.planned_total, size);
  if (!fits_the_file(state)) return -1;
  uint8_t* engine = nullptr;
  int ret =
      allocAndReadFile(mem_, state.file, state.image, state.image_size, position, size, &engine);
  if (ret != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "read file 0x%x bytes from offset(0x%x) failed\n",
                     static_cast<unsigned>(size), static_cast<unsigned>(position));
    return -1;
  }
  state.length_total = saturating_add(state.length_total, size);
  const uint8_t* key = reinterpret_cast<const uint8_t*>(state.key.data());
  // The same sequence as for a section. In both checksums an engine directly follows its own
  // sub-header and precedes the next slot.
  ret = QVIVS_ALG_Utils_CRC32_u64(crc_handle_, engine, size, &state.crc_en);
  if (ret != 0) {
    free_block(engine);
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "nnx_crc32_calc_sec iSize(%llu) failed\n",
                     static_cast<unsigned long long>(size));
    return ret;
  }
  if (nnx_model_decrypt(engine, size, key, kKeyLength, engine, size, position) != 0) {
    free_block(engine);
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "nnx_model_decrypt  type:%d, iSize(%llu) failed\n", 0,
                     static_cast<unsigned long long>(size));
    return -1;
  }
  ret = QVIVS_ALG_Utils_CRC32_u64(crc_handle_, engine, size, &state.crc_or);
  if (ret != 0) {
    free_block(engine);
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "create", "nnx_crc32_calc_sec  iSize(%llu) failed\n",
                     static_cast<unsigned long long>(size));
    return ret;
  }
  // The sub-header stays with the engine because node_name() reads the name out of it.
  cnn_sections_.push_back({engine, size, sub_header});
  return 0;
}

// Releases the blocks and the checksum handle but keeps the memory handle. Pointers are nulled and
// lists cleared, so a second call finds nothing left to free. load_status_ is left unchanged.
int QVModelParser::destroy() {
  if (mem_ == nullptr) {
    const int ret = fetch_memory_handle("destroy");
    if (ret != 0) return ret;
  }
  free_block(header_);
  header_ = nullptr;
  for (const SectionBuffer& s : version_sections_) free_block(s.data);
  version_sections_.clear();
  for (const SectionBuffer& s : config_sections_) free_block(s.data);
  config_sections_.clear();
  for (const CnnSection& s : cnn_sections_) {
    free_block(s.engine_data);
    free_block(s.sub_header);
  }
  cnn_sections_.clear();
  if (crc_handle_ != nullptr) {
    QVIVS_ALG_Utils_Destroy(crc_handle_);
    crc_handle_ = nullptr;
  }
  return 0;
}

// Frees the engines and their sub-headers early and keeps the JSON sections and the header.
// CnnSection values copied elsewhere hold dangling pointers afterwards. Having nothing to release
// gives a warning and still returns 0.
int QVModelParser::releaseCnn() {
  if (mem_ == nullptr || cnn_sections_.empty()) {
    NNX_LOGW("NNX Model parser already have been released\n");
    return 0;
  }
  for (const CnnSection& s : cnn_sections_) {
    free_block(s.engine_data);
    free_block(s.sub_header);
  }
  cnn_sections_.clear();
  return 0;
}

// Returns the first configuration section of a model file, deciphered, in a block that the caller
// must free through the global memory handle. Returns null on failure, and then *section_size is
// not written. The parser's own header and section lists are not touched.
uint8_t* QVModelParser::parseJsonPtr(const char* path, const char* key_text,
                                     int64_t* section_size) {
  if (fetch_memory_handle("parseJsonPtr") != 0) return nullptr;
  uint8_t* header =
      static_cast<uint8_t*>(QVIVS_SDK_Utils_Mem_CallocAllignCpu(mem_, kHeaderSize, 8));
  if (header == nullptr) {
    NNX_LOGE("malloc header memory fail\n");
    return nullptr;
  }
  FILE* fp = nullptr;
  uint8_t* section = nullptr;
  // The loop body runs once; a break leads to the shared cleanup below. Steps that fail after the
  // allocation free the section and null it first, so the returned pointer is either a complete
  // section or null.
  do {
    fp = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (fp == nullptr) {
      NNX_LOGE("open model file fail : %s\n", path != nullptr ? path : "(null)");
      break;
    }
    std::fseek(fp, 0, SEEK_END);
    const long file_size = std::ftell(fp);
    if (file_size <= 0) {
      NNX_LOGE("file size is null\n");
      break;
    }
    std::rewind(fp);
    if (std::fread(header, 1, kHeaderSize, fp) != static_cast<size_t>(kHeaderSize)) {
      NNX_LOGE("fread head size error. \n");
      break;
    }
    if (check_model_header(header) != 0 ||
        static_cast<uint64_t>(file_size) < model_size_of(header)) {
      NNX_LOGE("model header check failed\n");
      break;
    }
    const int count = static_cast<int>(load_le32(header + kSectionCountAt));
    // The header check has limited the count, so the scan stays within the descriptor table. It
    // stops at the first configuration section, and reaching `count` means there is none.
    int slot = 0;
    while (slot < count && read_descriptor(header, slot).type != kSectionConfigJson) ++slot;
    if (slot == count) {
      NNX_LOGE("can't find node desc, maybe the model file is destroyed\n");
      break;
    }
    const Descriptor d = read_descriptor(header, slot);
    // Tested before the allocation, so a size larger than the file does not reserve memory.
    if (d.size <= 0 || d.size > file_size) {
      NNX_LOGE("error !!! pHeader sect_descs[%d].size:%lld <= 0\n", slot,
               static_cast<long long>(d.size));
      break;
    }
    const std::string key = decode_key(key_text, "parseJsonPtr");
    if (key.empty()) break;
    section = static_cast<uint8_t*>(QVIVS_SDK_Utils_Mem_CallocAllignCpu(mem_, d.size, 8));
    if (section == nullptr) {
      NNX_LOGE("malloc node section memory fail\n");
      break;
    }
    // A position inside the file with too few bytes behind it passes this test and is caught by
    // the short read below.
    if (d.position < 0 || d.position > file_size ||
        std::fseek(fp, static_cast<long>(d.position), SEEK_SET) != 0) {
      NNX_LOGE("get node fseek fail: offset:%d\n", static_cast<int>(d.position));
      free_block(section);
      section = nullptr;
      break;
    }
    const size_t got = std::fread(section, 1, static_cast<size_t>(d.size), fp);
    if (got != static_cast<size_t>(d.size)) {
      NNX_LOGE("fread node section size error. need:%lld, actual:%lld\n",
               static_cast<long long>(d.size), static_cast<long long>(got));
      free_block(section);
      section = nullptr;
      break;
    }
    // The result needs no test: both sizes are the same value, the key has its 64 bytes and the
    // position was found not to be negative, so the argument check passes.
    nnx_model_decrypt(section, d.size, reinterpret_cast<const uint8_t*>(key.data()), kKeyLength,
                      section, d.size, d.position);
    if (section_size != nullptr) *section_size = d.size;
  } while (false);
  if (fp != nullptr) std::fclose(fp);
  free_block(header);
  return section;
}

// Copies one region into a new block aligned to 64 bytes, from the file when there is one and
// otherwise from the image. The caller frees the block through `mem`; *out is written only on
// success. With a total of 100, position 90 and size 20 are refused because just 10 bytes remain.
int allocAndReadFile(qvivs_sdk_utils_mem_hdl mem, FILE* file, const void* image,
                     uint64_t image_size, int64_t position, uint64_t size, uint8_t** out) {
  if (file == nullptr && image == nullptr) {
    NNX_LOGE("input file handle is NULL  and  mem is NULL\n");
    return -1;
  }
  // An image size beyond the signed range turns negative here and is refused by the range test.
  int64_t total = static_cast<int64_t>(image_size);
  if (file != nullptr) {
    const int sought = std::fseek(file, 0, SEEK_END);
    if (sought != 0) {
      NNX_LOGE("fseek end failed\n");
      return sought;
    }
    total = std::ftell(file);
    if (total <= 0) {
      NNX_LOGE("file size is illegal\n");
      return -1;
    }
  }
  // Compared without wrap-around: a size above total - position is outside.
  if (position < 0 || total < 0 || position > total ||
      size > static_cast<uint64_t>(total - position)) {
    NNX_LOGE(
        "offset(%llu) + size(%llu) is over than file size(%lld), suggestion:1.you can try to check "
        "whether the key file is right!2.check whether has bound violation problems\n",
        static_cast<unsigned long long>(position), static_cast<unsigned long long>(size),
        static_cast<long long>(total));
    return -1;
  }
  if (file != nullptr) {
    const int sought = std::fseek(file, static_cast<long>(position), SEEK_SET);
    if (sought != 0) {
      NNX_LOGE("offset(%llu) is out of file size\n", static_cast<unsigned long long>(position));
      return sought;
    }
  }
  uint8_t* block = nullptr;
  // A size of 0 or one above 32 bits leaves the block null, and both are then reported as a failed
  // allocation.
  if (size <= model_parser_detail::kMaxRegionSize && size > 0) {
    block = static_cast<uint8_t*>(
        QVIVS_SDK_Utils_Mem_CallocAllignCpu(mem, static_cast<size_t>(size), 64));
  }
  if (block == nullptr) {
    NNX_LOGE("alloc bytes(%llu) failed\n", static_cast<unsigned long long>(size));
    return -1;
  }
  if (file != nullptr) {
    const size_t got = std::fread(block, 1, static_cast<size_t>(size), file);
    // A short read would leave the zeroed tail of the block looking like data, so the block is
    // given back and the call fails.
    if (got != size) {
      NNX_LOGE("Read %lld bytes which is expected %llu bytes \n", static_cast<long long>(got),
               static_cast<unsigned long long>(size));
      QVIVS_SDK_Utils_Mem_FreeCpu(mem, block);
      return -1;
    }
  } else {
    std::memcpy(block, static_cast<const uint8_t*>(image) + position, static_cast<size_t>(size));
  }
  *out = block;
  return 0;
}

namespace model_parser_detail {

// A vector extension of the compiler: ^ on two such values combines 16 bytes at once.
typedef uint8_t KeyVector __attribute__((vector_size(16)));

// Copying with memcpy allows any alignment, which matters because the source and the rotated key
// need not lie on 16-byte boundaries.
inline KeyVector load_vector(const uint8_t* p) {
  KeyVector v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline void store_vector(uint8_t* p, KeyVector v) { std::memcpy(p, &v, sizeof(v)); }

// The key length must be positive because callers take a remainder by it. The data pointers are
// not examined.
bool decrypt_arguments_valid(uint64_t dst_size, const uint8_t* key, int key_length,
                             uint64_t src_size, int64_t position) {
  return dst_size == src_size && position >= 0 && key != nullptr && key_length > 0;
}

// Byte by byte from `phase` of the key.
void xor_bytes(uint8_t* dst, const uint8_t* src, uint64_t n, const uint8_t* key, int key_length,
               int phase) {
  // Each byte is read before its place is written, so source and destination may be the same
  // buffer. `phase` must start below key_length; it wraps to 0 after the last key byte.
  for (uint64_t i = 0; i < n; ++i) {
    dst[i] = src[i] ^ key[phase];
    if (++phase == key_length) phase = 0;
  }
}

}  // namespace model_parser_detail

// Works for any positive key length and is the plain form of nnx_model_decrypt(). As the operation
// is XOR, running it twice with the same key and position restores the input. Returns -1 for
// refused arguments, with nothing written.
int nnx_model_decrypt_general(void* dst, uint64_t dst_size, const uint8_t* key, int key_length,
                              const void* src, uint64_t src_size, int64_t position) {
  if (!decrypt_arguments_valid(dst_size, key, key_length, src_size, position)) return -1;
  auto* out = static_cast<uint8_t*>(dst);
  const auto* in = static_cast<const uint8_t*>(src);
  // Position 130 with a 64-byte key starts at key byte 2; the first piece then takes 62 bytes and
  // the next ones begin at key byte 0.
  const int phase = static_cast<int>(static_cast<uint64_t>(position) % key_length);
  // Up to the end of the key once, then whole key lengths from phase 0.
  const uint64_t head = std::min<uint64_t>(src_size, key_length - phase);
  xor_bytes(out, in, head, key, key_length, phase);
  for (uint64_t done = head; done < src_size;) {
    const uint64_t n = std::min<uint64_t>(src_size - done, key_length);
    xor_bytes(out + done, in + done, n, key, key_length, 0);
    done += n;
  }
  return 0;
}

// Gives the same bytes as the general form but handles 64 at a time. The buffers must be identical
// or separate: a partial overlap could overwrite input that has not been read yet.
int nnx_model_decrypt(void* dst, uint64_t dst_size, const uint8_t* key, int key_length,
                      const void* src, uint64_t src_size, int64_t position) {
  if (!decrypt_arguments_valid(dst_size, key, key_length, src_size, position)) return -1;
  // The four vectors below cover exactly 64 key bytes, so other lengths take the general form.
  // With at least 128 bytes, the alignment step uses 15 at most and leaves room for one full round
  // or more.
  if (key_length != kKeyLength || src_size < 128) {
    return nnx_model_decrypt_general(dst, dst_size, key, key_length, src, src_size, position);
  }
  auto* out = static_cast<uint8_t*>(dst);
  const auto* in = static_cast<const uint8_t*>(src);
  int phase = static_cast<int>(static_cast<uint64_t>(position) % kKeyLength);
  // Align the destination to 16 bytes first.
  const uint64_t head = (16u - (reinterpret_cast<uintptr_t>(out) & 15u)) & 15u;
  // A destination address ending in hexadecimal 5 needs 11 single bytes to reach a boundary, and
  // one ending in 0 needs none.
  xor_bytes(out, in, head, key, kKeyLength, phase);
  // Starting from phase 60, those 11 bytes lead to 71 % 64 = 7.
  phase = (phase + static_cast<int>(head)) % kKeyLength;
  // The key rotated to the current phase, as four vectors.
  uint8_t rotated[kKeyLength];
  // A round consumes 64 bytes, one whole key, so the phase is the same at the start of every round
  // and a single rotation serves the entire loop.
  for (int i = 0; i < kKeyLength; ++i) rotated[i] = key[(phase + i) % kKeyLength];
  const KeyVector k0 = load_vector(rotated);
  const KeyVector k1 = load_vector(rotated + 16);
  const KeyVector k2 = load_vector(rotated + 32);
  const KeyVector k3 = load_vector(rotated + 48);
  uint64_t done = head;
  for (; src_size - done >= static_cast<uint64_t>(kKeyLength); done += kKeyLength) {
    const uint8_t* s = in + done;
    uint8_t* d = out + done;
    // The four loads are done before the first store, so a round working in place reads its input
    // unchanged.
    const KeyVector v0 = load_vector(s) ^ k0;
    const KeyVector v1 = load_vector(s + 16) ^ k1;
    const KeyVector v2 = load_vector(s + 32) ^ k2;
    const KeyVector v3 = load_vector(s + 48) ^ k3;
    store_vector(d, v0);
    store_vector(d + 16, v1);
    store_vector(d + 32, v2);
    store_vector(d + 48, v3);
  }
  // Handles the last 0 to 63 bytes. For 200 bytes with a head of 11, two rounds take 128 and 61
  // remain; whole rounds do not move the phase, so it still fits here.
  xor_bytes(out + done, in + done, src_size - done, key, kKeyLength, phase);
  return 0;
}

}  // namespace NNX
}  // namespace QVOP

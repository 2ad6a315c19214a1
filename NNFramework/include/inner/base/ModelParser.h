// The ".nnx" model container: a 1792-byte plain header, up to sixteen
// sections (version JSON, configuration JSON, CNN engine sub-headers,
// extensions) and the engines' data, all but the header XOR-enciphered with
// a 64-byte key at their absolute positions and covered by two CRC-32
// values (stored and deciphered bytes). The parser loads, verifies and
// deciphers a container and keeps its sections; one thread at a time.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvivs_sdk_utils_mem.h"
#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

// Byte layout of the container (little-endian fields at these offsets).
namespace nnx_layout {
constexpr uint32_t kMagic = 0x51564E4Eu;  // "NNVQ"
constexpr int64_t kHeaderSize = 1792;
constexpr int kMaxSections = 16;
constexpr int kMajor = 1;
constexpr int kMaxMinor = 2;
constexpr int kKeyLength = 64;
constexpr int64_t kCnnSubHeaderSize = 2048;

constexpr size_t kMagicAt = 0;
constexpr size_t kMinorAt = 5;
constexpr size_t kMajorAt = 6;
constexpr size_t kHeaderSizeAt = 8;
constexpr size_t kModelSizeLowAt = 12;
constexpr size_t kSectionCountAt = 16;
constexpr size_t kCrcEnAt = 20;
constexpr size_t kCrcOrAt = 24;
constexpr size_t kEncryptTypeAt = 28;
constexpr size_t kModelSizeHighAt = 36;
constexpr size_t kDescriptorsAt = 512;
constexpr size_t kDescriptorSize = 16;

// Descriptor fields.
constexpr size_t kDescTypeAt = 0;
constexpr size_t kDescPositionLowAt = 4;    // bits 0-30; bit 31 ignored
constexpr size_t kDescSizeAt = 8;           // signed
constexpr size_t kDescPositionHighAt = 12;  // signed, times 2^31

// CNN sub-header fields.
constexpr size_t kCnnDataPosLowAt = 4;
constexpr size_t kCnnDataSizeLowAt = 8;
constexpr size_t kCnnNodeNameAt = 12;
constexpr size_t kCnnNodeNameSize = 32;
constexpr size_t kCnnDataPosHighAt = 44;
constexpr size_t kCnnDataSizeHighAt = 48;

enum SectionType : uint32_t {
  kSectionCnn = 0,
  kSectionVersionJson = 1,
  kSectionConfigJson = 2,
  kSectionExtension = 4,
};

inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace nnx_layout

// One JSON section: deciphered text with its terminating zero byte.
struct SectionBuffer {
  uint8_t* data;
  int64_t size;
};

// One CNN engine: its deciphered data and its 2048-byte sub-header.
struct CnnSection {
  uint8_t* engine_data;
  uint64_t engine_size;
  uint8_t* sub_header;

  // The Inference node that runs this engine.
  std::string node_name() const;
};

class INodeDef;
using RegisterNodeMap = std::unordered_map<std::string, RegisterNodeCallbacks>;

class IParser {
 public:
  virtual ~IParser() = default;
  // Turns the loaded JSON sections into node definitions appended to `defs`
  // (the caller owns them). 0, -1, or the failed load's status.
  virtual int parse(std::vector<INodeDef*>& defs, const RegisterNodeMap& register_map) = 0;
};

class QVModelParser : public IParser {
 public:
  QVModelParser() = default;
  ~QVModelParser() override;

  int parse(std::vector<INodeDef*>& defs, const RegisterNodeMap& register_map) override;
  std::vector<std::string> getNodeNames() const { return node_names_; }
  std::unordered_map<std::string, INodeDef*> getNodeDefMap() const { return node_map_; }
  const std::unordered_map<std::string, std::string>& engine_versions() const {
    return engine_versions_;
  }
  const std::string& cfg_version() const { return cfg_version_; }
  // The parsed configuration sections, one document each, in section order.
  const std::deque<rapidjson::Document>& config_documents() const { return config_documents_; }
  // 0 for "1.minor.patch" with minor <= 44; -1 with the reason otherwise.
  static int check_cfg_version(const std::string& text);
  // The definition class of `type` built from `node`; null for a type the
  // parser does not accept.
  INodeDef* CreatNodeDef(const std::string& type, const rapidjson::Value& node,
                         const RegisterNodeMap& register_map);
  QVModelParser(const QVModelParser&) = delete;
  QVModelParser& operator=(const QVModelParser&) = delete;

  // Loads the container from `path`, or (path null) from the memory image
  // of `image_size` bytes. 0, or the failing step's negative code with
  // nothing kept but an empty parser.
  int create(const char* path, const void* image, int64_t image_size, const char* key_text);
  // Frees the header, every section and engine buffer and the checksum
  // utility. 0, or the memory module's code without a memory handle.
  int destroy();
  // Frees the engines' data once the inference engines hold copies; a
  // second call only warns. 0.
  int releaseCnn();
  // The first configuration section of a model file, deciphered, in a
  // buffer of memory_handle() (the caller frees it), its size in
  // *section_size when given; null on failure. Checksums are not verified.
  uint8_t* parseJsonPtr(const char* path, const char* key_text, int64_t* section_size = nullptr);

  // The compact JSON text of the "param" value (node key "/" or empty) or of
  // a JSON Pointer into it, of the first "Constants" node named `node_name`
  // in the file's first configuration section, with its zero byte into
  // `buffer` of `length` bytes (untouched unless 0 is returned).
  int getNodeJsonStr(const char* path, const char* key_text, const char* node_name,
                     const char* node_key, char* buffer, int64_t length);

  // 0 when the header passes the magic, size, version, count and slot-size
  // rules; -1 with the reason otherwise.
  static int check_model_header(const uint8_t* header);

  int load_status() const { return load_status_; }
  int64_t file_size() const { return file_size_; }
  qvivs_sdk_utils_mem_hdl memory_handle() const { return mem_; }
  const uint8_t* header() const { return header_; }
  void* checksum_utility() const { return crc_handle_; }
  const std::vector<SectionBuffer>& version_sections() const { return version_sections_; }
  const std::vector<CnnSection>& cnn_sections() const { return cnn_sections_; }
  const std::vector<SectionBuffer>& config_sections() const { return config_sections_; }

 private:
  struct LoadState;
  int dump_sections();
  int parse_version(const SectionBuffer& section);
  int parse_config(const SectionBuffer& section, std::vector<INodeDef*>& defs,
                   const RegisterNodeMap& register_map);
  int fetch_memory_handle(const char* function);
  int load_sections(LoadState& state);
  int load_cnn(LoadState& state, uint8_t* sub_header);
  // Whether the regions planned so far fit the file; logs when not.
  bool fits_the_file(const LoadState& state) const;
  void free_block(void* block);

  std::string cfg_version_;
  int32_t load_status_ = 0;
  int64_t file_size_ = 0;
  void* crc_handle_ = nullptr;
  qvivs_sdk_utils_mem_hdl mem_ = nullptr;
  std::vector<SectionBuffer> version_sections_;
  std::vector<CnnSection> cnn_sections_;
  std::vector<SectionBuffer> config_sections_;
  uint8_t* header_ = nullptr;
  // One document per parsed section, kept while the parser lives: node
  // definitions point into them.
  std::deque<rapidjson::Document> version_documents_;
  std::deque<rapidjson::Document> config_documents_;
  std::unordered_map<std::string, std::string> engine_versions_;
  std::vector<std::string> node_names_;
  std::unordered_map<std::string, INodeDef*> node_map_;
};

// The runtime's version text with its dependencies' texts, checked once per
// process; the status (negative when a dependency is too old).
int check_framework_version(const char** version);

// Reads `size` bytes at `position` of the file (or, file null, of the
// image of `image_size` bytes) into a new 64-byte-aligned block of `mem`.
// The region must lie inside: position >= 0 and size <= total - position;
// regions of 4 GiB or more are refused. 0 or negative.
int allocAndReadFile(qvivs_sdk_utils_mem_hdl mem, FILE* file, const void* image,
                     uint64_t image_size, int64_t position, uint64_t size, uint8_t** out);

// Deciphers `src` into `dst` (the same buffer is fine): byte i is XORed
// with key[(position + i) mod key_length]. -1, nothing touched, when the
// sizes differ, the position is negative or the key is empty. 64-byte keys
// over 128 bytes or more take the vector path.
int nnx_model_decrypt(void* dst, uint64_t dst_size, const uint8_t* key, int key_length,
                      const void* src, uint64_t src_size, int64_t position);
// The general path alone (any key length), for comparison.
int nnx_model_decrypt_general(void* dst, uint64_t dst_size, const uint8_t* key, int key_length,
                              const void* src, uint64_t src_size, int64_t position);

}  // namespace NNX
}  // namespace QVOP

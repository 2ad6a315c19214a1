// Writes ".nnx" model containers for tests: a plain 1792-byte header, up to
// sixteen section descriptors, JSON, CNN and extension sections and engine
// data, every read region enciphered with a 64-byte key at its final
// position, and both CRC-32 values computed by reading the result back the
// way a loader does. Knobs put any field out of line; the output is a
// memory image or a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qv_test/crc32_reference.h"
#include "qv_test/temp_dir.h"

namespace qv_test {

// The tests' own model key (not a product key).
inline std::string NnxTestKey(uint8_t seed = 11) {
  std::string key(64, '\0');
  for (int i = 0; i < 64; ++i) key[i] = static_cast<char>(seed + i * 37 + (i >> 3));
  return key;
}

inline std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

// The bytes of a base64 text; decoding stops at the first '=' or at a
// character outside the alphabet.
inline std::string Base64Decode(const std::string& text) {
  std::string bytes;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    if (value < 0) break;
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return bytes;
}

inline uint32_t NnxLoad32(const std::string& image, size_t at) {
  uint32_t value = 0;
  for (int b = 3; b >= 0; --b) value = (value << 8) | static_cast<uint8_t>(image[at + b]);
  return value;
}

inline void NnxStore32(std::string& image, size_t at, uint32_t value) {
  for (int b = 0; b < 4; ++b) image[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
}

// Section types of the container.
enum NnxSectionKind : uint32_t {
  kNnxCnn = 0,
  kNnxVersionJson = 1,
  kNnxConfigJson = 2,
  kNnxExtension = 4,
};

// One section as the writer lays it down, with its knobs.
struct NnxSectionSpec {
  uint32_t type = kNnxConfigJson;
  std::string content;  // plain stored bytes (JSON with its NUL; CNN: built from the fields below)
  std::string node_name;                   // CNN: the Inference node of the engine
  std::string engine;                      // CNN: the engine's bytes
  std::optional<int64_t> position;         // default: after the previous region
  std::optional<int64_t> engine_position;  // default: right after the sub-header
  // Descriptor knobs.
  std::optional<uint32_t> descriptor_type;
  std::optional<int32_t> descriptor_size;
  std::optional<int32_t> position_high;  // the word at descriptor offset 12
  bool position_bit31 = false;           // set the ignored bit of the word at offset 4
  // CNN sub-header knobs (raw 64-bit values written into the two halves).
  std::optional<uint64_t> engine_position_field;
  std::optional<uint64_t> engine_size_field;
  // Extension: the size written, nothing stored.
  int32_t extension_size = 16;
};

// Header knobs; unset fields get their correct values.
struct NnxHeaderSpec {
  std::optional<uint32_t> magic;
  uint8_t version_low = 0;
  std::optional<uint8_t> minor;
  std::optional<uint8_t> major;
  uint8_t version_high = 0;
  std::optional<uint32_t> header_size;
  std::optional<uint64_t> model_size;
  std::optional<uint32_t> section_count;
  std::optional<uint32_t> encrypt_type;
  std::optional<uint32_t> crc_en;
  std::optional<uint32_t> crc_or;
};

// Where the writer put things.
struct NnxRegion {
  int64_t position;
  uint64_t size;
};
struct NnxLayout {
  std::vector<NnxRegion> sections;   // per slot (extensions: their descriptor values)
  std::vector<NnxRegion> engines;    // per CNN section, in slot order
  std::vector<int64_t> sub_headers;  // positions of the CNN sub-headers
};

class NnxContainerWriter {
 public:
  static constexpr int64_t kHeaderSize = 1792;
  static constexpr int64_t kSubHeaderSize = 2048;

  NnxContainerWriter() : key_(NnxTestKey()) {}

  NnxContainerWriter& Version(const std::string& json) { return Json(kNnxVersionJson, json); }
  NnxContainerWriter& Config(const std::string& json) { return Json(kNnxConfigJson, json); }
  NnxContainerWriter& Json(uint32_t type, const std::string& json) {
    NnxSectionSpec spec;
    spec.type = type;
    spec.content = json;
    spec.content.push_back('\0');
    sections_.push_back(spec);
    return *this;
  }
  NnxContainerWriter& Cnn(const std::string& node_name, const std::string& engine) {
    NnxSectionSpec spec;
    spec.type = kNnxCnn;
    spec.node_name = node_name;
    spec.engine = engine;
    sections_.push_back(spec);
    return *this;
  }
  NnxContainerWriter& Extension(int32_t size, std::optional<int64_t> position = std::nullopt) {
    NnxSectionSpec spec;
    spec.type = kNnxExtension;
    spec.extension_size = size;
    spec.position = position;
    sections_.push_back(spec);
    return *this;
  }
  // Any bytes under any type (a JSON text without its NUL, an unknown type).
  NnxContainerWriter& Raw(uint32_t type, const std::string& bytes) {
    NnxSectionSpec spec;
    spec.type = type;
    spec.content = bytes;
    sections_.push_back(spec);
    return *this;
  }

  NnxSectionSpec& Section(size_t slot) { return sections_.at(slot); }
  NnxSectionSpec& Last() { return sections_.back(); }
  NnxHeaderSpec& Header() { return header_; }
  // The key the regions are enciphered with (a wrong key: another one).
  NnxContainerWriter& EncipherWith(const std::string& key) {
    key_ = key;
    return *this;
  }
  // After the checksums: flip one stored byte, cut the image.
  NnxContainerWriter& FlipByte(int64_t position) {
    flips_.push_back(position);
    return *this;
  }
  NnxContainerWriter& TruncateTo(int64_t size) {
    truncate_ = size;
    return *this;
  }

  const std::string& key() const { return key_; }
  std::string KeyText() const { return Base64Encode(key_); }
  const NnxLayout& layout() const { return layout_; }

  std::string Build() {
    std::vector<NnxSectionSpec> specs = sections_;
    layout_ = NnxLayout();
    int64_t cursor = kHeaderSize;
    int64_t extent = kHeaderSize;
    for (NnxSectionSpec& spec : specs) {
      if (spec.type == kNnxCnn && spec.content.empty()) spec.content.assign(kSubHeaderSize, '\0');
      if (spec.type == kNnxExtension) {
        const int64_t position = spec.position.value_or(cursor);
        layout_.sections.push_back({position, static_cast<uint64_t>(spec.extension_size)});
        continue;
      }
      const int64_t position = spec.position.value_or(cursor);
      spec.position = position;
      layout_.sections.push_back({position, spec.content.size()});
      cursor = std::max<int64_t>(cursor, position + static_cast<int64_t>(spec.content.size()));
      if (spec.type == kNnxCnn) {
        const int64_t engine_position = spec.engine_position.value_or(cursor);
        spec.engine_position = engine_position;
        layout_.engines.push_back({engine_position, spec.engine.size()});
        layout_.sub_headers.push_back(position);
        cursor =
            std::max<int64_t>(cursor, engine_position + static_cast<int64_t>(spec.engine.size()));
        FillSubHeader(spec);
      }
      extent = std::max(extent, cursor);
    }
    std::string image(static_cast<size_t>(extent), '\0');
    std::vector<bool> enciphered(image.size(), false);
    size_t cnn_index = 0;
    for (const NnxSectionSpec& spec : specs) {
      if (spec.type == kNnxExtension) continue;
      PutEnciphered(image, enciphered, *spec.position, spec.content);
      if (spec.type == kNnxCnn) {
        PutEnciphered(image, enciphered, layout_.engines[cnn_index++].position, spec.engine);
      }
    }
    WriteHeader(image, specs);
    WriteChecksums(image);
    for (int64_t flip : flips_) image[static_cast<size_t>(flip)] ^= 0x5A;
    if (truncate_) image.resize(static_cast<size_t>(*truncate_));
    return image;
  }

  // The image written to `name` in `dir`; its path.
  std::string WriteFile(const TempDir& dir, const std::string& name = "model.nnx") {
    return dir.Write(name, Build());
  }

 private:
  static void Store64Split(std::string& sub, size_t low_at, size_t high_at, uint64_t value) {
    NnxStore32(sub, low_at, static_cast<uint32_t>(value));
    NnxStore32(sub, high_at, static_cast<uint32_t>(value >> 32));
  }

  void FillSubHeader(NnxSectionSpec& spec) const {
    std::string& sub = spec.content;
    Store64Split(sub, 4, 44,
                 spec.engine_position_field.value_or(static_cast<uint64_t>(*spec.engine_position)));
    Store64Split(sub, 8, 48, spec.engine_size_field.value_or(spec.engine.size()));
    const size_t n = std::min<size_t>(spec.node_name.size(), 31);
    std::memcpy(&sub[12], spec.node_name.data(), n);
  }

  void PutEnciphered(std::string& image, std::vector<bool>& enciphered, int64_t position,
                     const std::string& plain) const {
    for (size_t i = 0; i < plain.size(); ++i) {
      const int64_t p = position + static_cast<int64_t>(i);
      if (p < 0 || p >= static_cast<int64_t>(image.size())) continue;
      image[p] = plain[i];
      if (!enciphered[p]) {
        image[p] = static_cast<char>(image[p] ^ key_[p % 64]);
        enciphered[p] = true;
      }
    }
  }

  void WriteHeader(std::string& image, const std::vector<NnxSectionSpec>& specs) const {
    NnxStore32(image, 0, header_.magic.value_or(0x51564E4Eu));
    image[4] = static_cast<char>(header_.version_low);
    image[5] = static_cast<char>(header_.minor.value_or(2));
    image[6] = static_cast<char>(header_.major.value_or(1));
    image[7] = static_cast<char>(header_.version_high);
    NnxStore32(image, 8, header_.header_size.value_or(static_cast<uint32_t>(kHeaderSize)));
    const uint64_t model_size = header_.model_size.value_or(image.size());
    NnxStore32(image, 12, static_cast<uint32_t>(model_size));
    NnxStore32(image, 36, static_cast<uint32_t>(model_size >> 32));
    NnxStore32(image, 16, header_.section_count.value_or(static_cast<uint32_t>(specs.size())));
    NnxStore32(image, 28, header_.encrypt_type.value_or(0));
    for (size_t slot = 0; slot < specs.size() && slot < 16; ++slot) {
      const NnxSectionSpec& spec = specs[slot];
      const size_t at = 512 + 16 * slot;
      const NnxRegion& region = layout_.sections[slot];
      NnxStore32(image, at, spec.descriptor_type.value_or(spec.type));
      const uint64_t position = static_cast<uint64_t>(region.position);
      NnxStore32(
          image, at + 4,
          static_cast<uint32_t>(position & 0x7FFFFFFFu) | (spec.position_bit31 ? 1u << 31 : 0));
      NnxStore32(
          image, at + 8,
          static_cast<uint32_t>(spec.descriptor_size.value_or(static_cast<int32_t>(region.size))));
      NnxStore32(image, at + 12,
                 static_cast<uint32_t>(
                     spec.position_high.value_or(static_cast<int32_t>(region.position >> 31))));
    }
  }

  // Reads the image back as a loader does and stores both checksums.
  void WriteChecksums(std::string& image) const {
    std::string header = image.substr(0, kHeaderSize);
    std::memset(&header[20], 0, 8);
    uint32_t crc_en = Crc32Bitwise(0, header.data(), header.size());
    uint32_t crc_or = crc_en;
    const uint32_t count = std::min<uint32_t>(NnxLoad32(image, 16), 16);
    const int64_t total = static_cast<int64_t>(image.size());
    auto region = [&](int64_t position, uint64_t size, std::string* plain) {
      if (position < 0 || position > total || size > static_cast<uint64_t>(total - position))
        return false;
      const std::string stored = image.substr(static_cast<size_t>(position), size);
      std::string deciphered = stored;
      for (size_t i = 0; i < deciphered.size(); ++i)
        deciphered[i] = static_cast<char>(deciphered[i] ^ key_[(position + i) % 64]);
      crc_en = Crc32Bitwise(crc_en, stored.data(), stored.size());
      crc_or = Crc32Bitwise(crc_or, deciphered.data(), deciphered.size());
      if (plain != nullptr) *plain = deciphered;
      return true;
    };
    for (uint32_t slot = 0; slot < count; ++slot) {
      const size_t at = 512 + 16 * slot;
      const uint32_t type = NnxLoad32(image, at);
      if (type == kNnxExtension) continue;
      const int64_t position =
          static_cast<int64_t>(static_cast<int32_t>(NnxLoad32(image, at + 12))) *
              (int64_t{1} << 31) +
          (NnxLoad32(image, at + 4) & 0x7FFFFFFFu);
      const int32_t size = static_cast<int32_t>(NnxLoad32(image, at + 8));
      if (size <= 0) break;
      std::string plain;
      if (!region(position, static_cast<uint64_t>(size), &plain)) break;
      if (type == kNnxCnn && size == kSubHeaderSize) {
        const uint64_t engine_position =
            (static_cast<uint64_t>(NnxLoad32(plain, 44)) << 32) | NnxLoad32(plain, 4);
        const uint64_t engine_size =
            (static_cast<uint64_t>(NnxLoad32(plain, 48)) << 32) | NnxLoad32(plain, 8);
        if (!region(static_cast<int64_t>(engine_position), engine_size, nullptr)) break;
      }
    }
    NnxStore32(image, 20, header_.crc_en.value_or(crc_en));
    NnxStore32(image, 24, header_.crc_or.value_or(crc_or));
  }

  std::string key_;
  std::vector<NnxSectionSpec> sections_;
  NnxHeaderSpec header_;
  std::vector<int64_t> flips_;
  std::optional<int64_t> truncate_;
  NnxLayout layout_;
};

}  // namespace qv_test

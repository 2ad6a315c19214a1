// Seeded mutations of a model container image for robustness tests and
// fuzzing: header words, descriptor fields, CNN sub-header fields (written
// through the key, so the loader deciphers the chosen value), sizes,
// truncations, appended bytes and byte flips.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qv_test/nnx_container_writer.h"

namespace qv_test {

class NnxContainerMutator {
 public:
  NnxContainerMutator(std::string key, NnxLayout layout)
      : key_(std::move(key)), layout_(std::move(layout)) {}

  // One to three mutations of `image`.
  std::string Mutate(std::string image, std::mt19937& random) const {
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) MutateOnce(image, random);
    return image;
  }

 private:
  uint32_t Interesting(std::mt19937& random, uint32_t image_size) const {
    const uint32_t picks[] = {0u,
                              1u,
                              2u,
                              3u,
                              16u,
                              17u,
                              0x700u,
                              0x7FFu,
                              0x800u,
                              0x801u,
                              image_size,
                              image_size - 1,
                              image_size + 1,
                              0x7FFFFFFFu,
                              0x80000000u,
                              0xFFFFFFFFu,
                              0xFFFFFFFEu,
                              static_cast<uint32_t>(random())};
    return picks[random() % (sizeof(picks) / sizeof(picks[0]))];
  }

  void MutateOnce(std::string& image, std::mt19937& random) const {
    if (image.empty()) return;
    const uint32_t size = static_cast<uint32_t>(image.size());
    switch (random() % 7) {
      case 0: {  // a header word
        static const size_t kWords[] = {0, 4, 8, 12, 16, 20, 24, 28, 36};
        const size_t at = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
        if (at + 4 <= image.size()) NnxStore32(image, at, Interesting(random, size));
        break;
      }
      case 1: {  // a descriptor field
        const size_t at = 512 + 16 * (random() % 17 % 16) + 4 * (random() % 4);
        if (at + 4 <= image.size()) NnxStore32(image, at, Interesting(random, size));
        break;
      }
      case 2: {  // a CNN sub-header field, deciphered to the chosen value
        if (layout_.sub_headers.empty()) break;
        static const size_t kFields[] = {4, 8, 44, 48};
        const int64_t base = layout_.sub_headers[random() % layout_.sub_headers.size()];
        const int64_t at = base + static_cast<int64_t>(kFields[random() % 4]);
        if (at < 0 || at + 4 > static_cast<int64_t>(image.size())) break;
        const uint32_t value = Interesting(random, size);
        for (int b = 0; b < 4; ++b) {
          const int64_t p = at + b;
          image[p] =
              static_cast<char>(((value >> (8 * b)) & 0xFF) ^ static_cast<uint8_t>(key_[p % 64]));
        }
        break;
      }
      case 3:  // truncation
        image.resize(random() % image.size());
        break;
      case 4:  // appended bytes
        image.append(1 + random() % 64, static_cast<char>(random()));
        break;
      case 5:  // a byte flip anywhere
        image[random() % image.size()] ^= static_cast<char>(1 + random() % 255);
        break;
      default:  // a byte flip in the header
        image[random() % std::min<size_t>(image.size(), 1792)] ^=
            static_cast<char>(1 + random() % 255);
        break;
    }
  }

  std::string key_;
  NnxLayout layout_;
};

}  // namespace qv_test

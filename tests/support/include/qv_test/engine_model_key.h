// The key the engine's model containers are enciphered with, for tests
// above the engine that write containers its runners must open: the same
// 88 base64 characters as the engine's own (an engine test checks that they
// agree). Never log it.
#pragma once

#include <string>

#include "qv_test/nnx_container_writer.h"

namespace qv_test {

constexpr char kEngineModelKeyText[] =
    "/oIAhBCEcq7k8L3LMmhtPGiOsGJUJjVFg3xV7fLyKjfS5kLd/bc8kxejJDzccGdNgFgIx6QCNCsvJmJYRPxktQ==";

// The 64 bytes the key text stands for (NnxContainerWriter::EncipherWith).
inline std::string EngineModelKeyBytes() { return Base64Decode(kEngineModelKeyText); }

}  // namespace qv_test

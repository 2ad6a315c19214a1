// The key the model containers and the runners' parameter files are
// enciphered with: 88 base64 characters, 64 bytes once decoded. The network
// runtime takes the text itself; the parameter-only runner uses the
// characters as its key stream. Never log it.
#pragma once

#include <cstddef>

namespace ox_model {

constexpr char kModelKeyText[] =
    "/oIAhBCEcq7k8L3LMmhtPGiOsGJUJjVFg3xV7fLyKjfS5kLd/bc8kxejJDzccGdNgFgIx6QCNCsvJmJYRPxktQ==";
constexpr size_t kModelKeyLength = sizeof(kModelKeyText) - 1;
static_assert(kModelKeyLength == 88, "the model key is 88 base64 characters");

}  // namespace ox_model

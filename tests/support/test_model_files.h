// Writers of the two weight-file formats, for tests and benchmarks: tensors with
// encoded data written as a safetensors file or a GGUF file, plus random data of
// any element type (quantized blocks with random codes and small scales).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "ml/dtype.h"
#include "ml/gguf.h"

namespace app_lib::test {

struct NamedTensor {
    std::string name;
    ml::DType dtype;
    std::vector<size_t> shape;  // outermost axis first
    std::vector<std::byte> data;
    // A safetensors type the library keeps but never reads as a weight ("I64"
    // for the position buffers some hub files carry), written in place of dtype.
    std::string stored_type = {};
};

// Floats encoded as F32, F16 or BF16.
std::vector<std::byte> encode_floats(ml::DType dtype, std::span<const float> values);

// rows × columns elements of `dtype` (columns a whole number of blocks): floats
// uniform in ±scale for plain types, random codes with scales near `scale` / 8
// for block types.
std::vector<std::byte> random_tensor_data(ml::DType dtype, size_t rows, size_t columns, float scale,
                                          std::mt19937_64& random);

Status write_safetensors(const std::filesystem::path& path,
                         const std::vector<NamedTensor>& tensors);

using GgufMetadata = std::vector<std::pair<std::string, ml::GgufValue>>;
// GGUF version 3 as llama.cpp writes it, or 2 as older converters did.
Status write_gguf(const std::filesystem::path& path, const GgufMetadata& metadata,
                  const std::vector<NamedTensor>& tensors, size_t alignment = 32,
                  uint32_t version = 3);

// Named float tensors of uniform random values, in the order they are added: the
// common layers of the test models' weight files.
class RandomTensors {
  public:
    explicit RandomTensors(uint64_t seed) : random_(seed) {}

    // Values offset + uniform(-scale, scale).
    void add(const std::string& name, std::vector<size_t> shape, float scale, float offset = 0);
    void linear(const std::string& name, size_t out, size_t in, bool bias = true);
    void norm(const std::string& name, size_t width);
    std::vector<NamedTensor>& tensors() { return tensors_; }

  protected:
    std::mt19937_64 random_;
    std::vector<NamedTensor> tensors_;
};

}  // namespace app_lib::test

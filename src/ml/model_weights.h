// The weights of one model, from a safetensors file, a sharded safetensors index
// or a GGUF file, looked up by name with a shape check. Small tensors and
// embedding tables come back as F32 (16-bit floats converted once, here, at load);
// matrices of linear layers keep block types so they are multiplied quantized.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "ml/tensor_source.h"

namespace app_lib::ml {

class ModelWeights {
  public:
    // "*.gguf" is read as GGUF; anything else as safetensors (single or index).
    static Result<ModelWeights> open(const std::filesystem::path& path);
    explicit ModelWeights(std::unique_ptr<TensorSource> source) : source_(std::move(source)) {}

    bool contains(std::string_view name) const { return source_->contains(name); }
    // As F32, in place when stored as aligned F32.
    Result<Tensor> f32(std::string_view name, std::span<const size_t> shape) const;
    // F32 in place, 16-bit floats converted to F32, block types as stored.
    Result<Tensor> matrix(std::string_view name, std::span<const size_t> shape) const;
    const TensorSource& source() const { return *source_; }

  private:
    Result<Tensor> find(std::string_view name, std::span<const size_t> shape) const;

    std::shared_ptr<TensorSource> source_;
};

}  // namespace app_lib::ml

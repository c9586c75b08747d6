// Named, shape-checked weight lookup over any tensor source.
#include "ml/model_weights.h"

#include <algorithm>

#include "ml/gguf.h"
#include "ml/safetensors.h"

namespace app_lib::ml {

// Opens a weight file with the reader its extension selects and hands out tensors by name,
// refusing a missing name or a differing shape. Both typed lookups share that one check and differ
// in what they convert afterwards.
Result<ModelWeights> ModelWeights::open(const std::filesystem::path& path) {
    if (path.extension() == ".gguf") {
        auto file = GgufFile::open(path);
        if (!file) return fail(file.error());
        return ModelWeights(std::move(*file));
    }
    auto source = open_safetensors(path);
    if (!source) return fail(source.error());
    return ModelWeights(std::move(*source));
}

Result<Tensor> ModelWeights::find(std::string_view name, std::span<const size_t> shape) const {
    if (!source_->contains(name)) return fail("missing tensor {}", name);
    auto tensor = source_->tensor(name);
    if (!tensor) return fail(tensor.error());
    // The number of dimensions counts too: a tensor stored as 1 × 729 × 1152 does not match a
    // request for 729 × 1152.
    if (!std::ranges::equal(tensor->shape(), shape)) {
        return fail("tensor {} has shape {}, expected {}", name, shape_text(tensor->shape()),
                    shape_text(shape));
    }
    return tensor;
}

Result<Tensor> ModelWeights::f32(std::string_view name, std::span<const size_t> shape) const {
    auto tensor = find(name, shape);
    if (!tensor) return tensor;
    return tensor->to_f32();
}

Result<Tensor> ModelWeights::matrix(std::string_view name, std::span<const size_t> shape) const {
    auto tensor = find(name, shape);
    if (!tensor) return tensor;
    // Block types leave here; the rest go through f32(), which looks the name up again.
    if (is_quantized(tensor->dtype())) return tensor;
    return f32(name, shape);
}

}  // namespace app_lib::ml

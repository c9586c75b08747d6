// Tensor views: shape bookkeeping and the one conversion to owned F32.
#include "ml/tensor.h"

#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ml/dequantize.h"

namespace app_lib::ml {

// Only for error texts in this file; an empty shape prints as "[]".
std::string shape_text(std::span<const size_t> shape) {
    return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Divides before it multiplies, so the product itself cannot wrap. With a limit of 5, [2, 3] takes
// the 2 (1 ≤ 5 / 2) and stops at the 3, because 2 > 5 / 3 = 1. An empty shape counts 1, a scalar's
// single element.
std::optional<size_t> checked_element_count(std::span<const size_t> shape, size_t limit) {
    size_t count = 1;
    for (size_t extent : shape) {
        if (extent != 0 && count > limit / extent) return std::nullopt;
        count *= extent;
    }
    return count;
}

Result<Tensor> Tensor::view(DType dtype, std::span<const size_t> shape, const std::byte* data,
                            std::shared_ptr<const void> storage) {
    if (shape.size() > kMaxRank) {
        return fail("tensor has {} dimensions, more than {}", shape.size(), kMaxRank);
    }
    // A quarter of the range leaves room for four bytes per element, which an F32 copy needs.
    if (!checked_element_count(shape, std::numeric_limits<size_t>::max() / 4)) {
        return fail("tensor shape {} is too large", shape_text(shape));
    }
    const size_t block = dtype_info(dtype).block_elements;
    // A scalar counts as a row of one element, which a type with larger blocks then refuses.
    const size_t last = shape.empty() ? 1 : shape.back();
    if (last % block != 0) {
        return fail("tensor shape {} does not hold whole {} blocks of {} elements in its rows",
                    shape_text(shape), dtype_name(dtype), block);
    }
    Tensor tensor;
    tensor.dtype_ = dtype;
    tensor.rank_ = shape.size();
    size_t stride = 1;
    // From the last axis outward, each stride is the product of the extents after it: [2, 3, 4]
    // gets strides [12, 4, 1].
    for (size_t axis = shape.size(); axis-- > 0;) {
        tensor.shape_[axis] = shape[axis];
        tensor.strides_[axis] = stride;
        stride *= shape[axis];
    }
    tensor.data_ = data;
    tensor.storage_ = std::move(storage);
    return tensor;
}

Tensor Tensor::from_floats(std::vector<float> values, std::span<const size_t> shape) {
    auto owned = std::make_shared<std::vector<float>>(std::move(values));
    // Taken before `owned` is moved away, which leaves it null; the floats themselves stay in
    // place. The result of view() is dereferenced unchecked, so the shape must be one it accepts.
    const auto* data = reinterpret_cast<const std::byte*>(owned->data());
    return *view(DType::F32, shape, data, std::move(owned));
}

size_t Tensor::element_count() const {
    return *checked_element_count(shape(), SIZE_MAX);
}

bool Tensor::is_contiguous() const {
    size_t expected = 1;
    for (size_t axis = rank_; axis-- > 0;) {
        // An axis of one element is never stepped along, so its stride does not matter.
        if (shape_[axis] != 1 && strides_[axis] != expected) return false;
        expected *= shape_[axis];
    }
    return true;
}

Result<Tensor> Tensor::row(size_t index) const {
    if (rank_ == 0) return fail("cannot take a row of a scalar tensor");
    if (index >= shape_[0]) {
        return fail("row {} is outside a tensor of shape {}", index, shape_text(shape()));
    }
    Tensor result = *this;
    // With shape [2, 3] and strides [3, 1], row 1 starts 3 elements on and keeps shape [3] and
    // stride [1].
    result.data_ = data_ + storage_bytes(dtype_, index * strides_[0]);
    for (size_t axis = 1; axis < rank_; ++axis) {
        result.shape_[axis - 1] = shape_[axis];
        result.strides_[axis - 1] = strides_[axis];
    }
    result.rank_ = rank_ - 1;
    return result;
}

Result<Tensor> Tensor::narrow(size_t axis, size_t start, size_t length) const {
    if (axis >= rank_) return fail("axis {} is outside a tensor of rank {}", axis, rank_);
    // The subtraction comes after `start` is known to fit, so neither test can wrap on huge
    // arguments.
    if (start > shape_[axis] || length > shape_[axis] - start) {
        return fail("range {}..{} is outside axis {} of shape {}", start, start + length, axis,
                    shape_text(shape()));
    }
    const size_t block = dtype_info(dtype_).block_elements;
    // Only the last axis can cut a block: a step along any other covers whole rows, and those hold
    // whole blocks.
    if (axis + 1 == rank_ && (start % block != 0 || length % block != 0)) {
        return fail("range {}..{} splits {} blocks", start, start + length, dtype_name(dtype_));
    }
    Tensor result = *this;
    result.data_ = data_ + storage_bytes(dtype_, start * strides_[axis]);
    // The strides stay, so narrowing an inner axis leaves gaps: [4, 8] cut to [4, 2] keeps strides
    // [8, 1] and is no longer contiguous.
    result.shape_[axis] = length;
    return result;
}

Result<Tensor> Tensor::transpose(size_t axis_a, size_t axis_b) const {
    if (axis_a >= rank_ || axis_b >= rank_) {
        return fail("cannot transpose axes {} and {} of a tensor of rank {}", axis_a, axis_b,
                    rank_);
    }
    // Blocks run along the last axis, and strides count single elements, so it has to stay last.
    // Swapping an axis with itself changes nothing and passes.
    if (is_quantized(dtype_) && (axis_a + 1 == rank_ || axis_b + 1 == rank_) && axis_a != axis_b) {
        return fail("the last axis of a {} tensor cannot move", dtype_name(dtype_));
    }
    Tensor result = *this;
    std::swap(result.shape_[axis_a], result.shape_[axis_b]);
    // [2, 3] with strides [3, 1] becomes [3, 2] with [1, 3], which reshape() and to_f32() then
    // refuse.
    std::swap(result.strides_[axis_a], result.strides_[axis_b]);
    return result;
}

Result<Tensor> Tensor::reshape(std::span<const size_t> shape) const {
    if (!is_contiguous()) return fail("only a contiguous tensor can be reshaped");
    const auto count = checked_element_count(shape, SIZE_MAX);
    if (!count || *count != element_count()) {
        return fail("cannot reshape {} into {}", shape_text(this->shape()), shape_text(shape));
    }
    // Going through view() checks the new rank and the whole blocks in the new last axis.
    return view(dtype_, shape, data_, storage_);
}

Result<Tensor> Tensor::to_f32() const {
    // A file may place floats at any byte offset; those are copied once, so
    // that every F32 tensor can be read through `f32()`.
    const bool aligned = reinterpret_cast<uintptr_t>(data_) % alignof(float) == 0;
    if (dtype_ == DType::F32 && is_contiguous() && aligned) return *this;
    if (!is_contiguous()) return fail("only a contiguous tensor can be converted");
    std::vector<float> values(element_count());
    dequantize(dtype_, data_, values.data(), values.size());
    return from_floats(std::move(values), shape());
}

}  // namespace app_lib::ml

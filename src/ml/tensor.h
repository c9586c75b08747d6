// A typed, shaped, read-only view of memory: a mapped weight file or an owned
// buffer. Views (rows, narrowing, transposes, reshapes) share the storage and
// never copy. Strides count elements; for block types the last dimension is
// contiguous and holds whole blocks.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "lib/error.h"
#include "ml/dtype.h"

namespace app_lib::ml {

inline constexpr size_t kMaxRank = 8;

class Tensor {
  public:
    Tensor() = default;

    // A contiguous row-major view of `data`, which `storage` keeps alive. Fails when
    // the shape is too deep, overflows, or does not fit a block type's rows.
    static Result<Tensor> view(DType dtype, std::span<const size_t> shape, const std::byte* data,
                               std::shared_ptr<const void> storage);
    // An owned F32 tensor; `values` must hold the product of `shape` elements.
    static Tensor from_floats(std::vector<float> values, std::span<const size_t> shape);

    DType dtype() const { return dtype_; }
    size_t rank() const { return rank_; }
    size_t dim(size_t axis) const { return shape_[axis]; }
    size_t stride(size_t axis) const { return strides_[axis]; }
    std::span<const size_t> shape() const { return {shape_.data(), rank_}; }
    size_t element_count() const;
    size_t byte_size() const { return storage_bytes(dtype_, element_count()); }
    bool is_contiguous() const;
    bool empty() const { return data_ == nullptr; }

    const std::byte* data() const { return data_; }
    // The elements of an F32 tensor; null for any other type.
    const float* f32() const {
        return dtype_ == DType::F32 ? reinterpret_cast<const float*>(data_) : nullptr;
    }

    // Index `index` of the first axis, as a tensor of one rank less.
    Result<Tensor> row(size_t index) const;
    Result<Tensor> narrow(size_t axis, size_t start, size_t length) const;
    Result<Tensor> transpose(size_t axis_a, size_t axis_b) const;
    Result<Tensor> reshape(std::span<const size_t> shape) const;

    // This tensor as contiguous F32: the same view when it already is, else an
    // owned converted copy (16-bit floats and blocks are expanded).
    Result<Tensor> to_f32() const;

  private:
    DType dtype_ = DType::F32;
    size_t rank_ = 0;
    std::array<size_t, kMaxRank> shape_{};
    std::array<size_t, kMaxRank> strides_{};
    const std::byte* data_ = nullptr;
    std::shared_ptr<const void> storage_;
};

// "[2, 3, 4]", for messages.
std::string shape_text(std::span<const size_t> shape);

// The product of `shape`, or nothing when it overflows `limit`.
std::optional<size_t> checked_element_count(std::span<const size_t> shape, size_t limit);

}  // namespace app_lib::ml

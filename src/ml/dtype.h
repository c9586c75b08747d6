// Element types of tensors: plain floats and the GGUF quantized block types.
// A block type stores a fixed number of elements in a fixed number of bytes;
// plain types are blocks of one element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace app_lib::ml {

enum class DType : uint8_t {
    F32,
    F16,
    BF16,
    Q4_0,
    Q4_1,
    Q5_0,
    Q5_1,
    Q8_0,
    Q4_K,
    Q5_K,
    Q6_K,
    Q2_K,
    Q3_K,
};

struct DTypeInfo {
    std::string_view name;
    size_t block_elements;
    size_t block_bytes;
    uint32_t gguf_id;
};

const DTypeInfo& dtype_info(DType dtype);

inline std::string_view dtype_name(DType dtype) {
    return dtype_info(dtype).name;
}
inline bool is_quantized(DType dtype) {
    return dtype_info(dtype).block_elements > 1;
}

// Bytes taken by `elements` consecutive elements; `elements` must be a whole
// number of blocks.
inline size_t storage_bytes(DType dtype, size_t elements) {
    const DTypeInfo& info = dtype_info(dtype);
    return elements / info.block_elements * info.block_bytes;
}

std::optional<DType> dtype_from_gguf_id(uint32_t id);

}  // namespace app_lib::ml

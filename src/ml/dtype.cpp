// Table of element types with their block sizes and GGUF type ids.
#include "ml/dtype.h"

#include <array>

#include "ml/quant_blocks.h"

namespace app_lib::ml {
namespace {

// Rows must follow the order of DType, because dtype_info indexes by the enum value. A missing row
// would be zero-filled, and storage_bytes would then divide by zero.
constexpr std::array<DTypeInfo, 13> kInfos = {{
    {"F32", 1, 4, 0},
    {"F16", 1, 2, 1},
    {"BF16", 1, 2, 30},
    {"Q4_0", kQK4_0, sizeof(BlockQ4_0), 2},
    {"Q4_1", kQK4_1, sizeof(BlockQ4_1), 3},
    {"Q5_0", kQK5_0, sizeof(BlockQ5_0), 6},
    {"Q5_1", kQK5_1, sizeof(BlockQ5_1), 7},
    {"Q8_0", kQK8_0, sizeof(BlockQ8_0), 8},
    {"Q4_K", kQK_K, sizeof(BlockQ4_K), 12},
    {"Q5_K", kQK_K, sizeof(BlockQ5_K), 13},
    {"Q6_K", kQK_K, sizeof(BlockQ6_K), 14},
    {"Q2_K", kQK_K, sizeof(BlockQ2_K), 10},
    {"Q3_K", kQK_K, sizeof(BlockQ3_K), 11},
}};

}  // namespace

const DTypeInfo& dtype_info(DType dtype) {
    return kInfos[static_cast<size_t>(dtype)];
}

// The ids have gaps and a different order, hence the search: 12 matches row 8, which is Q4_K,
// while 4 matches nothing.
std::optional<DType> dtype_from_gguf_id(uint32_t id) {
    for (size_t i = 0; i < kInfos.size(); ++i) {
        if (kInfos[i].gguf_id == id) return static_cast<DType>(i);
    }
    return std::nullopt;
}

}  // namespace app_lib::ml

// The cosine and sine tables of rotary position embedding, as
// rotary_embedding (kernels.h) reads them.
#pragma once

#include <cstddef>
#include <vector>

namespace app_lib::ml {

struct RotaryTables {
    // Row p, column k (positions × dim / 2): the angle p · θ_k with
    // θ_k = 1 / base^(2k / dim), computed in floats.
    std::vector<float> cos, sin;
    size_t half = 0;

    const float* cos_at(size_t position) const { return cos.data() + position * half; }
    const float* sin_at(size_t position) const { return sin.data() + position * half; }
};

RotaryTables rotary_tables(size_t dim, size_t positions, float base);

}  // namespace app_lib::ml

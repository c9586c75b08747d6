// Rotary angle tables.
#include "ml/rotary_tables.h"

#include <cmath>

namespace app_lib::ml {

// Goes column by column so that the costly power is taken once per k. With dim 4 and base 10000, θ
// is 1 and 0.01, so row 3 holds the angles 3 and 0.03; row 0 has cosines 1 and sines 0.
RotaryTables rotary_tables(size_t dim, size_t positions, float base) {
    RotaryTables tables;
    tables.half = dim / 2;
    tables.cos.resize(positions * tables.half);
    tables.sin.resize(positions * tables.half);
    for (size_t k = 0; k < tables.half; ++k) {
        const float exponent = static_cast<float>(2 * k) / static_cast<float>(dim);
        const float theta = 1.0f / std::pow(base, exponent);
        for (size_t p = 0; p < positions; ++p) {
            const float angle = static_cast<float>(p) * theta;
            tables.cos[p * tables.half + k] = std::cos(angle);
            tables.sin[p * tables.half + k] = std::sin(angle);
        }
    }
    return tables;
}

}  // namespace app_lib::ml

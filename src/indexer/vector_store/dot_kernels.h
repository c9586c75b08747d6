// Dot products of the similarity search and the coding of the store's 8-bit
// copy: an AVX2/FMA path chosen at run time when the processor has it, and the
// plain scalar path it must agree with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app_lib::indexer::vector_store {

float dot(const float* a, const float* b, std::size_t length);
// out[r] = dot(query, rows + r * length, length) for each of `row_count` rows.
// A row's result does not depend on its place among the rows.
void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out);
// The same over rows of 8-bit codes.
void dot_code_rows(const float* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, float* out);

// An entry's 8-bit copy: each value rounded to the nearest multiple of
// max|value| / 127 (codes[i] × scale ≈ values[i]), and `residual`, an upper
// bound of the Euclidean norm of what the copy misses (infinite, with zero
// codes, when a value is not finite). Both paths give the same codes.
struct Coded {
    float scale = 0.0f;
    float residual = 0.0f;
};
Coded encode_codes(const float* values, std::size_t length, std::int8_t* codes);

namespace scalar {
float dot(const float* a, const float* b, std::size_t length);
void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out);
void dot_code_rows(const float* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, float* out);
Coded encode_codes(const float* values, std::size_t length, std::int8_t* codes);
}  // namespace scalar

}  // namespace app_lib::indexer::vector_store

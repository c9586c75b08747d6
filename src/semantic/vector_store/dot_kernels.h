// Dot products of the similarity search and the coding of the store's 8-bit
// copy: fast paths chosen at run time (AVX2/FMA, and AVX-512 VNNI for the
// products of codes), and the plain scalar path they must agree with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace app_lib::semantic::vector_store {

float dot(const float* a, const float* b, std::size_t length);
// out[r] = dot(query, rows + r * length, length) for each of `row_count` rows.
// A row's result does not depend on its place among the rows.
void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out);
// out[r] = the exact integer dot product of the query's codes and row r's,
// for codes in [-127, 127] (as encode_codes makes them).
void dot_code_rows(const std::int8_t* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, std::int32_t* out);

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
void dot_code_rows(const std::int8_t* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, std::int32_t* out);
Coded encode_codes(const float* values, std::size_t length, std::int8_t* codes);
}  // namespace scalar

}  // namespace app_lib::semantic::vector_store

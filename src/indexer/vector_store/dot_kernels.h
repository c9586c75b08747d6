// Dot products of the similarity search: an AVX2/FMA path chosen at run time
// when the processor has it, and the plain scalar path it must agree with.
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

namespace scalar {
float dot(const float* a, const float* b, std::size_t length);
void dot_rows(const float* query, const float* rows, std::size_t row_count, std::size_t length,
              float* out);
void dot_code_rows(const float* query, const std::int8_t* rows, std::size_t row_count,
                   std::size_t length, float* out);
}  // namespace scalar

}  // namespace app_lib::indexer::vector_store

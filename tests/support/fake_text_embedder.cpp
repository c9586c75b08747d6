/*
 * Turns texts into repeatable unit vectors by hashing their bytes, checking first for the reasons
 * to fail a whole batch and then giving each text its own result, in input order.
 */
#include "support/fake_text_embedder.h"

#include <cmath>

namespace app_lib::test {

std::vector<float> FakeTextEmbedder::vector_for(std::string_view text, std::size_t dimension) {
    std::vector<float> vector(dimension, 0.0f);
    std::uint64_t state = 1469598103934665603ull;  // FNV-1a, spread over the components
    for (unsigned char byte : text) {
        state = (state ^ byte) * 1099511628211ull;
        // The hash picks the component, and its bits 40 to 47 pick an amount from -0.5 (for 0) to
        // 0.5 (for 255).
        vector[state % dimension] += static_cast<float>((state >> 40) & 0xFF) / 255.0f - 0.5f;
    }
    double squares = 0;
    for (float value : vector) squares += double(value) * value;
    // An empty text leaves only zeros, which cannot be scaled to length 1; equal components stand
    // in, such as 0.5 each for dimension 4.
    if (squares == 0) return std::vector<float>(dimension, 1.0f / std::sqrt(float(dimension)));
    for (float& value : vector) value = float(value / std::sqrt(squares));
    return vector;
}

Result<semantic::embedder::BatchEmbeddings> FakeTextEmbedder::embed_texts(
    std::span<const std::string> texts, std::size_t dimension) {
    if (fail_batches) return fail("fake embedder told to fail");
    if (dimension != dimension_) {
        return fail(
            "The embedding model gives vectors of {} dimensions, but the vector index "
            "holds vectors of {} dimensions",
            dimension_, dimension);
    }
    semantic::embedder::BatchEmbeddings vectors;
    vectors.reserve(texts.size());
    for (const std::string& text : texts) {
        if (!fail_texts_containing.empty() &&
            text.find(fail_texts_containing) != std::string::npos) {
            vectors.push_back(fail("fake embedder refused this text"));
        } else {
            vectors.push_back(vector_for(text, dimension_));
        }
    }
    // Refused texts count too; a failed batch adds nothing.
    texts_embedded += texts.size();
    return vectors;
}

}  // namespace app_lib::test

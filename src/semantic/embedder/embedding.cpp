// Batch and query embedding: tokenise, pad each slice to its own longest text,
// one forward pass per slice, masked mean pooling and L2 normalisation.
#include "semantic/embedder/embedding.h"

#include <algorithm>
#include <cctype>

#include "lib/log.h"
#include "ml/kernels.h"

namespace app_lib::semantic::embedder {
namespace {

// Turns lists of texts into vectors and keeps one result per input, in input order, even when part
// of the work fails. Batches and queries meet in run_pass, which works in whatever scratch buffers
// it is given: the embedder's for embed_chunk, the lane's for embed_query. Those buffers are
// overwritten by each pass, so the lock that guards them must be held until the vectors are copied
// out. When a slice runs out of GPU memory, embed_batch hands it to retry_smaller, which falls
// back to embed_one_by_one for the pieces that still fail.
constexpr std::string_view kLogTarget = "app_lib::semantic::embedder";

// Every text of a failed slice gets its own copy of the error; a single entry would shift the
// results of all later texts.
void append_failure(BatchEmbeddings& out, std::size_t count, const Error& error) {
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(std::unexpected(error));
}

void append_vectors(BatchEmbeddings& out, std::vector<Embedding>&& vectors) {
    for (auto& vector : vectors) out.emplace_back(std::move(vector));
}

// The last resort after a failed retry: each text alone.
void embed_one_by_one(Embedder& embedder, std::span<const std::string> texts,
                      BatchEmbeddings& out) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A span of length one keeps the usual path through embed_chunk, so one bad text costs
        // only its own entry.
        auto vectors = embed_chunk(embedder, texts.subspan(i, 1));
        if (vectors) {
            append_vectors(out, std::move(*vectors));
            continue;
        }
        log::warn(kLogTarget,
                  fmt::format("CPU fallback also failed: {}", vectors.error().message()));
        out.emplace_back(std::unexpected(vectors.error()));
    }
}

// A slice of `batch` texts ran out of GPU memory: halve the batch size for good
// and retry the slice in smaller pieces.
void retry_smaller(Embedder& embedder, std::span<const std::string> slice, std::size_t batch,
                   BatchEmbeddings& out) {
    // The batch must be at least 2, which embed_batch checks: from 1 the half would be 0 and the
    // loop below would never advance. An odd size rounds down, so 5 becomes 2.
    const std::size_t half = batch / 2;
    log::warn(kLogTarget,
              fmt::format("GPU OOM with batch_size={}, reducing to {} and retrying", batch, half));
    embedder.effective_batch_size = half;
    for (std::size_t start = 0; start < slice.size(); start += half) {
        // The last piece may be shorter: a slice of 50 texts from a batch of 64 is retried as 32
        // and then 18.
        const auto piece = slice.subspan(start, std::min(half, slice.size() - start));
        auto vectors = embed_chunk(embedder, piece);
        if (vectors) {
            append_vectors(out, std::move(*vectors));
            continue;
        }
        log::warn(kLogTarget, fmt::format("GPU embedding failed after OOM retry: {}",
                                          vectors.error().message()));
        // Any error on a piece leads here, not only a lack of memory, so a text that breaks its
        // piece does not take its neighbours with it.
        embed_one_by_one(embedder, piece, out);
    }
}

// What one forward pass reads and where it works.
struct PassParts {
    // The members are references, so a PassParts is good only for the call it is built for and
    // must not outlive the embedder or the held scratch lock.
    const ml::BertEncoder& model;
    const tokenizer::Tokenizer& tokenizer;
    std::size_t dimension;
    const ForwardPass& forward_pass;
    EmbedScratch& scratch;
};

Result<std::vector<Embedding>> run_pass(const PassParts& parts,
                                        std::span<const std::string> texts) {
    auto encodings = parts.tokenizer.encode_batch(texts, true);
    if (!encodings) return fail(encodings.error().context("Tokenization failed"));

    EmbedScratch& scratch = parts.scratch;
    const ml::EncoderInput input = scratch.batch.pack(*encodings, 0);
    if (auto ran = parts.forward_pass(parts.model, input, scratch.workspace, scratch.hidden);
        !ran) {
        return fail(ran.error());
    }

    const std::size_t width = parts.dimension;
    // One row of width floats per text: 3 texts at 384 dimensions take 1152 floats, and the row of
    // the third starts at 768.
    scratch.pooled.resize(input.batch * width);
    // The attention mask keeps padding out of the mean; without it a short text's vector would
    // depend on the longest text in its slice.
    ml::mean_pool_masked(scratch.hidden.data(), input.attention_mask.data(), input.batch,
                         input.seq_len, width, scratch.pooled.data());
    ml::l2_normalize(scratch.pooled.data(), input.batch, width);

    std::vector<Embedding> vectors;
    vectors.reserve(input.batch);
    for (std::size_t row = 0; row < input.batch; ++row) {
        const float* pooled = scratch.pooled.data() + row * width;
        // Each row is copied into a vector of its own, because the next pass writes over the
        // pooled buffer.
        vectors.emplace_back(pooled, pooled + width);
    }
    return vectors;
}

// Taken by value so that the vector can be moved out; the check for an empty list must come before
// front().
Result<Embedding> first_vector(Result<std::vector<Embedding>> vectors) {
    if (!vectors) return fail(vectors.error());
    if (vectors->empty()) return fail("No embedding generated");
    return std::move(vectors->front());
}

}  // namespace

bool is_out_of_memory(std::string_view error_text) {
    std::string text(error_text);
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto has = [&](std::string_view word) { return text.find(word) != std::string::npos; };
    // These are substring tests on the lowercased text: "Failed to allocate" matches through
    // "alloc", while "cuda" counts only together with "memory".
    return has("out of memory") || has("oom") || has("alloc") || (has("cuda") && has("memory"));
}

Result<std::vector<Embedding>> embed_chunk(Embedder& embedder, std::span<const std::string> texts) {
    return run_pass({*embedder.model, embedder.tokenizer, embedder.dimension, embedder.forward_pass,
                     embedder.scratch},
                    texts);
}

Result<Embedding> embed_text(Embedder& embedder, std::string_view text) {
    const std::string texts[] = {std::string(text)};
    return first_vector(embed_chunk(embedder, texts));
}

Result<Embedding> embed_query(QueryLane& lane, std::string_view text) {
    // Built once and shared by all queries. A pass replaced in an Embedder takes effect in
    // embed_chunk but not here, since the lane carries none.
    static const ForwardPass forward_pass = encoder_forward_pass();
    const std::string texts[] = {std::string(text)};
    // The guard lives until the return, so queries on one lane take turns, though none waits for a
    // batch.
    auto scratch = lane.scratch.lock();
    if (scratch.poisoned()) return fail(lock_error());
    return first_vector(
        run_pass({*lane.model, lane.tokenizer, lane.dimension, forward_pass, *scratch}, texts));
}

BatchEmbeddings embed_batch(Embedder& embedder, std::span<const std::string> texts) {
    BatchEmbeddings out;
    out.reserve(texts.size());
    // At least 1, as a step of 0 would never end the loop. The value is read once, so the stride
    // still matches the slices when retry_smaller lowers the field; the lower size applies from
    // the next call.
    const std::size_t batch = std::max<std::size_t>(embedder.effective_batch_size, 1);
    for (std::size_t start = 0; start < texts.size(); start += batch) {
        const auto slice = texts.subspan(start, std::min(batch, texts.size() - start));
        auto vectors = embed_chunk(embedder, slice);
        if (vectors) {
            // A slice size of 1 cannot be halved, and other errors would not be helped by smaller
            // slices, so those cases go straight to append_failure.
            append_vectors(out, std::move(*vectors));
        } else if (embedder.device.is_cuda() && batch >= 2 &&
                   is_out_of_memory(vectors.error().message())) {
            retry_smaller(embedder, slice, batch, out);
        } else {
            append_failure(out, slice.size(), vectors.error());
        }
    }
    return out;
}

Result<BatchEmbeddings> embed_batch_blocking(const EmbedderHandle& handle,
                                             std::span<const std::string> texts) {
    // The guard is held until embed_batch returns, covering both the scratch buffers and any
    // change to effective_batch_size.
    auto embedder = handle->lock();
    if (embedder.poisoned()) return fail(lock_error());
    return embed_batch(*embedder, texts);
}

}  // namespace app_lib::semantic::embedder

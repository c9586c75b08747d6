// Each optimised kernel against its scalar reference, on sizes that are not
// multiples of the vector width or the block size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "ml/cpu_features.h"
#include "ml/dequantize.h"
#include "ml/kernels.h"
#include "support/kernel_family_limit.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

// The caller's seed fixes the sequence, so a failure repeats with the same inputs. Inputs of one
// test take different seeds: equal seeds would make, say, the residual a scaled copy of x.
std::vector<float> random_values(size_t count, float scale, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values) v = uniform(random);
    return values;
}

// The bound is absolute while the expected value is within ±1 and relative beyond that: with a
// tolerance of 1e-4, an expected 0.01 may be off by 1e-4 and an expected 20 by 2e-3. A NaN result
// fails, since no comparison with it holds. The assertions return from this helper only, so the
// calling test goes on to its next comparison.
void expect_near_all(const std::vector<float>& actual, const std::vector<float>& expected,
                     float tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::abs(expected[i])))
            << "at index " << i;
    }
}

struct RowShape {
    size_t rows, width;
};
// A width of 1 or 7 is less than one 8-float AVX2 vector, so only the leftover handling runs. The
// others leave a remainder for both vector widths: 37 is 4 × 8 + 5 or 2 × 16 + 5, and 515 is 64 ×
// 8 + 3 or 32 × 16 + 3.
const RowShape kRowShapes[] = {{1, 1}, {3, 7}, {5, 37}, {17, 131}, {64, 515}};

TEST(Kernels, NormsMatchTheReference) {
    for (KernelFamily family : {KernelFamily::Avx2, KernelFamily::Avx512}) {
        // Families are ordered from narrow to wide, so this skips the ones the processor lacks. A
        // processor with AVX2 alone runs one round, and one with neither compares nothing here.
        if (family > kernel_family()) continue;
        // Lives for one round of the loop, so the limit is lifted before the next family is tried.
        const test::KernelFamilyLimit limit(family);
        for (const auto [rows, width] : kRowShapes) {
            SCOPED_TRACE(testing::Message()
                         << cpu_kernel_family() << ", " << rows << " x " << width);
            const auto x = random_values(rows * width, 3.0f, 1);
            const auto residual = random_values(rows * width, 1.0f, 2);
            const auto gamma = random_values(width, 1.0f, 3);
            const auto beta = random_values(width, 1.0f, 4);
            // The second argument may be null, so both forms are run. The kernels write over their
            // input, which is why fast and slow each start from a fresh copy of x.
            for (const float* with : {static_cast<const float*>(nullptr), residual.data()}) {
                auto fast = x, slow = x;
                layer_norm(fast.data(), with, rows, width, gamma.data(), beta.data(), 1e-5f);
                reference::layer_norm(slow.data(), with, rows, width, gamma.data(), beta.data(),
                                      1e-5f);
                expect_near_all(fast, slow, 1e-4f);
            }
            auto fast = x, slow = x;
            rms_norm(fast.data(), rows, width, gamma.data(), 1e-6f);
            reference::rms_norm(slow.data(), rows, width, gamma.data(), 1e-6f);
            expect_near_all(fast, slow, 1e-5f);
        }
    }
}

TEST(Kernels, ActivationsAndSoftmaxMatchTheReference) {
    using Kernel = void (*)(float*, size_t);
    // The pooled kernels, and the products' epilogue form on the calling thread.
    const std::pair<Kernel, Kernel> activations[] = {
        {gelu_erf, reference::gelu_erf},
        {gelu_tanh, reference::gelu_tanh},
        {silu, reference::silu},
        {quick_gelu, reference::quick_gelu},
        {[](float* x, size_t n) { activate_span(Activation::GeluErf, x, n); }, reference::gelu_erf},
        {[](float* x, size_t n) { activate_span(Activation::GeluTanh, x, n); },
         reference::gelu_tanh}};
    // 1 and 7 values do not fill an 8-float vector, 9 goes one past it and 17 one past a 16-float
    // vector; 1001 leaves 1 or 9 values over. 40000 divides evenly by both widths, the one count
    // here without a tail.
    for (size_t count : {1u, 7u, 9u, 17u, 1001u, 40000u}) {
        SCOPED_TRACE(testing::Message() << count << " values");
        const auto x = random_values(count, 8.0f, count);
        const auto up = random_values(count, 4.0f, count + 1);
        // Worked out once per count, since the same expected values serve both families below.
        auto slow_multiplied = x;
        reference::silu_multiply(slow_multiplied.data(), up.data(), count);
        for (const KernelFamily family : {KernelFamily::Avx2, KernelFamily::Avx512}) {
            if (family > kernel_family()) continue;
            SCOPED_TRACE(family == KernelFamily::Avx2 ? "avx2" : "avx512");
            const test::KernelFamilyLimit limit(family);
            // Each pair holds the kernel under test and its reference. The span forms are
            // captureless lambdas, which convert to the plain function pointer type and so can
            // stand in the same list.
            for (const auto& [fast_kernel, slow_kernel] : activations) {
                auto fast = x, slow = x;
                fast_kernel(fast.data(), count);
                slow_kernel(slow.data(), count);
                expect_near_all(fast, slow, 2e-6f);
            }
            auto fast = x;
            silu_multiply(fast.data(), up.data(), count);
            expect_near_all(fast, slow_multiplied, 1e-5f);
        }
    }
    // No family limit is in force here, so softmax runs with the kernels chosen for this
    // processor. Inputs within ±20 put scores up to 40 apart, where exp(−40) is about 4e-18; as no
    // probability exceeds 1, the tolerance works as an absolute bound of 1e-6.
    for (const auto [rows, width] : kRowShapes) {
        const auto x = random_values(rows * width, 20.0f, rows);
        auto fast = x, slow = x;
        softmax_rows(fast.data(), rows, width);
        reference::softmax_rows(slow.data(), rows, width);
        expect_near_all(fast, slow, 1e-6f);
    }
}

TEST(Kernels, ExactGeluStaysWithinRoundingOfTheTrueOne) {
    // A dense sweep across the curve and past the cut where Φ(−|x|) is taken
    // as 0, then the edges of the float range; an odd count, so both forms
    // also take their tail path.
    std::vector<float> x;
    // The step is a power of two and the values stay small, so each addition is exact: the sweep
    // passes through 0 itself and ends on 14, giving 28 × 4096 + 1 = 114689 values.
    for (float v = -14.0f; v <= 14.0f; v += 1.0f / 4096) x.push_back(v);
    const float max = std::numeric_limits<float>::max();
    const float denormal = std::numeric_limits<float>::denorm_min();
    // Must be taken before the edge values are appended: 0.0 lands at the current size and −0.0
    // right after it. Putting another value ahead of −0.0 in the list below would make the sign
    // check look at the wrong element.
    const size_t minus_zero = x.size() + 1;
    for (float v : {0.0f, -0.0f, 12.5f, -12.5f, std::nextafter(-12.5f, 0.0f), 1e30f, -1e30f, max,
                    -max, denormal, -denormal, 1e-30f, -1e-30f}) {
        x.push_back(v);
    }
    // Makes the count odd: 114689 from the sweep, 13 edge values and this one are 114703, which
    // leaves 7 values over after vectors of 8 and 15 after vectors of 16.
    x.push_back(1.0f);
    // x·Φ(x) in double precision. Using erfc rather than 1 + erf keeps the negative tail: at x =
    // −10 the sum would cancel to 0, while erfc still gives about 1.5e-23.
    const auto truth = [](float v) { return 0.5 * v * std::erfc(-v / std::sqrt(2.0)); };
    using Kernel = void (*)(float*, size_t);
    // The whole sweep runs through both entry points, since each has to meet the same bound.
    const Kernel forms[] = {gelu_erf,
                            [](float* y, size_t n) { activate_span(Activation::GeluErf, y, n); }};
    for (const KernelFamily family : {KernelFamily::Avx2, KernelFamily::Avx512}) {
        if (family > kernel_family()) continue;
        SCOPED_TRACE(family == KernelFamily::Avx2 ? "avx2" : "avx512");
        const test::KernelFamilyLimit limit(family);
        for (const Kernel form : forms) {
            auto y = x;
            form(y.data(), y.size());
            for (size_t i = 0; i < x.size(); ++i) {
                const double expected = truth(x[i]);
                // Close to 1 this allows less than two float steps of 1.19e-7. Below 1 the bound
                // is absolute, so a far negative input whose true result is tiny may come out as
                // 0.
                ASSERT_NEAR(y[i], expected, 2e-7 * std::max(1.0, std::abs(expected)))
                    << "at " << x[i];
            }
            // The comparison above cannot see this, because −0 and 0 compare equal.
            EXPECT_TRUE(std::signbit(y[minus_zero])) << "−0 keeps its sign";
            // Kept out of the sweep because the formula for the truth breaks down here: at −∞ it
            // multiplies −∞ by 0 and gives NaN, where the kernel has to return the limit, 0.
            // Infinite results could not pass a difference check either, as ∞ − ∞ is NaN.
            float special[] = {std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
            form(special, 3);
            EXPECT_EQ(special[0], std::numeric_limits<float>::infinity());
            EXPECT_EQ(special[1], 0.0f);
            EXPECT_TRUE(std::isnan(special[2]));
        }
    }
}

TEST(Kernels, PoolingAndNormalisationMatchTheReference) {
    const size_t batch = 3, seq = 5, width = 19;
    const auto hidden = random_values(batch * seq * width, 2.0f, 5);
    // Three rows of five tokens: the first is all real, the second has two real tokens, and the
    // third has none.
    const std::vector<uint32_t> mask = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<float> fast(batch * width), slow(batch * width);
    mean_pool_masked(hidden.data(), mask.data(), batch, seq, width, fast.data());
    reference::mean_pool_masked(hidden.data(), mask.data(), batch, seq, width, slow.data());
    expect_near_all(fast, slow, 1e-6f);
    // A plain mean would divide 0 by 0 for this row and give NaN; the kernel has to return zeros.
    for (size_t i = 0; i < width; ++i) EXPECT_EQ(fast[2 * width + i], 0.0f);  // no real token

    // Goes on from the pooled rows in place, so the all-zero third row also checks that
    // normalising a vector of length 0 gives what the reference gives.
    l2_normalize(fast.data(), batch, width);
    reference::l2_normalize(slow.data(), batch, width);
    expect_near_all(fast, slow, 1e-6f);
    // Matching the reference does not show that either result has unit length, so the first row is
    // measured directly.
    float squares = 0;
    for (size_t i = 0; i < width; ++i) squares += fast[i] * fast[i];
    EXPECT_NEAR(squares, 1.0f, 1e-5f);
}

// One shape of attention. Fewer kv_heads than heads means that several query heads share one key
// and value head, so heads has to be a multiple of kv_heads. extra_stride counts the floats that
// follow the heads in each row.
struct AttentionCase {
    const char* name;
    size_t batch, heads, kv_heads, q_len, kv_len, head_dim, extra_stride;
    bool causal, masked;
};

TEST(Kernels, AttentionMatchesTheReference) {
    const AttentionCase cases[] = {
        {"padded batch", 2, 3, 3, 5, 5, 12, 0, false, true},
        {"grouped heads, causal, cached keys", 1, 4, 2, 3, 11, 7, 0, true, false},
        {"wide rows of a fused projection", 3, 2, 2, 9, 9, 33, 5, false, true},
        {"single query", 2, 8, 1, 1, 17, 64, 0, true, true},
        {"long rows of keys", 2, 2, 2, 45, 45, 40, 0, true, true},
        {"a causal prompt of one sequence", 1, 16, 2, 70, 70, 128, 0, true, false},
        {"queries over a longer memory", 1, 4, 4, 9, 40, 64, 3, false, false},
    };
    for (const AttentionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Row lengths in floats. The grouped case has 4 × 7 = 28 for queries but 2 × 7 = 14 for
        // keys and values; the fused case has 2 × 33 + 5 = 71 for both.
        const size_t q_stride = c.heads * c.head_dim + c.extra_stride;
        const size_t kv_stride = c.kv_heads * c.head_dim + c.extra_stride;
        const auto q = random_values(c.batch * c.q_len * q_stride, 2.0f, 7);
        const auto k = random_values(c.batch * c.kv_len * kv_stride, 2.0f, 8);
        const auto v = random_values(c.batch * c.kv_len * kv_stride, 2.0f, 9);
        std::vector<uint32_t> mask(c.batch * c.kv_len, 1);
        // Row 0 loses the later half of its keys: of 5 keys, 2 to 4 are hidden. The last row loses
        // all of them, which checks a query with nothing to attend to. Masked cases need a batch
        // of at least 2, or both edits would fall on the same row.
        if (c.masked) {
            for (size_t j = c.kv_len / 2; j < c.kv_len; ++j) mask[j] = 0;  // row 0 padded
            for (size_t j = 0; j < c.kv_len; ++j) mask[(c.batch - 1) * c.kv_len + j] = 0;
        }
        AttentionArgs args{q.data(),   k.data(),
                           v.data(),   nullptr,
                           c.batch,    c.heads,
                           c.kv_heads, c.q_len,
                           c.kv_len,   c.head_dim,
                           q_stride,   kv_stride,
                           q_stride,   c.masked ? mask.data() : nullptr,
                           c.causal,   1.0f / std::sqrt(static_cast<float>(c.head_dim))};
        // Outputs use the query stride, so they hold extra_stride floats per row that belong to no
        // head. Both buffers start at 7, so if just one of the kernels writes into that gap, the
        // comparison shows it.
        std::vector<float> fast(q.size(), 7.0f), slow(q.size(), 7.0f);
        args.out = fast.data();
        attention(args);
        args.out = slow.data();
        reference::attention(args);
        expect_near_all(fast, slow, 1e-5f);
        // Only when there are as many keys as queries does query 0 line up with key 0. A softmax
        // over one key gives it weight 1. The mask leaves key 0 of the first row visible, since it
        // hides keys from the middle on.
        if (c.causal && c.q_len == c.kv_len) {
            // The first query sees only the first key: its output is that value row.
            for (size_t d = 0; d < c.head_dim; ++d) EXPECT_NEAR(fast[d], v[d], 1e-6f);
        }
    }
}

// The reference attention over the padded batch gives the expected outputs once per head width.
// Each packed path is then compared with them in four modes: all queries or the first of each
// sequence, and plain or centred outputs.
TEST(Kernels, PackedSequencesAttendAsTheirPaddedBatchDoes) {
    // Sequences of 5, 0, 37, 1 and 70 tokens, packed; the same rows padded to 70
    // with a mask. Head widths of the AVX2 and AVX-512 blocks (multiples of 16)
    // and another.
    const std::vector<size_t> lengths = {5, 0, 37, 1, 70};
    const size_t heads = 3, padded = 70;
    // Running sums with one entry more than there are sequences: 0, 5, 5, 42, 43, 113. Sequence s
    // takes rows starts[s] up to but not including starts[s + 1], so two equal neighbours mark the
    // empty one.
    std::vector<size_t> starts = {0};
    for (size_t length : lengths) starts.push_back(starts.back() + length);
    for (size_t head_dim : {20u, 32u, 64u, 96u}) {
        SCOPED_TRACE(testing::Message() << "head_dim " << head_dim);
        const size_t width = heads * head_dim;
        // Queries, keys and values lie side by side in one row. With head_dim 20 the width is 60,
        // so they begin at 0, 60 and 120 of a row of 181 floats, the last one unused.
        const size_t q_stride = 3 * width + 1;  // rows of a fused projection
        const auto qkv = random_values(starts.back() * q_stride, 2.0f, head_dim);

        std::vector<float> padded_qkv(lengths.size() * padded * q_stride, 0.0f);
        std::vector<uint32_t> mask(lengths.size() * padded, 0);
        for (size_t s = 0; s < lengths.size(); ++s) {
            for (size_t t = 0; t < lengths[s]; ++t) {
                // Token t of sequence s moves from row starts[s] + t to row s × 70 + t: token 3 of
                // sequence 2 goes from row 8 to row 143.
                std::copy_n(qkv.begin() + (starts[s] + t) * q_stride, q_stride,
                            padded_qkv.begin() + (s * padded + t) * q_stride);
                mask[s * padded + t] = 1;
            }
        }
        AttentionArgs padded_args{padded_qkv.data(),
                                  padded_qkv.data() + width,
                                  padded_qkv.data() + 2 * width,
                                  nullptr,
                                  lengths.size(),
                                  heads,
                                  heads,
                                  padded,
                                  padded,
                                  head_dim,
                                  q_stride,
                                  q_stride,
                                  width,
                                  mask.data(),
                                  false,
                                  1.0f / std::sqrt(static_cast<float>(head_dim))};
        std::vector<float> expected(lengths.size() * padded * width);
        padded_args.out = expected.data();
        reference::attention(padded_args);

        // Keeps the heads, strides and scale of the padded run but points at the packed rows;
        // sequence bounds are passed separately as starts. The query pointer, output and mode
        // flags are set again before each run below.
        AttentionArgs layout = padded_args;
        layout.q = qkv.data();
        layout.k = qkv.data() + width;
        layout.v = qkv.data() + 2 * width;
        // The first queries alone: sequence s's first row of queries, gathered
        // as row s, and of the outputs.
        std::vector<float> first_queries(lengths.size() * q_stride, 0.0f);
        // Copies the query part of the row only. For the empty sequence this picks up the first
        // row of the next one, which does no harm as no output is compared for it. The last length
        // must not be 0, or the copy would read past the end of qkv.
        for (size_t s = 0; s < lengths.size(); ++s) {
            std::copy_n(qkv.begin() + starts[s] * q_stride, width,
                        first_queries.begin() + s * q_stride);
        }
        // The bfloat16 products, where the processor has them for the width,
        // round queries, keys, values and probabilities to 8 significant bits.
        // Each sequence's mean value (zero for an empty one), which centred
        // outputs are less.
        std::vector<float> means(lengths.size() * width, 0.0f);
        // The inner loop does not run for an empty sequence, so nothing is divided by its length
        // of 0 and its mean stays 0.
        for (size_t s = 0; s < lengths.size(); ++s) {
            for (size_t t = starts[s]; t < starts[s + 1]; ++t) {
                for (size_t d = 0; d < width; ++d) {
                    means[s * width + d] += layout.v[t * q_stride + d] / lengths[s];
                }
            }
        }
        // The AVX2 kernels also where the processor has wider ones.
        enum class Path { Scalar, Avx2, Optimised, Bf16 };
        for (Path path : {Path::Scalar, Path::Avx2, Path::Optimised, Path::Bf16}) {
            if (path == Path::Avx2 && kernel_family() < KernelFamily::Avx2) continue;
            // Holds a limit only for the AVX2 path. It ends with each round of the path loop, so
            // the optimised and bfloat16 paths after it run without one.
            std::optional<test::KernelFamilyLimit> limit;
            if (path == Path::Avx2) limit.emplace(KernelFamily::Avx2);
            for (const auto& [first_only, centred] :
                 {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
                SCOPED_TRACE(testing::Message() << "path " << static_cast<int>(path)
                                                << (first_only ? ", first queries" : "")
                                                << (centred ? ", centred" : ""));
                // One row per sequence, 5 in all, when only first queries are asked for; otherwise
                // one per token, 113 in all.
                std::vector<float> packed((first_only ? lengths.size() : starts.back()) * width);
                // Starts at −1 so that a mean left unwritten shows up, above all for the empty
                // sequence, where 0 has to be stored.
                std::vector<float> value_means(lengths.size() * width, -1.0f);
                layout.q = first_only ? first_queries.data() : qkv.data();
                layout.out = packed.data();
                layout.bf16_products = path == Path::Bf16;
                layout.first_queries_only = first_only;
                layout.value_means = centred ? value_means.data() : nullptr;
                if (path == Path::Scalar) {
                    reference::packed_attention(layout, starts);
                } else {
                    packed_attention(layout, starts);
                }
                // The loose bound applies only where bfloat16 products can really be used. A head
                // width of 20, or a processor without the extension, still has to meet 1e-5 on
                // this path. Rounding to 8 significant bits can move a value just below 2 by about
                // 0.004.
                const bool rounded =
                    path == Path::Bf16 && cpu_features().avx512_bf16 && head_dim % 32 == 0;
                for (size_t s = 0; s < lengths.size(); ++s) {
                    // An empty sequence has no first query either, so the count is capped at its
                    // length and its row is skipped.
                    const size_t queries =
                        first_only ? std::min<size_t>(lengths[s], 1) : lengths[s];
                    for (size_t t = 0; t < queries; ++t) {
                        // With first queries alone the output for sequence s is row s, while the
                        // expected row is that of its token 0 in the padded batch.
                        const size_t row = first_only ? s : starts[s] + t;
                        for (size_t d = 0; d < width; ++d) {
                            const float mean = centred ? means[s * width + d] : 0.0f;
                            // Adds back the mean computed by this test, not the one the kernel
                            // returned, so that an error made in both the outputs and the returned
                            // means cannot cancel out.
                            ASSERT_NEAR(packed[row * width + d] + mean,
                                        expected[(s * padded + t) * width + d],
                                        rounded ? 2e-2f : 1e-5f)
                                << "sequence " << s << ", token " << t;
                        }
                    }
                    if (!centred) continue;
                    // Means cover all tokens of a sequence, also when only its first query was
                    // run, and the empty sequence is checked here too.
                    for (size_t d = 0; d < width; ++d) {
                        ASSERT_NEAR(value_means[s * width + d], means[s * width + d], 1e-5f)
                            << "sequence " << s;
                    }
                }
            }
        }
    }
}

TEST(Kernels, PackedAttentionTakesScoresFarBelowTheLeaderAsZero) {
    // Query t is a large multiple of key t + 1: that key's scaled score leads
    // the others by thousands, far past where exp(x − max) leaves the float
    // range, so the output is that key's value row on every path.
    const size_t tokens = 40, head_dim = 64, width = head_dim;
    auto k = random_values(tokens * width, 1.0f, 17);
    const auto v = random_values(tokens * width, 2.0f, 18);
    std::vector<float> q(tokens * width);
    for (size_t t = 0; t < tokens; ++t) {
        // The remainder is taken before the multiplication, so the last token, 39, wraps round to
        // key 0. A key's product with itself is about 64 / 3 ≈ 21, which 1000 and the scale of 1/8
        // turn into a score near 2700; products with other keys are far smaller. exp underflows a
        // float just past −100.
        for (size_t d = 0; d < head_dim; ++d)
            q[t * width + d] = 1000 * k[(t + 1) % tokens * width + d];
    }
    const size_t starts[] = {0, tokens};
    for (bool bf16 : {false, true}) {
        SCOPED_TRACE(bf16 ? "bfloat16 products" : "float products");
        std::vector<float> out(tokens * width);
        // Fields not named here keep their defaults. The row width equals head_dim, so each row
        // holds a single head.
        AttentionArgs layout{.q = q.data(),
                             .k = k.data(),
                             .v = v.data(),
                             .out = out.data(),
                             .head_dim = head_dim,
                             .q_stride = width,
                             .kv_stride = width,
                             .out_stride = width,
                             .scale = 1.0f / std::sqrt(static_cast<float>(head_dim)),
                             .bf16_products = bf16};
        packed_attention(layout, starts);
        for (size_t t = 0; t < tokens; ++t) {
            for (size_t d = 0; d < head_dim; ++d) {
                // One bound serves both runs and leaves room for bfloat16 values, which can be off
                // by about 0.004 near 2.
                ASSERT_NEAR(out[t * width + d], v[(t + 1) % tokens * width + d], 1e-2f)
                    << "token " << t;
            }
        }
    }
}

TEST(Kernels, RotaryEmbeddingMatchesTheReferenceInBothLayouts) {
    // Widths must be even, since elements are rotated in pairs. These give 1, 5, 19 and 32 pairs
    // per head.
    for (size_t head_dim : {2u, 10u, 38u, 64u}) {
        const size_t tokens = 3, heads = 2, stride = heads * head_dim + 3, half = head_dim / 2;
        const auto x = random_values(tokens * stride, 1.0f, head_dim);
        std::vector<float> cos(tokens * half), sin(tokens * half);
        for (size_t t = 0; t < tokens; ++t) {
            for (size_t k = 0; k < half; ++k) {
                // Positions start at 4 because position 0 has angle 0, which rotates nothing and
                // would hide mistakes. For pair 0 the angle is the position itself, and it shrinks
                // for later pairs.
                const float angle = (t + 4) * std::pow(10000.0f, -2.0f * k / head_dim);
                cos[t * half + k] = std::cos(angle);
                sin[t * half + k] = std::sin(angle);
            }
        }
        // Both layouts share the same cosines and sines and differ in which elements form pair k:
        // 2k and 2k + 1 when interleaved, k and k + half otherwise.
        for (RopeLayout layout : {RopeLayout::Interleaved, RopeLayout::Halves}) {
            auto fast = x, slow = x;
            rotary_embedding(fast.data(), tokens, heads, head_dim, stride, cos.data(), sin.data(),
                             layout);
            reference::rotary_embedding(slow.data(), tokens, heads, head_dim, stride, cos.data(),
                                        sin.data(), layout);
            expect_near_all(fast, slow, 1e-6f);
            for (size_t t = 0; t < tokens; ++t) {  // padding between rows is untouched
                for (size_t i = heads * head_dim; i < stride; ++i) {
                    EXPECT_EQ(fast[t * stride + i], x[t * stride + i]);
                }
            }
        }
    }
    // Pairing: position angle 90° maps (a, b) to (-b, a) on the paired elements.
    std::vector<float> x = {1, 2, 3, 4};
    const float cos[] = {0, 0}, sin[] = {1, 1};
    // Fixes the reference itself by hand, since a pairing mistake shared by both kernels would
    // pass the comparisons above. The pairs (1, 2) and (3, 4) turn into (−2, 1) and (−4, 3).
    reference::rotary_embedding(x.data(), 1, 1, 4, 4, cos, sin, RopeLayout::Interleaved);
    EXPECT_EQ(x, (std::vector<float>{-2, 1, -4, 3}));
    x = {1, 2, 3, 4};
    // Here the pairs are (1, 3) and (2, 4), which turn into (−3, 1) and (−4, 2) and are stored as
    // −3, −4, 1, 2. Factors of 0 and 1 make exact equality possible.
    reference::rotary_embedding(x.data(), 1, 1, 4, 4, cos, sin, RopeLayout::Halves);
    EXPECT_EQ(x, (std::vector<float>{-3, -4, 1, 2}));
}

TEST(Kernels, F32MatrixProductMatchesTheReference) {
    const size_t rows = 37, in = 53, out = 11;
    const auto x = random_values(rows * in, 1.0f, 10);
    // One row of weights per output, each as long as an input row, so every result is the dot
    // product of two contiguous rows.
    const auto w = random_values(out * in, 1.0f, 11);
    const auto bias = random_values(out, 1.0f, 12);
    // The bias may be null, so the product is run without and with one.
    for (const float* b : {static_cast<const float*>(nullptr), bias.data()}) {
        std::vector<float> fast(rows * out), slow(rows * out);
        matmul_transposed(x.data(), rows, in, w.data(), out, b, fast.data());
        reference::matmul_transposed(x.data(), rows, in, w.data(), out, b, slow.data());
        expect_near_all(fast, slow, 1e-5f);
    }
}

TEST(Kernels, QuantizedMatrixProductsMatchTheReference) {
    std::mt19937_64 random(13);
    const size_t out = 13;
    for (DType dtype : {DType::F32, DType::F16, DType::BF16, DType::Q4_0, DType::Q4_1, DType::Q5_0,
                        DType::Q5_1, DType::Q8_0, DType::Q4_K, DType::Q5_K, DType::Q6_K}) {
        // A quantised row has to consist of whole blocks, so it gets exactly three: 96 elements
        // for a block of 32. Other types have no such rule and take 4 more elements.
        const size_t in = 3 * dtype_info(dtype).block_elements + (is_quantized(dtype) ? 0 : 4);
        auto data = test::random_tensor_data(dtype, out, in, 0.5f, random);
        const size_t shape[] = {out, in};
        auto weight = Tensor::view(dtype, shape, data.data(), nullptr);
        ASSERT_TRUE(weight);
        const auto bias = random_values(out, 1.0f, 14);
        for (size_t rows : {1u, 3u, 37u}) {  // rows of input: by-row and expanded paths
            SCOPED_TRACE(testing::Message() << dtype_name(dtype) << ", " << rows << " rows");
            const auto x = random_values(rows * in, 1.0f, rows);
            std::vector<float> fast(rows * out), slow(rows * out);
            ASSERT_TRUE(matmul_weight(x.data(), rows, *weight, bias.data(), fast.data()));
            ASSERT_TRUE(
                reference::matmul_weight(x.data(), rows, *weight, bias.data(), slow.data()));
            expect_near_all(fast, slow, 1e-4f);
        }
    }
}

// A product large enough to expand its weight on several threads: each must
// write into the calling thread's tile, not into its own empty one.
TEST(Kernels, QuantizedWeightExpandedByATeamMatchesTheReference) {
    std::mt19937_64 random(15);
    // The weight has 96 × 4096 = 393216 elements. Shrinking these sizes could leave the expansion
    // to one thread, and the test would no longer cover what it is for.
    const size_t out = 96, in = 4096, rows = 40;
    const auto data = test::random_tensor_data(DType::Q8_0, out, in, 0.5f, random);
    const size_t shape[] = {out, in};
    auto weight = Tensor::view(DType::Q8_0, shape, data.data(), nullptr);
    ASSERT_TRUE(weight);
    const auto x = random_values(rows * in, 1.0f, 16);
    std::vector<float> fast(rows * out), slow(rows * out);
    ASSERT_TRUE(matmul_weight(x.data(), rows, *weight, nullptr, fast.data()));
    ASSERT_TRUE(reference::matmul_weight(x.data(), rows, *weight, nullptr, slow.data()));
    // Looser than in the test above, as each output here sums 4096 products and rounding
    // differences add up.
    expect_near_all(fast, slow, 1e-3f);
}

TEST(Kernels, EmbeddingLookupExpandsRowsOfAnyTypeAndRefusesUnknownIds) {
    std::mt19937_64 random(15);
    auto data = test::random_tensor_data(DType::Q5_1, 10, 64, 1.0f, random);
    const size_t shape[] = {10, 64};
    auto table = Tensor::view(DType::Q5_1, shape, data.data(), nullptr);
    ASSERT_TRUE(table);
    // The last valid id, the first one, and a repeat, so the same table row has to be expanded
    // into two places.
    const std::vector<uint32_t> ids = {9, 0, 9};
    std::vector<float> rows(3 * 64), expected(64);
    ASSERT_TRUE(embedding_lookup(*table, ids, rows.data()));
    // Expands row 9 straight from its bytes; rows lie one after another, so it begins nine row
    // sizes in. Output rows 0 and 2 must equal it exactly.
    dequantize(DType::Q5_1, data.data() + 9 * storage_bytes(DType::Q5_1, 64), expected.data(), 64);
    EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + 64), expected);
    EXPECT_EQ(std::vector<float>(rows.begin() + 128, rows.end()), expected);

    // The table has ids 0 to 9, so 10 is the first one outside. A valid id stands before it to
    // check that the message names the offending id and not simply the first.
    const std::vector<uint32_t> unknown = {3, 10};
    EXPECT_EQ(embedding_lookup(*table, unknown, rows.data()).error().message(),
              "token id 10 is outside the vocabulary of 10 entries");
}

}  // namespace
}  // namespace app_lib::ml

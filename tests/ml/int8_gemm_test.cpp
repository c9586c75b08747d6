// 8-bit products of the encoders: every family against the scalar reference on
// sizes that are not multiples of the tiles, panels or runs, with each
// epilogue; exact results where the weights and activations are exactly
// representable; the rounding of weights and activations, the vectorised one
// held to the plain one; and the distance to the float product they stand in
// for. Each family runs under a kernel family limit, which chooses its product
// and its rounding together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stop_token>

#include "epilogue_cases.h"
#include "ml/aligned_vector.h"
#include "ml/gemm.h"
#include "ml/int8_gemm.h"
#include "ml/quantized_matmul.h"
#include "support/kernel_family_limit.h"

namespace app_lib::ml {
namespace {

std::vector<float> random_values(size_t count, float scale, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values) v = uniform(random);
    return values;
}

Tensor f32_view(const std::vector<float>& values, size_t rows, size_t columns) {
    const size_t shape[] = {rows, columns};
    auto tensor =
        Tensor::view(DType::F32, shape, reinterpret_cast<const std::byte*>(values.data()), nullptr);
    EXPECT_TRUE(tensor);
    return *tensor;
}

Int8Matrix rounded(const std::vector<float>& w, size_t out, size_t in) {
    auto matrix = Int8Matrix::quantize(f32_view(w, out, in));
    EXPECT_TRUE(matrix) << matrix.error().message();
    return std::move(*matrix);
}

// The vectorised families this processor runs.
std::vector<KernelFamily> families() {
    std::vector<KernelFamily> all;
    if (cpu_features().avx2()) all.push_back(KernelFamily::Avx2);
    if (cpu_features().avx512()) all.push_back(KernelFamily::Avx512);
    return all;
}

const char* family_name(KernelFamily family) {
    return family == KernelFamily::Avx512 ? "vnni" : "avx2";
}

TEST(Int8Product, EveryFamilyMatchesTheReferenceWithEachEpilogue) {
    struct Shape {
        size_t rows, in, out;
    };
    const Shape shapes[] = {
        {1, 1, 1},        // a single value
        {5, 7, 3},        // less than a quad, a tile and a panel
        {13, 37, 33},     // one row past a tile, one column past a panel
        {25, 515, 70},    // a run and three more inputs, a ragged last panel
        {7, 1100, 31},    // three runs, the last partial
        {300, 64, 97},    // more blocks of rows than threads
        {16, 1536, 384},  // fewer tiles of rows than threads: a norm after the columns
    };
    using test_cases::Epilogue;
    const Epilogue epilogues[] = {
        {"plain", false, false, Activation::None, false},
        {"bias", true, false, Activation::None, false},
        {"bias and residual in place", true, true, Activation::None, false},
        {"bias and exact GELU", true, false, Activation::GeluErf, false},
        {"bias, residual in place and layer norm", true, true, Activation::None, true},
        {"bias, row bias and exact GELU", true, false, Activation::GeluErf, false, true},
        {"row bias, residual in place and layer norm", false, true, Activation::None, true, true},
    };
    for (const KernelFamily family : families()) {
        const test::KernelFamilyLimit limit(family);
        for (const auto [rows, in, out] : shapes) {
            const size_t ldx = in + 3;  // rows of x further apart than their length
            const auto x = random_values(rows * ldx, 1.0f, rows + in);
            const auto w = random_values(out * in, 1.0f / std::sqrt(float(in)), out);
            const auto bias = random_values(out, 1.0f, 3);
            const auto gamma = random_values(out, 1.0f, 4);
            // Three rows of row bias, each row of y taking one of them.
            const auto row_values = random_values(3 * out, 1.0f, 6);
            std::vector<const float*> row_bias(rows);
            for (size_t r = 0; r < rows; ++r) row_bias[r] = row_values.data() + r % 3 * out;
            const Int8Matrix matrix = rounded(w, out, in);
            for (const Epilogue& e : epilogues) {
                SCOPED_TRACE(testing::Message() << family_name(family) << ", " << rows << " x "
                                                << in << " x " << out << ", " << e.name);
                // Rows of y further apart than their length (but for a norm): the
                // gaps stay untouched.
                const size_t ldy = e.norm ? out : out + 2;
                const auto start = random_values(rows * ldy, 1.0f, 5);
                auto fast = start, slow = start;
                const auto epilogue_of = [&](const std::vector<float>& y) {
                    return test_cases::epilogue_of(e, bias.data(), gamma.data(), row_bias.data(),
                                                   y.data());
                };
                Int8Rows scratch;
                int8_gemm(x.data(), rows, ldx, matrix, epilogue_of(fast), fast.data(), ldy,
                          scratch);
                reference::int8_gemm(x.data(), rows, ldx, matrix, epilogue_of(slow), slow.data(),
                                     ldy, scratch);
                for (size_t i = 0; i < fast.size(); ++i) {
                    // The integer sums are the same; the floats that scale them
                    // are rounded in another order.
                    ASSERT_NEAR(fast[i], slow[i], 1e-5f * std::max(1.0f, std::abs(slow[i])))
                        << "at row " << i / ldy << ", column " << i % ldy;
                    if (i % ldy >= out) {
                        ASSERT_EQ(fast[i], start[i]);
                    }
                }
            }
        }
    }
}

// Outputs more than the caches hold, on whole cache lines, go past the caches
// in the VNNI kernel (a tile's runs kept apart until the last): the same
// values as the AVX2 kernel's ordinary stores, two runs and a ragged panel.
TEST(Int8Product, OutputsLargerThanTheCachesComeOutAsTheyWouldThroughThem) {
    if (quantized_kernel_family() != KernelFamily::Avx512) GTEST_SKIP();
    const size_t rows = 8'200, in = 600, out = 1'040;
    const auto x = random_values(rows * in, 1.0f, 31);
    const auto bias = random_values(out, 1.0f, 32);
    const Int8Matrix w = rounded(random_values(out * in, 1.0f / 24, 33), out, in);
    Int8Rows activations;
    AlignedVector<float> streamed(rows * out), stored(rows * out);
    int8_gemm(x.data(), rows, in, w, {.bias = bias.data()}, streamed.data(), out, activations);
    {
        const test::KernelFamilyLimit limit(KernelFamily::Avx2);
        int8_gemm(x.data(), rows, in, w, {.bias = bias.data()}, stored.data(), out, activations);
    }
    for (size_t i = 0; i < stored.size(); ++i) {
        ASSERT_NEAR(streamed[i], stored[i], 1e-5f * std::max(1.0f, std::abs(stored[i])))
            << "at row " << i / out << ", column " << i % out;
    }
}

// The float product of x (rows × in) and w (out × in) plus bias, in doubles.
std::vector<float> exact_product(const std::vector<float>& x, const std::vector<float>& w,
                                 const std::vector<float>& bias, size_t rows, size_t in) {
    const size_t out = bias.size();
    std::vector<float> product(rows * out);
    for (size_t m = 0; m < rows; ++m) {
        for (size_t n = 0; n < out; ++n) {
            double sum = bias[n];
            for (size_t k = 0; k < in; ++k) sum += double{x[m * in + k]} * w[n * in + k];
            product[m * out + n] = static_cast<float>(sum);
        }
    }
    return product;
}

// Weights whose rows hold ±127 × a power of two, and activations whose runs
// span their codes' range in steps of one, round without error:
// every family then gives the float product exactly, which shows the codes,
// their order in the panels, the +128 carried by the VNNI activations and the
// zero points of the AVX2 ones and their corrections, the runs' scales and the
// padding.
TEST(Int8Product, ExactlyRepresentableOperandsGiveTheExactProduct) {
    const size_t rows = 14, in = 1100, out = 40;
    std::vector<KernelFamily> all = families();
    all.push_back(KernelFamily::Scalar);
    for (const KernelFamily family : all) {
        SCOPED_TRACE(static_cast<int>(family));
        const test::KernelFamilyLimit limit(family);
        // The codes of a run's least and largest values: ±127, or a range of
        // kUnsignedLimit steps about zero.
        const bool zero_points = int8_activation_codes() == Int8Codes::ZeroPoint;
        const int low = zero_points ? -kUnsignedLimit / 2 : -127;
        const int high = zero_points ? low + kUnsignedLimit : 127;
        std::mt19937_64 random(9);
        std::uniform_int_distribution<int> weight_code(-127, 127), level(low, high);
        std::vector<float> w(out * in), x(rows * in), bias(out, 0.25f);
        for (size_t n = 0; n < out; ++n) {
            const float scale = std::ldexp(1.0f, static_cast<int>(n % 5) - 8);
            for (size_t k = 0; k < in; ++k) w[n * in + k] = scale * weight_code(random);
            w[n * in + n] = scale * 127;  // the row's largest magnitude
        }
        for (size_t m = 0; m < rows; ++m) {
            const auto step = [&](size_t k) {
                return std::ldexp(1.0f, static_cast<int>(k / Int8Matrix::kRun + m % 3) - 6);
            };
            for (size_t k = 0; k < in; ++k) x[m * in + k] = step(k) * level(random);
            for (size_t at = 0; at < in; at += Int8Matrix::kRun) {
                x[m * in + at] = step(at) * low;
                x[m * in + at + 1] = step(at) * high;
            }
        }
        const std::vector<float> expected = exact_product(x, w, bias, rows, in);
        const Int8Matrix matrix = rounded(w, out, in);
        EXPECT_EQ(matrix.scale(3), std::ldexp(1.0f, -5));
        EXPECT_EQ(matrix.code(3, 3), 127);
        std::vector<float> y(rows * out);
        Int8Rows scratch;
        int8_gemm(x.data(), rows, in, matrix, {.bias = bias.data()}, y.data(), out, scratch);
        for (size_t i = 0; i < y.size(); ++i) {
            // Exact sums of up to three runs, each rounded to a float once.
            ASSERT_NEAR(y[i], expected[i], 1e-6f * std::max(1.0f, std::abs(expected[i])))
                << "at row " << i / out << ", column " << i % out;
        }
    }
}

// vpmaddubsw sums each pair of products into 16 bits, saturating: activation
// codes at their largest against weight codes of ±127, pairs of one sign, are
// the largest pairs, and the product stays exact.
TEST(Int8Product, TheLargestCodesOfBothOperandsDoNotSaturate) {
    const size_t rows = 12, in = 1024, out = 32;
    std::vector<float> x(rows * in), w(out * in), bias(out, 0.0f);
    for (size_t m = 0; m < rows; ++m) {
        for (size_t k = 0; k < in; ++k) {
            // All at the top of a run's range, all at its bottom, or top and
            // zero in turn.
            const float value = m % 3 == 0 ? 0.5f : m % 3 == 1 ? -0.5f : (k % 2 == 0 ? 0.5f : 0.0f);
            x[m * in + k] = value;
        }
    }
    for (size_t n = 0; n < out; ++n) {
        for (size_t k = 0; k < in; ++k) {
            const float sign = n % 3 == 0 ? 1.0f : n % 3 == 1 ? -1.0f : (k % 2 == 0 ? 1.0f : -1.0f);
            w[n * in + k] = sign * 0.25f;
        }
    }
    const std::vector<float> expected = exact_product(x, w, bias, rows, in);
    const Int8Matrix matrix = rounded(w, out, in);
    for (const KernelFamily family : families()) {
        SCOPED_TRACE(family_name(family));
        const test::KernelFamilyLimit limit(family);
        std::vector<float> y(rows * out);
        Int8Rows scratch;
        int8_gemm(x.data(), rows, in, matrix, {}, y.data(), out, scratch);
        for (size_t i = 0; i < y.size(); ++i) {
            ASSERT_NEAR(y[i], expected[i], 1e-5f * std::abs(expected[i]) + 1e-5f)
                << "at row " << i / out << ", column " << i % out;
        }
    }
}

TEST(Int8Product, RoundsActivationsPerRunAndStaysNearTheFloatProduct) {
    // One row of two runs: the second run's scale is its own largest magnitude.
    std::vector<float> row(Int8Matrix::kRun + 5, 0.5f);
    row[3] = -2.0f;
    row[Int8Matrix::kRun + 1] = 0.127f;
    Int8Rows activations;
    activations.quantize(row.data(), 1, row.size(), row.size(), Int8Codes::Signed);
    EXPECT_FLOAT_EQ(activations.scales(0)[0], 2.0f / 127);
    EXPECT_FLOAT_EQ(activations.scales(0)[1], 0.5f / 127);
    EXPECT_EQ(activations.code(0, 3), -127);
    EXPECT_EQ(activations.code(0, 0), 32);                     // 0.5 · 127 / 2 = 31.75
    EXPECT_EQ(activations.code(0, Int8Matrix::kRun + 1), 32);  // 0.127 · 127 / 0.5 = 32.26
    EXPECT_EQ(activations.code(0, row.size()), 0);             // the quad's padding
    activations.quantize(row.data(), 1, row.size(), row.size(), Int8Codes::Shifted);
    EXPECT_EQ(static_cast<uint8_t>(activations.code(0, 3)), 1);
    EXPECT_EQ(static_cast<uint8_t>(activations.code(0, 0)), 160);
    EXPECT_EQ(static_cast<uint8_t>(activations.code(0, row.size())), 128);
    // Over the run's range, zero included: [−2, 0.5] in 128 steps, zero at
    // 2 · 128 / 2.5 = 102.4; [0, 0.5] with zero at 0.
    static_assert(kUnsignedLimit == 128);
    activations.quantize(row.data(), 1, row.size(), row.size(), Int8Codes::ZeroPoint);
    EXPECT_FLOAT_EQ(activations.scales(0)[0], 2.5f / 128);
    EXPECT_EQ(activations.zero_points(0)[0], 102);
    EXPECT_EQ(activations.zero_points(0)[1], 0);
    EXPECT_EQ(static_cast<uint8_t>(activations.code(0, 3)), 0);    // 102 − 102.4
    EXPECT_EQ(static_cast<uint8_t>(activations.code(0, 0)), 128);  // 102 + 25.6
    EXPECT_EQ(static_cast<uint8_t>(activations.code(0, Int8Matrix::kRun + 1)), 33);  // 32.5
    EXPECT_EQ(activations.level(0, row.size()), 0);  // the quad's padding
    EXPECT_FLOAT_EQ(activations.value(0, 0), 26 * 2.5f / 128);

    // Random operands of a layer's size: a few tenths of a per cent of the
    // product's own size, from both roundings together.
    const size_t rows = 24, in = 1024, out = 64;
    const auto x = random_values(rows * in, 1.0f, 11);
    const auto w = random_values(out * in, 1.0f / 32, 12);
    const Tensor weight = f32_view(w, out, in);
    auto packed = PackedMatrix::pack(weight);
    ASSERT_TRUE(packed);
    std::vector<float> floats(rows * out), bytes(rows * out);
    reference::gemm(x.data(), rows, in, *packed, {}, floats.data(), out);
    int8_gemm(x.data(), rows, in, rounded(w, out, in), {}, bytes.data(), out, activations);
    double error = 0, size = 0;
    for (size_t i = 0; i < floats.size(); ++i) {
        error += (bytes[i] - floats[i]) * (bytes[i] - floats[i]);
        size += floats[i] * floats[i];
    }
    EXPECT_LT(std::sqrt(error / size), 0.01);
    EXPECT_GT(std::sqrt(error / size), 1e-4);  // rounded indeed
}

// Each family's vectorised rounding gives the plain rounding's codes, scales
// and zero points exactly, of each kind of codes: values halfway between two
// codes (rounded to the even one), runs of zeros, runs shorter than a vector
// and ragged ones.
TEST(Int8Product, VectorisedRoundingOfActivationsIsThePlainOne) {
    const size_t lengths[] = {1, 7, 17, 40, Int8Matrix::kRun, Int8Matrix::kRun + 5, 1100};
    std::mt19937_64 random(17);
    std::uniform_int_distribution<int> halves(-254, 254);
    for (const size_t in : lengths) {
        const size_t rows = 3;
        // Rows of whole and half codes: a run's largest magnitude is 127.
        std::vector<float> x(rows * in);
        for (float& v : x) v = static_cast<float>(halves(random)) / 2;
        for (size_t m = 0; m < rows; ++m) {
            for (size_t at = 0; at < in; at += Int8Matrix::kRun) x[m * in + at] = 127;
        }
        std::fill(x.begin() + in, x.begin() + in + std::min<size_t>(in, 20), 0.0f);
        for (const Int8Codes codes :
             {Int8Codes::Signed, Int8Codes::Shifted, Int8Codes::ZeroPoint}) {
            Int8Rows plain, vectorised;
            {
                const test::KernelFamilyLimit limit(KernelFamily::Scalar);
                plain.quantize(x.data(), rows, in, in, codes);
            }
            for (const KernelFamily family : families()) {
                SCOPED_TRACE(testing::Message() << family_name(family) << ", " << in
                                                << " inputs, codes " << static_cast<int>(codes));
                const test::KernelFamilyLimit limit(family);
                vectorised.quantize(x.data(), rows, in, in, codes);
                for (size_t m = 0; m < rows; ++m) {
                    for (size_t k = 0; k < (in + 3) / 4 * 4; ++k) {
                        ASSERT_EQ(vectorised.code(m, k), plain.code(m, k))
                            << "row " << m << ", input " << k;
                    }
                    for (size_t g = 0; g * Int8Matrix::kRun < in; ++g) {
                        ASSERT_EQ(vectorised.scales(m)[g], plain.scales(m)[g]);
                        ASSERT_EQ(vectorised.zero_points(m)[g], plain.zero_points(m)[g]);
                    }
                }
            }
        }
    }
}

// Rows rounded in two terms come within float rounding of the product through
// the weights' own 8-bit values, in every family, rows of one sign and offset
// far from zero as a sequence's mean may be.
TEST(Int8Product, FineRowsComeAsCloseAsFloatsThroughTheRoundedWeights) {
    const size_t rows = 5, in = 1100, out = 70;
    auto x = random_values(rows * in, 0.1f, 21);
    for (size_t i = 0; i < x.size(); ++i) x[i] += i % 7 == 0 ? -3.0f : 1.0f;
    const Int8Matrix w = rounded(random_values(out * in, 1.0f / 32, 22), out, in);
    std::vector<double> expected(rows * out);
    double size = 0;
    for (size_t m = 0; m < rows; ++m) {
        for (size_t n = 0; n < out; ++n) {
            double sum = 0;
            for (size_t k = 0; k < in; ++k) sum += double{x[m * in + k]} * w.code(n, k);
            expected[m * out + n] = sum * w.scale(n);
            size += expected[m * out + n] * expected[m * out + n];
        }
    }
    std::vector<KernelFamily> all = families();
    all.push_back(KernelFamily::Scalar);
    for (const KernelFamily family : all) {
        SCOPED_TRACE(static_cast<int>(family));
        const test::KernelFamilyLimit limit(family);
        const size_t ldy = out + 3;
        std::vector<float> y(2 * rows * ldy);
        Int8Rows terms;
        int8_gemm_fine(x.data(), rows, in, w, y.data(), ldy, terms);
        double error = 0;
        for (size_t m = 0; m < rows; ++m) {
            for (size_t n = 0; n < out; ++n) {
                const double missed = y[m * ldy + n] - expected[m * out + n];
                error += missed * missed;
            }
        }
        EXPECT_LT(std::sqrt(error / size), 1e-4);
    }
}

// A product that rounds its outputs as it finishes them, in place of floats or
// beside them, gives the codes and scales of rounding its float outputs, and
// the next product takes them as it takes floats: bit for bit, in every
// family, with ragged rows and runs, with an activation or a norm.
TEST(Int8Product, RoundedOutputsFeedTheNextProductAsTheirFloatsWould) {
    struct Shape {
        size_t rows, in, out;
    };
    const Shape shapes[] = {
        {1, 37, 33},      // one partial run of outputs
        {13, 64, 600},    // a whole run and a ragged one, a row past a tile
        {300, 48, 1030},  // more blocks than threads, a run of six outputs
        {16, 1536, 384},  // fewer tiles of rows than threads: rounded after the columns
        {0, 16, 40},      // no rows
    };
    enum class Finish { Plain, Gelu, Norm };
    const auto same_rows = [](const Int8Rows& a, const Int8Rows& b, size_t out) {
        ASSERT_EQ(a.rows(), b.rows());
        ASSERT_EQ(a.codes(), b.codes());
        for (size_t m = 0; m < a.rows(); ++m) {
            for (size_t k = 0; k < (out + 3) / 4 * 4; ++k) {
                ASSERT_EQ(a.code(m, k), b.code(m, k)) << "row " << m << ", output " << k;
            }
            for (size_t g = 0; g * Int8Matrix::kRun < out; ++g) {
                ASSERT_EQ(a.scales(m)[g], b.scales(m)[g]) << "row " << m << ", run " << g;
                ASSERT_EQ(a.zero_points(m)[g], b.zero_points(m)[g]) << "row " << m << ", run " << g;
            }
        }
    };
    std::vector<KernelFamily> all = families();
    all.push_back(KernelFamily::Scalar);
    for (const KernelFamily family : all) {
        const test::KernelFamilyLimit limit(family);
        for (const auto [rows, in, out] : shapes) {
            for (const Finish finish : {Finish::Plain, Finish::Gelu, Finish::Norm}) {
                SCOPED_TRACE(testing::Message()
                             << static_cast<int>(family) << ", " << rows << " x " << in << " x "
                             << out << ", finish " << static_cast<int>(finish));
                const auto x = random_values(rows * in, 1.0f, rows + out);
                const auto w = random_values(out * in, 1.0f / std::sqrt(float(in)), in);
                const auto bias = random_values(out, 0.5f, 3), gamma = random_values(out, 1.0f, 4);
                const auto next_w = random_values(24 * out, 1.0f / std::sqrt(float(out)), 5);
                const Int8Matrix first = rounded(w, out, in), next = rounded(next_w, 24, out);
                // Two rows of row bias, each row taking one.
                const auto row_values = random_values(2 * out, 0.5f, 6);
                std::vector<const float*> row_bias(rows);
                for (size_t r = 0; r < rows; ++r) row_bias[r] = row_values.data() + r % 2 * out;
                GemmEpilogue epilogue{.bias = bias.data()};
                if (finish == Finish::Gelu) {
                    epilogue.activation = Activation::GeluErf;
                    epilogue.row_bias = row_bias.data();
                }
                if (finish == Finish::Norm) {
                    epilogue.norm_gamma = gamma.data();
                    epilogue.norm_beta = bias.data();
                    epilogue.norm_eps = 1e-5f;
                }

                std::vector<float> floats(rows * out), again(rows * out);
                Int8Rows scratch, x_rounded, from_floats, beside, in_place;
                int8_gemm(x.data(), rows, in, first, epilogue, floats.data(), out, scratch);
                int8_round_rows(floats.data(), rows, out, out, from_floats);
                int8_round_rows(x.data(), rows, in, in, x_rounded);
                int8_gemm(x_rounded, first, epilogue, again.data(), out, &beside);
                ASSERT_EQ(again, floats);
                same_rows(beside, from_floats, out);
                if (finish != Finish::Norm) {
                    int8_gemm_rounded(x_rounded, first, epilogue, in_place);
                    same_rows(in_place, from_floats, out);
                }

                std::vector<float> expected(rows * 24), actual(rows * 24);
                int8_gemm(floats.data(), rows, out, next, {}, expected.data(), 24, scratch);
                int8_gemm(beside, next, {}, actual.data(), 24);
                ASSERT_EQ(actual, expected);
            }
        }
    }
}

// A stopped product begins none of its pieces: the outputs stay as they were,
// of each product and with its rounding for the next, and the same call
// without the stop writes them.
TEST(Int8Product, AStoppedProductLeavesItsOutputsAlone) {
    const size_t rows = 40, in = 96, out = 600;
    const auto x = random_values(rows * in, 1.0f, 41);
    const Int8Matrix w = rounded(random_values(out * in, 0.1f, 42), out, in);
    std::stop_source stopped;
    stopped.request_stop();
    for (const std::stop_token& stop : {stopped.get_token(), std::stop_token{}}) {
        SCOPED_TRACE(stop.stop_requested() ? "stopped" : "running");
        Int8Rows activations, y_rounded, in_place;
        std::vector<float> y(rows * out, 7.0f);
        int8_gemm(x.data(), rows, in, w, {}, y.data(), out, activations, &y_rounded, stop);
        EXPECT_EQ(std::count(y.begin(), y.end(), 7.0f) == std::ssize(y), stop.stop_requested());
        int8_gemm_rounded(activations, w, {}, in_place, stop);
        EXPECT_EQ(in_place.rows(), rows);
        size_t rounded_rows = 0;
        for (size_t m = 0; m < rows; ++m) rounded_rows += in_place.scales(m)[0] != 0 ? 1 : 0;
        EXPECT_EQ(rounded_rows, stop.stop_requested() ? 0 : rows);
    }
}

TEST(Int8Product, QuantizesStackedWeightsOfMixedTypesAndRefusesMismatchedColumns) {
    const size_t in = 64;
    const auto a = random_values(3 * in, 1.0f, 1), b = random_values(40 * in, 0.1f, 2);
    const Tensor first = f32_view(a, 3, in), second = f32_view(b, 40, in);
    const Tensor* parts[] = {&first, &second};
    auto matrix = Int8Matrix::quantize(parts);
    ASSERT_TRUE(matrix) << matrix.error().message();
    EXPECT_EQ(matrix->out(), 43u);
    EXPECT_EQ(matrix->panels(), 2u);
    for (size_t n = 0; n < 43; ++n) {
        const float* source = n < 3 ? a.data() + n * in : b.data() + (n - 3) * in;
        float largest = 0;
        for (size_t k = 0; k < in; ++k) largest = std::max(largest, std::abs(source[k]));
        ASSERT_FLOAT_EQ(matrix->scale(n), largest / 127);
        for (size_t k = 0; k < in; ++k) {
            ASSERT_NEAR(matrix->code(n, k) * matrix->scale(n), source[k],
                        matrix->scale(n) / 2 * 1.0001f);
        }
    }
    for (size_t n = 43; n < 64; ++n) EXPECT_EQ(matrix->code(n, 7), 0);  // the ragged panel

    const std::vector<float> narrow_values(2 * 32);
    const Tensor narrow = f32_view(narrow_values, 2, 32);
    const Tensor* mismatched[] = {&first, &narrow};
    EXPECT_EQ(Int8Matrix::quantize(mismatched).error().message(),
              "a weight to quantize must be a contiguous matrix of 64 columns, not shape [2, 32]");
}

}  // namespace
}  // namespace app_lib::ml

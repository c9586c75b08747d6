// Packed matrix products: each microkernel family against the scalar reference on
// sizes that are not multiples of the kernels' tiles, with every epilogue, and
// the packing of stacked weights of mixed types.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "epilogue_cases.h"
#include "ml/cpu_features.h"
#include "ml/gemm.h"
#include "support/kernel_family_limit.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

// The caller gives the seed, so equal arguments give equal values and a failing case repeats with
// the same numbers.
std::vector<float> random_values(size_t count, float scale, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values) v = uniform(random);
    return values;
}

// Lays w out as out rows of in values, read by the view straight from w's storage, and packs that
// view for the kernels.
PackedMatrix packed_f32(const std::vector<float>& w, size_t out, size_t in) {
    const size_t shape[] = {out, in};
    auto tensor =
        Tensor::view(DType::F32, shape, reinterpret_cast<const std::byte*>(w.data()), nullptr);
    EXPECT_TRUE(tensor);
    auto packed = PackedMatrix::pack(*tensor);
    EXPECT_TRUE(packed) << packed.error().message();
    // Dereferencing gives an lvalue, so without the move this would ask for a copy of the matrix.
    return std::move(*packed);
}

using test::KernelFamilyLimit;

// Unpacked by structured binding, so the field order matters: x is rows × in, the weight out × in
// and y rows × out.
struct Shape {
    size_t rows, in, out;
};

TEST(PackedProduct, EveryKernelFamilyMatchesTheReferenceWithEachEpilogue) {
    const Shape shapes[] = {
        {1, 1, 1},      // a single value
        {5, 7, 3},      // less than one tile every way
        {13, 37, 33},   // one row and one column past a tile
        {50, 130, 65},  // several strips and panels, a ragged last panel
        {31, 700, 40},  // an inner dimension cut in two
        {300, 64, 97},  // more blocks of rows than threads
    };
    using test_cases::Epilogue;
    // After the name come bias, residual, activation and norm, then a row bias that is off when
    // left out.
    const Epilogue epilogues[] = {
        {"plain", false, false, Activation::None, false},
        {"bias", true, false, Activation::None, false},
        {"bias and residual in place", true, true, Activation::None, false},
        {"bias and exact GELU", true, false, Activation::GeluErf, false},
        {"residual and tanh GELU", false, true, Activation::GeluTanh, false},
        {"bias and quick GELU", true, false, Activation::QuickGelu, false},
        {"bias, residual in place and layer norm", true, true, Activation::None, true},
        {"bias, row bias and exact GELU", true, false, Activation::GeluErf, false, true},
        {"row bias, residual in place and layer norm", false, true, Activation::None, true, true},
    };
    // Read before the loop sets its first limit, so it stands for the processor and not for the
    // family under test.
    const KernelFamily detected = kernel_family();
    for (KernelFamily family : {KernelFamily::Avx2, KernelFamily::Avx512}) {
        // The comparison relies on KernelFamily listing its families from the least capable to the
        // most.
        if (family > detected) continue;
        const KernelFamilyLimit limit(family);
        for (const auto [rows, in, out] : shapes) {
            const size_t ldx = in + 3;  // rows of x further apart than their length
            const auto x = random_values(rows * ldx, 1.0f, rows + in);
            // Dividing by √in keeps the sums about the same size for every shape, so one tolerance
            // suits an inner dimension of 1 and of 700.
            const auto w = random_values(out * in, 1.0f / std::sqrt(float(in)), out);
            const auto bias = random_values(out, 1.0f, 3);
            const auto gamma = random_values(out, 1.0f, 4);
            // Three rows of row bias, each row of y taking one of them.
            const auto row_values = random_values(3 * out, 1.0f, 6);
            std::vector<const float*> row_bias(rows);
            // Groups as (r % 3) * out: row 4 of y takes the row bias that starts at out.
            for (size_t r = 0; r < rows; ++r) row_bias[r] = row_values.data() + r % 3 * out;
            const PackedMatrix packed = packed_f32(w, out, in);
            for (const Epilogue& e : epilogues) {
                SCOPED_TRACE(testing::Message() << cpu_kernel_family() << ", " << rows << " x "
                                                << in << " x " << out << ", " << e.name);
                // Rows of y further apart than their length too (a norm needs them
                // contiguous): the gaps stay untouched.
                const size_t ldy = e.norm ? out : out + 2;
                // Both outputs begin as copies of the same values, because a residual reads y
                // before the product overwrites it; start itself is kept to check the gaps.
                const auto start = random_values(rows * ldy, 1.0f, 5);
                auto fast = start, slow = start;
                // The residual points into the very output being written, so fast and slow each
                // need an epilogue of their own. Sharing one would add the other's buffer, which
                // may already hold results.
                const auto epilogue_of = [&](const std::vector<float>& y) {
                    return test_cases::epilogue_of(e, bias.data(), gamma.data(), row_bias.data(),
                                                   y.data());
                };
                gemm(x.data(), rows, ldx, packed, epilogue_of(fast), fast.data(), ldy);
                reference::gemm(x.data(), rows, ldx, packed, epilogue_of(slow), slow.data(), ldy);
                for (size_t i = 0; i < fast.size(); ++i) {
                    // Absolute below a magnitude of 1 and relative above it: a reference value of
                    // 20 allows a difference of 0.002.
                    ASSERT_NEAR(fast[i], slow[i], 1e-4f * std::max(1.0f, std::abs(slow[i])))
                        << "at row " << i / ldy << ", column " << i % ldy;
                    // With out = 3 and ldy = 5, index 8 is row 1, column 3, which lies in the gap
                    // and must keep its starting value bit for bit. Under a norm ldy equals out,
                    // so this is not reached.
                    if (i % ldy >= out) {
                        ASSERT_EQ(fast[i], start[i]);
                    }
                }
            }
        }
    }
}

TEST(PackedProduct, ReferenceComputesTheProductOfTheUnpackedWeight) {
    // y = x · Wᵀ + bias with W = [[1, 2], [3, 4], [5, 6]].
    const std::vector<float> w = {1, 2, 3, 4, 5, 6}, x = {1, 1, 2, -1}, bias = {0.5f, 0, -1};
    const PackedMatrix packed = packed_f32(w, 3, 2);
    std::vector<float> y(6);
    reference::gemm(x.data(), 2, 2, packed, {bias.data()}, y.data(), 3);
    // Row (1, 1) gives 3 + 0.5, 7 + 0 and 11 − 1; row (2, −1) gives 0 + 0.5, 2 + 0 and 4 − 1.
    // Floats hold all of these exactly, so plain equality will do.
    EXPECT_EQ(y, (std::vector<float>{3.5f, 7, 10, 0.5f, 2, 3}));
}

TEST(PackedProduct, StacksWeightsOfMixedTypesAndRefusesMismatchedColumns) {
    std::mt19937_64 random(5);
    const size_t in = 64;
    auto f32 = test::random_tensor_data(DType::F32, 3, in, 1.0f, random);
    // Forty rows after the three of the first part take up outputs 3 to 42, so this part crosses
    // from the first panel into the second at output 32.
    auto f16 = test::random_tensor_data(DType::F16, 40, in, 1.0f, random);
    // Q8_0 stores blocks of 32 elements, so a row of 64 is two whole blocks.
    auto q8 = test::random_tensor_data(DType::Q8_0, 2, in, 1.0f, random);
    const size_t shape_a[] = {3, in}, shape_b[] = {40, in}, shape_c[] = {2, in};
    auto a = Tensor::view(DType::F32, shape_a, f32.data(), nullptr);
    auto b = Tensor::view(DType::F16, shape_b, f16.data(), nullptr);
    auto c = Tensor::view(DType::Q8_0, shape_c, q8.data(), nullptr);
    ASSERT_TRUE(a && b && c);
    const Tensor* parts[] = {&*a, &*b, &*c};
    auto packed = PackedMatrix::pack(parts);
    ASSERT_TRUE(packed) << packed.error().message();
    EXPECT_EQ(packed->out(), 45u);
    EXPECT_EQ(packed->panels(), 2u);
    // Outputs taken by the parts before this one: 0, then 3, then 43.
    size_t first = 0;
    for (const Tensor* part : parts) {
        auto expanded = part->to_f32();
        ASSERT_TRUE(expanded);
        for (size_t n = 0; n < part->dim(0); ++n) {
            for (size_t k = 0; k < in; ++k) {
                // Compared exactly, since packing should give the same floats as expanding the
                // part on its own, whatever its type.
                ASSERT_EQ(packed->at(first + n, k), expanded->f32()[n * in + k]);
            }
        }
        first += part->dim(0);
    }
    // Two panels have room for 64 outputs; the 19 past the last weight must read as zero, sampled
    // here at one input.
    for (size_t n = 45; n < 64; ++n) EXPECT_EQ(packed->at(n, 7), 0.0f);  // the ragged panel

    // A view of 2 × 32 needs 64 floats, fewer than the 192 that the first part's data holds, so it
    // can borrow that buffer.
    const size_t narrow[] = {2, 32};
    auto other = Tensor::view(DType::F32, narrow, f32.data(), nullptr);
    ASSERT_TRUE(other);
    const Tensor* mismatched[] = {&*a, &*other};
    // The 64 columns in the message come from the first part, which sets the width the later ones
    // must match.
    EXPECT_EQ(PackedMatrix::pack(mismatched).error().message(),
              "a weight to pack must be a contiguous matrix of 64 columns, not shape [2, 32]");
}

}  // namespace
}  // namespace app_lib::ml

// The product epilogues that the float and 8-bit product tests run every
// kernel family through, and the GemmEpilogue each stands for.
#pragma once

#include "ml/gemm.h"

namespace app_lib::ml::test_cases {

struct Epilogue {
    const char* name;
    bool bias, residual;
    Activation activation;
    bool norm;
    bool row_bias = false;
};

// The case's epilogue over y (its residual, when it has one), with these
// values for what it takes.
inline GemmEpilogue epilogue_of(const Epilogue& e, const float* bias, const float* gamma,
                                const float* const* row_bias, const float* y) {
    return GemmEpilogue{.bias = e.bias ? bias : nullptr,
                        .residual = e.residual ? y : nullptr,
                        .activation = e.activation,
                        .norm_gamma = e.norm ? gamma : nullptr,
                        .norm_beta = e.norm ? bias : nullptr,
                        .norm_eps = 1e-5f,
                        .row_bias = e.row_bias ? row_bias : nullptr};
}

}  // namespace app_lib::ml::test_cases

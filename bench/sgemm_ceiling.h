// The float-product ceiling that the model benchmarks print beside their own
// passes: the same matrix products through OpenBLAS on random inputs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "ml/kernels.h"

namespace app_lib::bench {

// y (rows × out) = x (rows × in) · wᵀ, run `repeats` times by the model.
struct Product {
    size_t rows = 0, in = 0, out = 0, repeats = 1;
};

inline double flops(const std::vector<Product>& products) {
    double total = 0;
    for (const Product& p : products) total += 2.0 * p.rows * p.in * p.out * p.repeats;
    return total;
}

// Each distinct product timed (best of three) and counted as often as the model runs it.
inline double sgemm_seconds(const std::vector<Product>& products) {
    using Clock = std::chrono::steady_clock;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1, 1);
    double total = 0;
    for (const Product& p : products) {
        std::vector<float> x(p.rows * p.in), w(p.out * p.in), y(p.rows * p.out);
        for (float& v : x) v = uniform(random);
        for (float& v : w) v = uniform(random);
        double best = 1e30;
        for (int pass = 0; pass < 3; ++pass) {
            const auto start = Clock::now();
            ml::matmul_transposed(x.data(), p.rows, p.in, w.data(), p.out, nullptr, y.data());
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        total += best * static_cast<double>(p.repeats);
    }
    return total;
}

}  // namespace app_lib::bench

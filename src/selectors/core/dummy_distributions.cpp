#include "selectors/core/dummy_distributions.h"

#include "utils/interrupt.h"
#include "utils/openmp_budget.h"

#include <boost/random/laplace_distribution.hpp>
#include <boost/random/triangle_distribution.hpp>
#include <boost/random/uniform_on_sphere.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk::utils::datageneration::dummygen {

namespace {

using Engine = std::mt19937;

constexpr double kEulerGamma = 0.5772156649015329;
constexpr double kMammenLow = -0.6180339887498949;   // (1 - sqrt(5)) / 2
constexpr double kMammenHigh = 1.618033988749895;    // (1 + sqrt(5)) / 2
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kBelowOne = 0.99999999999999989;    // largest double below 1

// The canonical uniform of std::generate_canonical<double, 53> over a 32-bit
// engine, spelled out so that the draws do not depend on the standard library:
// (x1 + x2 * 2^32) / 2^64 from two consecutive outputs, kept below 1.
double canonicalUniform(Engine& engine) {
    const double x1 = static_cast<double>(engine());
    const double x2 = static_cast<double>(engine());
    const double u = (x1 + x2 * 4294967296.0) / 18446744073709551616.0;
    return u >= 1.0 ? kBelowOne : u;
}

// Where the values go: element (i, j) lives at data + i + j * stride.
struct Target {
    double* data;
    Eigen::Index stride;
    std::uint64_t n;
    double* column(std::uint64_t j) const {
        return data + static_cast<Eigen::Index>(j) * stride;
    }
};

// Runs body(u) for u = 0 .. units-1 in one static-schedule region. A failure
// inside the region (an allocation, at most) is carried out of it and rethrown.
// Seeding a column's engine costs more than drawing its values, and a step's
// blocks hold millions of columns, so the user's interrupt is looked at before
// every unit: the blocks of one step otherwise take many seconds to draw.
template <class Body>
void forEachUnit(std::uint64_t units, int threads, const Body& body) {
    std::exception_ptr failure;
    zelk::utils::interrupt::TeamCheckpoint interrupt;
    const auto count = static_cast<std::int64_t>(units);
#pragma omp parallel for schedule(static) num_threads(threads)
    for (std::int64_t u = 0; u < count; ++u) {
        if (interrupt.skip()) continue;
        try {
            body(static_cast<std::uint64_t>(u));
        } catch (...) {
#pragma omp critical(zelk_dummygen_error)
            if (!failure) failure = std::current_exception();
        }
    }
    interrupt.rethrowIfInterrupted();
    if (failure) std::rethrow_exception(failure);
}

// One value per row from a draw object that makeDraw() builds afresh for every
// column, so no state (a saved normal deviate, say) crosses columns.
template <class MakeDraw>
void fillColumnwise(const Target& target, std::uint64_t L, std::uint64_t seed,
                    std::uint64_t offset, int threads, const MakeDraw& makeDraw) {
    forEachUnit(L, threads, [&](std::uint64_t j) {
        Engine engine = make_column_engine(seed, offset + j);
        auto draw = makeDraw();
        double* column = target.column(j);
        for (std::uint64_t i = 0; i < target.n; ++i) column[i] = draw(engine);
    });
}

// k nonzero entries, k/2 of each sign, at shuffled positions.
void fillSparseRademacher(const Target& target, std::uint64_t L, std::uint64_t seed,
                          std::uint64_t offset, int threads, double s) {
    const std::uint64_t n = target.n;
    std::uint64_t k = 2 * static_cast<std::uint64_t>(static_cast<double>(n) * s * 0.5);
    if (k < 2) k = 2;
    if (n < k) k = n & ~std::uint64_t{1};
    const std::uint64_t half = k / 2;
    forEachUnit(L, threads, [&](std::uint64_t j) {
        Engine engine = make_column_engine(seed, offset + j);
        std::vector<std::uint64_t> order(n);
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        std::shuffle(order.begin(), order.end(), engine);
        double* column = target.column(j);
        std::fill(column, column + n, 0.0);
        for (std::uint64_t r = 0; r < half; ++r) column[order[r]] = 1.0;
        for (std::uint64_t r = half; r < k; ++r) column[order[r]] = -1.0;
    });
}

// Blocks of dim columns; each row of a block is one uniform point on the unit
// sphere, drawn by the engine of the block's first column.
void fillSphere(const Target& target, std::uint64_t L, std::uint64_t seed,
                std::uint64_t offset, int threads, std::uint64_t dim) {
    forEachUnit(L / dim, threads, [&](std::uint64_t b) {
        const std::uint64_t first = b * dim;
        Engine engine = make_column_engine(seed, offset + first);
        boost::random::uniform_on_sphere<double> sphere(static_cast<int>(dim));
        for (std::uint64_t i = 0; i < target.n; ++i) {
            const std::vector<double>& point = sphere(engine);
            for (std::uint64_t c = 0; c < dim; ++c) target.column(first + c)[i] = point[c];
        }
    });
}

void validate(const Distribution& d, Eigen::Index rows, Eigen::Index cols, std::uint64_t n,
              std::uint64_t L) {
    if (static_cast<std::uint32_t>(d.type) > 10u) {
        throw std::invalid_argument("Unsupported dummy distribution.");
    }
    if (d.type == DummyDistributionType::UniformSphere && L > 0) {
        // Widened with its sign, so a negative dimension never divides L; a zero
        // dimension cannot form blocks at all.
        const auto dim = static_cast<std::uint64_t>(static_cast<std::int64_t>(d.sphere_dim));
        if (dim == 0 || L % dim != 0) {
            throw std::invalid_argument(
                "Number of dummies p must be a multiple of sphere dimension.");
        }
    }
    if (static_cast<std::uint64_t>(rows) != n || static_cast<std::uint64_t>(cols) != L) {
        throw std::invalid_argument("generate_dummies: the output view is " +
                                    std::to_string(rows) + " x " + std::to_string(cols) +
                                    " but " + std::to_string(n) + " x " + std::to_string(L) +
                                    " dummies were requested.");
    }
}

void generateInto(double* data, Eigen::Index stride, Eigen::Index rows, Eigen::Index cols,
                  std::uint64_t n, std::uint64_t L, std::uint64_t seed, const Distribution& d,
                  std::uint64_t offset, int n_threads) {
    validate(d, rows, cols, n, L);
    if (L == 0) return;
    const Target target{data, stride, n};
    const double work = (static_cast<double>(n) * 80.0 + 32000.0) * static_cast<double>(L);
    const int threads = zelk::utils::openmp::threads_for(n_threads, work);

    auto fill = [&](const auto& makeDraw) {
        fillColumnwise(target, L, seed, offset, threads, makeDraw);
    };
    switch (d.type) {
    case DummyDistributionType::Normal:
        fill([] {
            return [dist = std::normal_distribution<double>(0.0, 1.0)](Engine& g) mutable {
                return dist(g);
            };
        });
        break;
    case DummyDistributionType::Uniform: {
        const double a = d.uniform_a, width = 2.0 * d.uniform_a;
        fill([=] { return [=](Engine& g) { return canonicalUniform(g) * width - a; }; });
        break;
    }
    case DummyDistributionType::Rademacher:
        fill([] { return [](Engine& g) { return canonicalUniform(g) < 0.5 ? 1.0 : -1.0; }; });
        break;
    case DummyDistributionType::StudentT: {
        // Scaled to unit variance where the variance exists (df > 2).
        const double df = d.student_df;
        const double f = df > 2.0 ? std::sqrt((df - 2.0) / df) : 1.0;
        fill([=] {
            return [dist = std::student_t_distribution<double>(df), f](Engine& g) mutable {
                return dist(g) * f;
            };
        });
        break;
    }
    case DummyDistributionType::Laplace: {
        const double location = d.laplace_location, scale = d.laplace_scale;
        fill([=] {
            return [dist = boost::random::laplace_distribution<double>(location, scale)](
                       Engine& g) mutable { return dist(g); };
        });
        break;
    }
    case DummyDistributionType::Gumbel: {
        // The shift by Euler's constant makes the mean equal the location.
        const double beta = d.gumbel_scale;
        const double a = d.gumbel_location - kEulerGamma * beta;
        fill([=] {
            return [=](Engine& g) {
                return a - beta * std::log(-std::log(1.0 - canonicalUniform(g)));
            };
        });
        break;
    }
    case DummyDistributionType::Triangle: {
        const double a = d.triangle_a, b = d.triangle_b, c = d.triangle_c;
        fill([=] {
            return [dist = boost::random::triangle_distribution<double>(a, b, c)](
                       Engine& g) mutable { return dist(g); };
        });
        break;
    }
    case DummyDistributionType::UniformSphere:
        fillSphere(target, L, seed, offset, threads, static_cast<std::uint64_t>(d.sphere_dim));
        break;
    case DummyDistributionType::Mammen: {
        const std::array<double, 2> w = d.mammen_weights;
        fill([=] {
            return [dist = std::discrete_distribution<int>({w[0], w[1]})](Engine& g) mutable {
                return dist(g) == 0 ? kMammenLow : kMammenHigh;
            };
        });
        break;
    }
    case DummyDistributionType::ConstrainedSparseRademacher:
        fillSparseRademacher(target, L, seed, offset, threads, d.sparsity_s);
        break;
    case DummyDistributionType::Logistic: {
        const double mu = d.logistic_location, s = d.logistic_scale;
        fill([=] {
            return [=](Engine& g) {
                const double v = canonicalUniform(g) + kSmallestNormal;
                return mu + s * std::log(v / (1.0 - v));
            };
        });
        break;
    }
    }
}

}  // namespace

std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t value) {
    std::uint64_t z = seed ^ (value + (seed << 12) + (seed >> 4) + 0x9e3779b97f4a7c15ULL);
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9ULL;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return z;
}

std::mt19937 make_column_engine(std::uint64_t seed, std::uint64_t column) {
    const std::uint64_t z = mixSeed(seed, column);
    std::seed_seq words{static_cast<std::uint32_t>(z), static_cast<std::uint32_t>(z >> 32)};
    return std::mt19937(words);
}

void generate_dummies(DummyView out, std::uint64_t n, std::uint64_t L, std::uint64_t seed,
                      const Distribution& distribution, std::uint64_t column_offset,
                      int n_threads) {
    generateInto(out.data(), out.outerStride(), out.rows(), out.cols(), n, L, seed,
                 distribution, column_offset, n_threads);
}

void generate_dummies(DummyColumnBlock out, std::uint64_t n, std::uint64_t L,
                      std::uint64_t seed, const Distribution& distribution,
                      std::uint64_t column_offset, int n_threads) {
    generateInto(out.data(), out.outerStride(), out.rows(), out.cols(), n, L, seed,
                 distribution, column_offset, n_threads);
}

}  // namespace zelk::utils::datageneration::dummygen

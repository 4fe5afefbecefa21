// Synthetic null predictors ("dummies") for the selectors' random experiments.
//
// Every column is drawn from its own Mersenne Twister whose seed depends only on
// a 64-bit seed and the column's absolute index. Hence a block is the same for
// any thread count, a block can be widened column by column, and any
// experiment's dummies can be made again from its seed alone. Values are raw:
// callers centre and scale the columns afterwards.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <random>

namespace zelk::utils::datageneration::dummygen {

// The enumerator names are the strings of the control list's "type" key.
enum class DummyDistributionType : std::int32_t {
    Normal = 0,
    Uniform = 1,
    Rademacher = 2,
    StudentT = 3,
    Laplace = 4,
    Gumbel = 5,
    Triangle = 6,
    UniformSphere = 7,
    Mammen = 8,
    ConstrainedSparseRademacher = 9,
    Logistic = 10,
};

// Law of the dummies. Only the fields of the selected type are read; the control
// parser has already checked them (positive scales and degrees of freedom,
// a < b < c, sphere_dim >= 2, 0 < sparsity_s <= 1). With the defaults every law
// has mean 0, and all but Gumbel (variance pi^2/6), UniformSphere (1/dim per
// entry) and ConstrainedSparseRademacher (about s) have variance 1.
struct Distribution {
    DummyDistributionType type = DummyDistributionType::Normal;
    double uniform_a = 1.7320508075688772;            // sqrt(3)
    double student_df = 5.0;
    double laplace_location = 0.0;
    double laplace_scale = 0.7071067811865475;        // 1/sqrt(2)
    double gumbel_location = 0.0;
    double gumbel_scale = 1.0;
    double triangle_a = -2.449489742783178;           // -sqrt(6)
    double triangle_b = 0.0;
    double triangle_c = 2.449489742783178;            // sqrt(6)
    std::int32_t sphere_dim = 3;
    std::array<double, 2> mammen_weights{0.7236067977499789, 0.27639320225002106};
    double sparsity_s = 0.1;
    double logistic_location = 0.0;
    double logistic_scale = 0.5513288954217921;       // sqrt(3)/pi
};

// A writable column-major double matrix with a runtime column stride: owned
// matrices, maps of R or file-backed memory, and column blocks of those.
using DummyView = Eigen::Ref<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
// A block of whole columns of such a view; widening fills one in place.
using DummyColumnBlock = Eigen::Block<DummyView, Eigen::Dynamic, Eigen::Dynamic, true>;

// SplitMix64 finaliser applied to seed XOR (value + (seed << 12) + (seed >> 4)
// + golden ratio). Column engines, experiment seeds, tag seeds and the solvers'
// tie seeds all derive from it.
std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t value);

// The engine of one column: std::mt19937 seeded through std::seed_seq with the
// low and then the high 32-bit word of mixSeed(seed, column).
std::mt19937 make_column_engine(std::uint64_t seed, std::uint64_t column);

// Fills the n x L view `out` with dummies; local column j is drawn by the engine
// of absolute column column_offset + j, so the result does not depend on
// n_threads. Throws std::invalid_argument before writing anything when the type
// is unknown ("Unsupported dummy distribution."), when L is not a multiple of
// the sphere dimension ("Number of dummies p must be a multiple of sphere
// dimension.") or when the view is not n x L.
void generate_dummies(DummyView out, std::uint64_t n, std::uint64_t L, std::uint64_t seed,
                      const Distribution& distribution, std::uint64_t column_offset,
                      int n_threads);
void generate_dummies(DummyColumnBlock out, std::uint64_t n, std::uint64_t L,
                      std::uint64_t seed, const Distribution& distribution,
                      std::uint64_t column_offset, int n_threads);

}  // namespace zelk::utils::datageneration::dummygen

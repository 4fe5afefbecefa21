// The dummy source of one selector: the law, the seeds and the thread budget of
// its dummies, and the dummy state an L-loop strategy keeps between steps (the K
// stored blocks, the permutation base, the cluster model).
//
// Every block is drawn column by column from seeded engines and then centred and
// scaled column by column, so a given seed, tag and column index always yield
// the same column: stored, widened, permuted and regenerated dummies are the
// same numbers whichever path produces them.
//
// The mutating operations run on the selector's thread between runs of the
// experiment runner; the const ones only read members and may be called from
// several runner threads at once.
#pragma once

#include "selectors/core/cluster_dummies.h"
#include "selectors/core/data_normalizer.h"
#include "selectors/core/dummy_distributions.h"

#include <Eigen/Core>
#include <cstdint>
#include <random>
#include <vector>

namespace zelk::zelk_selector_methods::ad::utils::dummy_generator {

using zelk::utils::datageneration::dummygen::Distribution;
using zelk::utils::datageneration::dummygen::DummyView;
using data_normalizer::ScalingMode;
// A read-only column-major double matrix with a runtime column stride.
using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Gives block the shape n x cols, its values unspecified, for a block about to
// be overwritten whole. A block that already has n rows is reallocated in
// place: it keeps the pages it has touched, so reusing a block across steps
// and experiments costs page faults only where it grows. Refuses sizes that
// overflow or cannot be addressed, as the generator does.
void reshapeBlock(Eigen::MatrixXd& block, std::uint64_t n, std::uint64_t cols);

// A 64-bit seed for callers given none: (a << 32) | b, a and b drawn one after
// the other from two std::random_device objects.
std::uint64_t drawRandomSeed();

class DummyGenerator {
public:
    // NONE is taken as L2: dummies are always centred and scaled. n_threads < 1
    // fails as setNumThreads does.
    DummyGenerator(std::uint64_t n_rows, const Distribution& distribution, bool verbose,
                   ScalingMode scaling_mode, int n_threads, std::uint64_t base_seed);

    // Thread budget of generation, normalisation and row permutation.
    // Throws std::invalid_argument when n < 1.
    void setNumThreads(int n);

    std::uint64_t nRows() const { return n_rows_; }
    const Distribution& distribution() const { return distribution_; }
    bool verbose() const { return verbose_; }
    ScalingMode scalingMode() const { return scaling_mode_; }
    int numThreads() const { return n_threads_; }
    std::uint64_t baseSeed() const { return base_seed_; }

    // mixSeed(base seed, (l_tag << 32) | lo32(k)); the high bits of k, and of
    // l_tag beyond 32, do not reach the seed.
    std::uint64_t experimentSeed(std::uint64_t l_tag, std::uint64_t k) const;
    // mixSeed(base seed, lo32(tag)), equal to experimentSeed(0, tag).
    std::uint64_t tagSeed(std::uint64_t tag) const;

    // Fills target (n rows) with the normalised block of experiment k at layer
    // l_tag; in cluster mode with clusterGenerateInto(target, k, l_tag, 0).
    void generateExperimentInto(DummyView target, std::uint64_t l_tag, std::uint64_t k) const;

    // --- Stored blocks (SKIPL, STANDARD, HCONCAT) ---
    // Replaces the stored blocks with K new n x L blocks, block k being
    // generateExperimentInto(., l_tag, k), drawn side by side when there are
    // at least as many blocks as the team has threads. On failure no block
    // remains.
    void generateAndStore(std::uint64_t K, std::uint64_t L, std::uint64_t l_tag);
    // Throws std::out_of_range when k >= numStored().
    const Eigen::MatrixXd& getStored(std::uint64_t k) const;
    std::uint64_t numStored() const { return stored_.size(); }
    // Frees the stored blocks and the sequence's own storage.
    void clearStored();
    // Frees the dummy state kept between steps (stored blocks, permutation
    // base, cluster model) once no experiment will read it again; the law and
    // the seeds stay, and the generator is out of cluster mode.
    void releaseDummyState();
    // Widens every stored block k by p columns drawn as expandInto(block, c, k);
    // afterwards block k equals generate(its width, k).
    void expandStored(std::uint64_t p);

    // --- Fresh and widened blocks ---
    // A new normalised n x L block of the tag seed. Refused in cluster mode.
    Eigen::MatrixXd generate(std::uint64_t L, std::uint64_t tag) const;
    // Draws and normalises the columns of target from existing_cols on, each by
    // the engine of its absolute column; earlier columns are untouched, so the
    // result equals generate(target width, tag). Target must have n rows.
    void expandInto(DummyView target, std::uint64_t existing_cols, std::uint64_t tag) const;

    // --- Permutation base (PERMUTATION) ---
    // base = generate(p, seed); the seed also drives the base's row permutations.
    void initBaseDummies(std::uint64_t p, std::uint64_t seed);
    // Widens the base by p columns; it then equals generate(width, seed).
    void expandBaseDummies(std::uint64_t p);
    bool hasBase() const { return has_base_; }
    std::uint64_t permutationSeed() const { return permutation_seed_; }
    const Eigen::MatrixXd& base() const { return base_; }
    // Row permutation k of the base (k = 0: a plain copy); L must be its width.
    Eigen::MatrixXd getPermuted(std::uint64_t k, std::uint64_t L) const;
    // The same, written into target, which must have the base's shape.
    void permuteInto(DummyView target, std::uint64_t k, std::uint64_t L) const;

    // --- Permutations of a caller's block (PERMUTATION_SEEDED) ---
    // Row permutation k of source under seed (k = 0: a plain copy).
    Eigen::MatrixXd permuteCopy(ConstMatrixRef source, std::uint64_t k, std::uint64_t seed) const;
    // The same, written into target, which must have the source's shape.
    void permuteCopyInto(ConstMatrixRef source, DummyView target, std::uint64_t k,
                         std::uint64_t seed) const;
    // Shuffles the row order 0..m-1 with engine (advancing it) and writes row
    // pi(i) of source into row i of target, which must have the source's shape.
    static void applyRowPermutationInto(ConstMatrixRef source, DummyView target,
                                        std::mt19937& engine, int n_threads);

    // --- Cluster mode ---
    // Installs (or replaces) a cluster model: clusters over the columns
    // 0 .. layer_cols-1 of a layer, each column in exactly one cluster, with
    // one m x m lower factor per cluster of m columns. From then on every
    // stored, widened and seeded block is made of cluster layers; the
    // permutation family refuses to run. Throws std::invalid_argument and
    // keeps the previous model when the lists differ in length, the sizes do
    // not add up to layer_cols, an index is out of range or named twice, or a
    // factor has the wrong size.
    void setClusterModel(cluster_dummies::ClusterList clusters_list,
                         cluster_dummies::FactorList cholesky_lower_list, std::uint64_t layer_cols);
    // Fills target (n rows, a multiple of p columns: layer j in columns
    // j p .. j p + p - 1) with centred, unscaled cluster layers. l_tag = 0:
    // layer j (from first_layer on; earlier layers are kept) comes from its own
    // engine of (base seed, k, j + 1), so blocks widen layer by layer.
    // l_tag > 0: every layer from one engine of (base seed, k, l_tag), and
    // first_layer must be 0 (std::logic_error). Shape faults throw
    // std::invalid_argument before anything is written.
    void clusterGenerateInto(DummyView target, std::uint64_t k, std::uint64_t l_tag,
                             std::uint64_t first_layer) const;
    bool inClusterMode() const { return cluster_mode_; }
    std::uint64_t layerCols() const { return layer_cols_; }

private:
    // Draws target's columns from seed (column offset 0) and normalises them.
    void drawInto(DummyView target, std::uint64_t seed) const;
    void normalise(DummyView block) const;
    void requireRows(const DummyView& target, const char* where) const;
    // "base dummies not initialized" / "size mismatch" refusals of the base readers.
    void requireBase(std::uint64_t L, const char* where) const;
    // The engine of cluster layers for experiment k and tag t.
    std::mt19937 clusterEngine(std::uint64_t k, std::uint64_t t) const;
    // Draws one cluster layer with engine into columns j p .. j p + p - 1 of
    // target and centres them.
    void drawClusterLayerInto(DummyView target, std::uint64_t j, std::mt19937& engine) const;
    // Shape check, then permutation k of source under seed into target.
    void writePermutation(ConstMatrixRef source, DummyView target, std::uint64_t k,
                          std::uint64_t seed, const char* where) const;

    std::uint64_t n_rows_;
    Distribution distribution_;
    bool verbose_;
    ScalingMode scaling_mode_;
    int n_threads_ = 1;
    std::uint64_t base_seed_;
    std::vector<Eigen::MatrixXd> stored_;
    Eigen::MatrixXd base_;
    std::uint64_t permutation_seed_ = 0;
    bool has_base_ = false;
    bool cluster_mode_ = false;
    cluster_dummies::ClusterList clusters_;
    cluster_dummies::FactorList factors_;
    std::uint64_t layer_cols_ = 0;
};

}  // namespace zelk::zelk_selector_methods::ad::utils::dummy_generator

/*
 * Fills dummy matrices reproducibly from one base seed, either as columns of a given law that are
 * centred and scaled or, once a cluster model is installed, as layers of clustered columns that
 * are only centred. A request's tags are mixed with the base seed into a seed or an engine, and
 * the numbers are then drawn into the target after its size or shape has been checked. Stored
 * blocks and the permutation base outlive a call and must exist before they are widened; widening
 * grows the matrix and draws just the new columns at their absolute positions. Permutations draw
 * no new dummies and only reorder rows.
 */
#include "selectors/core/dummy_generator.h"

#include "selectors/core/experiment_loop.h"
#include "utils/checked_arith.h"
#include "utils/openmp_budget.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <omp.h>
#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::zelk_selector_methods::ad::utils::dummy_generator {

namespace dummygen = zelk::utils::datageneration::dummygen;

namespace {

// Every call of normalise() passes this same value, so whole blocks and separately widened columns
// are normalised alike.
constexpr double kNormaliseEps = 2.220446049250313e-16;  // 2^-52

// Keeps a tag inside the low half of a packed seed word: 0x100000005 becomes 5, so tags that
// differ by a multiple of 2^32 count as the same tag.
std::uint64_t lo32(std::uint64_t x) { return x & 0xffffffffULL; }

// Refuses a block whose element or byte count overflows 64 bits (through the
// checked multiplication) or whose sides do not fit Eigen's signed index.
void checkBlockSize(std::uint64_t n, std::uint64_t cols) {
    using zelk::utils::checked_arith::checked_mul;
    // The inner product guards the element count and the outer one the byte count. With n = 2^31
    // and cols = 2^30 the 2^61 elements still fit, but times 8 bytes they reach 2^64 and are
    // refused.
    checked_mul(checked_mul(n, cols, "DummyGenerator"), sizeof(double), "DummyGenerator");
    constexpr auto kMaxIndex = static_cast<std::uint64_t>(std::numeric_limits<Eigen::Index>::max());
    // The product alone does not bound the sides: n = 2^63 with cols = 0 multiplies to 0, yet n
    // would turn negative when cast to a 64-bit signed index.
    if (n > kMaxIndex || cols > kMaxIndex) {
        throw std::overflow_error("DummyGenerator: a dummy block of " + std::to_string(n) + " x " +
                                  std::to_string(cols) + " doubles cannot be addressed.");
    }
}

// An uninitialised n x cols block: it is filled once, right after.
Eigen::MatrixXd allocateBlock(std::uint64_t n, std::uint64_t cols) {
    // Must run before the casts below, which would otherwise turn an oversized side into a wrong
    // or negative index.
    checkBlockSize(n, cols);
    return Eigen::MatrixXd(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(cols));
}

// Widens m by p columns keeping its values; returns its former width.
std::uint64_t growColumns(Eigen::MatrixXd& m, std::uint64_t p) {
    const auto c = static_cast<std::uint64_t>(m.cols());
    // Compares by subtraction because c + p itself could wrap. For c = 10 and p = 2^64 - 10 the
    // limit is 2^64 - 11, so the request is refused instead of becoming width 0.
    if (p > std::numeric_limits<std::uint64_t>::max() - c) {
        throw std::overflow_error("DummyGenerator: size_t overflow in " + std::to_string(c) +
                                  " + " + std::to_string(p));
    }
    checkBlockSize(static_cast<std::uint64_t>(m.rows()), c + p);
    // The new columns hold unspecified values until the caller fills them from column c on, which
    // is why the former width is returned.
    m.conservativeResize(m.rows(), static_cast<Eigen::Index>(c + p));
    return c;
}

std::string shapeText(Eigen::Index rows, Eigen::Index cols) {
    return std::to_string(rows) + " x " + std::to_string(cols);
}

// The text in where names the public method that was called, so a refusal raised in a shared
// helper still points to the entry point.
void requireSameShape(const ConstMatrixRef& source, const DummyView& target, const char* where) {
    if (source.rows() != target.rows() || source.cols() != target.cols()) {
        throw std::invalid_argument(std::string(where) + ": target is " +
                                    shapeText(target.rows(), target.cols()) + ", expected " +
                                    shapeText(source.rows(), source.cols()) + ".");
    }
}

}  // namespace

void reshapeBlock(Eigen::MatrixXd& block, std::uint64_t n, std::uint64_t cols) {
    // Comes before both casts and before the block is touched, so a refused size leaves the block
    // as it was.
    checkBlockSize(n, cols);
    const auto rows = static_cast<Eigen::Index>(n);
    if (block.rows() == rows) {
        // Reallocated in place, keeping the pages already touched.
        block.conservativeResize(rows, static_cast<Eigen::Index>(cols));
    } else {
        // With another row count the column-major layout changes, and a conservative resize would
        // copy the overlap into a new matrix although the values are about to be overwritten.
        block.resize(rows, static_cast<Eigen::Index>(cols));
    }
}

// The two draws are separate statements because the operands of | have no fixed evaluation order.
// The first fills the high half and the second the low half: a = 1 and b = 2 give 0x100000002.
// Masking b keeps it out of the high half even where unsigned int is wider than 32 bits.
std::uint64_t drawRandomSeed() {
    std::random_device first;
    std::random_device second;
    const std::uint64_t a = first();
    const std::uint64_t b = second();
    return (a << 32) | lo32(b);
}

// NONE is replaced while the member is initialised, so scalingMode() reports L2 for a generator
// built with NONE.
DummyGenerator::DummyGenerator(std::uint64_t n_rows, const Distribution& distribution,
                               bool verbose, ScalingMode scaling_mode, int n_threads,
                               std::uint64_t base_seed)
    : n_rows_(n_rows),
      distribution_(distribution),
      verbose_(verbose),
      scaling_mode_(scaling_mode == ScalingMode::NONE ? ScalingMode::L2 : scaling_mode),
      base_seed_(base_seed) {
    setNumThreads(n_threads);
}

void DummyGenerator::setNumThreads(int n) {
    // The check precedes the assignment, so a refused count leaves the previous budget in force.
    zelk::utils::openmp::requireThreadCount(n, "DummyGenerator::setNumThreads");
    n_threads_ = n;
}

// The layer tag fills the high half and the experiment the low half: l_tag = 2 and k = 3 pack to
// 0x200000003. With l_tag = 0 the word is just lo32(k), which is why such a block can later be
// widened through tagSeed(k).
std::uint64_t DummyGenerator::experimentSeed(std::uint64_t l_tag, std::uint64_t k) const {
    return dummygen::mixSeed(base_seed_, (l_tag << 32) | lo32(k));
}

std::uint64_t DummyGenerator::tagSeed(std::uint64_t tag) const {
    return dummygen::mixSeed(base_seed_, lo32(tag));
}

// Works in place on the columns it is given. Since each column is treated on its own, normalising
// only the added part of a block gives the same columns as normalising the whole.
void DummyGenerator::normalise(DummyView block) const {
    data_normalizer::centerAndL2NormalizeMatrix(block, kNormaliseEps, verbose_, scaling_mode_,
                                                n_threads_);
}

void DummyGenerator::drawInto(DummyView target, std::uint64_t seed) const {
    // The 0 is the column offset: the first column of target is drawn as absolute column 0.
    // expandInto() passes the existing width in this place.
    dummygen::generate_dummies(target, n_rows_, static_cast<std::uint64_t>(target.cols()), seed,
                               distribution_, 0, n_threads_);
    normalise(target);
}

// The drawing code is told n_rows_ rather than the target's own row count, so a target of another
// height has to be stopped before anything is drawn.
void DummyGenerator::requireRows(const DummyView& target, const char* where) const {
    if (static_cast<std::uint64_t>(target.rows()) != n_rows_) {
        throw std::invalid_argument(std::string(where) + ": target has " +
                                    std::to_string(target.rows()) + " rows, expected n = " +
                                    std::to_string(n_rows_) + ".");
    }
}

void DummyGenerator::generateExperimentInto(DummyView target, std::uint64_t l_tag,
                                            std::uint64_t k) const {
    requireRows(target, "DummyGenerator::generateExperimentInto");
    if (cluster_mode_) {
        // The tags swap places here: this method takes l_tag before k, while clusterGenerateInto()
        // takes k before l_tag. Both are the same integer type, so the compiler would not notice a
        // mix-up.
        clusterGenerateInto(target, k, l_tag, 0);
        return;
    }
    drawInto(target, experimentSeed(l_tag, k));
}

void DummyGenerator::generateAndStore(std::uint64_t K, std::uint64_t L, std::uint64_t l_tag) {
    // The blocks of the previous step are drawn over in place: a block that
    // grows keeps the pages it has already touched, so only its new columns
    // cost page faults, and every value is overwritten below.
    try {
        stored_.reserve(K);
        // Blocks with an index below K stay for reuse, and surplus ones from a larger previous
        // step are destroyed.
        stored_.resize(K);
        // All allocation is finished here on the calling thread. The draws that follow only write
        // into separate blocks, and the vector does not move under them.
        for (Eigen::MatrixXd& block : stored_) reshapeBlock(block, n_rows_, L);
        // Every block has engines of its own, so the blocks may be drawn in
        // any order on any team. A cluster block of one layer is drawn by one
        // thread, so a step with a block for every thread draws them side by
        // side; with fewer blocks each takes the whole team for itself.
        const double work = static_cast<double>(n_rows_) * static_cast<double>(L) * static_cast<double>(K) * 80.0;
        // The estimate is formed in double, where the product of n, L and K cannot wrap as it
        // could in 64-bit integers.
        const int team = zelk::utils::openmp::threads_for(n_threads_, work);
        // With a team of 8, 20 blocks are drawn side by side, while 3 blocks are drawn one after
        // another so that threads do not sit idle. K = 0 takes the serial branch and draws
        // nothing.
        if (team > 1 && K >= static_cast<std::uint64_t>(team)) {
            experiment_runner::runExperimentLoop(
                K, team, [&](std::uint64_t k) { generateExperimentInto(stored_[k], l_tag, k); });
        } else {
            for (std::uint64_t k = 0; k < K; ++k) generateExperimentInto(stored_[k], l_tag, k);
        }
    } catch (...) {
        // Blocks of a step half drawn, or of the step before, must not pass
        // for this step's.
        stored_.clear();
        // The original exception reaches the caller. With the list empty, getStored() refuses
        // every index and expandStored() asks for generateAndStore() first.
        throw;
    }
}

// The reference points into the stored list, so it must not be kept across generateAndStore(),
// expandStored() or a clearing call, which may reallocate or destroy the block.
const Eigen::MatrixXd& DummyGenerator::getStored(std::uint64_t k) const {
    if (k >= stored_.size()) {
        throw std::out_of_range("DummyGenerator::getStored: k=" + std::to_string(k) +
                                " >= stored size " + std::to_string(stored_.size()));
    }
    return stored_[k];
}

// clear() would keep the vector's capacity; swapping with a temporary hands the storage to an
// object that dies at the end of the statement.
void DummyGenerator::clearStored() { std::vector<Eigen::MatrixXd>().swap(stored_); }

void DummyGenerator::releaseDummyState() {
    clearStored();
    Eigen::MatrixXd().swap(base_);
    // Makes the base readers refuse from now on. The permutation seed can stay, because the code
    // that draws or permutes with it checks this flag first.
    has_base_ = false;
    cluster_dummies::ClusterList().swap(clusters_);
    cluster_dummies::FactorList().swap(factors_);
    cluster_mode_ = false;
    // A width of 0 makes clusterGenerateInto() throw, even when it is called directly outside
    // cluster mode.
    layer_cols_ = 0;
}

Eigen::MatrixXd DummyGenerator::generate(std::uint64_t L, std::uint64_t tag) const {
    if (cluster_mode_) {
        throw std::logic_error(
            "DummyGenerator::generateInto: permutation-family base generation is unsupported "
            "in cluster mode.");
    }
    // The block has n_rows_ rows by construction, so drawInto() is called without the row check
    // that a caller's target needs.
    Eigen::MatrixXd block = allocateBlock(n_rows_, L);
    drawInto(block, tagSeed(tag));
    return block;
}

void DummyGenerator::expandInto(DummyView target, std::uint64_t existing_cols,
                                std::uint64_t tag) const {
    requireRows(target, "DummyGenerator::expandInto");
    const auto C = static_cast<std::uint64_t>(target.cols());
    // Covers widening by p = 0, where the old and new widths are equal, and keeps the unsigned
    // subtraction below from wrapping.
    if (existing_cols >= C) return;
    if (cluster_mode_) {
        // The zero test must come first, since a model of no clusters has width 0 and the
        // remainder would divide by it. With p = 50, 100 existing columns mean that layer 2 is
        // next, while 120 would cut a layer in two and are refused.
        if (layer_cols_ == 0 || existing_cols % layer_cols_ != 0) {
            throw std::invalid_argument(
                "DummyGenerator::expandInto: existing_cols must be a multiple of the layer "
                "width p in cluster mode.");
        }
        // The tag stands in for the experiment and l_tag is 0, so the added layers use the same
        // per-layer engines as a block drawn whole under that scheme.
        clusterGenerateInto(target, tag, 0, existing_cols / layer_cols_);
        return;
    }
    const std::uint64_t added = C - existing_cols;
    auto block = target.middleCols(static_cast<Eigen::Index>(existing_cols),
                                   static_cast<Eigen::Index>(added));
    // Widening from 100 to 150 columns draws 50 columns at offset 100. Passing 0 as the offset
    // would repeat the engines of columns 0 to 49 and duplicate dummies already in the block.
    dummygen::generate_dummies(block, n_rows_, added, tagSeed(tag), distribution_, existing_cols,
                               n_threads_);
    normalise(block);
}

void DummyGenerator::expandStored(std::uint64_t p) {
    if (stored_.empty()) {
        throw std::runtime_error(
            "DummyGenerator::expandStored: no stored dummies to expand. Call generateAndStore() "
            "first.");
    }
    for (std::uint64_t k = 0; k < stored_.size(); ++k) {
        // Experiment k serves as the tag. A block stored with l_tag = 0 was drawn from
        // experimentSeed(0, k), which equals tagSeed(k), so its new columns continue the same
        // sequence.
        const std::uint64_t c = growColumns(stored_[k], p);
        expandInto(stored_[k], c, k);
    }
}

void DummyGenerator::initBaseDummies(std::uint64_t p, std::uint64_t seed) {
    // The flag and the seed are set only after generate() has returned. If it throws, as it does
    // in cluster mode, an earlier base stays usable with its own seed.
    base_ = generate(p, seed);
    has_base_ = true;
    permutation_seed_ = seed;
}

void DummyGenerator::expandBaseDummies(std::uint64_t p) {
    if (!has_base_) {
        throw std::logic_error("DummyGenerator::expandBaseDummies: base dummies not initialized");
    }
    // Needed besides the base check, because a cluster model may be installed after the base was
    // built; expandInto() would then append cluster layers to plain columns.
    if (cluster_mode_) {
        throw std::logic_error(
            "DummyGenerator::expandBaseDummies: permutation-family base expansion is "
            "unsupported in cluster mode.");
    }
    const std::uint64_t c = growColumns(base_, p);
    // Reuses the seed that built the base, so old and new columns belong to one sequence.
    expandInto(base_, c, permutation_seed_);
}

void DummyGenerator::writePermutation(ConstMatrixRef source, DummyView target, std::uint64_t k,
                                      std::uint64_t seed, const char* where) const {
    requireSameShape(source, target, where);
    // Permutation 0 is the source in its own row order and uses no engine, so the unpermuted block
    // counts as one of the permutations.
    if (k == 0) {
        target = source;
        return;
    }
    // The engine depends only on seed and k, so permutation k can be made alone and in any order.
    // One row order serves all columns, which leaves their sums and norms unchanged up to
    // rounding; nothing is normalised again.
    std::mt19937 engine = dummygen::make_column_engine(seed, k);
    applyRowPermutationInto(source, target, engine, n_threads_);
}

void DummyGenerator::requireBase(std::uint64_t L, const char* where) const {
    // Must come before the width test: an absent base has 0 columns, and L = 0 would pass as a
    // match.
    if (!has_base_) throw std::logic_error(std::string(where) + ": base dummies not initialized");
    if (L != static_cast<std::uint64_t>(base_.cols())) {
        throw std::invalid_argument(std::string(where) + ": size mismatch, expected " +
                                    std::to_string(L) + " cols, got " +
                                    std::to_string(base_.cols()));
    }
}

Eigen::MatrixXd DummyGenerator::getPermuted(std::uint64_t k, std::uint64_t L) const {
    requireBase(L, "DummyGenerator::getPermuted");
    Eigen::MatrixXd result(base_.rows(), base_.cols());
    writePermutation(base_, result, k, permutation_seed_, "DummyGenerator::getPermuted");
    return result;
}

void DummyGenerator::permuteInto(DummyView target, std::uint64_t k, std::uint64_t L) const {
    requireBase(L, "DummyGenerator::permuteInto");
    writePermutation(base_, target, k, permutation_seed_, "DummyGenerator::permuteInto");
}

// Uses nothing of the generator but its thread budget, so source may have a row count other than
// n_rows_.
Eigen::MatrixXd DummyGenerator::permuteCopy(ConstMatrixRef source, std::uint64_t k,
                                            std::uint64_t seed) const {
    Eigen::MatrixXd result(source.rows(), source.cols());
    writePermutation(source, result, k, seed, "DummyGenerator::permuteCopy");
    return result;
}

void DummyGenerator::permuteCopyInto(ConstMatrixRef source, DummyView target, std::uint64_t k,
                                     std::uint64_t seed) const {
    writePermutation(source, target, k, seed, "DummyGenerator::permuteCopyInto");
}

// Source and target must not overlap, because rows are written while others are still being read.
// With the order {2, 0, 1}, target row 0 receives source row 2, row 1 receives row 0 and row 2
// receives row 1.
void DummyGenerator::applyRowPermutationInto(ConstMatrixRef source, DummyView target,
                                             std::mt19937& engine, int n_threads) {
    requireSameShape(source, target, "DummyGenerator::applyRowPermutationInto");
    const Eigen::Index m = source.rows();
    const Eigen::Index cols = source.cols();
    std::vector<std::int64_t> order(static_cast<std::size_t>(m));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    // Shuffling before the parallel region keeps the order independent of the thread count. How
    // std::shuffle consumes the engine is left to the library, so another standard library may
    // give another order from the same seed.
    std::shuffle(order.begin(), order.end(), engine);

    const int threads = zelk::utils::openmp::threads_for(
        n_threads, static_cast<double>(cols) * static_cast<double>(m));
#pragma omp parallel num_threads(threads)
    {
        // OpenMP's static split of the rows, walked column by column so that the
        // writes stay sequential in memory.
        const Eigen::Index team = omp_get_num_threads();
        // The team size is read inside the region because the runtime may grant fewer threads than
        // requested; splitting by the requested number would then leave rows unwritten.
        const Eigen::Index id = omp_get_thread_num();
        const Eigen::Index chunk = m / team, extra = m % team;
        // The first extra threads take one row more. Ten rows on 4 threads give chunk 2 and extra
        // 2, hence the ranges [0,3), [3,6), [6,8) and [8,10). With fewer rows than threads the
        // last ranges are empty.
        const Eigen::Index begin = id * chunk + std::min(id, extra);
        const Eigen::Index end = begin + chunk + (id < extra ? 1 : 0);
        for (Eigen::Index c = 0; c < cols; ++c) {
            // The row ranges are disjoint and order is only read, so the threads need no locking.
            for (Eigen::Index i = begin; i < end; ++i) target(i, c) = source(order[i], c);
        }
    }
}

void DummyGenerator::setClusterModel(cluster_dummies::ClusterList clusters_list,
                                     cluster_dummies::FactorList cholesky_lower_list,
                                     std::uint64_t layer_cols) {
    const std::string where = "DummyGenerator::setClusterModel: ";
    if (clusters_list.size() != cholesky_lower_list.size()) {
        throw std::invalid_argument(where +
                                    "clusters_list and cholesky_lower_list must have equal length.");
    }
    // The sum matters together with the range and duplicate checks below: p distinct indices
    // within 0 .. p-1 must name each column exactly once. For p = 5, {0,1} and {1,3,4} have the
    // right sum but fail on the second 1, and column 2 would have stayed undrawn.
    std::uint64_t sum = 0;
    for (const auto& cluster : clusters_list) sum += cluster.size();
    if (sum != layer_cols) {
        throw std::invalid_argument(where + "cluster sizes sum to " + std::to_string(sum) +
                                    " but layer_cols = " + std::to_string(layer_cols) + ".");
    }
    // The indices address columns of every target, so a model that names a
    // column outside the layer, or one twice, is refused here rather than
    // written out of bounds or silently overwritten later.
    std::vector<bool> named(layer_cols, false);
    for (std::size_t c = 0; c < clusters_list.size(); ++c) {
        const auto m = static_cast<Eigen::Index>(clusters_list[c].size());
        for (const std::int64_t index : clusters_list[c]) {
            // Has to precede the lookup in named, whose operator[] does not check its bounds.
            if (index < 0 || static_cast<std::uint64_t>(index) >= layer_cols) {
                throw std::invalid_argument(where + "cluster " + std::to_string(c) + " names column " +
                                            std::to_string(index) + ", outside the layer of " +
                                            std::to_string(layer_cols) + " columns.");
            }
            if (named[static_cast<std::size_t>(index)]) {
                throw std::invalid_argument(where + "column " + std::to_string(index) +
                                            " is named twice (again in cluster " + std::to_string(c) +
                                            ").");
            }
            named[static_cast<std::size_t>(index)] = true;
        }
        const Eigen::MatrixXd& F = cholesky_lower_list[c];
        // Only the shape is compared; the entries of the factor are taken as given. An empty
        // cluster passes with a 0 x 0 factor.
        if (F.rows() != m || F.cols() != m) {
            throw std::invalid_argument(where + "the factor of cluster " + std::to_string(c) + " is " +
                                        shapeText(F.rows(), F.cols()) + " for " + std::to_string(m) +
                                        " columns.");
        }
    }
    // The members change only after every check has passed, so a refused model leaves the previous
    // one in place. Stored blocks and the base are not redrawn and keep the values they had.
    clusters_ = std::move(clusters_list);
    factors_ = std::move(cholesky_lower_list);
    layer_cols_ = layer_cols;
    cluster_mode_ = true;
}

// The base seed enters as two 32-bit words, low half first, while k and t contribute only their
// low 32 bits. The tag t is j + 1 when each layer has its own engine and l_tag when one engine
// serves all layers.
std::mt19937 DummyGenerator::clusterEngine(std::uint64_t k, std::uint64_t t) const {
    std::seed_seq words{static_cast<std::uint32_t>(lo32(base_seed_)),
                        static_cast<std::uint32_t>(base_seed_ >> 32), static_cast<std::uint32_t>(lo32(k)),
                        static_cast<std::uint32_t>(lo32(t)), std::uint32_t{0x9e3779b9}};
    return std::mt19937(words);
}

void DummyGenerator::drawClusterLayerInto(DummyView target, std::uint64_t j,
                                          std::mt19937& engine) const {
    // Layer j owns a fixed range of columns: with p = 50, layer 2 covers columns 100 to 149.
    // Different layers therefore never write to the same memory.
    auto columns = target.middleCols(static_cast<Eigen::Index>(j * layer_cols_),
                                     static_cast<Eigen::Index>(layer_cols_));
    columns = cluster_dummies::drawClusterDummyLayer(n_rows_, layer_cols_, clusters_, factors_, engine);
    const double n = static_cast<double>(n_rows_);
    for (Eigen::Index c = 0; c < columns.cols(); ++c) {
        // Only the mean is removed. Cluster layers do not pass through normalise(), so the scaling
        // mode has no effect on them.
        columns.col(c).array() -= columns.col(c).sum() / n;
    }
}

void DummyGenerator::clusterGenerateInto(DummyView target, std::uint64_t k, std::uint64_t l_tag,
                                         std::uint64_t first_layer) const {
    const std::string where = "DummyGenerator::clusterGenerateInto: ";
    const auto rows = static_cast<std::uint64_t>(target.rows());
    const auto cols = static_cast<std::uint64_t>(target.cols());
    if (rows != n_rows_) {
        throw std::invalid_argument(where + "target rows " + std::to_string(rows) + " != n = " +
                                    std::to_string(n_rows_) + ".");
    }
    // The zero test guards the remainder and the division below, and also catches a call made
    // before any model is installed.
    if (layer_cols_ == 0 || cols % layer_cols_ != 0) {
        throw std::invalid_argument(where + "target cols " + std::to_string(cols) +
                                    " is not a multiple of the layer width p = " +
                                    std::to_string(layer_cols_) + ".");
    }
    // With a single engine, the numbers of a layer depend on all layers drawn before it, so
    // starting at a later layer would not reproduce the columns of a full draw.
    if (l_tag > 0 && first_layer > 0) {
        throw std::logic_error(where +
                               "the fresh-per-iteration scheme (l_tag > 0) regenerates all layers; "
                               "first_layer must be 0.");
    }
    const std::uint64_t layers = cols / layer_cols_;
    if (l_tag > 0) {
        std::mt19937 engine = clusterEngine(k, l_tag);
        // The layers must be drawn in this order by one thread, since each continues the engine
        // where the previous one left it.
        for (std::uint64_t j = 0; j < layers; ++j) drawClusterLayerInto(target, j, engine);
        return;
    }
    // Also keeps layers - first_layer from wrapping, and returns at once for a target without
    // columns.
    if (first_layer >= layers) return;
    // Every layer has an engine of its own, so layers may be drawn in any
    // order on any team.
    std::uint64_t products = 0;
    // A cost estimate used only to choose the thread count. Clusters of 2 and 3 columns give 4 + 9
    // = 13, plus the layer width 5, so 18 units per row and layer.
    for (const auto& cluster : clusters_) products += cluster.size() * cluster.size();
    const double work = static_cast<double>(n_rows_) * static_cast<double>(products + layer_cols_) *
                        static_cast<double>(layers - first_layer);
    experiment_runner::runExperimentLoop(
        layers - first_layer, zelk::utils::openmp::threads_for(n_threads_, work), [&](std::uint64_t u) {
            // The loop counts from 0, so the first layer is added back. With 5 layers and
            // first_layer = 2, u = 0 .. 2 draws layers 2 .. 4 with tags 3 .. 5, the same engines
            // those layers get when the whole block is drawn.
            const std::uint64_t j = first_layer + u;
            std::mt19937 engine = clusterEngine(k, j + 1);
            drawClusterLayerInto(target, j, engine);
        });
}

}  // namespace zelk::zelk_selector_methods::ad::utils::dummy_generator

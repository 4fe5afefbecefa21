// The group-wise dummies of every L step, in memory or in the experiments'
// memory-mapped files.
#include "selectors/variants/zelk_gvs_selector.h"

#include "selectors/core/cluster_dummies.h"
#include "selectors/core/experiment_loop.h"
#include "utils/checked_arith.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace zelk::zelk_selector_methods::ad::zelk_gvs {

namespace {

using zelk_core::LLoopStrategy;

// Last word of the seed sequence in drawLayersInto. Changing it changes the dummies drawn for a
// given seed.
constexpr std::uint32_t kLayerSalt = 0x9E3779B9u;

}  // namespace

// Draws one n x p layer from the groups and factors left by finalizeSetup. The engine advances, so
// repeated calls with the same one yield successive layers.
Eigen::MatrixXd ZelkGVSSelector::drawClusterDummyLayer(std::mt19937& engine) const {
    return utils::cluster_dummies::drawClusterDummyLayer(n, p, setup.groups, setup.cluster_choleskys, engine);
}

zelk_core::ZelkSelector::MemmapManager::FileMatrix& ZelkGVSSelector::mappedMatrix(std::uint64_t k) const {
    if (!memmap || k >= memmap->maps.size() || !memmap->maps[k])
        throw std::runtime_error("MemmapManager: Invalid map index or uninitialized matrix.");
    return *memmap->maps[k];
}

// At least 1 and at most K: K = 20 with 8 outer threads gives 8, K = 3 gives 3. The lower bound is
// applied before the cast because a negative setting would wrap to a huge unsigned number.
int ZelkGVSSelector::experimentThreads() const {
    if (!ctrl.parallel_rnd_experiments) return 1;
    const auto wanted = static_cast<std::uint64_t>(std::max<std::int32_t>(1, ctrl.max_outer_threads));
    return static_cast<int>(std::min<std::uint64_t>(ctrl.K, wanted));
}

void ZelkGVSSelector::dropSolvers() {
    // Clearing first matters: resize alone would keep the solvers of the previous step in their
    // slots.
    stored_solvers.clear();
    stored_solvers.resize(ctrl.K);
    step_x_aug.reset();
}

void ZelkGVSSelector::drawLayersInto(MatrixMap D, std::uint64_t k, std::uint64_t l, std::uint64_t first,
                                     std::uint32_t base_seed) const {
    // The stream depends on the base seed, the experiment and the step, not on the thread, so a
    // fixed seed gives the same dummies for any thread count.
    std::seed_seq words{base_seed, 0u, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(l), kLayerSalt};
    std::mt19937 engine(words);
    // The IEN net by row augmentation fits its own intercept on raw dummies.
    const bool centre = !(gvs_ctrl.gvs_type == GVSType::IEN &&
                          ctrl.solver_type == zelk_core::SolverTypeForZelk::TIENET_AUG);
    const auto width = static_cast<Eigen::Index>(p);
    for (std::uint64_t j = first; j < l; ++j) {
        // A view into D, so the assignment below writes straight to the experiment's storage. With
        // p = 100, l = 3 and first = 2, columns 200 to 299 are written and the earlier ones stay
        // untouched.
        auto block = D.middleCols(static_cast<Eigen::Index>(j) * width, width);
        block = drawClusterDummyLayer(engine);
        if (centre)
            for (Eigen::Index c = 0; c < width; ++c) block.col(c).array() -= block.col(c).mean();
        // A written layer goes to its file at once: what stays resident while
        // an experiment is prepared is one layer, not the experiment's block.
        if (use_memory_mapping) mappedMatrix(k).releaseResidency();
    }
}

void ZelkGVSSelector::prepareDummiesForLStep(LStepContext& context) {
    context.base_columns = 0;
    const std::uint64_t l = context.l;
    const std::uint64_t L = context.num_dummies;
    // Solvers of the previous step go before the dummy storage is resized or overwritten below.
    dropSolvers();
    if (context.strategy != LLoopStrategy::SKIPL && context.strategy != LLoopStrategy::STANDARD &&
        context.strategy != LLoopStrategy::SEEDED && context.strategy != LLoopStrategy::HCONCAT)
        throw std::logic_error(
            "ZelkGVSSelector::prepareDummiesForLStep: unsupported LLoopStrategy reached the dummy-preparation hook "
            "(should have been rejected by the constructor).");
    if (L != zelk::utils::checked_arith::checked_mul(l, p, "ZelkGVSSelector"))
        throw std::logic_error("ZelkGVSSelector::prepareDummiesForLStep: the step's L is not l * p.");
    // Only HCONCAT keeps the layers of earlier steps, and only while the steps
    // follow each other.
    const std::uint64_t first =
        context.strategy == LLoopStrategy::HCONCAT && l > 1 ? std::min(layers_held, l) : 0;
    // A negative seed takes a fresh random base at each step. It is drawn once, ahead of the loop,
    // so the experiments share it and differ through k.
    const std::uint32_t base_seed = seed >= 0 ? static_cast<std::uint32_t>(seed)
                                              : static_cast<std::uint32_t>(std::random_device{}());
    const auto rows = static_cast<Eigen::Index>(n);
    const auto cols = static_cast<Eigen::Index>(L);
    if (dummy_views.size() != ctrl.K) {
        dense_dummies.assign(ctrl.K, Eigen::MatrixXd());
        dummy_views.assign(ctrl.K, MatrixMap(nullptr, 0, 0));
    }
    if (use_memory_mapping) {
        // All files are checked before the loop starts, so a wrong size stops the step before any
        // layer is written.
        for (std::uint64_t k = 0; k < ctrl.K; ++k) {
            auto& file = mappedMatrix(k);
            if (file.rows() != n)
                throw std::runtime_error(
                    "ZelkGVSSelector::prepareDummiesForLStep: mmap buffer row count does not match n.");
            if (file.cols() < L)
                throw std::runtime_error(
                    "ZelkGVSSelector::prepareDummiesForLStep: mmap buffer has fewer than L columns.");
        }
    }
    zelk::utils::checked_arith::checked_mul(n, L, "ZelkGVSSelector");

    utils::experiment_runner::runExperimentLoop(ctrl.K, experimentThreads(), [&](std::uint64_t k) {
        double* storage = nullptr;
        if (use_memory_mapping) {
            storage = mappedMatrix(k).data();
        } else {
            // Earlier columns survive a conservative resize: HCONCAT appends.
            Eigen::MatrixXd& dense = dense_dummies[k];
            // The matrix is column-major, so adding columns keeps the layers already drawn in
            // place at the front; a plain resize may discard them, which is fine when everything
            // is redrawn.
            if (first > 0)
                dense.conservativeResize(rows, cols);
            else
                dense.resize(rows, cols);
            storage = dense.data();
        }
        MatrixMap D(storage, rows, cols);
        drawLayersInto(D, k, l, first, base_seed);
        // Assigning to an Eigen Map copies coefficients instead of moving the pointer, so the view
        // is rebuilt in place. Each experiment touches only its own slot k.
        new (&dummy_views[k]) MatrixMap(storage, rows, cols);
    });
    // Set after the loop, so a step that throws does not count as held. In HCONCAT, step 2 after
    // step 1 then finds first = 1 and draws only the second layer.
    layers_held = l;

    std::ostringstream line;
    line << "GVS L = " << std::setw(2) << l << " | num_dummies = " << L;
    printProgress(line.str());
}

// Returns a view, not a copy, which the next step's preparation may invalidate. An index out of
// range gives an empty view with a null pointer.
Eigen::Map<const Eigen::MatrixXd> ZelkGVSSelector::dummyMatrix(std::uint64_t k) const {
    if (k >= dummy_views.size()) return {nullptr, 0, 0};
    return {dummy_views[k].data(), dummy_views[k].rows(), dummy_views[k].cols()};
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_gvs

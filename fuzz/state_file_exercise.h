// What every fuzzing target, and the C++ tests of its findings, do with one
// input: read it as a state file of a class through the reader the class's
// load and tsolver_load share, and, when it is accepted and its matrices are
// of bounded size, use it as R would: reconnect it to matrices of its
// dimensions, step it, read every accessor the R routines read and save it
// again. An accepted state must be safe to use, not only to read; anything
// the R routines would turn into an error may throw.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <type_traits>

#include "solvers/base/solver_archive.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdienet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/cd/tcdtiknet_solver.h"
#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tenet_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tienet_solver.h"
#include "solvers/lars/tienetaug_solver.h"
#include "solvers/lars/tiknet_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/lars/tstagewise_solver.h"
#include "solvers/lars/tstepwise_solver.h"
#include "solvers/pursuit/tacgp_solver.h"
#include "solvers/pursuit/tgp_solver.h"
#include "solvers/pursuit/tmp_solver.h"
#include "solvers/pursuit/tncgmp_solver.h"
#include "solvers/pursuit/tomp_solver.h"
#include "solvers/pursuit/tools_solver.h"
#include "state_file_classes.h"

namespace zelk::fuzz {

namespace lm = zelk::tsolvers::ad::linear_model;
using zelk::tsolvers::ad::TSolver_Base;

// An accepted state is stepped only when X and D together hold at most this
// many elements.
constexpr std::uint64_t kMaxElements = 1000000;

// A fault the sanitizers cannot see for themselves.
[[noreturn]] inline void fault(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Reads bytes as a state of Class into solver; false when refused.
template <class Class>
bool readState(const std::string& bytes, Class& solver) {
    std::istringstream stream(bytes);
    try {
        tsolvers::ad::solver_archive::readState(stream, bytes.size(), solver, "fuzz input",
                                                "fuzz");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The rows of the X a state was made from: its response length, which the
// augmented classes keep in their copies.
template <class Class>
std::uint64_t sampleRows(const Class& solver) {
    if constexpr (std::is_base_of_v<lm::lars_based::AugmentedLarsNet, Class>) {
        // The grouped net appends one penalty row per group, the other one per column.
        std::uint64_t penalty = solver.dummyStart() + solver.numDummies();
        if constexpr (std::is_same_v<lm::lars_based::TIENETAug_Solver, Class>) {
            penalty = solver.numGroups();
        }
        if (solver.lambda2() <= 0.0) penalty = 0;
        const auto rows = static_cast<std::uint64_t>(solver.augmentedX().rows());
        return rows > penalty ? rows - penalty : 0;
    } else {
        // The elastic net's residual also spans its p + d penalty rows.
        const std::uint64_t penalty = std::is_base_of_v<lm::lars_based::TENET_Solver, Class>
                                          ? solver.dummyStart() + solver.numDummies()
                                          : 0;
        const auto rows = static_cast<std::uint64_t>(solver.residual().size());
        return rows > penalty ? rows - penalty : 0;
    }
}

// Deterministic, far from collinear entries.
inline void fillDesign(Eigen::MatrixXd& M, double phase) {
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
        for (Eigen::Index i = 0; i < M.rows(); ++i) {
            M(i, j) = std::sin(0.7 * static_cast<double>(i) * static_cast<double>(j + 1) + phase +
                               0.31 * static_cast<double>(j));
        }
    }
}

// The family routines of R, each read where the class answers it.
template <class Class>
void readFamilyAccessors(Class& solver, double& sink) {
    if constexpr (std::is_base_of_v<lm::lars_based::KAVRA_Solver, Class>) {
        for (const double v : solver.lambdaPath()) sink += v;
        sink += static_cast<double>(solver.kahanRefreshInterval() + solver.numRemovals());
    }
    if constexpr (std::is_base_of_v<lm::lars_based::TENET_Solver, Class>) sink += solver.getAlpha();
    if constexpr (std::is_base_of_v<lm::lars_based::TIENET_Solver, Class>) {
        sink += static_cast<double>(solver.numGroups()) + solver.groups().sum();
    }
    if constexpr (std::is_base_of_v<lm::lars_based::TIKNET_Solver, Class>) {
        sink += solver.tikhonovK().sum();
    }
    if constexpr (std::is_base_of_v<lm::lars_based::AugmentedLarsNet, Class>) sink += solver.lambda2();
    if constexpr (std::is_same_v<lm::lars_based::TIENETAug_Solver, Class>) {
        sink += static_cast<double>(solver.numGroups()) + solver.groups().sum();
    }
    if constexpr (std::is_base_of_v<lm::cd_based::TCDLASSO_Solver, Class>) {
        sink += solver.lambda2() + solver.localizationMode() + solver.certifiedDegraded();
        for (const double v : solver.lambdaPath()) sink += v;
        for (const double v : solver.recordGaps()) sink += v;
        for (const double v : solver.recordKkt()) sink += v;
        try {
            sink += solver.getKktViolation(0.5);
        } catch (const std::exception&) {
        }
    }
    if constexpr (std::is_base_of_v<lm::cd_based::TCDIENET_Solver, Class>) {
        // As tsolver_tcdienet_get_groups reads them: the ids of the first p columns.
        sink += static_cast<double>(solver.numGroups());
        for (std::size_t j = 0; j < solver.dummyStart(); ++j) sink += solver.groupOf()[j];
    }
    if constexpr (std::is_base_of_v<lm::cd_based::TCDTIKNET_Solver, Class>) {
        sink += solver.folded() + solver.tikhonovK().sum();
    }
}

// Every generic accessor the R routines read, the beta path densified as
// tsolver_get_beta_path does.
inline void readGenericAccessors(const TSolver_Base& solver, double& sink) {
    const auto guarded = [&](auto&& read) {
        try {
            read();
        } catch (const std::exception&) {
        }
    };
    guarded([&] { sink += solver.getBeta(-1).sum() + solver.getBeta(0).sum(); });
    guarded([&] { sink += solver.getIntercept(-1) + solver.getIntercept(0); });
    guarded([&] {
        for (const double v : solver.getCp()) sink += v;
        for (const double v : solver.getCp(1.5)) sink += v;
    });
    guarded([&] {
        const auto path = solver.getBetaPathSparse();
        for (const auto& step : path.steps) {
            if (step.indices.size() != step.values.size()) fault("a path step has unequal index and value counts");
            for (std::size_t k = 0; k < step.indices.size(); ++k) {
                if (step.indices[k] >= path.total_columns) fault("a path step names a column beyond p + d");
                sink += step.values[k];
            }
        }
    });
    guarded([&] {
        for (const auto j : solver.getActivePredictorIndices()) sink += static_cast<double>(j);
        for (const auto j : solver.getActiveDummyIndices()) sink += static_cast<double>(j);
    });
    sink += solver.residual().sum();
    for (const double v : solver.rssPath()) sink += v;
    for (const double v : solver.r2Path()) sink += v;
    for (const auto v : solver.dofPath()) sink += static_cast<double>(v);
    for (const auto& codes : solver.actions()) {
        for (const auto code : codes) sink += code;
    }
    for (const auto& text : solver.warnings()) sink += static_cast<double>(text.size());
    for (const auto* set : {&solver.activeSet(), &solver.inactiveSet(), &solver.droppedIndices()}) {
        for (const auto j : *set) sink += static_cast<double>(j);
    }
    sink += static_cast<double>(solver.memoryBytes() + solver.numSteps() + solver.numActive() +
                                solver.dummyStart() + solver.numThreads() + solver.isConnected());
    sink += static_cast<double>(solver.solverTypeToString().size());
}

// A coordinate-descent state carries its sweep budget and grid, and may ask
// for as much work as they allow (10^9 sweeps at a tolerance of 1e-42 is a
// valid, if slow, request, as it would be from the options). The targets check
// that an accepted state is safe to use, not how long it asks to run, so the
// budget is capped before the step.
template <class Class>
void capRequestedWork(Class& solver) {
    if constexpr (std::is_base_of_v<lm::cd_based::TCDLASSO_Solver, Class>) {
        constexpr std::size_t kMaxSweeps = 1000;
        constexpr std::uint64_t kMaxGridLevels = 100;
        if (solver.maxSweeps() > kMaxSweeps) solver.setMaxSweeps(kMaxSweeps);
        if (solver.gridSize() > kMaxGridLevels) solver.setFullPathGrid(kMaxGridLevels, solver.gridRatio());
    }
}

// Uses an accepted state as R would; returns the bytes of its second save.
template <class Class>
std::string exerciseAccepted(Class& solver) {
    const std::uint64_t n = sampleRows(solver);
    const std::uint64_t p = solver.dummyStart();
    const std::uint64_t d = solver.numDummies();
    double sink = 0.0;
    if (n >= 1 && p + d >= p && p + d <= kMaxElements && n <= kMaxElements / (p + d == 0 ? 1 : p + d)) {
        Eigen::MatrixXd X(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p));
        Eigen::MatrixXd D(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(d));
        fillDesign(X, 0.0);
        fillDesign(D, 1.3);
        TSolver_Base::MatrixMap x_view(X.data(), X.rows(), X.cols());
        TSolver_Base::MatrixMap d_view(D.data(), D.rows(), D.cols());
        try {
            solver.reconnect(x_view, d_view);
            capRequestedWork(solver);
            solver.executeStep(2, true);
        } catch (const std::exception&) {
        }
        readGenericAccessors(solver, sink);
        readFamilyAccessors(solver, sink);
    } else {
        readGenericAccessors(solver, sink);
    }
    std::ostringstream saved;
    {
        cereal::PortableBinaryOutputArchive archive(saved);
        archive(solver);
    }
    // Keeps the reads from being optimised away.
    if (sink == 0.123456789) saved << ' ';
    return saved.str();
}

}  // namespace zelk::fuzz

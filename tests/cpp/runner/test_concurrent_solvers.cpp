// Solvers stepped on several threads at once over one design, as a caller's
// own threads may step them: each step keeps its own thread budget for its
// parallel regions and for Eigen's products, whatever the others set
// meanwhile, so every path has the bits of the same solver stepped alone on
// one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runner/dispatch_test_support.h"
#include "runner/runner_test_support.h"
#include "solvers/afs/tafs_solver.h"
#include "solvers/cd/tcdenet_solver.h"
#include "solvers/cd/tcdlasso_solver.h"
#include "solvers/lars/kavra_solver.h"
#include "solvers/lars/tenetaug_solver.h"
#include "solvers/lars/tlasso_solver.h"
#include "solvers/pursuit/tacgp_solver.h"
#include "solvers/pursuit/tomp_solver.h"
#include "solvers/pursuit/tools_solver.h"
#include "utils/openmp_budget.h"

namespace zelk_test {
namespace {

namespace lars = zelk::tsolvers::ad::linear_model::lars_based;
namespace cd = zelk::tsolvers::ad::linear_model::cd_based;
namespace pursuit = zelk::tsolvers::ad::linear_model::omp_based;
using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::SparseBetaPath;
using zelk::tsolvers::ad::TSolver_Base;

using Make = std::function<std::unique_ptr<TSolver_Base>(PathProblem&, const SolverOptions&)>;

template <class Solver>
Make made() {
    return [](PathProblem& d, const SolverOptions& o) -> std::unique_ptr<TSolver_Base> {
        return std::make_unique<Solver>(d.Xm, d.Dm, d.ym, o);
    };
}

struct Kind {
    const char* label;
    Make make;
    bool certified = true;  // the coordinate-descent localisation
};

// One of each family, with both drivers of coordinate descent and the
// augmented net, whose concurrent construction shares nothing here.
std::vector<Kind> kinds() {
    return {
        {"KAVRA", made<lars::KAVRA_Solver>()},
        {"TLASSO", made<lars::TLASSO_Solver>()},
        {"TENETAug", made<lars::TENETAug_Solver>()},
        {"TCDLASSO certified", made<cd::TCDLASSO_Solver>()},
        {"TCDLASSO legacy", made<cd::TCDLASSO_Solver>(), false},
        {"TCDENET", made<cd::TCDENET_Solver>()},
        {"TOMP", made<pursuit::TOMP_Solver>()},
        {"TOOLS", made<pursuit::TOOLS_Solver>()},
        {"TACGP", made<pursuit::TACGP_Solver>()},
        {"TAFS", made<zelk::tsolvers::ad::linear_model::afs_based::TAFS_Solver>()},
    };
}

constexpr std::uint64_t kTStop = 4;

SparseBetaPath path(const Kind& kind, PathProblem& design, int threads) {
    SolverOptions options = plainRunOptions();
    options.tie_seed = 5;
    options.lambda2 = 0.3;
    options.n_threads = threads;
    options.cd_certified_localization = kind.certified;
    const std::unique_ptr<TSolver_Base> solver = kind.make(design, options);
    solver->executeStep(kTStop, true);
    return solver->getBetaPathSparse();
}

TEST(ConcurrentSolvers, EveryPathHasTheBitsOfItsSolverSteppedAloneOnOneThread) {
    // Pinned, so that the correlation passes over the 4,000 columns start
    // their teams of four whatever the machine's load.
    const zelk::utils::openmp::detail::ShareOverride idle({8, 0.0, 8});
    PathProblem design(250, 2000, 2000, 19);
    const std::vector<Kind> all = kinds();
    std::vector<SparseBetaPath> alone;
    for (const Kind& kind : all) alone.push_back(path(kind, design, 1));

    // Every kind twice, all started together on threads of their own.
    const std::size_t runs = 2 * all.size();
    std::vector<SparseBetaPath> together(runs);
    std::atomic<std::size_t> ready{0};
    std::vector<std::thread> threads;
    for (std::size_t r = 0; r < runs; ++r) {
        threads.emplace_back([&, r] {
            ++ready;
            while (ready.load() < runs) std::this_thread::yield();
            together[r] = path(all[r % all.size()], design, 4);
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t r = 0; r < runs; ++r) {
        SCOPED_TRACE(std::string(all[r % all.size()].label) + ", run " + std::to_string(r));
        ASSERT_GT(alone[r % all.size()].steps.size(), 1u);
        expectBitEqual(together[r], alone[r % all.size()]);
    }
}

}  // namespace
}  // namespace zelk_test

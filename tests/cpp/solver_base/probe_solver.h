// Test support: the smallest concrete solver over TSolver_Base, constructed the
// way every solver is (base, then preprocess() when normalize or intercept is
// set), with the protected machinery opened to the tests; and a capture of the
// console streams.
#pragma once

#include <Eigen/Core>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "solver_base/thrown_message.h"
#include "solvers/base/tsolver_base.h"
#include "utils/console.h"

namespace zelk_test {

using zelk::tsolvers::ad::SolverOptions;
using zelk::tsolvers::ad::TSolver_Base;

// The using-declarations turn protected members of the base public, so a test can write state such
// as active_set_ or dropped_ directly and then call a single piece of machinery on it. Nothing
// keeps such hand-written state consistent: a test that changes the sets must also raise
// inactive_dirty_ before updateInactiveSet(), and set count_active_dummies_ itself.
class ProbeSolver : public TSolver_Base {
public:
    // preprocess() runs in this body and not in the base constructor, because virtual calls made
    // during base construction would not reach overrides such as solverTypeToString(). If it
    // throws, the base subobject is already complete, so the base destructor still runs while that
    // of ProbeSolver does not.
    ProbeSolver(MatrixMap& X, MatrixMap& D, VectorMap& y, const SolverOptions& options)
        : TSolver_Base(X, D, y, options) {
        if (normalize_ || intercept_) preprocess();
    }
    // Declaring the other constructors removes the implicit default one; a test that needs a
    // solver without data relies on this line.
    ProbeSolver() = default;
    ProbeSolver(ProbeSolver&&) = default;

    // A step does nothing here, so the sets, correlations and counters change only through what a
    // test writes or calls.
    void executeStep(std::size_t, bool) override {}
    std::string solverTypeToString() const override { return "PROBE"; }
    void save(const std::string&) const override {}

    using TSolver_Base::applyExchangeableTieBreak;
    using TSolver_Base::backsolve;
    using TSolver_Base::backsolveT;
    using TSolver_Base::clearRunningBeta;
    using TSolver_Base::downdateR;
    using TSolver_Base::findTiedMaxCorrelationsAllNonDropped;
    using TSolver_Base::initBetaPathStorage;
    using TSolver_Base::initializeCorrelations;
    using TSolver_Base::initializeInactives;
    using TSolver_Base::logWarning;
    using TSolver_Base::makeScaledSparsePath;
    using TSolver_Base::preprocess;
    using TSolver_Base::pruneTiedDummies;
    using TSolver_Base::recordBetaStep;
    using TSolver_Base::refreshAllCorrelations;
    using TSolver_Base::refreshInactiveCorrelations;
    using TSolver_Base::removeRunningBeta;
    using TSolver_Base::runningBeta;
    using TSolver_Base::runningBetaRef;
    using TSolver_Base::setRunningBeta;
    using TSolver_Base::teamFor;
    using TSolver_Base::updateDummyTracking;
    using TSolver_Base::updateInactiveSet;
    using TSolver_Base::updateR;
    using TSolver_Base::writerClaimMessage;

    using TSolver_Base::actions_;
    using TSolver_Base::active_set_;
    using TSolver_Base::beta_path_;
    using TSolver_Base::correlations_;
    using TSolver_Base::count_active_dummies_;
    using TSolver_Base::D_;
    using TSolver_Base::d_;
    using TSolver_Base::D_means_;
    using TSolver_Base::D_scales_;
    using TSolver_Base::dof_path_;
    using TSolver_Base::dropped_;
    using TSolver_Base::dummies_per_step_;
    using TSolver_Base::dummy_start_;
    using TSolver_Base::eps_;
    using TSolver_Base::exch_tie_alpha_;
    using TSolver_Base::exch_tie_floor_;
    using TSolver_Base::inactive_dirty_;
    using TSolver_Base::inactive_set_;
    using TSolver_Base::intercept_;
    using TSolver_Base::n_eff_;
    using TSolver_Base::n_threads_;
    using TSolver_Base::normalize_;
    using TSolver_Base::owns_buffers_;
    using TSolver_Base::p_;
    using TSolver_Base::precentered_;
    using TSolver_Base::R_;
    using TSolver_Base::R_size_;
    using TSolver_Base::residual_;
    using TSolver_Base::rss_path_;
    using TSolver_Base::running_beta_idx_;
    using TSolver_Base::running_beta_pos_;
    using TSolver_Base::running_beta_val_;
    using TSolver_Base::tie_rng_;
    using TSolver_Base::warnings_;
    using TSolver_Base::X_;
    using TSolver_Base::X_means_;
    using TSolver_Base::X_scales_;
    using TSolver_Base::y_;
    using TSolver_Base::y_mean_;
};

// Owned X, D and y with the views a solver takes.
struct Problem {
    Eigen::MatrixXd X, D;
    Eigen::VectorXd y;
    // The views must stay declared after X, D and y: members are initialised in declaration order,
    // and the maps take the address and size of storage that has to exist by then.
    TSolver_Base::MatrixMap Xm, Dm;
    TSolver_Base::VectorMap ym;

    Problem(Eigen::MatrixXd X_, Eigen::MatrixXd D_, Eigen::VectorXd y_)
        : X(std::move(X_)),
          D(std::move(D_)),
          y(std::move(y_)),
          Xm(X.data(), X.rows(), X.cols()),
          Dm(D.data(), D.rows(), D.cols()),
          ym(y.data(), y.size()) {}
    // The maps point into this object's own matrices, so a copied map would still view the
    // source's storage. Declaring this also suppresses the implicit move, and random() can still
    // return by value because a returned temporary is built directly in the caller's object.
    Problem(const Problem&) = delete;

    // A problem of n rows with p and d random columns (fixed seed).
    static Problem random(Eigen::Index n, Eigen::Index p, Eigen::Index d, unsigned seed = 1) {
        // The seed fixes the shared std::rand sequence, and the draws run in the order X, D, y, so
        // reordering them or changing a size changes the later data. Entries of X lie in [-1.5,
        // 4.5] and those of y in [3, 5], so both are generally off centre and centring has
        // something to remove.
        std::srand(seed);
        Eigen::MatrixXd X =
            Eigen::MatrixXd::Random(n, p) * 3.0 + Eigen::MatrixXd::Constant(n, p, 1.5);
        Eigen::MatrixXd D = Eigen::MatrixXd::Random(n, d);
        Eigen::VectorXd y = Eigen::VectorXd::Random(n) + Eigen::VectorXd::Constant(n, 4.0);
        return Problem(std::move(X), std::move(D), std::move(y));
    }
};

// With both flags off the ProbeSolver constructor skips preprocess(), so the solver works on the
// matrices exactly as they stand.
inline SolverOptions readerOptions() {
    SolverOptions options;
    options.normalize = false;
    options.intercept = false;
    return options;
}

// Routes the console into a list for the lifetime of the object.
class ConsoleCapture {
public:
    ConsoleCapture() {
        // The list is static and outlives each capture, so text from an earlier test has to be
        // cleared before the sink is installed. For the same reason only one capture may be live
        // at a time: a second would empty the first one's list.
        lines().clear();
        zelk::utils::console::setSink(&capture);
    }
    ~ConsoleCapture() { zelk::utils::console::setSink(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Joins the pieces of one stream in arrival order and adds no separators, so line breaks
    // appear only where the writer sent them.
    std::string text(zelk::utils::console::Stream stream) const {
        std::string all;
        for (const auto& [s, t] : lines()) {
            if (s == stream) all += t;
        }
        return all;
    }
    std::string out() const { return text(zelk::utils::console::Stream::Out); }
    std::string err() const { return text(zelk::utils::console::Stream::Err); }

private:
    static std::vector<std::pair<zelk::utils::console::Stream, std::string>>& lines() {
        static std::vector<std::pair<zelk::utils::console::Stream, std::string>> captured;
        return captured;
    }
    // Static because the sink is handed over as a plain function address with no object attached;
    // that is also why the storage sits in lines() and not in a member.
    static void capture(zelk::utils::console::Stream s, const std::string& t) {
        lines().emplace_back(s, t);
    }
};

}  // namespace zelk_test

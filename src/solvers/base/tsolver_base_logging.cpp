// Logging, stored warnings and the texts TSolver_Base builds from its label.
#include "solvers/base/tsolver_base.h"
#include "utils/console.h"
#include "utils/logging.h"
#include "utils/warning_tally.h"

namespace zelk::tsolvers::ad {

namespace console = zelk::utils::console;

void TSolver_Base::logMsg(const std::string& message) const {
    if (verbose_) console::out(message + "\n");
}

void TSolver_Base::logInfo(const std::string& message) const {
    if (verbose_) console::out("[Info] " + message + "\n");
}

// The message is stored whatever verbose_ or the global flag says, so silencing the console does
// not lose it.
void TSolver_Base::logWarning(const std::string& message) const {
    warnings_.push_back(message);
    if (zelk::utils::logging::warningsEnabledFlag().load()) {
        const std::string line = "[" + solverTypeToString() + "] [WARNING] " + message;
        // A true result from collect() means the tally has taken the line, and it is then not
        // printed here as well.
        if (!zelk::utils::logging::ExperimentWarnings::collect(line)) console::err(line + "\n");
    }
}

std::string TSolver_Base::writerClaimMessage(const char* name) const {
    std::string message = solverTypeToString() + ": the input matrix ";
    // Appending a null character pointer to a std::string is undefined, so without a name only the
    // leading part of the message is returned.
    if (name == nullptr) return message;
    return message + name +
           " is already held by another live T-solver or Zelk selector that preprocessed it in "
           "place. A second in-place preprocessing is not idempotent (it moves the data by "
           "rounding) and would corrupt both. Pre-scale once in front and construct the solvers "
           "with normalize = false and intercept = false (readers never claim a buffer), or "
           "restore() the previous solver, or rm() it and call gc() first (R releases it only when it "
           "collects it).";
}

// Warns only if every column passes for every transformation in use. One mean of 1e-6 among means
// of 1e-12 exceeds the tolerance and ends the check without a warning.
void TSolver_Base::warnIfAlreadyPreprocessed(const char* name, const Eigen::VectorXd& means,
                                             const Eigen::VectorXd& scales) const {
    constexpr double kIdentityTolerance = 1e-10;
    if (!intercept_ && !normalize_) return;
    // A NaN statistic counts as a change, never as the identity.
    if (intercept_ && (means.size() == 0 || !(means.array().abs() <= kIdentityTolerance).all())) {
        return;
    }
    // Empty scales also return here. Eigen's all() is true for an empty array, so without the size
    // test a matrix with no columns would be reported as already scaled.
    if (normalize_ &&
        (scales.size() == 0 || !((scales.array() - 1.0).abs() <= kIdentityTolerance).all())) {
        return;
    }
    // At least one of the two flags is set at this point, so the last case can only mean scaling
    // without centring.
    const char* state = intercept_ && normalize_ ? "centered and unit-norm"
                        : intercept_             ? "centered"
                                                 : "unit-norm";
    const std::string matrix = name;
    logWarning("the input matrix " + matrix + " was already " + state +
               " (every column within 1e-10) before this solver preprocessed it in place; the "
               "second transformation moves the data by rounding. If " +
               matrix +
               " was pre-scaled, construct the solver with normalize = false and intercept = "
               "false (run as constructed); if a previous solver preprocessed it, call tsolver_restore "
               "on that solver first.");
}

}  // namespace zelk::tsolvers::ad

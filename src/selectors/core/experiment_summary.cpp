// Condensing paths into per-experiment summaries and summaries into relative
// occurrences.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "selectors/core/dummy_distributions.h"
#include "selectors/core/experiment_runner.h"

namespace zelk::zelk_selector_methods::ad::utils::experiment_runner {

// The mask keeps the low 31 bits, so a derived seed lies between 0 and 2147483647 and can never be
// mistaken for the -1 that asks for random ties.
std::int64_t experimentTieSeed(std::int64_t tie_seed, std::uint64_t k) {
    if (tie_seed < 0) return -1;
    const std::uint64_t mixed =
        zelk::utils::datageneration::dummygen::mixSeed(static_cast<std::uint64_t>(tie_seed), k);
    return static_cast<std::int64_t>(mixed & 0x7fffffffULL);
}

void requireExperimentsAndSteps(const ExperimentRunnerConfig& config) {
    if (config.K < 1) {
        throw std::invalid_argument("ExperimentRunner: K must be >= 1. Got: " + std::to_string(config.K));
    }
    // aggregateSummaries relies on this bound when it takes column T - 1.
    if (config.T < 1) {
        throw std::invalid_argument("ExperimentRunner: T must be >= 1. Got: " + std::to_string(config.T));
    }
}

ExperimentSummary buildExperimentSummary(const SparseBetaPath& path,
                                         const ExperimentRunnerConfig& config) {
    ExperimentSummary summary;
    summary.active_by_t.resize(config.T);
    // An empty path still returns T empty lists. The experiment then adds nothing to the counts
    // but remains part of the divisor K.
    if (path.steps.empty()) return summary;

    const double eps = config.activity_eps;
    const std::uint64_t p = config.p;
    auto active = [eps](double value) { return std::abs(value) > eps; };

    // The first step with at least t active dummies comes no later for t than
    // for t + 1, so one walk through the path fills the lists in order of t.
    std::uint64_t next_t = 1;
    for (const auto& step : path.steps) {
        if (next_t > config.T) break;
        std::uint64_t dummies = 0;
        for (std::size_t e = 0; e < step.indices.size(); ++e) {
            if (step.indices[e] >= p && active(step.values[e])) ++dummies;
        }
        // The number of active dummies may fall along the path, and such steps are passed over.
        // With T = 3 and steps of 0, 2, 1 and 3 active dummies, the second step fills the lists
        // for t = 1 and t = 2, the third is skipped and the fourth fills t = 3.
        if (dummies < next_t) continue;
        std::vector<std::uint64_t> reals;
        for (std::size_t e = 0; e < step.indices.size(); ++e) {
            if (step.indices[e] < p && active(step.values[e])) reals.push_back(step.indices[e]);
        }
        // One step can bring in several dummies, so it fills every list it reaches. The cap at T
        // keeps the index inside active_by_t: 5 active dummies with T = 3 fill no list beyond the
        // third.
        const std::uint64_t reached = std::min<std::uint64_t>(dummies, config.T);
        for (; next_t <= reached; ++next_t) summary.active_by_t[next_t - 1] = reals;
    }

    if (config.collect_final_coefficients) {
        const auto& last = path.finalCoefficients();
        for (std::size_t e = 0; e < last.indices.size(); ++e) {
            const std::uint64_t j = last.indices[e];
            const double value = last.values[e];
            // Real entries need no activity test because they are only summed, where a zero
            // changes nothing. Dummy coefficients are collected one by one, so inactive ones must
            // be left out here.
            if (j < p) {
                summary.final_real_entries.emplace_back(j, value);
            } else if (active(value)) {
                summary.final_dummy_entries.emplace_back(j, value);
            }
        }
        std::sort(summary.final_dummy_entries.begin(), summary.final_dummy_entries.end());
    }
    return summary;
}

ExperimentResults aggregateSummaries(const std::vector<ExperimentSummary>& summaries,
                                     const ExperimentRunnerConfig& config) {
    requireExperimentsAndSteps(config);
    const auto p = static_cast<Eigen::Index>(config.p);
    const auto T = static_cast<Eigen::Index>(config.T);
    Eigen::MatrixXd counts = Eigen::MatrixXd::Zero(p, T);
    for (const auto& summary : summaries) {
        const auto lists = std::min<std::size_t>(summary.active_by_t.size(), config.T);
        for (std::size_t t = 0; t < lists; ++t) {
            for (std::uint64_t j : summary.active_by_t[t]) {
                counts(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(t)) += 1.0;
            }
        }
    }

    ExperimentResults results;
    // Divides by the configured K, not by the number of summaries passed in, so the caller must
    // supply all K. A predictor listed in 3 of 20 experiments for some t gets 0.15.
    results.relative_occurrences = counts / static_cast<double>(config.K);
    results.relative_occurrences_at_T = results.relative_occurrences.col(T - 1);

    if (config.collect_final_coefficients) {
        results.final_coefficient_sums = Eigen::VectorXd::Zero(p);
        // A sequential pass in experiment order keeps the floating-point sums and the order of the
        // dummy coefficients the same for any number of threads.
        for (const auto& summary : summaries) {
            for (const auto& [j, value] : summary.final_real_entries) {
                results.final_coefficient_sums(static_cast<Eigen::Index>(j)) += value;
            }
            for (const auto& entry : summary.final_dummy_entries) {
                results.final_dummy_coefficients.push_back(entry.second);
            }
        }
    }
    return results;
}

}  // namespace zelk::zelk_selector_methods::ad::utils::experiment_runner

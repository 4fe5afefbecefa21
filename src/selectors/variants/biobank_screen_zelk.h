// BiobankScreenZelk: many phenotypes screened against one design. Each
// phenotype gets one screening batch, read twice: by the ordinary rule and by
// the bootstrap interval of the same pooled dummy coefficients. An estimated
// FDR inside [lower_bound_FDR, upper_bound_FDR] makes a screening acceptable;
// the larger acceptable estimate wins (the smaller non-empty selection), the
// bootstrap one on a tie. When neither is acceptable a full core selection at
// target_FDR_zelk decides, and that target is reported as its FDR.
//
// The driver never copies X and does not hold it between screenings: every
// selector it builds claims X, normalises it in place and gives it back
// before the next one, errors included. A response matrix is viewed, a single
// response copied. The only state a screening changes is use_bootstrap_CI of
// the stored screening controls, which it turns off: the bootstrap reading is
// derived from the ordinary batch, never run as a batch of its own.
#pragma once

#include "selectors/variants/screen_zelk_selector.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening {

using zelk_screening::ScreenZelkControlParameter;
using zelk_screening::ScreenZelkSelectionResult;

struct BiobankScreenZelkControl {
    double target_FDR_zelk = 0.1;   // of the fallback core selection
    double lower_bound_FDR = 0.05;  // acceptable screening estimates, both ends included
    double upper_bound_FDR = 0.15;
    ScreenZelkControlParameter screen_ctrl;  // with the core record zelk_ctrl inside
};

// One phenotype's outcome. Indices are 0-based and ascending.
struct BiobankScreenZelkResult {
    std::uint64_t phenotype_index = 0;  // column of Y; 0 for a single response
    std::vector<std::uint64_t> selected_indices;
    double estimated_FDR = 0.0;  // the chosen screening's estimate, or target_FDR_zelk after a fallback
    std::string method_used;     // "Screen-Zelk (bootstrap-CI)", "Screen-Zelk (ordinary)" or "Zelk (fallback)"
    double estimated_FDR_screen_ordinary = 0.0;
    double estimated_FDR_screen_bootstrap = 0.0;
    std::vector<std::uint64_t> selected_indices_screen_ordinary;
    std::vector<std::uint64_t> selected_indices_screen_bootstrap;
    bool used_fallback_zelk = false;
};

// Counts and means over a set of results; zeros for none.
struct BiobankScreenZelkSummary {
    std::uint64_t num_phenotypes = 0;
    std::uint64_t num_ordinary = 0;
    std::uint64_t num_bootstrap = 0;
    std::uint64_t num_fallback = 0;
    double mean_estimated_FDR = 0.0;
    double mean_num_selected = 0.0;
};

class BiobankScreenZelk {
public:
    using XMap = zelk_core::ZelkSelector::XMap;
    using YMap = zelk_core::ZelkSelector::YMap;

    // Many phenotypes, one per column of Y, which must have X's row count and
    // finite entries only (std::invalid_argument); X must be one that every
    // screening's normaliser takes (requireScreenableDesign). X and Y are
    // viewed, not copied: the caller keeps both Maps and their memory alive
    // for the driver's lifetime.
    BiobankScreenZelk(XMap& X, Eigen::Map<Eigen::MatrixXd>& Y, BiobankScreenZelkControl ctrl, int seed,
                      bool verbose);
    // One phenotype, copied, which must have one finite entry per row of X
    // (std::invalid_argument); X is checked as above.
    BiobankScreenZelk(XMap& X, YMap& y, BiobankScreenZelkControl ctrl, int seed, bool verbose);
    virtual ~BiobankScreenZelk() = default;

    BiobankScreenZelk(const BiobankScreenZelk&) = delete;
    BiobankScreenZelk& operator=(const BiobankScreenZelk&) = delete;

    // The single response; std::runtime_error on a driver built with Y.
    BiobankScreenZelkResult screenPhenotype();
    // Every column of Y in order; std::runtime_error on a driver built with
    // one response. The first failing phenotype ends the call with its error,
    // and the results of the earlier ones go with it.
    std::vector<BiobankScreenZelkResult> screenPhenotypes();
    // One screening batch, its two readings and the decision between them.
    BiobankScreenZelkResult screenSinglePhenotype(const Eigen::VectorXd& phenotype, std::uint64_t index);
    // The decision of a finished screening; runs the fallback when neither
    // estimate lies in the window.
    BiobankScreenZelkResult applyDecisionLogic(const ScreenZelkSelectionResult& bootstrap,
                                               const ScreenZelkSelectionResult& ordinary,
                                               const Eigen::VectorXd& phenotype, std::uint64_t index);
    // A full core selection at target_FDR_zelk with the stored core record;
    // the screening fields stay empty.
    BiobankScreenZelkResult runFallbackZelkSelector(const Eigen::VectorXd& phenotype, std::uint64_t index);

    // The positions whose flag is 1, ascending.
    std::vector<std::uint64_t> selectedVarsToIndices(const Eigen::VectorXi& flags) const;
    // The core strategy must be STANDARD, PERMUTATION, PERMUTATION_SEEDED or
    // SEEDED (std::invalid_argument).
    void validateBiobankStrategy() const;
    // text and an empty line, when verbose.
    void printProgressMessage(const std::string& text) const;
    // A fallback counts as such, else a method naming "bootstrap" as a
    // bootstrap decision, else as an ordinary one.
    BiobankScreenZelkSummary getBiobankScreenZelkResult(const std::vector<BiobankScreenZelkResult>& results) const;

    const BiobankScreenZelkControl& control() const { return ctrl; }
    bool multiplePhenotypes() const { return Y != nullptr; }

private:
    // Refuses, in their own names, what the screening selectors would refuse
    // of their records (the dummy strategy first, in the driver's words), the
    // storage of the bootstrap reading, crossed FDR bounds, target_FDR_zelk,
    // and the fallback's value ranges. The fallback's size and storage
    // checks are left to the fallback, which may never run.
    void validateRecords() const;
    // The screening record as every screening runs it: the bootstrap reading
    // is derived from the ordinary batch, never run as a batch of its own.
    ScreenZelkControlParameter screeningRecord() const;
    // Refuses, in the normaliser's words, an X that the screenings'
    // normaliser would refuse (a non-finite entry, a column whose scale
    // overflows or lies below the core record's tolerance), before any
    // screening has scaled it and given it back within rounding.
    void requireScreenableDesign() const;
    bool inWindow(double estimate) const;

    XMap* X;
    Eigen::VectorXd y;
    Eigen::Map<Eigen::MatrixXd>* Y = nullptr;
    BiobankScreenZelkControl ctrl;
    int seed;
    bool verbose;
};

}  // namespace zelk::zelk_selector_methods::ad::zelk_biobank_screening

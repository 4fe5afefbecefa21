// The control record of the Tikhonov selector and the names of its choices.
// The record is filled from an R control list and handed by value to the
// ZelkTikhonovSelector constructor; every field holds the value that a list
// without the entry yields. Copies are deep (K, the pilot grid, the groups).
#pragma once

#include "clustering/clustering_codes.h"
#include "selectors/core/zelk_control_parameter.h"
#include "utils/value_range.h"

#include <Eigen/SparseCore>

#include <cstdint>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_tikhonov {

// Where K comes from: supplied by the caller, or the group-centring matrix of
// prior_groups (whose groups also reach the solvers).
enum class PenaltyStructure : std::int32_t { SPARSE_GENERAL = 0, GROUP_CENTERING = 1 };

// How lambda_2 is chosen when the caller gives none.
enum class TikLambda2Method : std::int32_t {
    CV_1SE_IEN_CCD = 0,
    CV_MIN_IEN_CCD = 1,
    CV_1SE_TIK_SVD = 2,
    CV_MIN_TIK_SVD = 3,
    PILOT_KNEE = 4,
};

// What the pilot's knee rule counts per grid point.
enum class PilotStatistic : std::int32_t { MAJORITY = 0, CALIBRATED = 1, GROUP_MAJORITY = 2 };

// "CV_1SE_IEN_CCD", ...; "UNKNOWN" for a value outside the enumeration.
const char* lambda2MethodName(TikLambda2Method method);

// What a selection that runs a pilot accepts of its settings: two experiments
// give the smallest vote, and a run stops at its first included dummy at the
// earliest over at least p dummies. Without a pilot they are not read.
inline constexpr zelk::utils::ValueRange kPilotExperiments = zelk::utils::wholeAtLeast(2);
inline constexpr zelk::utils::ValueRange kPilotIncludedDummies = zelk::utils::wholeAtLeast(1);
inline constexpr zelk::utils::ValueRange kPilotDummyMultiplier = zelk::utils::wholeAtLeast(1);

inline zelk_core::ZelkControlParameter tikhonovCoreDefaults() {
    zelk_core::ZelkControlParameter ctrl;
    ctrl.solver_type = zelk_core::SolverTypeForZelk::TCDTIKNET;
    return ctrl;
}

struct ZelkTikhonovControlParameter {
    PenaltyStructure penalty_structure = PenaltyStructure::SPARSE_GENERAL;
    Eigen::SparseMatrix<double> tikhonov_K;  // p x p; empty: none given
    // On the solvers' scale; negative asks for the automatic choice.
    double lambda_2 = -1.0;
    TikLambda2Method lambda2_method = TikLambda2Method::PILOT_KNEE;
    std::int32_t cv_n_folds = 10;
    std::int64_t cv_n_lambda = 100;   // lambda_2 grid of the Tikhonov cross-validation
    std::int64_t cv_n_lambda2 = 100;  // lambda_2 grid of the IEN cross-validation
    std::int64_t cv_n_lambda1 = 40;   // lambda_1 path of the IEN cross-validation
    double cv_dfmax_ratio = 0.8;      // <= 0: no support cap
    std::int32_t cv_seed = -1;        // negative: derived from the selector's seed
    std::vector<double> pilot_grid{0.0, 1.0, 3.0, 10.0, 30.0, 100.0, 300.0, 1000.0, 3000.0};
    std::uint64_t pilot_K = 10;  // capped at zelk_ctrl.K
    std::uint64_t pilot_T = 5;
    std::uint64_t pilot_L_multiplier = 1;  // pilot dummies as a multiple of p
    double pilot_knee_tolerance = 1.0;     // in selected predictors
    PilotStatistic pilot_statistic = PilotStatistic::MAJORITY;
    double pilot_group_fraction = 0.5;
    // The pilot draws the dummies of the main selection's first block.
    bool pilot_shared_dummies = false;
    // FOLDED coupling of the dummies; false: an independent ridge on them
    // (TCDTIKNET only).
    bool fold_dummy_coupling = true;
    bool cluster_dummies = true;
    std::vector<std::int64_t> prior_groups;  // 0-based id per predictor, or empty
    double corr_max = 0.5;  // absolute correlation at which predictors share a dummy cluster
    ml_methods::clustering::hierarchical::agglomerative::LinkageMethod hc_linkage =
        ml_methods::clustering::hierarchical::agglomerative::LinkageMethod::Single;
    zelk_core::ZelkControlParameter zelk_ctrl = tikhonovCoreDefaults();
};

// The selector's check of its record before X is scaled (zelk_selector.h),
// each refusal a std::invalid_argument naming the selector, in order: the
// counts and the storage of the cross-validation that lambda2_method names,
// when lambda_2 asks for one (the fold count at most n); a finite lambda_2;
// K, or the prior groups that K_GC will be built from under
// GROUP_CENTERING; a K of the caller's p x p and as the solvers take it (made
// compressed here); the solver and the coupling; the cluster dummies'
// settings; the pilot's settings and the memory of
// its dummies when a pilot runs; a finite cv_dfmax_ratio. Returns zelk_ctrl.
zelk_core::ZelkControlParameter checkedRecord(ZelkTikhonovControlParameter& tik_ctrl, zelk_core::DesignShape design);

// Refuses (std::invalid_argument, naming the selector) a lambda_2 whose
// product with the penalty's largest diagonal entry (of K, or of K_GC) exceeds
// 1/epsilon times the largest curvature of X'X on the solvers' scale (1 for
// columns of unit norm, n - 1 under ZSCORE, the largest squared column norm of
// X as it is under NONE): the data's part of the fit then lies below the
// penalty's rounding, and no solver resolves it. Reads X only; 0 and negative
// values pass.
void requireResolvablePenalty(const ZelkTikhonovControlParameter& tik_ctrl, double lambda_2,
                              const zelk_core::ConstDesignRef& X);

// requireResolvablePenalty of every value of a grid; the refusal names the
// value as "<grid_name> entry <k>" (k counted from 1).
void requireResolvableGrid(const ZelkTikhonovControlParameter& tik_ctrl, const std::vector<double>& grid,
                           const char* grid_name, const zelk_core::ConstDesignRef& X);

// Refuses, before X is scaled, a fixed lambda_2 or a pilot grid value that
// requireResolvablePenalty refuses; then, with lambda_2 < 0 and a
// cross-validated lambda2_method, a y that the cross-validation cannot fit
// (selectors/core/response_check.h).
void checkedResponse(const ZelkTikhonovControlParameter& tik_ctrl, const zelk_core::ConstDesignRef& X,
                     const zelk_core::ConstResponseRef& y);

}  // namespace zelk::zelk_selector_methods::ad::zelk_tikhonov

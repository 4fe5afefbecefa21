// The control record of the grouped selector and the names of its codes. The
// record is filled from an R control list (or by the sparse PCA) and handed by
// value to the ZelkGVSSelector constructor; every field holds the value that a
// list without the entry yields.
#pragma once

#include "clustering/clustering_codes.h"
#include "selectors/core/zelk_control_parameter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::zelk_selector_methods::ad::zelk_gvs {

// EN: elastic-net path solvers; IEN: group-ridge (informed elastic net) ones.
enum class GVSType : std::int32_t { EN = 0, IEN = 1 };

// The elastic-net solver of the EN type; the core solver type follows from it.
enum class ENSolverType : std::int32_t { TENET = 0, TENET_AUG = 1, TCDENET = 2 };

// Estimator and rule of a cross-validated lambda_2. 4 to 7 use the groups
// (IEN geometry) and are allowed with GVSType::IEN only.
enum class LambdaSelectionMethod : std::int32_t {
    CV_1SE_SVD = 0,
    CV_MIN_SVD = 1,
    CV_1SE_CCD = 2,
    CV_MIN_CCD = 3,
    CV_1SE_IEN_CCD = 4,
    CV_MIN_IEN_CCD = 5,
    CV_1SE_TIK_SVD = 6,
    CV_MIN_TIK_SVD = 7,
};

// The core solver type that runs an elastic-net selection with en_solver.
zelk_core::SolverTypeForZelk enetSolverType(ENSolverType en_solver);
// TIENET, TIENET_AUG and TCDIENET: the solvers of an IEN selection.
bool isGroupRidgeSolver(zelk_core::SolverTypeForZelk type);

// "EN", "IEN"; "UNKNOWN" for any other code.
const char* gvsTypeName(GVSType type);
// The enumerator's spelling, "CV_1SE_SVD" ... "CV_MIN_TIK_SVD"; "UNKNOWN" for
// any other code.
const char* lambdaSelectionMethodName(LambdaSelectionMethod method);

struct ZelkGVSControlParameter {
    GVSType gvs_type = GVSType::EN;
    ENSolverType en_solver = ENSolverType::TENET;
    // The dendrogram is cut at height 1 - corr_max; in [0, 1].
    double corr_max = 0.5;
    // Single, Average, Complete or WPGMA.
    ml_methods::clustering::hierarchical::agglomerative::LinkageMethod hc_linkage =
        ml_methods::clustering::hierarchical::agglomerative::LinkageMethod::Single;
    // In the solvers' scale; negative asks for cross-validation.
    double lambda_2 = -1.0;
    LambdaSelectionMethod lambda2_method = LambdaSelectionMethod::CV_1SE_CCD;
    std::int32_t cv_n_folds = 10;
    std::int64_t cv_n_lambda = 1000;   // SVD, CCD and TIK_SVD grids
    std::int64_t cv_n_lambda2 = 100;   // IEN_CCD lambda_2 grid
    std::int64_t cv_n_lambda1 = 40;    // IEN_CCD lambda_1 path
    double cv_dfmax_ratio = 0.8;       // IEN_CCD support cap; <= 0 disables it
    std::int32_t cv_seed = -1;         // negative: derived from the selector seed
    // 0-based contiguous group id per predictor; non-empty replaces the
    // clustering.
    std::vector<std::int64_t> prior_groups;
    std::vector<std::string> group_labels;  // one name per group id, optional
    bool tenet_aug_use_lars = false;
    zelk_core::ZelkControlParameter zelk_ctrl = defaultCoreControl();

    static zelk_core::ZelkControlParameter defaultCoreControl() {
        zelk_core::ZelkControlParameter core;
        core.solver_type = zelk_core::SolverTypeForZelk::TENET;
        return core;
    }
};

// The selector's check of its record before X is scaled (zelk_selector.h).
// Completes lambda2_method (CV_1SE_CCD made CV_1SE_IEN_CCD for IEN); then,
// in order: the counts and the storage of the cross-validation that
// lambda_2 < 0 asks for (the fold count at most n), the solver family of
// gvs_type (and, for EN, a lambda2_method that needs no groups), a strategy
// other than PERMUTATION and PERMUTATION_SEEDED,
// ZelkGVSSelector::validateGVSParameters, and the free space of the dummy
// files that use_memory_mapping asks for. Returns zelk_ctrl with the EN solver
// type derived from en_solver (a conflicting ENET type refused) and without
// dummy files of the core's own.
zelk_core::ZelkControlParameter checkedRecord(ZelkGVSControlParameter& gvs_ctrl, zelk_core::DesignShape design);

// With lambda_2 < 0, refuses a y that no cross-validation of lambda_2 can fit
// (selectors/core/response_check.h), before X is scaled.
void checkedResponse(const ZelkGVSControlParameter& gvs_ctrl, const zelk_core::ConstDesignRef& X,
                     const zelk_core::ConstResponseRef& y);

}  // namespace zelk::zelk_selector_methods::ad::zelk_gvs

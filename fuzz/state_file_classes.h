// The solver classes whose state files are fuzzed, one row each, in the order
// tsolver_load tests them: X(kind, Class), Class under
// zelk::tsolvers::ad::linear_model. A row makes a fuzzing target
// (state_file_<kind>, CMakeLists.txt reads the rows), a seed directory
// (corpus/<kind>, written by make_seed_corpus) and a regression directory
// (regressions/<kind>, loaded by the C++ tests). The classes' headers are
// included by state_file_exercise.h, so that this list stays cheap to read.
#pragma once

// clang-format off
#define ZELK_STATE_FILE_CLASSES(X)                 \
    X(tstagewise, lars_based::TSTAGEWISE_Solver)   \
    X(tenet_aug, lars_based::TENETAug_Solver)      \
    X(tienet_aug, lars_based::TIENETAug_Solver)    \
    X(tienet, lars_based::TIENET_Solver)           \
    X(tiknet, lars_based::TIKNET_Solver)           \
    X(tenet, lars_based::TENET_Solver)             \
    X(tlasso, lars_based::TLASSO_Solver)           \
    X(tstepwise, lars_based::TSTEPWISE_Solver)     \
    X(lars, lars_based::KAVRA_Solver)              \
    X(tacgp, omp_based::TACGP_Solver)              \
    X(tgp, omp_based::TGP_Solver)                  \
    X(tmp, omp_based::TMP_Solver)                  \
    X(tools, omp_based::TOOLS_Solver)              \
    X(omp, omp_based::TOMP_Solver)                 \
    X(tcdtiknet, cd_based::TCDTIKNET_Solver)       \
    X(tcdienet, cd_based::TCDIENET_Solver)         \
    X(tcdenet, cd_based::TCDENET_Solver)           \
    X(tcdlasso, cd_based::TCDLASSO_Solver)         \
    X(tncgmp, omp_based::TNCGMP_Solver)            \
    X(tafs, afs_based::TAFS_Solver)
// clang-format on

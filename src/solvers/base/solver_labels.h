// Kind codes of the solver families and the type labels they give. The label
// is how a solver names itself in every message, warning and notice; the codes
// are stored in saved solver states, so an unknown code read back from a file
// must still produce a label.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::tsolvers::ad::linear_model::lars_based {

enum class SolverTypeLarsBased : std::int32_t {
    KAVRA = 0,
    TLASSO = 1,
    TSTEPWISE = 2,
    TENET = 3,
    TIENET = 4,
    TSTAGEWISE = 5,
    TIKNET = 6,
};

// "KAVRA", "TLASSO", ... by code; "UnknownSolver" for any other value.
std::string solverTypeLabel(SolverTypeLarsBased type);

}  // namespace zelk::tsolvers::ad::linear_model::lars_based

namespace zelk::tsolvers::ad::linear_model::cd_based {

enum class SolverTypeCdBased : std::int32_t {
    TCDLASSO = 0,
    TCDENET = 1,
    TCDIENET = 2,
    TCDTIKNET = 3
};

std::string solverTypeLabel(SolverTypeCdBased type);

}  // namespace zelk::tsolvers::ad::linear_model::cd_based

namespace zelk::tsolvers::ad::linear_model::omp_based {

enum class SolverTypeOMPBased : std::int32_t { TOMP = 0, TGP = 1, TACGP = 2, TMP = 3, TOOLS = 4 };

std::string solverTypeLabel(SolverTypeOMPBased type);

// The label of the non-negative conjugate-gradient pursuit by its variant flag:
// "TNCGMP_FullyCorrective" for a non-zero flag, else "TNCGMP_LineSearch".
std::string ncgmpVariantLabel(std::int32_t variant);

}  // namespace zelk::tsolvers::ad::linear_model::omp_based

/*
 * Turns kind codes into type labels: each family keeps an array whose positions are its enum
 * values, and one shared lookup checks the bounds.
 */
#include "solvers/base/solver_labels.h"

#include <array>
#include <cstddef>

namespace zelk::tsolvers::ad::linear_model {

namespace {

template <std::size_t N>
std::string labelByCode(const std::array<const char*, N>& labels, std::int32_t code) {
    // The sign is tested before the cast, which would turn -1 into a huge index. With 4 labels,
    // codes 0 to 3 pass and 4 is refused.
    if (code < 0 || static_cast<std::size_t>(code) >= N) return "UnknownSolver";
    return labels[static_cast<std::size_t>(code)];
}

}  // namespace

std::string lars_based::solverTypeLabel(SolverTypeLarsBased type) {
    // The order must follow the enum; a raised size without its label would leave a null pointer
    // to build a string from.
    static constexpr std::array<const char*, 7> labels{"KAVRA",  "TLASSO",     "TSTEPWISE", "TENET",
                                                       "TIENET", "TSTAGEWISE", "TIKNET"};
    return labelByCode(labels, static_cast<std::int32_t>(type));
}

std::string cd_based::solverTypeLabel(SolverTypeCdBased type) {
    static constexpr std::array<const char*, 4> labels{"TCDLASSO", "TCDENET", "TCDIENET",
                                                       "TCDTIKNET"};
    return labelByCode(labels, static_cast<std::int32_t>(type));
}

std::string omp_based::solverTypeLabel(SolverTypeOMPBased type) {
    static constexpr std::array<const char*, 5> labels{"TOMP", "TGP", "TACGP", "TMP", "TOOLS"};
    return labelByCode(labels, static_cast<std::int32_t>(type));
}

std::string omp_based::ncgmpVariantLabel(std::int32_t variant) {
    return variant != 0 ? "TNCGMP_FullyCorrective" : "TNCGMP_LineSearch";
}

}  // namespace zelk::tsolvers::ad::linear_model

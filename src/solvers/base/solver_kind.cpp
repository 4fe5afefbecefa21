/*
 * Looks a type label up in a short table of exceptions, then falls back to lower-casing it, so a
 * label missing from the table still gives a word.
 */
#include "solvers/base/solver_kind.h"

#include <cctype>
#include <utility>

namespace zelk::tsolvers::ad::solver_utils {

std::string solverKindOfLabel(std::string label) {
    static constexpr std::pair<const char*, const char*> kOtherKinds[] = {
        {"KAVRA", "lars"},         {"TOMP", "omp"},
        {"TENETAug", "tenet_aug"}, {"TIENETAug", "tienet_aug"},
        {"TNCGMP_LineSearch", "tncgmp"}, {"TNCGMP_FullyCorrective", "tncgmp"}};
    for (const auto& [other, kind] : kOtherKinds) {
        if (label == other) return kind;
    }
    // tolower is undefined for a negative char, hence the cast.
    for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return label;
}

}  // namespace zelk::tsolvers::ad::solver_utils

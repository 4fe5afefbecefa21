/*
 * Gives linkage codes their text; the refusal message takes its names from linkage_name, so both
 * agree.
 */
#include "clustering/clustering_codes.h"

namespace zelk::ml_methods::clustering::hierarchical::agglomerative {

std::string linkage_name(LinkageMethod linkage) {
    switch (linkage) {
        case LinkageMethod::Ward: return "Ward";
        case LinkageMethod::Average: return "Average";
        case LinkageMethod::Complete: return "Complete";
        case LinkageMethod::Single: return "Single";
        case LinkageMethod::WPGMA: return "WPGMA";
        case LinkageMethod::Median: return "Median";
        case LinkageMethod::Centroid: return "Centroid";
    }
    // Reached by a code such as 7, which the enum's int base can hold.
    return "Unknown";
}

std::string unknown_linkage_message(LinkageMethod linkage) {
    // Must stay one above the highest enumerator: a larger count would list "Unknown" entries.
    constexpr int kCodes = 7;
    std::string text = "Unknown LinkageMethod code " + std::to_string(static_cast<int>(linkage)) + "; the codes are ";
    for (int code = 0; code < kCodes; ++code) {
        // Code 0 gets no separator, 1 to 5 a comma, 6 " and ".
        text += (code == 0 ? "" : code + 1 == kCodes ? " and " : ", ") + std::to_string(code) + " (" +
                linkage_name(static_cast<LinkageMethod>(code)) + ")";
    }
    return text + ".";
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative

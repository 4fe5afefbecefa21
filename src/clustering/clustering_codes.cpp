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
    return "Unknown";
}

}  // namespace zelk::ml_methods::clustering::hierarchical::agglomerative

#include "selectors/core/selector_progress.h"

#include "utils/console.h"

namespace zelk::zelk_selector_methods::ad::zelk_core {

void printSelectorProgress(bool verbose, const std::string& message) {
    if (verbose) zelk::utils::console::out("[Zelk Selector] " + message + "\n\n");
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core

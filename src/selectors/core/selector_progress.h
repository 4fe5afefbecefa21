// Progress lines of the selectors: "[Zelk Selector] ", the message and an empty
// line, on the console's output stream, printed only for a verbose selector.
#pragma once

#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_core {

void printSelectorProgress(bool verbose, const std::string& message);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core

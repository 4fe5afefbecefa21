// Progress lines of the selectors: "[Zelk Selector] ", the message and an empty
// line, on the console's output stream, printed only for a verbose selector;
// and the fixed-point text of the doubles in their messages.
#pragma once

#include <string>

namespace zelk::zelk_selector_methods::ad::zelk_core {

void printSelectorProgress(bool verbose, const std::string& message);

// printf's "%f" text of value (six decimals), as the selectors' messages write
// their doubles.
std::string fixed6(double value);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core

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

// The default stream text of value (six significant digits: "0.05", "1e-09",
// "nan"), as the selectors' progress lines write their doubles.
std::string streamed(double value);

// value in fixed notation with `decimals` digits after the point.
std::string fixedText(double value, int decimals);

}  // namespace zelk::zelk_selector_methods::ad::zelk_core

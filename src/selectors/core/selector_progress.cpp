#include "selectors/core/selector_progress.h"

#include "utils/console.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace zelk::zelk_selector_methods::ad::zelk_core {

void printSelectorProgress(bool verbose, const std::string& message) {
    if (verbose) zelk::utils::console::out("[Zelk Selector] " + message + "\n\n");
}

// A large value has hundreds of digits before the point, so the text is sized
// by a first measuring call.
std::string fixed6(double value) {
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

std::string streamed(double value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

std::string fixedText(double value, int decimals) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(decimals) << value;
    return os.str();
}

}  // namespace zelk::zelk_selector_methods::ad::zelk_core

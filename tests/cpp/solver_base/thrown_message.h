// Test support: the text of an expected exception, so that a test can compare
// messages exactly in one expression.
#pragma once

#include <exception>
#include <string>

namespace zelk_test {

// The message of the exception of type E that f throws; a marker otherwise.
template <class E = std::exception, class F>
std::string thrownMessage(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "(no matching exception)";
}

}  // namespace zelk_test

// Sends the library's console to two in-memory lists for the lifetime of one
// object, so that tests can read what a selector printed.
#pragma once

#include "utils/console.h"

#include <string>
#include <vector>

namespace console_capture {

struct Lines {
    std::vector<std::string> out;
    std::vector<std::string> err;
};

inline Lines& captured() {
    static Lines lines;
    return lines;
}

inline void sink(zelk::utils::console::Stream stream, const std::string& text) {
    (stream == zelk::utils::console::Stream::Out ? captured().out : captured().err).push_back(text);
}

struct Capture {
    Capture() {
        captured() = Lines{};
        zelk::utils::console::setSink(&sink);
    }
    ~Capture() { zelk::utils::console::setSink(nullptr); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    const std::vector<std::string>& out() const { return captured().out; }
    const std::vector<std::string>& err() const { return captured().err; }
};

}  // namespace console_capture

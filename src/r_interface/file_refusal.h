// How a routine refuses a file the caller named: in the caller's words,
// naming itself, the file as the caller gave it and what is wrong with the
// file, never in the words of the class that read or mapped it or of the
// library that did the work.
#pragma once

#include <string>
#include <utility>

namespace zelk::r_interface {

// Inside a handler: turns the exception being handled into std::runtime_error
// "<routine>: cannot <action> '<path>': <fault>." for a utils::FileFault, and
// "<routine>: cannot <action> '<path>': it needs more memory than this
// process can get." for std::bad_alloc or std::length_error; rethrows
// anything else unchanged.
[[noreturn]] void refuseFile(const char* routine, const char* action, const std::string& path);

// work(), which reads or maps the file at path ("load", "map"), with its
// refusals of the file said as refuseFile says them.
template <class Work>
decltype(auto) withFileRefusals(const char* routine, const char* action, const std::string& path, Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        refuseFile(routine, action, path);
    }
}

}  // namespace zelk::r_interface

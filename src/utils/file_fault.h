// A refusal of a file the user named carries, beside the refusing class's own
// message, what is wrong with the file in words that name neither that class
// nor the library that reads or maps it, so that a routine can tell its caller
// which file is wrong and how without repeating either.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace zelk::utils {

// What is wrong with a refused file, as a clause that completes
// "cannot load '<path>': " ("the tie engine text needs 6692 bytes from byte
// 1858 on, but the file ends at byte 3723").
class FileFault {
public:
    explicit FileFault(std::string fault) : fault_(std::move(fault)) {}
    virtual ~FileFault() = default;
    const std::string& fault() const noexcept { return fault_; }

private:
    std::string fault_;
};

// A file that cannot serve: not one that can be read or mapped, or one whose
// bytes make no valid state.
class InvalidFile : public std::runtime_error, public FileFault {
public:
    InvalidFile(const std::string& message, std::string fault)
        : std::runtime_error(message), FileFault(std::move(fault)) {}
};

}  // namespace zelk::utils

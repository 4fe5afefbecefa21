// Reading outside input without trusting its counts. A saved state names the
// lengths of its own containers; a damaged or hostile file can name lengths
// that no memory backs (a count of 2^40 in a 25-byte file). Every count is
// therefore compared with the bytes the file still holds before anything is
// sized by it, and a file is opened only when it is a regular file, so that a
// pipe without a writer or an endless device cannot hang the reader.
#pragma once

#include <cstdint>
#include <fstream>
#include <istream>
#include <string>

namespace zelk::utils::bounded_read {

// The bytes left of a stream of known length.
class ReadBudget {
public:
    ReadBudget(std::istream& stream, std::uint64_t length) : stream_(stream), length_(length) {}

    std::uint64_t bytesLeft() const;

    // Throws cereal::Exception "Failed to read <wanted> bytes from input
    // stream! Read <left>" (followed by " (reading " + field + ")" when field
    // is not empty) when count elements of elementSize bytes exceed
    // bytesLeft(); the product is formed by checked_mul ("cereal load").
    void require(std::uint64_t count, std::uint64_t elementSize, const std::string& field = {}) const;

    // Copies the next count bytes into out without consuming them, and tells
    // whether the stream's first byte (the byte-order byte) says big-endian;
    // false, with the stream as it was, when fewer bytes are left.
    bool peek(unsigned char* out, std::size_t count, bool& big_endian) const;

private:
    std::istream& stream_;
    std::uint64_t length_;
};

// While alive, archive readers on this thread check their counts against
// budget through requireArchiveBytes. Scopes nest; the innermost counts.
class ArchiveBudgetScope {
public:
    explicit ArchiveBudgetScope(const ReadBudget& budget);
    ~ArchiveBudgetScope();
    ArchiveBudgetScope(const ArchiveBudgetScope&) = delete;
    ArchiveBudgetScope& operator=(const ArchiveBudgetScope&) = delete;

private:
    const ReadBudget* previous_;
};

// While alive, names the field that archive reads on this thread fill.
class ArchiveFieldScope {
public:
    explicit ArchiveFieldScope(const char* field);
    ~ArchiveFieldScope();
    ArchiveFieldScope(const ArchiveFieldScope&) = delete;
    ArchiveFieldScope& operator=(const ArchiveFieldScope&) = delete;

private:
    const char* previous_;
};

// ReadBudget::require against the innermost ArchiveBudgetScope of this thread,
// naming the field of the innermost ArchiveFieldScope. Without a budget scope
// (an archive over bytes the program made itself) it checks nothing.
void requireArchiveBytes(std::uint64_t count, std::uint64_t elementSize);

// ReadBudget::peek against the innermost ArchiveBudgetScope; false without one.
bool peekArchive(unsigned char* out, std::size_t count, bool& big_endian);

// A file opened for binary reading with its size as measured when it was
// opened: a reader bounded by that size never reads what is appended later.
struct OpenedFile {
    std::ifstream stream;
    std::uint64_t length = 0;
};

// Refuses, before opening it, a path that exists but is not a regular file
// (directory, pipe, device): std::runtime_error(caller + ": '" + path + "' is
// not a regular file ..."). Throws std::runtime_error(open_failure) when the
// file is missing or cannot be opened or measured.
OpenedFile openRegularFile(const std::string& path, const std::string& open_failure,
                           const std::string& caller);

}  // namespace zelk::utils::bounded_read

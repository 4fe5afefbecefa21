// Reading outside input without trusting its counts. A saved state names the
// lengths of its own containers; a damaged or hostile file can name lengths
// that no memory backs (a count of 2^40 in a 25-byte file). Every count is
// therefore compared with the bytes the file still holds before anything is
// sized by it, and a file is opened only when it is a regular file, so that a
// pipe without a writer or an endless device cannot hang the reader.
//
// Every refusal of such input is also a utils::FileFault (utils/file_fault.h).
#pragma once

#include <cereal/details/helpers.hpp>
#include <cstdint>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>

#include "utils/file_fault.h"

namespace zelk::utils::bounded_read {

// A refusal where the archive itself would fail: a read that the bytes left
// cannot back (what() is the archive's own short-read message) or a pointer
// to a class that no saved state holds.
class ArchiveFault : public cereal::Exception, public utils::FileFault {
public:
    ArchiveFault(const std::string& message, std::string fault)
        : cereal::Exception(message), FileFault(std::move(fault)) {}
};

// A count whose byte size exceeds 64 bits; what() is checked_mul's message.
class Oversized : public std::overflow_error, public utils::FileFault {
public:
    Oversized(const std::string& message, std::string fault)
        : std::overflow_error(message), FileFault(std::move(fault)) {}
};

// The bytes left of a stream of known length.
class ReadBudget {
public:
    ReadBudget(std::istream& stream, std::uint64_t length) : stream_(stream), length_(length) {}

    std::uint64_t bytesLeft() const;

    // Where the next read starts; the file's length once it is read to its end.
    std::uint64_t position() const;

    // Throws ArchiveFault "Failed to read <wanted> bytes from input stream! Read
    // <left>" (followed by " (reading " + field + ")" when field is not empty)
    // when count elements of elementSize bytes exceed bytesLeft(); the
    // product is formed by checked_mul ("cereal load"), whose overflow is
    // refused as a std::overflow_error that is also a FileFault.
    void require(std::uint64_t count, std::uint64_t elementSize, const std::string& field = {}) const;

    // The archive's own short read (a fixed-width value past the end), as an
    // ArchiveFault that says where the file ends and, when known, which field it
    // cut: the innermost ArchiveFieldScope that a failure left on this thread.
    ArchiveFault cutShort(const cereal::Exception& read_failure) const;

    // Copies the next count bytes into out without consuming them, and tells
    // whether the stream's first byte (the byte-order byte) says big-endian;
    // false, with the stream as it was, when fewer bytes are left.
    bool peek(unsigned char* out, std::size_t count, bool& big_endian) const;

private:
    std::istream& stream_;
    std::uint64_t length_;
};

// "1 byte", "<count> bytes".
std::string byteCount(std::uint64_t count);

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

// While alive, names the field that archive reads on this thread fill. A
// scope left by an exception names its field as the one the failure cut,
// for ReadBudget::cutShort; a new ArchiveBudgetScope forgets it.
class ArchiveFieldScope {
public:
    explicit ArchiveFieldScope(const char* field);
    ~ArchiveFieldScope();
    ArchiveFieldScope(const ArchiveFieldScope&) = delete;
    ArchiveFieldScope& operator=(const ArchiveFieldScope&) = delete;

private:
    const char* previous_;
    int unwinding_;
};

// The fault of the record being read on this thread: "<field> at byte
// <position - back> <predicate>", with the innermost ArchiveFieldScope's field
// ("a record" without one) and the innermost ArchiveBudgetScope's position
// (left out without one).
std::string archiveFault(const std::string& predicate, std::uint64_t back = 0);

// ReadBudget::require against the innermost ArchiveBudgetScope of this thread,
// naming the field of the innermost ArchiveFieldScope. Without a budget scope
// (an archive over bytes the program made itself) it checks nothing.
void requireArchiveBytes(std::uint64_t count, std::uint64_t elementSize);

// The same for a record of rows x cols elements of elementSize bytes, whose
// products overflow as checked_mul says ("cereal load").
void requireArchiveRecord(std::uint64_t rows, std::uint64_t cols, std::uint64_t elementSize);

// ReadBudget::peek against the innermost ArchiveBudgetScope; false without one.
bool peekArchive(unsigned char* out, std::size_t count, bool& big_endian);

// A file opened for binary reading with its size as measured when it was
// opened: a reader bounded by that size never reads what is appended later.
struct OpenedFile {
    std::ifstream stream;
    std::uint64_t length = 0;
};

// Refuses, before opening it, a path that exists but is not a regular file
// (directory, pipe, device): InvalidFile(caller + ": '" + path + "' is not a
// regular file ..."). Throws InvalidFile(open_failure) when the file is
// missing or cannot be opened or measured.
OpenedFile openRegularFile(const std::string& path, const std::string& open_failure,
                           const std::string& caller);

}  // namespace zelk::utils::bounded_read

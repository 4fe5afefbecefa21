/*
 * Compares the sizes an archive reader asks for with the bytes left in a stream of known length,
 * and words the refusals. Budget and field scopes put themselves in thread-local pointers and
 * restore the previous value when they end, so the free functions find the innermost scope without
 * being handed it; scopes must therefore end in reverse order on the thread that opened them. A
 * field scope left by an exception records its name in failed_field, which cutShort reads once the
 * unwinding is over.
 */
#include "utils/bounded_read.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "utils/checked_arith.h"

namespace zelk::utils::bounded_read {

namespace {

// One reader per thread at a time: the experiment loop loads checkpoints on
// several threads, each through its own scope.
thread_local const ReadBudget* active_budget = nullptr;
thread_local const char* active_field = nullptr;
// The innermost field that a failure left; reset by each new budget scope.
thread_local const char* failed_field = nullptr;

std::string subject(const char* field) { return field != nullptr ? field : "an archived record"; }

}  // namespace

std::uint64_t ReadBudget::bytesLeft() const {
    const auto position = stream_.tellg();
    // tellg gives -1 on a failed stream, which counts as nothing left, so position() then reports
    // the file's length.
    if (position < 0) return 0;
    const auto consumed = static_cast<std::uint64_t>(position);
    return consumed < length_ ? length_ - consumed : 0;
}

std::string byteCount(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::uint64_t ReadBudget::position() const { return length_ - bytesLeft(); }

void ReadBudget::require(std::uint64_t count, std::uint64_t elementSize,
                         const std::string& field) const {
    const std::string named = field.empty() ? subject(nullptr) : field;
    std::uint64_t wanted = 0;
    try {
        // Multiplied with a check because a wrapped product would pass the test below: 2^61
        // elements of 8 bytes would come out as 0.
        wanted = checked_arith::checked_mul(count, elementSize, "cereal load");
    } catch (const std::overflow_error& e) {
        throw Oversized(e.what(), named + " names more than 2^64 bytes at byte " + std::to_string(position()));
    }
    const std::uint64_t left = bytesLeft();
    // A request for exactly the bytes left passes, and so does a count of 0 at the end of the
    // file.
    if (wanted <= left) return;
    throw ArchiveFault("Failed to read " + std::to_string(wanted) + " bytes from input stream! Read " +
                       std::to_string(left) + (field.empty() ? std::string() : " (reading " + field + ")"),
                   "reading " + named + " needs " + std::to_string(wanted) + " bytes from byte " + std::to_string(position()) +
                       " on, but the file ends at byte " + std::to_string(length_));
}

ArchiveFault ReadBudget::cutShort(const cereal::Exception& read_failure) const {
    if (length_ == 0) return ArchiveFault(read_failure.what(), "the file is empty");
    const std::string end = "the file ends at byte " + std::to_string(length_);
    return ArchiveFault(read_failure.what(), failed_field != nullptr ? end + ", inside " + failed_field
                                                                 : end + ", before the state is complete");
}

bool ReadBudget::peek(unsigned char* out, std::size_t count, bool& big_endian) const {
    if (bytesLeft() < count) return false;
    const auto position = stream_.tellg();
    // Starts at 1 so that a failed read of the first byte does not pass for big-endian.
    char order = 1;
    stream_.seekg(0);
    stream_.read(&order, 1);
    stream_.seekg(position);
    stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    const bool ok = static_cast<bool>(stream_);
    // A failed read leaves the stream's fail bit set, and seekg would then do nothing, so the
    // state is cleared before the position is restored.
    stream_.clear();
    stream_.seekg(position);
    big_endian = order == 0;
    return ok;
}

ArchiveBudgetScope::ArchiveBudgetScope(const ReadBudget& budget) : previous_(active_budget) {
    active_budget = &budget;
    // Reset here and not in the destructor, so the name is still there for cutShort after the
    // scope has ended.
    failed_field = nullptr;
}

ArchiveBudgetScope::~ArchiveBudgetScope() { active_budget = previous_; }

// Only the pointer is kept, and failed_field may hold it after this scope is gone, so the text
// must outlive both, as a string literal does. The exception count at entry lets a scope opened
// during unwinding tell a new failure from the one already under way.
ArchiveFieldScope::ArchiveFieldScope(const char* field)
    : previous_(active_field), unwinding_(std::uncaught_exceptions()) {
    active_field = field;
}

ArchiveFieldScope::~ArchiveFieldScope() {
    // The innermost scope is left first: the field that was being read.
    if (std::uncaught_exceptions() > unwinding_ && failed_field == nullptr) failed_field = active_field;
    active_field = previous_;
}

void requireArchiveBytes(std::uint64_t count, std::uint64_t elementSize) {
    if (active_budget == nullptr) return;
    active_budget->require(count, elementSize, subject(active_field));
}

void requireArchiveRecord(std::uint64_t rows, std::uint64_t cols, std::uint64_t elementSize) {
    if (active_budget == nullptr) return;
    std::uint64_t elements = 0;
    try {
        // Rows times columns can overflow before the element size comes in. A 3 x 4 record of
        // 8-byte elements passes on 12, then needs 96 bytes.
        elements = checked_arith::checked_mul(rows, cols, "cereal load");
    } catch (const std::overflow_error& e) {
        throw Oversized(e.what(), subject(active_field) + " names more than 2^64 elements at byte " +
                                      std::to_string(active_budget->position()));
    }
    requireArchiveBytes(elements, elementSize);
}

std::string archiveFault(const std::string& predicate, std::uint64_t back) {
    std::string fault = subject(active_field);
    // With 24 bytes consumed and back = 8, the fault points at byte 16, where the value just read
    // began; back must not exceed the position.
    if (active_budget != nullptr) fault += " at byte " + std::to_string(active_budget->position() - back);
    return fault + " " + predicate;
}

bool peekArchive(unsigned char* out, std::size_t count, bool& big_endian) {
    return active_budget != nullptr && active_budget->peek(out, count, big_endian);
}

OpenedFile openRegularFile(const std::string& path, const std::string& open_failure,
                           const std::string& caller) {
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        const std::string kind = std::filesystem::is_directory(status) ? "a directory" : "a pipe or a device";
        throw utils::InvalidFile(caller + ": '" + path +
                                     "' is not a regular file (a directory, pipe or device); a saved state is read "
                                     "only from a regular file.",
                                 "it is " + kind + ", not a regular file; a saved state is read only from a regular "
                                                   "file");
    }
    // Other status errors fall through to the open below, whose errno supplies the reason.
    if (error.value() == ENOENT || (!error && !std::filesystem::exists(status))) {
        throw utils::InvalidFile(open_failure, "it does not exist");
    }
    OpenedFile opened;
    // Cleared first and copied right after the open, so that neither an earlier error nor a later
    // call supplies the reason.
    errno = 0;
    opened.stream.open(file, std::ios::binary);
    const int open_error = errno;
    const auto unreadable = [&] {
        const std::string reason = open_error != 0 ? " (" + std::string(std::strerror(open_error)) + ")" : "";
        return utils::InvalidFile(open_failure, "it cannot be read" + reason);
    };
    if (!opened.stream.is_open()) throw unreadable();
    opened.stream.seekg(0, std::ios::end);
    const auto length = opened.stream.tellg();
    // Back to the start, since ReadBudget takes the stream position as the count of bytes
    // consumed.
    opened.stream.seekg(0, std::ios::beg);
    if (length < 0 || !opened.stream) throw unreadable();
    opened.length = static_cast<std::uint64_t>(length);
    return opened;
}

}  // namespace zelk::utils::bounded_read

// The registry of matrix buffers that live objects hold. A writer centres and
// scales a caller's matrix in place: it claims the buffer first and releases it
// only once the caller's values are back, since a second in-place
// transformation is not idempotent (rounding moves the data) and would corrupt
// it for both holders. A reader works on the caller's values as they are for
// its whole life: it shares the buffer, so that no writer scales it underneath
// the reader, and it is itself refused a buffer that a writer holds scaled.
//
// A buffer is known by its exact start address and, when that address is the
// start of a memory-mapped file, also by the file's identity (device and
// inode): two mappings of one file are one buffer. Overlapping views that start
// elsewhere are not recognised. The null address is never stored. Every
// operation is serialised by one process-wide mutex, so concurrent claims on
// one buffer cannot both succeed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelk::tsolvers::ad::solver_utils::buffer_registry {

// True when address is non-null and a writer holds its buffer.
bool isClaimed(const void* address);

// A holder's class as the refusals of this registry name it to the caller,
// by what it is rather than by class: "selector" (ZelkSelector), "sparse PCA"
// (ZelkSPCA), "PCA", and "solver of kind <kind>" for a solver's type label, with the
// kind as the caller creates it (solver_kind.h).
std::string holderWords(const std::string& holder);

// The class of the writer that holds the buffer at address, if any.
std::optional<std::string> writerOf(const void* address);

// The class of the writer that holds the memory-mapped file at path, if any.
std::optional<std::string> writerOfFile(const std::string& path);

// Claims the buffer at address for the writer class holder. Throws
// std::runtime_error, leaving the registry unchanged: with message when
// another writer holds the buffer; with a sentence naming the reader
// (holderWords) when a reader shares it. A null address is ignored.
void claimOrThrow(const void* address, const std::string& message,
                  const std::string& holder = "object");

// Releases the writer's claim at address; a null or unclaimed address is
// ignored. Never throws.
void release(const void* address) noexcept;

// A reader's share of one buffer for the lifetime of this object. Taking it
// throws std::runtime_error naming the writer (holderWords) when a writer
// holds the buffer; a null address shares nothing. Moving hands the share over.
class ReadShare {
public:
    ReadShare() = default;
    ReadShare(const void* address, const std::string& reader);
    ReadShare(ReadShare&& other) noexcept;
    ReadShare& operator=(ReadShare&& other) noexcept;
    ReadShare(const ReadShare&) = delete;
    ReadShare& operator=(const ReadShare&) = delete;
    ~ReadShare();

private:
    void drop() noexcept;
    std::uint64_t id_ = 0;  // 0: nothing shared
};

}  // namespace zelk::tsolvers::ad::solver_utils::buffer_registry

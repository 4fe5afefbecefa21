// Free-space guard: a write into a memory-mapped file on a full disk kills the
// process with SIGBUS, so large file work is refused up front instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zelk::utils::disk_space {

// Nearest existing directory at or above path (the working directory for an
// empty path); an empty path when none can be found.
std::filesystem::path existingDirectory(const std::filesystem::path& path);

// Bytes as GiB with exactly two decimals ("1.50").
std::string formatGiB(std::uint64_t bytes);

// Throws std::runtime_error naming the work, the sizes and the remedy when the
// space available to the process below dir is smaller than bytes. No check is
// made for 0 bytes, when no existing directory is found or when the query fails.
void requireFreeSpace(const std::filesystem::path& dir, std::uint64_t bytes,
                      const std::string& what, const std::string& remedy);

}  // namespace zelk::utils::disk_space

namespace zelk::utils::physical_memory {

// Total physical memory in bytes; 0 when the system cannot tell.
std::uint64_t physicalMemoryBytes();

// Sizes storage before any of it is allocated, so that an absurd count is
// refused in a sentence that names it instead of failing inside an
// allocation (or after minutes of partial ones). Throws std::invalid_argument
// "<subject> needs <bytes> bytes of <what>, more than the <available> bytes of
// physical memory of this machine; <remedy>." when count x unit overflows
// (<bytes> then reads "more than 2^64") or exceeds the physical memory, and
// "..., more than the <process_memory::describe>; <remedy>." when a limit of
// the process (ulimit -v, ulimit -d) leaves less than the physical memory and
// count x unit exceeds what it leaves. Nothing else is refused when neither
// bound is known.
void requireFitsInMemory(std::uint64_t count, std::uint64_t unit, const std::string& subject,
                         const std::string& what, const std::string& remedy);

// The same test for a count set by a key: the sentence reads "<who>: <key> =
// <count> needs <bytes> bytes of <what>, more than ...; lower <key>."
void requireCountFitsInMemory(const std::string& who, const std::string& key, std::uint64_t count,
                              std::uint64_t unit, const std::string& what);

}  // namespace zelk::utils::physical_memory

// The memory a process may still take under limits of its own. A machine's
// physical memory bounds what a run can hold, but a process started under
// `ulimit -v` (RLIMIT_AS) or `ulimit -d` (RLIMIT_DATA) gets std::bad_alloc
// well below it: a size check must compare with the tighter of the two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelk::utils::process_memory {

struct Headroom {
    std::uint64_t left = 0;   // bytes the process may still take
    std::uint64_t limit = 0;  // the limit itself, in bytes
    bool address_space = true;  // RLIMIT_AS; else RLIMIT_DATA
};

// What the address-space limit leaves: the limit less the address space the
// process maps now. What every mapping counts against, a shared file mapping
// included. None when the process has no such limit (or it cannot be read).
std::optional<Headroom> addressSpaceHeadroom();

// The tighter of addressSpaceHeadroom and what the data limit leaves (the
// limit less the process's data and stack now): what a heap allocation
// counts against.
std::optional<Headroom> heapHeadroom();

// "<left> bytes left to this process under its address-space limit of
// <limit> bytes (ulimit -v)", or "... data limit ... (ulimit -d)".
std::string describe(const Headroom& headroom);

}  // namespace zelk::utils::process_memory

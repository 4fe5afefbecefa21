// The single-writer registry of matrix buffers. An object that centres and
// scales a caller's matrix in place claims the buffer's start address first and
// releases it only once the caller's values are back: a second in-place
// transformation of the same buffer is not idempotent (rounding moves the data)
// and would corrupt it for both holders. Readers never claim.
//
// The key is the exact start address; overlapping views that start elsewhere
// are not recognised. The null address is never stored. All three operations
// are serialised by one process-wide mutex, so concurrent claims on one address
// cannot both succeed.
#pragma once

#include <string>

namespace zelk::tsolvers::ad::solver_utils::buffer_registry {

// True when address is non-null and currently claimed.
bool isClaimed(const void* address);

// Claims address. Throws std::runtime_error(message), leaving the registry
// unchanged, when it is already claimed. A null address is ignored.
void claimOrThrow(const void* address, const std::string& message);

// Releases address; a null or unclaimed address is ignored. Never throws.
void release(const void* address) noexcept;

}  // namespace zelk::tsolvers::ad::solver_utils::buffer_registry

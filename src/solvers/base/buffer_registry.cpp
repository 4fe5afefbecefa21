#include "solvers/base/buffer_registry.h"

#include <mutex>
#include <set>
#include <stdexcept>

namespace zelk::tsolvers::ad::solver_utils::buffer_registry {

namespace {

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<const void*>& claimed() {
    static std::set<const void*> addresses;
    return addresses;
}

}  // namespace

bool isClaimed(const void* address) {
    if (address == nullptr) return false;
    std::lock_guard<std::mutex> lock(registryMutex());
    return claimed().count(address) != 0;
}

void claimOrThrow(const void* address, const std::string& message) {
    if (address == nullptr) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    if (!claimed().insert(address).second) throw std::runtime_error(message);
}

void release(const void* address) noexcept {
    if (address == nullptr) return;
    try {
        std::lock_guard<std::mutex> lock(registryMutex());
        claimed().erase(address);
    } catch (...) {
        // Only a failing mutex can get here; release runs in destructors and
        // must not throw, and a lost release merely keeps the buffer refused.
    }
}

}  // namespace zelk::tsolvers::ad::solver_utils::buffer_registry

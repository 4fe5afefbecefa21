/*
 * Keeps one process-wide table of the buffers held by writers and by readers, and refuses
 * combinations that conflict. A writer is refused by any other holder, a reader only by a writer,
 * so several readers can share one buffer. Claims and shares first resolve the address to a
 * Buffer, then test and insert under a single lock. A writer's entry is removed by the address it
 * claimed, a reader's by the id its ReadShare carries.
 */
#include "solvers/base/buffer_registry.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "solvers/base/solver_kind.h"
#include "utils/memory_mapped_matrix.h"

namespace zelk::tsolvers::ad::solver_utils::buffer_registry {

namespace {

using zelk::utils::memmap::FileIdentity;

// One buffer as a holder sees it: where its view starts and, for the start of
// a mapping, which file it is.
struct Buffer {
    const void* address = nullptr;
    std::optional<FileIdentity> file;

    // Two buffers without a file identity match only on equal addresses. A lookup by file alone
    // carries a null address, which equals no stored one because null is never registered.
    bool sameAs(const Buffer& other) const {
        return address == other.address || (file && other.file && *file == *other.file);
    }
};

struct Holder {
    Buffer buffer;
    std::string name;
};

struct Registry {
    std::mutex mutex;
    std::map<const void*, Holder> writers;  // by the address the writer claimed
    std::map<std::uint64_t, Holder> readers;
    std::uint64_t next_reader = 1;

    // The writer or reader of a buffer, if any.
    template <class Map>
    static const Holder* holderOf(const Map& holders, const Buffer& buffer) {
        // A scan instead of a key lookup, since a second mapping of the same file is stored under
        // a different address.
        for (const auto& entry : holders) {
            if (entry.second.buffer.sameAs(buffer)) return &entry.second;
        }
        return nullptr;
    }
};

Registry& registry() {
    // Constructed on first use, which the language makes thread-safe, so it is ready even for
    // calls made during static initialisation.
    static Registry instance;
    return instance;
}

// Resolved outside the registry's lock: the mapping list has its own.
Buffer bufferAt(const void* address) { return {address, zelk::utils::memmap::mappedFileAt(address)}; }

// Returns a copy of the name, because the Holder may be erased as soon as the lock is gone.
std::optional<std::string> writerOfBuffer(const Buffer& buffer) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (const Holder* writer = Registry::holderOf(r.writers, buffer)) return writer->name;
    return std::nullopt;
}

}  // namespace

bool isClaimed(const void* address) { return writerOf(address).has_value(); }

std::optional<std::string> writerOf(const void* address) {
    if (address == nullptr) return std::nullopt;
    return writerOfBuffer(bufferAt(address));
}

std::optional<std::string> writerOfFile(const std::string& path) {
    const std::optional<FileIdentity> file = zelk::utils::memmap::fileIdentity(path);
    if (!file) return std::nullopt;
    return writerOfBuffer({nullptr, file});
}

std::string holderWords(const std::string& holder) {
    if (holder == "ZelkSelector") return "selector";
    if (holder == "ZelkSPCA") return "sparse PCA";
    if (holder == "PCA" || holder == "object") return holder;
    // Whatever is not listed above is taken to be a solver's type label.
    return "solver of kind " + solverKindOfLabel(holder);
}

void claimOrThrow(const void* address, const std::string& message, const std::string& holder) {
    if (address == nullptr) return;
    const Buffer buffer = bufferAt(address);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Claims are not counted: a second claim on the same buffer is refused even under the same
    // holder name, so one release ends a claim.
    if (Registry::holderOf(r.writers, buffer) != nullptr) throw std::runtime_error(message);
    if (const Holder* reader = Registry::holderOf(r.readers, buffer)) {
        const std::string words = holderWords(reader->name);
        throw std::runtime_error(
            holder + ": the matrix is read as it is by a live " + words +
            " (created without centring or scaling); scaling it in place now would change that "
            "object's data underneath it. Release the " + words +
            " first (remove it and let R collect it), or pass a copy of the matrix.");
    }
    r.writers.emplace(address, Holder{buffer, holder});
}

void release(const void* address) noexcept {
    if (address == nullptr) return;
    try {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Erases by exact address, not by file identity. A writer must release with the address it
        // claimed; the address of another mapping of that file removes nothing.
        r.writers.erase(address);
    } catch (...) {
        // Only a failing mutex can get here; release runs in destructors and
        // must not throw, and a lost release merely keeps the buffer refused.
    }
}

ReadShare::ReadShare(const void* address, const std::string& reader) {
    if (address == nullptr) return;
    const Buffer buffer = bufferAt(address);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (const Holder* writer = Registry::holderOf(r.writers, buffer)) {
        const std::string words = holderWords(writer->name);
        throw std::runtime_error(
            reader + ": the matrix is held centred and scaled in place by a live " + words +
            "; an object reading it now would see the scaled values, which change back when the " + words +
            " restores them. Restore or release the " + words + " first, or pass a copy of the matrix.");
    }
    // Ids start at 1, which leaves 0 free to mean no share. Two readers of one buffer get two
    // entries, and writers stay refused until both are dropped.
    id_ = r.next_reader++;
    r.readers.emplace(id_, Holder{buffer, reader});
}

// Zeroing the source's id keeps its destructor from erasing the share that has just moved here.
ReadShare::ReadShare(ReadShare&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

ReadShare& ReadShare::operator=(ReadShare&& other) noexcept {
    // Without this test a self-move would drop the share it is meant to keep.
    if (this != &other) {
        drop();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ReadShare::~ReadShare() { drop(); }

void ReadShare::drop() noexcept {
    if (id_ == 0) return;
    try {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.readers.erase(id_);
    } catch (...) {
        // As for release: a lost share only keeps writers refused.
    }
    // Makes a repeated drop do nothing.
    id_ = 0;
}

}  // namespace zelk::tsolvers::ad::solver_utils::buffer_registry

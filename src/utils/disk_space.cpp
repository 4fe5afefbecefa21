/*
 * Refuses work by exception before it claims disk or memory. The disk guard climbs from the
 * requested path to a directory that exists and compares the free space there with the need; the
 * memory guard compares count times unit with the tighter of physical memory and the process's own
 * headroom. A limit that cannot be learned does not block a size that fits in 64 bits.
 */
#include "utils/disk_space.h"

#include "utils/checked_arith.h"
#include "utils/process_memory.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zelk::utils::disk_space {

fs::path existingDirectory(const fs::path& path) {
    std::error_code ec;
    // Made absolute so that the climb can reach the root: for /data/run/out with only /data
    // present, three candidates are tested and /data is returned.
    fs::path candidate = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
    if (ec) return {};
    while (true) {
        if (candidate.empty()) return {};
        std::error_code status_ec;
        // A failed status query counts as "not a directory", so the climb goes on to the parent.
        if (fs::is_directory(candidate, status_ec) && !status_ec) return candidate;
        fs::path parent = candidate.parent_path();
        // The root is its own parent; without this test the loop would never end.
        if (parent == candidate) return {};
        candidate = parent;
    }
}

std::string formatGiB(std::uint64_t bytes) {
    std::ostringstream out;
    // The factor is 2^-30, so 1610612736 bytes print as "1.50".
    out << std::fixed << std::setprecision(2) << static_cast<double>(bytes) * 9.313225746154785e-10;
    return out.str();
}

void requireFreeSpace(const fs::path& dir, std::uint64_t bytes, const std::string& what,
                      const std::string& remedy) {
    if (bytes == 0) return;
    const fs::path target = existingDirectory(dir);
    if (target.empty()) return;
    std::error_code ec;
    const fs::space_info info = fs::space(target, ec);
    if (ec) return;
    if (info.available >= bytes) return;
    std::string message = what + " needs up to " + formatGiB(bytes) + " GiB of disk space in '" +
                          target.u8string() + "', but only " + formatGiB(info.available) +
                          " GiB are free. A write into a memory-mapped file on a full disk ends "
                          "the process with SIGBUS, so the run stops here.";
    if (!remedy.empty()) message += " " + remedy;
    throw std::runtime_error(message);
}

}  // namespace zelk::utils::disk_space

namespace zelk::utils::physical_memory {

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which the casts below would turn into a huge size.
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

void requireFitsInMemory(std::uint64_t count, std::uint64_t unit, const std::string& subject,
                         const std::string& what, const std::string& remedy) {
    const std::uint64_t available = physicalMemoryBytes();
    const std::optional<process_memory::Headroom> headroom = process_memory::heapHeadroom();
    // The tighter bound is the one a refusal names.
    const bool limited = headroom && (available == 0 || headroom->left < available);
    const std::uint64_t bound = limited ? headroom->left : available;
    std::string needed;
    try {
        const std::uint64_t bytes = checked_arith::checked_mul(count, unit, "requireFitsInMemory");
        // When neither limit is known the bound is 0, which would refuse every nonzero request
        // without the first test. A product past 64 bits never gets here, so it is refused even
        // then.
        if ((available == 0 && !limited) || bytes <= bound) return;
        needed = std::to_string(bytes);
    } catch (const std::overflow_error&) {
        needed = "more than 2^64";
    }
    const std::string beyond =
        "the " + (limited ? process_memory::describe(*headroom)
                          : std::to_string(available) + " bytes of physical memory of this machine");
    throw std::invalid_argument(subject + " needs " + needed + " bytes of " + what + ", more than " + beyond + "; " +
                                remedy + ".");
}

void requireCountFitsInMemory(const std::string& who, const std::string& key, std::uint64_t count,
                              std::uint64_t unit, const std::string& what) {
    requireFitsInMemory(count, unit, who + ": " + key + " = " + std::to_string(count), what, "lower " + key);
}

}  // namespace zelk::utils::physical_memory

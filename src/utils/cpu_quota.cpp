#include "utils/cpu_quota.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace zelk::utils::cpu_quota {

namespace {

// One hierarchy this process belongs to: where it is mounted and the
// process's cgroup below that mount.
struct Hierarchy {
    bool unified = false;  // cgroup2; else the cpu controller's own
    std::string mountpoint;
    std::string relative;  // "" or "/a/b"
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

bool listHas(const std::string& commaList, const std::string& item) {
    std::istringstream in(commaList);
    std::string entry;
    while (std::getline(in, entry, ',')) {
        if (entry == item) return true;
    }
    return false;
}

// mountinfo writes a space, tab, newline and backslash in a path as \ and
// three octal digits.
std::string unescaped(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const bool octal = path[i] == '\\' && i + 3 < path.size() &&
                           std::all_of(path.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                       path.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                                       [](char c) { return c >= '0' && c <= '7'; });
        if (octal) {
            out += static_cast<char>(std::strtol(path.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += path[i];
        }
    }
    return out;
}

// The cgroup path of this process in the unified hierarchy ("0::/path") and
// in the hierarchy that holds the cpu controller ("N:cpu,cpuacct:/path").
void cgroupPaths(const std::string& text, std::string& unified, std::string& cpu) {
    for (const std::string& line : lines(text)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) unified = path;
        if (listHas(controllers, "cpu")) cpu = path;
    }
}

// The process's cgroup relative to a mount of its hierarchy whose root (the
// cgroup seen at the mountpoint) is `root`; false where the cgroup lies
// outside that mount.
bool relativeTo(const std::string& root, const std::string& path, std::string& relative) {
    if (root == "/") {
        relative = path == "/" ? "" : path;
        return true;
    }
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() > root.size() && path[root.size()] != '/') return false;
    relative = path.substr(root.size());
    return true;
}

std::vector<Hierarchy> hierarchies(const FileReader& read) {
    std::string unified_path;
    std::string cpu_path;
    cgroupPaths(read("/proc/self/cgroup"), unified_path, cpu_path);
    std::vector<Hierarchy> found;
    for (const std::string& line : lines(read("/proc/self/mountinfo"))) {
        const std::vector<std::string> f = words(line);
        const auto dash = std::find(f.begin(), f.end(), "-");
        // id parent major:minor root mountpoint options ... - type source super-options
        if (dash - f.begin() < 6 || f.end() - dash < 4) continue;
        const std::string& type = *(dash + 1);
        const std::string& super_options = *(dash + 3);
        Hierarchy h;
        h.unified = type == "cgroup2";
        const std::string& path = h.unified ? unified_path : cpu_path;
        if (path.empty() || !(h.unified || (type == "cgroup" && listHas(super_options, "cpu")))) continue;
        if (!relativeTo(unescaped(f[3]), path, h.relative)) continue;
        h.mountpoint = unescaped(f[4]);
        found.push_back(h);
    }
    return found;
}

bool wholeNumber(const std::string& text, std::int64_t& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin) return false;
    value = v;
    return true;
}

// ceil(quota / period) of one cgroup directory; 0 where it sets no limit.
int limitIn(const Hierarchy& h, const std::string& dir, const FileReader& read) {
    std::int64_t quota = 0;
    std::int64_t period = 0;
    if (h.unified) {
        // "max 100000" or "<quota> <period>"
        const std::vector<std::string> f = words(read(dir + "/cpu.max"));
        if (f.size() != 2 || !wholeNumber(f[0], quota) || !wholeNumber(f[1], period)) return 0;
    } else if (!wholeNumber(read(dir + "/cpu.cfs_quota_us"), quota) ||
               !wholeNumber(read(dir + "/cpu.cfs_period_us"), period)) {
        return 0;
    }
    if (quota <= 0 || period <= 0) return 0;
    const std::int64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<int>(std::min<std::int64_t>(processors, 1 << 30));
}

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int processors_allowed(const FileReader& read) {
    int allowed = 0;
    for (const Hierarchy& h : hierarchies(read)) {
        // A limit anywhere up the path caps every cgroup below it.
        std::string relative = h.relative;
        for (;;) {
            const int limit = limitIn(h, h.mountpoint + relative, read);
            if (limit > 0 && (allowed == 0 || limit < allowed)) allowed = limit;
            if (relative.empty()) break;
            relative.erase(relative.rfind('/'));
        }
    }
    return allowed;
}

}  // namespace zelk::utils::cpu_quota

/*
 * Counts the threads that want a processor, for the whole machine and for this process, from the
 * text Linux shows under /proc. read takes the machine's count first, then lists this process's
 * threads and tests the state of each. The two parsers work on strings alone and open no file. On
 * other systems read just returns false.
 */
#include "utils/run_queue.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(__linux__)
#include <dirent.h>
#endif

namespace zelk::utils::run_queue {

namespace detail {

int runnable_in_stat(const std::string& stat) {
    static const std::string key = "procs_running ";
    std::size_t at = 0;
    while ((at = stat.find(key, at)) != std::string::npos) {
        // The key counts only at the start of a line; a match further in is stepped over and the
        // search goes on.
        if (at == 0 || stat[at - 1] == '\n') {
            const char* begin = stat.c_str() + at + key.size();
            char* end = nullptr;
            const long value = std::strtol(begin, &end, 10);
            // strtol leaves end at begin when no number follows, so a bare key answers -1 like a
            // missing one.
            if (end == begin || value < 0) return -1;
            return static_cast<int>(value);
        }
        at += key.size();
    }
    return -1;
}

bool thread_is_runnable(const std::string& stat_line) {
    const std::size_t close = stat_line.rfind(')');
    if (close == std::string::npos) return false;
    const std::size_t state = stat_line.find_first_not_of(' ', close + 1);
    return state != std::string::npos && stat_line[state] == 'R';
}

}  // namespace detail

namespace {

std::string contents(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool read(Snapshot& snapshot) {
#if defined(__linux__)
    const int machine = detail::runnable_in_stat(contents("/proc/stat"));
    if (machine < 0) return false;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    int own = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
        std::string line;
        std::ifstream in(path);
        // A thread that ended since the listing simply no longer counts.
        if (in && std::getline(in, line) && detail::thread_is_runnable(line)) ++own;
    }
    closedir(tasks);
    // Written only after both readings succeeded, so a false return leaves the caller's snapshot
    // as it was.
    snapshot.machine = machine;
    snapshot.own = own;
    return true;
#else
    (void)snapshot;
    return false;
#endif
}

}  // namespace zelk::utils::run_queue

// One benchmark case run in a process of its own, started afresh from this
// program, so that what it reads of its process is its alone. Above all the
// peak resident memory: the allocator keeps the pages an earlier case freed,
// and resetting the high-water mark only lowers it to what is still resident,
// so in a shared process the largest earlier case sets everyone's peak.
//
// The parent names the case by a --benchmark_filter pattern and hands it a
// few named numbers; the case's process finds them with inputs() and answers
// with handBack(). The numbers travel through a temporary file named in the
// environment. The child's standard output is discarded and its standard
// error kept aside: the parent quotes its last line when the case fails.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench_own_process {

using Values = std::map<std::string, double>;

constexpr const char* kVariable = "ZELK_BENCH_CASE_FILE";

// "name value" lines; a missing file reads as nothing.
inline std::optional<Values> readValues(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    Values values;
    std::string name;
    double value = 0.0;
    while (in >> name >> value) values[name] = value;
    return values;
}

inline void writeValues(const std::string& path, const Values& values) {
    std::ofstream out(path);
    out << std::setprecision(17);
    for (const auto& [name, value] : values) out << name << ' ' << value << '\n';
}

// In a process that runCase started: what its parent handed it.
inline std::optional<Values> inputs() {
    const char* path = std::getenv(kVariable);
    if (path == nullptr) return std::nullopt;
    return readValues(path);
}

// In such a process: the answer to the parent.
inline void handBack(const Values& values) {
    writeValues(std::string(std::getenv(kVariable)) + ".out", values);
}

// Runs the cases of this program that `filter` matches in a fresh process
// with `given` as its inputs; returns what the case handed back. Throws
// std::runtime_error when the process fails or hands nothing back.
inline Values runCase(const std::string& filter, const Values& given) {
    char path[] = "/tmp/zelk-bench-case-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("cannot create the file that hands a case its inputs");
    close(fd);
    const std::string answer = std::string(path) + ".out";
    const std::string errors = std::string(path) + ".err";
    writeValues(path, given);

    std::string filter_arg = "--benchmark_filter=" + filter;
    std::string variable = std::string(kVariable) + "=" + path;
    char program[] = "/proc/self/exe";
    std::vector<char*> argv{program, filter_arg.data(), nullptr};
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, kVariable, std::strlen(kVariable)) != 0) envp.push_back(*entry);
    envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = 0;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) waitpid(pid, &status, 0);
    const std::optional<Values> values = readValues(answer);
    std::string line, last;
    for (std::ifstream err(errors); std::getline(err, line);)
        if (!line.empty()) last = line;
    std::remove(path);
    std::remove(answer.c_str());
    std::remove(errors.c_str());
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !values)
        throw std::runtime_error("the case " + filter + " failed in its own process: " + last);
    return *values;
}

}  // namespace bench_own_process

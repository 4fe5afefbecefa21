// The processors that a CPU quota lets this process use. A cgroup may grant a
// process less processor time than its affinity mask holds processors (a
// container's --cpus, a batch job's or a service's CPU limit): a team larger
// than the quota only takes turns on it, each thread throttled for part of
// every period, and the region's closing barrier waits for the last.
#pragma once

#include <functional>
#include <string>

namespace zelk::utils::cpu_quota {

// The contents of the file at a path; empty where it cannot be read.
using FileReader = std::function<std::string(const std::string& path)>;

// Reads files from the system.
std::string read_file(const std::string& path);

// The smallest quota over the cgroups of this process, as whole processors:
// ceil(quota / period) of the nearest limit up each cgroup's path, in the
// unified hierarchy (cpu.max) and in the cpu controller's own hierarchy
// (cpu.cfs_quota_us over cpu.cfs_period_us), from /proc/self/cgroup and
// /proc/self/mountinfo as `read` shows them. 0 where no limit is set or none
// can be read.
int processors_allowed(const FileReader& read = read_file);

}  // namespace zelk::utils::cpu_quota

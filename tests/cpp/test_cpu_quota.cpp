/*
 * Checks how a processor limit is worked out from Linux cgroup files, without reading the
 * machine's own. Each row of one table lists the text of the files a process would see, and
 * filesOf turns that map into the reader that processors_allowed calls. The paths it must open
 * follow from joining a cgroup's path to a mount's root and mount point, so a wrong join finds no
 * file and yields 0. The expected result is a whole number of processors, with 0 for no limit
 * found.
 */
#include "utils/cpu_quota.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// A file system of the given files; every other path reads as missing.
zelk::utils::cpu_quota::FileReader filesOf(std::map<std::string, std::string> files) {
    // The map is moved into the lambda, so the reader owns its files and stays valid after filesOf
    // returns.
    return [files = std::move(files)](const std::string& path) {
        const auto found = files.find(path);
        // An empty string is how the reader reports a missing file, so a case drops a file by
        // leaving it out of its map.
        return found == files.end() ? std::string() : found->second;
    };
}

// In a mountinfo line the fourth field is the mount's root inside the hierarchy and the fifth is
// where it is mounted. The type after the dash tells the unified hierarchy (cgroup2) from the
// older per-controller ones (cgroup).
const std::string kUnifiedMount = "41 31 0:38 / /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n";
// The last field names the controllers of this hierarchy. The mount point itself holds a comma, so
// it must be taken as one field.
const std::string kCpuMount = "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";
const std::string kMemoryMount = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

}  // namespace

TEST(CpuQuota, TheNearestSmallestLimitUpEachHierarchyInWholeProcessors) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        // Quota divided by period, rounded up; 0 means that no limit applies.
        int processors;
    };
    // Worked example, the second case: the child allows 150000 / 100000 = 1.5 processors, rounded
    // up to 2, and the parent 400000 / 100000 = 4, so the answer is 2.
    const Case cases[] = {
        {"unified: a limit on the parent caps the child",
         {{"/proc/self/cgroup", "0::/jobs/job7\n"},
          {"/proc/self/mountinfo", kUnifiedMount},
          {"/sys/fs/cgroup/jobs/job7/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/jobs/cpu.max", "200000 100000\n"}},
         2},
        {"unified: the smaller of two limits on the path, a part processor rounded up",
         {{"/proc/self/cgroup", "0::/jobs/job7\n"},
          {"/proc/self/mountinfo", kUnifiedMount},
          {"/sys/fs/cgroup/jobs/job7/cpu.max", "150000 100000\n"},
          {"/sys/fs/cgroup/jobs/cpu.max", "400000 100000\n"}},
         2},
        {"unified: half a processor is one",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", kUnifiedMount},
          {"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"}},
         1},
        {"cpu controller: a container that sees its own cgroup at the mount's root",
         {{"/proc/self/cgroup", "4:memory:/docker/c1\n3:cpu,cpuacct:/docker/c1\n0::/\n"},
          {"/proc/self/mountinfo",
           "32 31 0:29 /docker/c1 /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n" + kMemoryMount},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         3},
        {"cpu controller: -1 is no limit, the parent's holds",
         {{"/proc/self/cgroup", "3:cpu,cpuacct:/batch/job\n"},
          {"/proc/self/mountinfo", kCpuMount},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/job/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_quota_us", "400000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/cpu.cfs_period_us", "100000\n"}},
         4},
        {"both hierarchies: the smaller limit",
         {{"/proc/self/cgroup", "3:cpu,cpuacct:/j\n0::/j\n"},
          {"/proc/self/mountinfo",
           kCpuMount + "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_quota_us", "400000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/j/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/unified/j/cpu.max", "200000 100000\n"}},
         2},
        {"a mountpoint with a space, written as \\040",
         {{"/proc/self/cgroup", "0::/a\n"},
          {"/proc/self/mountinfo", "41 31 0:38 / /cg\\040root rw - cgroup2 cgroup2 rw\n"},
          {"/cg root/a/cpu.max", "300000 100000\n"}},
         3},
        {"no limit anywhere", {{"/proc/self/cgroup", "0::/a\n"}, {"/proc/self/mountinfo", kUnifiedMount},
                                {"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, 0},
        {"a limit on another controller's hierarchy does not count",
         {{"/proc/self/cgroup", "4:memory:/a\n"},
          {"/proc/self/mountinfo", kMemoryMount},
          {"/sys/fs/cgroup/memory/a/cpu.cfs_quota_us", "100000\n"},
          {"/sys/fs/cgroup/memory/a/cpu.cfs_period_us", "100000\n"}},
         0},
        {"a cgroup outside the mount's root is not looked for",
         {{"/proc/self/cgroup", "0::/other\n"},
          {"/proc/self/mountinfo", "41 31 0:38 /jobs /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         0},
        {"unreadable limits", {{"/proc/self/cgroup", "0::/a\n"}, {"/proc/self/mountinfo", kUnifiedMount},
                               {"/sys/fs/cgroup/a/cpu.max", "lots\n"}}, 0},
        {"no cgroups shown", {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zelk::utils::cpu_quota::processors_allowed(filesOf(c.files)), c.processors) << c.what;
    }
}

// Test support for the experiment runner: a scratch directory that serves as
// the process-wide temporary directory for one test, and a look at what the
// runner left in it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "utils/temp_dir.h"

namespace zelk_test {

class ScratchTempDir {
public:
    explicit ScratchTempDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("zelk_runner_test_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        TempDirManager::setCustomTempDir(path_.string());
    }
    ~ScratchTempDir() {
        TempDirManager::setCustomTempDir("");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchTempDir(const ScratchTempDir&) = delete;
    ScratchTempDir& operator=(const ScratchTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Entries directly in the scratch directory whose names begin with prefix.
    std::vector<std::filesystem::path> entriesWithPrefix(const std::string& prefix) const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
        }
        return found;
    }

private:
    using TempDirManager = zelk::zelk_selector_methods::ad::utils::filesystem::TempDirManager;
    std::filesystem::path path_;
};

}  // namespace zelk_test

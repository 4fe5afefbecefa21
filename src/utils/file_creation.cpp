/*
 * Explains a failed file creation by inspecting the parent folder afterwards, falling back on the
 * system's error text when the folder is not to blame.
 */
#include "utils/file_creation.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace zelk::utils::files {

std::string creationFault(const std::string& path, int error) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::u8path(path).parent_path();
    // A bare file name has no parent part to inspect.
    if (!folder.empty()) {
        std::error_code ignored;
        const fs::file_status status = fs::status(folder, ignored);
        if (status.type() == fs::file_type::not_found) return "its folder '" + folder.u8string() + "' does not exist";
        // exists() is false for a status that could not be read, which leaves the errno text.
        if (fs::exists(status) && !fs::is_directory(status)) return "'" + folder.u8string() + "' is not a folder";
    }
    return "it cannot be created" + (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string());
}

}  // namespace zelk::utils::files

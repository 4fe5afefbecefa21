#include "utils/replace_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "utils/file_creation.h"
#include "utils/file_fault.h"
#include "utils/memory_mapped_matrix.h"

namespace zelk::utils::files {

namespace {

namespace fs = std::filesystem;

std::string randomSuffix() {
    static const char digits[] = "0123456789abcdef";
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string suffix(16, '0');
    for (char& c : suffix) c = digits[digit(device)];
    return suffix;
}

// Removes the temporary file on every exit but a completed rename; removing
// a file that was never created is harmless.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

// A name of fixed length in the target's directory: a suffix on the target's
// own name would push a valid name of 235 or more characters past the
// system's limit of 255.
fs::path temporaryBeside(const fs::path& target) {
    return target.parent_path() / (".zelk-tmp-" + randomSuffix());
}

void renameOver(TemporaryFile& temporary, const fs::path& target, const std::string& path,
                const std::string& caller) {
    std::error_code error;
    fs::rename(temporary.path(), target, error);
    if (error) {
        throw std::runtime_error(caller + ": could not replace '" + path + "' by the new file (" +
                                 error.message() + "); the file was left as it was.");
    }
    temporary.keep();
}

// Renaming over a file that a live matrix maps would leave that mapping on the
// old file, which no path names any more: it would read the old data, and its
// writes would reach nothing anyone reads.
void requireReplaceableHere(const std::string& path, const std::string& caller) {
    requireReplaceable(path, caller);
    memmap::requireNotMappedHere(path, caller,
                                 "; replacing it would leave that mapping on the old data, and its writes would "
                                 "never reach the file");
}

}  // namespace

std::string nonRegularKind(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(fs::u8path(path), error);
    if (error) return "";
    switch (status.type()) {
        case fs::file_type::not_found:
        case fs::file_type::regular:
            return "";
        case fs::file_type::symlink:
            return "a symbolic link";
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::fifo:
            return "a named pipe (FIFO)";
        case fs::file_type::character:
            return "a character device";
        case fs::file_type::block:
            return "a block device";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "a special file";
    }
}

// Refused before anything is written: renaming over a link would replace the
// link and leave its target stale, and renaming over a pipe or device node
// would take the node away (as root, /dev/null included).
void requireReplaceable(const std::string& path, const std::string& caller) {
    const std::string kind = nonRegularKind(path);
    if (kind.empty()) return;
    throw std::runtime_error(caller + ": '" + path + "' exists and is " + kind +
                             ", not a regular file; only a regular file is replaced by a save, so "
                             "it was left as it was. Choose another path or remove it first.");
}

void replaceFileAt(const std::string& path, const std::function<void(const std::string&)>& fill,
                   const std::string& caller) {
    requireReplaceableHere(path, caller);
    const fs::path target = fs::u8path(path);
    TemporaryFile temporary(temporaryBeside(target));
    fill(temporary.path().u8string());
    renameOver(temporary, target, path, caller);
}

void replaceFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                 const std::string& open_failure, const std::string& caller) {
    requireReplaceableHere(path, caller);
    const fs::path target = fs::u8path(path);
    const fs::path temporary_name = temporaryBeside(target);

    // Declared before the stream, so the stream is closed before the file
    // is removed (an open file cannot be removed everywhere).
    TemporaryFile temporary(temporary_name);
    errno = 0;
    std::ofstream stream(temporary_name, std::ios::binary | std::ios::trunc);
    if (!stream.is_open()) {
        const std::string fault = creationFault(path, errno);
        throw InvalidFile(open_failure + ": " + fault + ".", fault);
    }

    write(stream);
    stream.close();
    if (stream.fail()) {
        throw std::runtime_error(
            caller + ": writing '" + path +
            "' failed before it was complete (is the disk full?); the file was "
            "left as it was.");
    }
    renameOver(temporary, target, path, caller);
}

}  // namespace zelk::utils::files

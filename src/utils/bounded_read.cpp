#include "utils/bounded_read.h"

#include <cereal/details/helpers.hpp>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "utils/checked_arith.h"

namespace zelk::utils::bounded_read {

namespace {

// One reader per thread at a time: the experiment loop loads checkpoints on
// several threads, each through its own scope.
thread_local const ReadBudget* active_budget = nullptr;
thread_local const char* active_field = nullptr;

}  // namespace

std::uint64_t ReadBudget::bytesLeft() const {
    const auto position = stream_.tellg();
    if (position < 0) return 0;
    const auto consumed = static_cast<std::uint64_t>(position);
    return consumed < length_ ? length_ - consumed : 0;
}

void ReadBudget::require(std::uint64_t count, std::uint64_t elementSize,
                         const std::string& field) const {
    const std::uint64_t wanted = checked_arith::checked_mul(count, elementSize, "cereal load");
    const std::uint64_t left = bytesLeft();
    if (wanted <= left) return;
    throw cereal::Exception("Failed to read " + std::to_string(wanted) +
                            " bytes from input stream! Read " + std::to_string(left) +
                            (field.empty() ? std::string() : " (reading " + field + ")"));
}

bool ReadBudget::peek(unsigned char* out, std::size_t count, bool& big_endian) const {
    if (bytesLeft() < count) return false;
    const auto position = stream_.tellg();
    char order = 1;
    stream_.seekg(0);
    stream_.read(&order, 1);
    stream_.seekg(position);
    stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    const bool ok = static_cast<bool>(stream_);
    stream_.clear();
    stream_.seekg(position);
    big_endian = order == 0;
    return ok;
}

ArchiveBudgetScope::ArchiveBudgetScope(const ReadBudget& budget) : previous_(active_budget) {
    active_budget = &budget;
}

ArchiveBudgetScope::~ArchiveBudgetScope() { active_budget = previous_; }

ArchiveFieldScope::ArchiveFieldScope(const char* field) : previous_(active_field) {
    active_field = field;
}

ArchiveFieldScope::~ArchiveFieldScope() { active_field = previous_; }

void requireArchiveBytes(std::uint64_t count, std::uint64_t elementSize) {
    if (active_budget == nullptr) return;
    active_budget->require(count, elementSize,
                           active_field != nullptr ? active_field : "an archived record");
}

bool peekArchive(unsigned char* out, std::size_t count, bool& big_endian) {
    return active_budget != nullptr && active_budget->peek(out, count, big_endian);
}

OpenedFile openRegularFile(const std::string& path, const std::string& open_failure,
                           const std::string& caller) {
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw std::runtime_error(caller + ": '" + path +
                                 "' is not a regular file (a directory, pipe or device); a saved "
                                 "state is read only from a regular file.");
    }
    OpenedFile opened;
    opened.stream.open(file, std::ios::binary);
    if (!opened.stream.is_open()) throw std::runtime_error(open_failure);
    opened.stream.seekg(0, std::ios::end);
    const auto length = opened.stream.tellg();
    opened.stream.seekg(0, std::ios::beg);
    if (length < 0 || !opened.stream) throw std::runtime_error(open_failure);
    opened.length = static_cast<std::uint64_t>(length);
    return opened;
}

}  // namespace zelk::utils::bounded_read

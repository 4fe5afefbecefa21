#include "utils/replace_file.h"

#include "solver_base/thrown_message.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using zelk::utils::files::replaceFile;

namespace {

using zelk_test::ScratchDir;

using zelk_test::contentOf;
using zelk_test::writeFile;

std::size_t entriesIn(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::function<void(std::ostream&)> writes(const std::string& text) {
    return [text](std::ostream& out) { out << text; };
}

}  // namespace

TEST(ReplaceFile, CreatesOrWhollyReplacesTheTargetAndLeavesNothingElse) {
    const ScratchDir dir_scratch("replace_ok");
    const fs::path& dir = dir_scratch.path();
    const fs::path target = dir / "state.bin";
    replaceFile(target.string(), writes(std::string("ab\0cd", 5)), "open failed", "test");
    EXPECT_EQ(contentOf(target), std::string("ab\0cd", 5));

    writeFile(target, std::string(1000, 'x'));
    replaceFile(target.string(), writes("short"), "open failed", "test");
    EXPECT_EQ(contentOf(target), "short");  // no tail of the longer old file
    EXPECT_EQ(entriesIn(dir), 1u);
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(std::ostream&)> write;
        const char* message;
    };
    const Case cases[] = {
        {"writer throws part-way",
         [](std::ostream& out) {
             out << "partial new content";
             throw std::runtime_error("serialisation failed");
         },
         "serialisation failed"},
        {"stream fails as on a full disk",
         [](std::ostream& out) {
             out << "partial";
             out.setstate(std::ios::badbit);
         },
         "save: writing '"},
    };
    const ScratchDir dir_scratch("replace_fail");
    const fs::path& dir = dir_scratch.path();
    const fs::path target = dir / "state.bin";
    for (const Case& c : cases) {
        writeFile(target, "old content");
        const std::string message = zelk_test::thrownMessage(
            [&] { replaceFile(target.string(), c.write, "open failed", "save"); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(contentOf(target), "old content") << c.name;
        EXPECT_EQ(entriesIn(dir), 1u) << c.name;
    }
}

TEST(ReplaceFile, RefusesAMissingDirectoryAndATargetThatIsADirectory) {
    const ScratchDir dir_scratch("replace_paths");
    const fs::path& dir = dir_scratch.path();
    EXPECT_EQ(zelk_test::thrownMessage([&] {
                  replaceFile((dir / "missing" / "f.bin").string(), writes("x"), "open failed",
                              "save");
              }),
              "open failed");

    const fs::path occupied = dir / "occupied";
    fs::create_directory(occupied);
    writeFile(occupied / "inside", "kept");
    const std::string message = zelk_test::thrownMessage(
        [&] { replaceFile(occupied.string(), writes("x"), "open failed", "save"); });
    EXPECT_EQ(message.rfind("save: could not replace '", 0), 0u) << message;
    EXPECT_EQ(contentOf(occupied / "inside"), "kept");
    EXPECT_EQ(entriesIn(dir), 1u);
}

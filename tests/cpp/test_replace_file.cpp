#include "utils/replace_file.h"

#include "utils/file_creation.h"

#include "solver_base/thrown_message.h"
#include "solvers/base/solver_archive.h"
#include "utils/memory_mapped_matrix.h"

#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// The part of the path that keeps a file from being made is named; where the
// folder is there, only the system's reason is left to say.
TEST(ReplaceFile, ACreationFaultNamesTheMissingFolderOrTheSystemsReason) {
    const ScratchDir scratch("creation_fault");
    const fs::path& dir = scratch.path();
    writeFile(dir / "plain", "x");
    const std::string missing = (dir / "missing").string();
    const std::string plain = (dir / "plain").string();
    struct Case {
        std::string path;
        int error;
        std::string fault;
    };
    const Case cases[] = {
        {missing + "/f.bin", ENOENT, "its folder '" + missing + "' does not exist"},
        {missing + "/deeper/f.bin", ENOENT, "its folder '" + missing + "/deeper' does not exist"},
        {plain + "/f.bin", ENOTDIR, "'" + plain + "' is not a folder"},
        {(dir / "f.bin").string(), EACCES, "it cannot be created (" + std::string(std::strerror(EACCES)) + ")"},
        {"f.bin", 0, "it cannot be created"},
    };
    for (const Case& c : cases) EXPECT_EQ(zelk::utils::files::creationFault(c.path, c.error), c.fault) << c.path;
}

TEST(ReplaceFile, RefusesAMissingDirectoryAndEveryTargetThatIsNotARegularFile) {
    const ScratchDir dir_scratch("replace_paths");
    const fs::path& dir = dir_scratch.path();
    EXPECT_EQ(zelk_test::thrownMessage([&] {
                  replaceFile((dir / "missing" / "f.bin").string(), writes("x"), "open failed",
                              "save");
              }),
              "open failed: its folder '" + (dir / "missing").string() + "' does not exist.");

    const fs::path occupied = dir / "occupied";
    fs::create_directory(occupied);
    writeFile(occupied / "inside", "kept");
    const fs::path target = dir / "target.bin";
    writeFile(target, "target content");
    const fs::path link = dir / "link";
    fs::create_symlink(target, link);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A node of its own, never the system's /dev/null; making one needs root.
    const fs::path device = dir / "null-device";
    const bool have_device = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    struct Case {
        fs::path path;
        const char* kind;
        fs::file_type type;
    };
    std::vector<Case> cases = {{occupied, "a directory", fs::file_type::directory},
                               {link, "a symbolic link", fs::file_type::symlink},
                               {fifo, "a named pipe (FIFO)", fs::file_type::fifo}};
    if (have_device) cases.push_back({device, "a character device", fs::file_type::character});
    for (const Case& c : cases) {
        for (const bool by_path : {false, true}) {
            const std::string message = zelk_test::thrownMessage([&] {
                if (by_path) {
                    zelk::utils::files::replaceFileAt(
                        c.path.string(), [](const std::string& p) { writeFile(p, "x"); }, "save");
                } else {
                    replaceFile(c.path.string(), writes("x"), "open failed", "save");
                }
            });
            EXPECT_EQ(message, "save: '" + c.path.string() + "' exists and is " + c.kind +
                                   ", not a regular file; only a regular file is replaced by a "
                                   "save, so it was left as it was. Choose another path or "
                                   "remove it first.");
            EXPECT_EQ(fs::symlink_status(c.path).type(), c.type) << c.kind;
        }
    }
    EXPECT_EQ(contentOf(occupied / "inside"), "kept");
    EXPECT_EQ(contentOf(target), "target content");
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(entriesIn(dir), have_device ? 5u : 4u);
}

TEST(ReplaceFile, ANameOfTheLongestLengthsIsSaved) {
    const ScratchDir dir_scratch("replace_long");
    const fs::path& dir = dir_scratch.path();
    for (const std::size_t length : {235u, 250u, 255u}) {
        const fs::path target = dir / std::string(length, 'n');
        replaceFile(target.string(), writes("first"), "open failed", "save");
        replaceFile(target.string(), writes("second"), "open failed", "save");
        EXPECT_EQ(contentOf(target), "second") << length;
        fs::remove(target);
    }
    EXPECT_EQ(entriesIn(dir), 0u);
}

// Replacing a file that a live matrix maps would leave the mapping on the old
// file, and truncating it in place would take the mapping's pages: every save
// refuses such a file before writing anything, under any of its names, and
// the mapping goes on reading and writing the file the path names.
TEST(ReplaceFile, AFileMappedByALiveMatrixIsNeitherReplacedNorOverwritten) {
    using zelk::utils::memmap::AccessMode;
    using zelk::utils::memmap::MemoryMappedMatrix;
    const ScratchDir dir_scratch("replace_mapped");
    const fs::path& dir = dir_scratch.path();
    const fs::path target = dir / "m.bin";
    const fs::path other_name = dir / "hard.bin";
    { MemoryMappedMatrix<double>(target.string(), 2, 2, AccessMode::ReadWrite).getMap().setConstant(1.5); }
    fs::create_hard_link(target, other_name);
    const std::string before = contentOf(target);
    auto mapped = std::make_unique<MemoryMappedMatrix<double>>(target.string(), 2, 2, AccessMode::ReadWrite);
    const std::string replacing =
        "; replacing it would leave that mapping on the old data, and its writes would never reach the file";
    struct Case {
        const char* who;
        std::function<void(const std::string&)> save;
        std::string consequence;
    };
    const std::vector<Case> cases = {
        {"save", [](const std::string& p) { replaceFile(p, writes("new"), "open failed", "save"); }, replacing},
        {"save",
         [](const std::string& p) {
             zelk::utils::files::replaceFileAt(p, [](const std::string& t) { writeFile(t, "new"); }, "save");
         },
         replacing},
        {"TLASSO::save", [](const std::string& p) { zelk::tsolvers::ad::solver_archive::openForSave(p, "TLASSO"); },
         "; overwriting it would take that mapping's pages away"},
    };
    for (const Case& c : cases) {
        for (const fs::path& name : {target, other_name}) {
            SCOPED_TRACE(std::string(c.who) + c.consequence + " at " + name.string());
            EXPECT_EQ(zelk_test::thrownMessage([&] { c.save(name.string()); }),
                      std::string(c.who) + ": the file '" + name.string() +
                          "' is mapped by a live matrix, selector or solver of this process" + c.consequence +
                          ". Release the other handle first or use another path.");
            EXPECT_EQ(contentOf(target), before);
            EXPECT_EQ(entriesIn(dir), 2u);
        }
    }
    mapped->getMap()(1, 1) = -2.0;
    std::string written = before;
    const double value = -2.0;
    written.replace(3 * sizeof(double), sizeof(double), reinterpret_cast<const char*>(&value), sizeof(double));
    EXPECT_EQ(contentOf(target), written);
    mapped.reset();
    replaceFile(target.string(), writes("new"), "open failed", "save");
    EXPECT_EQ(contentOf(target), "new");
}

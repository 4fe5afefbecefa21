// The fuzzing targets' seeds and findings (fuzz/): every seed is a valid state
// of its class that reads back to the same bytes and can be used; every input
// a target once failed on is now refused, or, named valid-*, used safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "state_file_exercise.h"
#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace lm = zelk::tsolvers::ad::linear_model;

// Hides the solver type behind two function pointers, so one loop can serve classes with different
// types. The kind also names the class's directory under corpus and regressions.
struct FuzzedClass {
    std::string kind;
    bool (*accepts)(const std::string& bytes, std::string* resaved);
    void (*use)(const std::string& bytes);
};

// Reads the bytes into a fresh solver and, if they are accepted, writes it out again. On refusal
// it returns false and leaves resaved untouched.
template <class Class>
bool accepts(const std::string& bytes, std::string* resaved) {
    Class solver;
    if (!zelk::fuzz::readState(bytes, solver)) return false;
    std::ostringstream out;
    {
        // The inner scope destroys the archive before the stream is read, since cereal guarantees
        // complete output only then.
        cereal::PortableBinaryOutputArchive archive(out);
        archive(solver);
    }
    *resaved = out.str();
    return true;
}

// Refused bytes are skipped silently, so callers may pass any input.
template <class Class>
void use(const std::string& bytes) {
    Class solver;
    if (zelk::fuzz::readState(bytes, solver)) zelk::fuzz::exerciseAccepted(solver);
}

std::vector<FuzzedClass> fuzzedClasses() {
    return {
#define ZELK_FUZZED_CLASS(kind, Class) {#kind, &accepts<lm::Class>, &use<lm::Class>},
        ZELK_STATE_FILE_CLASSES(ZELK_FUZZED_CLASS)
#undef ZELK_FUZZED_CLASS
    };
}

// A missing directory gives an empty list. Directory order is unspecified, so sorting keeps the
// test order stable.
std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(StateFileCorpus, EverySeedIsAValidStateThatReadsBackToItsBytesAndCanBeUsed) {
    for (const FuzzedClass& cls : fuzzedClasses()) {
        const auto seeds = filesIn(fs::path(ZELK_FUZZ_DIR) / "corpus" / cls.kind);
        // Without this minimum, a missing corpus directory would pass with no seed tested.
        EXPECT_GE(seeds.size(), 2u) << cls.kind << ": run zelk_fuzz_seeds (fuzz/make_seed_corpus.cpp)";
        for (const fs::path& seed : seeds) {
            const std::string bytes = zelk_test::contentOf(seed);
            std::string resaved;
            // A refused seed ends the test here, because resaved would hold nothing to compare.
            ASSERT_TRUE(cls.accepts(bytes, &resaved)) << seed << " is refused: regenerate the seeds";
            EXPECT_EQ(resaved, bytes) << seed;
            cls.use(bytes);
        }
    }
}

TEST(StateFileCorpus, EveryFindingOfTheFuzzingTargetsIsRefusedOrUsedSafely) {
    for (const FuzzedClass& cls : fuzzedClasses()) {
        for (const fs::path& input : filesIn(fs::path(ZELK_FUZZ_DIR) / "regressions" / cls.kind)) {
            const std::string bytes = zelk_test::contentOf(input);
            std::string resaved;
            // A search from position 0 can match just at the start, so this asks whether the name
            // begins with valid-.
            const bool valid = input.filename().string().rfind("valid-", 0) == 0;
            EXPECT_EQ(cls.accepts(bytes, &resaved), valid) << input;
            // Runs for refused inputs too, where it does no more than read them again.
            cls.use(bytes);
        }
    }
}

}  // namespace

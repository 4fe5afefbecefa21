// The names under which solver classes may stand behind a polymorphic pointer
// in a state file, and the refusal of a file that names another.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "state_file_exercise.h"
#include "support/file_bytes.h"

#include <cereal/details/polymorphic_impl.hpp>

namespace {

// Every class registered by name.
const std::set<std::string> kRegisteredNames = {
    "zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver",
    "zelk::tsolvers::ad::linear_model::lars_based::TIENET_Solver",
    "zelk::tsolvers::ad::linear_model::lars_based::TIKNET_Solver",
    "zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver",
    "zelk::tsolvers::ad::linear_model::lars_based::TIENETAug_Solver",
    "zelk::tsolvers::ad::linear_model::cd_based::TCDENET_Solver",
    "zelk::tsolvers::ad::linear_model::cd_based::TCDIENET_Solver",
    "zelk::tsolvers::ad::linear_model::cd_based::TCDTIKNET_Solver",
};

// The input registry of the only archive the library reads, without the
// classes the C++ tests register for themselves.
std::set<std::string> registeredInputNames() {
    using Map = cereal::detail::InputBindingMap<cereal::PortableBinaryInputArchive>;
    std::set<std::string> names;
    for (const auto& entry : cereal::detail::StaticObject<Map>::getInstance().map) {
        if (entry.first.rfind("zelk_test::", 0) != 0) names.insert(entry.first);
    }
    return names;
}

TEST(SolverRegistry, ExactlyTheSolverClassesAreRegisteredByName) {
    EXPECT_EQ(registeredInputNames(), kRegisteredNames);
}

TEST(SolverRegistry, AnAugmentedNetStateWhoseInnerClassNameWasChangedIsRefused) {
    namespace fs = std::filesystem;
    const std::string name = "zelk::tsolvers::ad::linear_model::lars_based::TLASSO_Solver";
    std::size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(ZELK_FUZZ_DIR) / "corpus" / "tenet_aug")) {
        const std::string bytes = zelk_test::contentOf(entry.path());
        const std::size_t at = bytes.find(name);
        if (at == std::string::npos) continue;  // an exact KAVRA_Solver inside: no name
        for (const std::size_t offset : {std::size_t{0}, name.size() - 6}) {
            std::string renamed = bytes;
            renamed[at + offset] ^= 0x20;  // "Zelk::..." and "..._solver"
            zelk::tsolvers::ad::linear_model::lars_based::TENETAug_Solver solver;
            std::istringstream stream(renamed);
            EXPECT_THROW(zelk::tsolvers::ad::solver_archive::readState(stream, renamed.size(), solver,
                                                                       entry.path().string(), "test"),
                         cereal::Exception)
                << entry.path();
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace

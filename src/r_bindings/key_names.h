// The names of the keys of every control and option list, taken from the same
// key tables (r_bindings/*_keys.def) that the parsers read: a key added to a
// table is known here at once, so the check of unknown keys never disagrees
// with what a parser reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelk::r_bindings {

// The keys of one list, in table order (a key of several dummy types appears
// once per type), and those of its keys whose value is a list of another table.
struct KeyTable {
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, const KeyTable*>> nested;
};

// The dummy law of the core list.
extern const KeyTable kDummyDistributionKeys;
// The core list, with "dummy_distribution" nested.
extern const KeyTable kCoreControlKeys;
extern const KeyTable kSolverOptionKeys;
extern const KeyTable kGvsControlKeys;
extern const KeyTable kDaControlKeys;
extern const KeyTable kTikhonovControlKeys;
extern const KeyTable kScreenControlKeys;
extern const KeyTable kBiobankControlKeys;
extern const KeyTable kSpcaControlKeys;

}  // namespace zelk::r_bindings

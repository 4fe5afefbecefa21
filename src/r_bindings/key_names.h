// The names of the keys of every control and option list, taken from the same
// key tables (r_bindings/*_keys.def) that the parsers read: a key added to a
// table is known here at once, so the check of unknown keys never disagrees
// with what a parser reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelk::r_bindings {

// One row of a key table: the key, and the word of its list's `case_key`
// under which alone it is read ("" for a key read in every case).
struct KeyName {
    std::string key;
    std::string when;
};

// The keys of one list, in table order (a key of several dummy types appears
// once per type), and those of its keys whose value is a list of another
// table. A list whose keys depend on one of its entries (the dummy law's
// parameters on its "type") names that entry in `case_key`.
struct KeyTable {
    std::vector<KeyName> rows;
    std::vector<std::pair<std::string, const KeyTable*>> nested;
    std::string case_key;

    // The keys read for a list whose `case_key` holds `word`, each once.
    std::vector<std::string> keysFor(const std::string& word) const;
    // The words of `case_key` under which `key` is read; empty when it is
    // read in every case or in none.
    std::vector<std::string> casesOf(const std::string& key) const;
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

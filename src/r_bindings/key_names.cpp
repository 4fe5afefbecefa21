// Every row of a key table reduced to its key's name; the rest of the row (the
// help text and the reader) is the parsers' and the help pages' business.
#include "r_bindings/key_names.h"

#include <algorithm>

#define ZELK_KEY(key, ...) {#key, ""},
#define ZELK_WORD_KEY(key, ...) {#key, ""},
#define ZELK_CASE_KEY(when, key, ...) {#key, #when},

namespace zelk::r_bindings {

std::vector<std::string> KeyTable::keysFor(const std::string& word) const {
    std::vector<std::string> keys;
    for (const KeyName& row : rows) {
        if (!row.when.empty() && row.when != word) continue;
        if (std::find(keys.begin(), keys.end(), row.key) == keys.end()) keys.push_back(row.key);
    }
    return keys;
}

std::vector<std::string> KeyTable::casesOf(const std::string& key) const {
    std::vector<std::string> cases;
    for (const KeyName& row : rows) {
        if (row.key == key && !row.when.empty()) cases.push_back(row.when);
    }
    return cases;
}

// A parameter's case is its law's enumerator, which is spelt as the law's word.
const KeyTable kDummyDistributionKeys{{
#include "r_bindings/dummy_distribution_keys.def"
}, {}, "type"};

const KeyTable kCoreControlKeys{{
#include "r_bindings/core_control_keys.def"
}, {{"dummy_distribution", &kDummyDistributionKeys}}};

const KeyTable kSolverOptionKeys{{
#include "r_bindings/solver_option_keys.def"
}, {}};

const KeyTable kGvsControlKeys{{
#include "r_bindings/gvs_control_keys.def"
}, {}};

const KeyTable kDaControlKeys{{
#include "r_bindings/da_control_keys.def"
}, {}};

const KeyTable kTikhonovControlKeys{{
#include "r_bindings/tikhonov_control_keys.def"
}, {}};

const KeyTable kScreenControlKeys{{
#include "r_bindings/screen_control_keys.def"
}, {}};

const KeyTable kBiobankControlKeys{{
#include "r_bindings/biobank_control_keys.def"
}, {}};

const KeyTable kSpcaControlKeys{{
#include "r_bindings/spca_control_keys.def"
}, {}};

}  // namespace zelk::r_bindings

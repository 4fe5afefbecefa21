// The refusal of a setting that a control record holds, made by the checks a
// selector runs once its lists are parsed: where settings are seen together
// or against X. The core does not know the lists its settings came from, so it
// names a setting by its key alone ("<who>: K must be ..."); the R bindings,
// which know them, rethrow it in the words of a parser's refusal,
// "<routine>: <list> key "<key>" must be ... Got: <value>."
// (r_bindings/setting_words.h), so that a value refused after parsing reads as
// one refused while parsing.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "utils/value_range.h"

namespace zelk::utils {

class SettingRefusal : public std::invalid_argument {
public:
    // what(): "<who>: <key> <requirement>", the requirement being the rest of
    // the sentence ("must be ... Got: <value>.", "entry 2 must be ...").
    SettingRefusal(const std::string& who, const std::string& key, const std::string& requirement);

    const std::string& who() const noexcept { return who_; }
    const std::string& key() const noexcept { return key_; }
    const std::string& requirement() const noexcept { return requirement_; }

private:
    std::string who_;
    std::string key_;
    std::string requirement_;
};

[[noreturn]] void refuseSetting(const std::string& who, const std::string& key, const std::string& requirement);

// requireInRange for a setting: refuses a value outside the range with a
// SettingRefusal "<who>: <key> must be <range.words()>. Got: <value>.".
double requireSettingInRange(double value, const ValueRange& range, const std::string& who, const std::string& key);

// requireInCappedRange for a setting, in the same words.
double requireSettingInCappedRange(double value, const ValueRange& range, double bound, const std::string& bound_name,
                                   const std::string& who, const std::string& key);

// Every value of a setting that holds several, each in the range: an empty
// one is refused as "<who>: <key> must hold at least one value.", the first
// value outside as "<who>: <key> entry <k> must be <range.words()>. Got:
// <value>." (k counted from 1), both as SettingRefusal.
void requireSettingEntriesInRange(const std::vector<double>& values, const ValueRange& range, const std::string& who,
                                  const std::string& key);

}  // namespace zelk::utils

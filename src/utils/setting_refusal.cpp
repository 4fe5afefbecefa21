/*
 * Checks numeric settings against a permitted range and reports a failure as a SettingRefusal. The
 * checks word the requirement and pass it to refuseSetting, which throws; the single-value checks
 * hand an accepted value back unchanged, so they can stand inside an expression.
 */
#include "utils/setting_refusal.h"

#include "utils/first_non_finite.h"

namespace zelk::utils {

namespace {

// The value as R prints it: NA, not the NaN it is stored as.
std::string outOfRange(double value, const std::string& words) {
    return "must be " + words + ". Got: " + nonFiniteText(value) + ".";
}

}  // namespace

SettingRefusal::SettingRefusal(const std::string& who, const std::string& key, const std::string& requirement)
    : std::invalid_argument(who + ": " + key + " " + requirement), who_(who), key_(key), requirement_(requirement) {}

void refuseSetting(const std::string& who, const std::string& key, const std::string& requirement) {
    throw SettingRefusal(who, key, requirement);
}

double requireSettingInRange(double value, const ValueRange& range, const std::string& who, const std::string& key) {
    if (!range.contains(value)) refuseSetting(who, key, outOfRange(value, range.words()));
    return value;
}

double requireSettingInCappedRange(double value, const ValueRange& range, double bound, const std::string& bound_name,
                                   const std::string& who, const std::string& key) {
    const ValueRange capped = cappedAt(range, bound);
    // A capped range with high below low admits no value, so the setting is then refused whatever
    // it is, in words built from the bound and its name.
    if (capped.high >= capped.low) return requireSettingInRange(value, capped, who, key);
    refuseSetting(who, key, outOfRange(value, unfittableWords(range, bound, bound_name)));
}

void requireSettingEntriesInRange(const std::vector<double>& values, const ValueRange& range, const std::string& who,
                                  const std::string& key) {
    // Without this test an empty list would pass, as the loop below would check nothing.
    if (values.empty()) refuseSetting(who, key, "must hold at least one value.");
    for (std::size_t k = 0; k < values.size(); ++k) {
        // The first entry out of range ends the check; entries are named from 1, so k = 0 is
        // reported as "entry 1".
        if (!range.contains(values[k]))
            refuseSetting(who, key, "entry " + std::to_string(k + 1) + " " + outOfRange(values[k], range.words()));
    }
}

}  // namespace zelk::utils

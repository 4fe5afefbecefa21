/*
 * Recognises a scaler state by looking up the class name at its head in one table. That table
 * gives both the wording and the length bound, so a new entry extends both lookups.
 */
#include "ml/scaler_state_head.h"

#include <algorithm>
#include <cereal/archives/portable_binary.hpp>
#include <iterator>
#include <sstream>

namespace zelk::ml_methods::scaler_methods {

namespace {

struct ScalerName {
    std::string_view name;
    const char* words;
};

constexpr ScalerName kScalers[] = {{"ZScoreScaler", "a z-score scaler"}, {"LpNormScaler", "an Lp-norm scaler"}};

constexpr std::size_t longestName() {
    std::size_t longest = 0;
    for (const ScalerName& scaler : kScalers) longest = std::max(longest, scaler.name.size());
    return longest;
}

// The byte-order byte and the length of the class name.
constexpr std::size_t kNameAt = 1 + sizeof(std::uint64_t);

}  // namespace

std::string scalerWords(const std::string& name) {
    const auto found = std::find_if(std::begin(kScalers), std::end(kScalers),
                                    [&](const ScalerName& scaler) { return scaler.name == name; });
    return found == std::end(kScalers) ? std::string() : std::string(found->words);
}

bool longerThanEveryScalerName(std::uint64_t length) { return length > longestName(); }

std::string scalerStateHeldBy(std::string_view bytes) {
    // The size check comes first: it makes bytes[0] readable and keeps the later subtraction of
    // kNameAt from wrapping below zero.
    if (bytes.size() < kNameAt || (bytes[0] != 0 && bytes[0] != 1)) return {};
    // The archive reads the length in the order its first byte names.
    std::istringstream head(std::string(bytes.substr(0, kNameAt)));
    cereal::PortableBinaryInputArchive archive(head);
    std::uint64_t length = 0;
    archive(length);
    // Both known names have 12 characters, so a length of 13 is refused, and a length of 12 needs
    // 9 + 12 = 21 bytes; a name cut short gives an empty result.
    if (longerThanEveryScalerName(length) || length > bytes.size() - kNameAt) return {};
    return scalerWords(std::string(bytes.substr(kNameAt, static_cast<std::size_t>(length))));
}

}  // namespace zelk::ml_methods::scaler_methods

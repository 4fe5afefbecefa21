// What the first bytes of a file say about the scaler state it may hold. A
// scaler state begins with a byte-order byte (0 or 1) and the scaler's class
// name (its length as a u64 in that byte order, then its bytes), and nothing
// else in the package writes a file that begins so. A reader of another kind
// of state can therefore tell its caller that it was handed a scaler's, and a
// scaler's reader can tell a file of another kind from a cut scaler state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::ml_methods::scaler_methods {

// The refusal of a file that does not begin with a scaler's class name, as a
// clause that completes "cannot load '<path>': ".
inline constexpr const char* kNotAScalerState =
    "it is not a saved scaler state: it does not begin with the name of a scaler";

// A scaler class as its caller knows it, from the class name a state file
// holds: "a z-score scaler" for "ZScoreScaler", "an Lp-norm scaler" for
// "LpNormScaler"; empty for any other name.
std::string scalerWords(const std::string& name);

// Whether a class name of this many bytes is longer than every scaler's, so
// that a file announcing it is no scaler state.
bool longerThanEveryScalerName(std::uint64_t length);

// The scaler whose state bytes (a whole file, or at least its beginning)
// begin with, in scalerWords' words; empty when they do not begin with a
// byte-order byte and a scaler's class name. Reads no more than that head.
std::string scalerStateHeldBy(std::string_view bytes);

}  // namespace zelk::ml_methods::scaler_methods

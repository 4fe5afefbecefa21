// The entries of the fuzzing targets: fuzz_<kind>(data, size) reads the input
// as a state file of the class of row <kind> of state_file_classes.h and uses
// it when accepted (state_file_exercise.h). All are compiled once, in
// state_file_fuzz.cpp; each target calls its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state_file_classes.h"

namespace zelk::fuzz {

#define ZELK_DECLARE_FUZZ_ENTRY(kind, Class) int fuzz_##kind(const std::uint8_t* data, std::size_t size);
ZELK_STATE_FILE_CLASSES(ZELK_DECLARE_FUZZ_ENTRY)
#undef ZELK_DECLARE_FUZZ_ENTRY

}  // namespace zelk::fuzz

/*
 * Defines one entry function per row of the class list, each reading its input as a state of that
 * class and exercising the solver only when accepted.
 */
#include "state_file_fuzz.h"

#include <string>

#include "state_file_exercise.h"

namespace zelk::fuzz {

namespace {

template <class Class>
int fuzzInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Built anew per input, so no solver state carries over.
    Class solver;
    if (readState(bytes, solver)) exerciseAccepted(solver);
    return 0;
}

}  // namespace

#define ZELK_DEFINE_FUZZ_ENTRY(kind, Class)                              \
    int fuzz_##kind(const std::uint8_t* data, std::size_t size) {        \
        return fuzzInput<zelk::tsolvers::ad::linear_model::Class>(data, size); \
    }
ZELK_STATE_FILE_CLASSES(ZELK_DEFINE_FUZZ_ENTRY)
#undef ZELK_DEFINE_FUZZ_ENTRY

}  // namespace zelk::fuzz

// One libFuzzer target per row of state_file_classes.h: CMakeLists.txt
// compiles this file once per row with ZELK_FUZZ_ENTRY naming the row's entry.
#include "state_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zelk::fuzz::ZELK_FUZZ_ENTRY(data, size);
}

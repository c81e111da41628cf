// libFuzzer entry point: arbitrary bytes as expression text, driven through
// every operation of the engine that takes a tree built from untrusted text
// (see engine_checks.h for what is checked). A broken promise ends the run
// with a report, which scripts/fuzz counts as a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_checks.h"

using namespace mensurex::fuzzing;

namespace {

constexpr size_t MAX_INPUT = 4096;

[[noreturn]] void abort_with_report(const char *what, const std::string &input) {
    std::fprintf(stderr, "engine invariant broken: %s\ninput: %s\n", what, input.c_str());
    std::abort();
}

Engine &engine() {
    static Engine instance;  // lives for the whole run, like a device's records
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_INPUT) return -1;  // -1 keeps the input out of the corpus
    const std::string input(reinterpret_cast<const char *>(data), size);
    InputCheck(engine(), input, abort_with_report).run();
    return 0;
}

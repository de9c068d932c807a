// Takes the input as an index image and lists it with the masks 0x04 and
// 0x7F. The listing's own output goes to a sink. The directory-index error
// (-1) is the program's defined answer to a record that names a directory
// beyond the table, so it is caught here; anything else that escapes, and
// every crash, leak or sanitizer report, is a finding.
//
// The fault translator is deliberately not installed: it would turn a real
// processor fault into a quietly skipped record. Reads outside the image are
// refused by the bounded reader, which throws without any signal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "listing/IndexLister.h"
#include "tests/fixtures/ExactImage.h"

namespace {

FILE* Sink = nullptr;

void Walk(const uint8_t* image, uint32_t length, uint32_t mask) {
    COutput out(stdout);
    CIndexLister lister(out);
    lister.TypeMask = mask;
    // Nothing may leave the walk: every damage is reported inside it.
    lister.WalkMemory(image, length);
    lister.EndWalk();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Only the streams the program writes through are redirected: libFuzzer
    // keeps its own handle on the original standard error, and the
    // sanitizers write to descriptor 2, so their reports stay visible.
    Sink = fopen("/dev/null", "w");
    if (Sink == nullptr) abort();
    stdout = Sink;
    stderr = Sink;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    CExactImage image(data, size);
    for (uint32_t mask : {0x04u, 0x7Fu}) Walk(image.Data(), image.Length(), mask);
    return 0;
}

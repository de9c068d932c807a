#include "listing/ExamineFile.h"

#include <cstring>
#include <memory>
#include <string>

#include "index/IndexFile.h"
#include "index/IndexFormat.h"
#include "listing/IndexLister.h"
#include "platform/Console.h"
#include "platform/FileAccess.h"
#include "platform/LinesAhead.h"

namespace {

// The walk of the file's first bytes, when they alone show that it is no
// index file: a large file of something else is then never read whole.
// False when they cannot tell (the file cannot be opened, or is shorter).
bool FirstBytesTellNoIndexFile(const char* path, uint8_t (&first)[IndexHeader::SIGNATURE_TEST_LENGTH]) {
    CReadOnlyFile file;
    if (!file.Open(path) || file.Read(first, sizeof first) != sizeof first) return false;
    return memcmp(first, IndexHeader::SIGNATURE_TEST, sizeof first) != 0;
}

}  // namespace

bool ExamineFile(const char* path, uint32_t typeMask) {
    uint8_t first[IndexHeader::SIGNATURE_TEST_LENGTH];
    bool noIndexFile = FirstBytesTellNoIndexFile(path, first);
    uint32_t length = sizeof first;
    CPageBlock image;
    if (!noIndexFile) {
        image = LoadIndexFile(path, length);
        if (!image) {
            ReportUnexaminedFile(path);
            return false;
        }
    }

    // The lines are written on a thread of their own where that helps, and
    // all of them before this file's listing returns.
    CLinesAhead ahead;
    try {
        COutput listing(stdout);
        CIndexLister lister(listing);
        lister.TypeMask = typeMask;
        // The walk state points into the image, so it is released first on
        // every way out, also when an exception passes through.
        struct CEndWalk {
            CIndexLister& Lister;
            ~CEndWalk() { Lister.EndWalk(); }
        } endWalk{lister};
        // The first bytes alone meet the walk's header test just as the whole file would.
        lister.WalkMemory(noIndexFile ? first : image.get(), length);
    } catch (...) {
        // A write that failed before the walk ended came first, and ends the
        // run as it would have had it been made at once.
        if (!ahead.FinishQuietly()) ahead.ThrowFailure();
        throw;
    }
    ahead.Finish();
    return true;
}

void ReportUnexaminedFile(const char* path) { WriteLine(stderr, std::string("Unable to examine the file ") + path); }

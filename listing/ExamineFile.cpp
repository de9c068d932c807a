#include "listing/ExamineFile.h"

#include <memory>
#include <string>

#include "index/IndexFile.h"
#include "listing/IndexLister.h"
#include "platform/Console.h"

bool ExamineFile(const char* path, uint32_t typeMask) {
    uint32_t length = 0;
    CPageBlock image = LoadIndexFile(path, length);
    if (!image) {
        ReportUnexaminedFile(path);
        return false;
    }

    COutput listing(stdout);
    CIndexLister lister(listing);
    lister.TypeMask = typeMask;
    // The walk state points into the image, so it is released first on every
    // way out, also when an exception passes through.
    struct CEndWalk {
        CIndexLister& Lister;
        ~CEndWalk() { Lister.EndWalk(); }
    } endWalk{lister};
    lister.WalkMemory(image.get(), length);
    return true;
}

void ReportUnexaminedFile(const char* path) { WriteLine(stderr, std::string("Unable to examine the file ") + path); }

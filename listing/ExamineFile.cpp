#include <string>

#include "Console.h"
#include "index/IndexFile.h"
#include "listing/IndexLister.h"

bool ExamineFile(const char* path, uint32_t typeMask) {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> image = LoadIndexFile(path, length);
    if (!image) {
        ReportUnexaminedFile(path);
        return false;
    }

    CIndexLister lister;
    lister.TypeMask = typeMask;
    // The walk state points into the image, so it is released first on every
    // way out, also when the directory-index error passes through.
    struct CEndWalk {
        CIndexLister& Lister;
        ~CEndWalk() { Lister.EndWalk(); }
    } endWalk{lister};
    lister.WalkMemory(image.get(), length);
    return true;
}

void ReportUnexaminedFile(const char* path) { WriteLine(stderr, std::string("Unable to examine the file ") + path); }

#include "listing/ExamineFile.h"

#include <memory>
#include <string>

#include "index/IndexFile.h"
#include "listing/IndexLister.h"
#include "platform/Console.h"
#include "platform/MappedFile.h"

bool ExamineFile(const char* path, uint32_t typeMask) {
    // The file is mapped where the system can, its pages taken from the
    // system's cache as they are: a copy into fresh memory cost about as
    // much as listing it. Elsewhere, or when it cannot be mapped, it is read
    // whole. A page that cannot be read while mapped (a file cut short as it
    // is listed) faults the record that reads it, as a damaged record does.
    uint32_t length = 0;
    CMappedFile mapped;
    std::unique_ptr<uint8_t[]> read;
    const uint8_t* image = nullptr;
    if (mapped.Open(path)) {
        image = mapped.GetData();
        length = mapped.GetLength();
    } else {
        read = LoadIndexFile(path, length);
        image = read.get();
    }
    if (image == nullptr) {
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
    lister.WalkMemory(image, length);
    return true;
}

void ReportUnexaminedFile(const char* path) { WriteLine(stderr, std::string("Unable to examine the file ") + path); }

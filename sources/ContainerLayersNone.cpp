// The container layers on a build without their libraries (the 32-bit
// Windows build): files and folders are read, containers are named and refused.
#include "sources/SourceStack.h"

bool ContainersAvailable() { return false; }

std::unique_ptr<CLayer> OpenRawImage(const std::string& path, const COrigin&, std::string& error) {
    error = path + ": disk images need the Linux build of brindlewick-export; this build reads index files and folders";
    return nullptr;
}

std::unique_ptr<CLayer> OpenNestedContainer(CLayer&, const CLayerFile&, const CSourceKind& kind, const COrigin&,
                                            std::string& error) {
    error = kind.Looks + ": containers need the Linux build of brindlewick-export";
    return nullptr;
}

std::unique_ptr<CLayer> OpenContainer(const std::string& path, const CSourceKind& kind, const COrigin&,
                                      std::string& error) {
    error = path + ": " + kind.Looks +
            "; containers (disk images, shadow copies, archives) need the Linux build of brindlewick-export; "
            "this build reads index files and folders";
    return nullptr;
}

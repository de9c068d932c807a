// The disk-image source on a build without The Sleuth Kit.
#include "sources/DiskImage.h"

// Satisfies the disk-image interface without a library behind it: Open and Read fail with a
// reason, the searches return false without calling any handler, and the queries answer empty,
// zero or false. The state is an empty struct, defined because the unique_ptr in the class needs a
// complete type to destroy it.
struct CDiskImage::CState {};

bool ImageSourcesAvailable() { return false; }

CDiskImage::CDiskImage() = default;
CDiskImage::~CDiskImage() = default;

bool CDiskImage::Open(const std::string&, std::string& error, const ProblemHandler&) {
    error = "disk images are not available in this build";
    return false;
}

const std::vector<CFileSystemInfo>& CDiskImage::FileSystems() const {
    // Static because a reference to it is returned.
    static const std::vector<CFileSystemInfo> none;
    return none;
}


bool CDiskImage::FindIndexFiles(size_t, const IndexFileHandler&, const ProblemHandler&, const ProgressHandler&) {
    return false;
}

bool CDiskImage::WalkUnallocated(size_t, const BlockHandler&, const ProblemHandler&) { return false; }
bool CDiskImage::FindUnallocatedRuns(size_t, const RunHandler&, const ProblemHandler&) { return false; }
uint64_t CDiskImage::Size() const { return 0; }
bool CDiskImage::IsImageOpen() const { return false; }
bool CDiskImage::Read(uint64_t, uint8_t*, size_t, std::string& error) {
    error = "disk images are not available in this build";
    return false;
}
std::vector<CByteRange> CDiskImage::IndexFileRanges() const { return {}; }
std::vector<std::string> CDiskImage::SegmentFiles() const { return {}; }
bool CDiskImage::IsRaw() const { return false; }
std::vector<std::string> CDiskImage::TakeMediaErrors() { return {}; }
std::vector<std::string> CDiskImage::SegmentsAfterGap() const { return {}; }

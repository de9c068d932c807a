// Without libewf, an E01 is read as The Sleuth Kit reads it.
#include "sources/EwfImage.h"

TSK_IMG_INFO* OpenEwfImage(const std::string&, std::string&, std::vector<std::string>&) { return nullptr; }
CEwfImage* AsEwfImage(TSK_IMG_INFO*) { return nullptr; }
std::vector<CSectorRange> TakeChecksumErrors(CEwfImage*) { return {}; }
uint64_t BytesPerSector(CEwfImage*) { return 512; }

/*
 * Maps the names of the three stores to shell folders and builds the path of each store's index
 * file. A name leads through LocationTable to an identifier and from there to a folder given by
 * the shell; BuildIndexPath then adds the subfolder and the file name. Table searches stop at the
 * LOCATION_END row, so that row must stay last.
 */
#include "app/Locations.h"


#include <cstring>

#include "platform/Console.h"
#include "platform/ShellFolders.h"
#include "base/TextCompare.h"

const CLocation LocationTable[] = {
    {SHELL_FOLDER_CACHE, "CSIDL_INTERNET_CACHE"},
    {SHELL_FOLDER_COOKIES, "CSIDL_COOKIES"},
    {SHELL_FOLDER_HISTORY, "CSIDL_HISTORY"},
    {LOCATION_END, "-1"},
};

namespace {

std::string CutToPathLimit(std::string text) {
    if (text.size() > PATH_LIMIT) text.resize(PATH_LIMIT);
    return text;
}

// The first named row that carries the identifier, or the end marker.
const CLocation* FindLocationRow(int32_t id) {
    const CLocation* row = LocationTable;
    while (row->Id != LOCATION_END && row->Id != id) ++row;
    return row;
}

}  // namespace

int32_t GetLocationId(const char* name) {
    for (const CLocation* row = LocationTable; row->Id != LOCATION_END; ++row)
        if (EqualsIgnoringCase(row->Name, name)) return row->Id;
    return LOCATION_END;
}

int32_t GetLocationPath(int32_t id, char* buffer, uint32_t size) {
    if (FindLocationRow(id)->Id == LOCATION_END) return E_INVALIDARG_RESULT;

    char scratch[PATH_BUFFER_SIZE] = "";
    if (!GetShellFolderPath(scratch, id)) return 1;
    if (size == 0) return 0;
    size_t length = strnlen(scratch, sizeof scratch - 1);
    // Keeps one byte for the terminator; a longer folder is cut and the result is still 0.
    if (length > size - 1) length = size - 1;
    memcpy(buffer, scratch, length);
    buffer[length] = '\0';
    return 0;
}

std::string ExpandLocation(const char* name) {
    std::string text = CutToPathLimit(name);
    int32_t id = GetLocationId(name);
    char folder[PATH_BUFFER_SIZE];
    if (id != LOCATION_END && GetLocationPath(id, folder, sizeof folder) == 0) text = folder;
    return text;
}

std::string BuildIndexPath(const char* name, bool* fits) {
    std::string folder = CutToPathLimit(ExpandLocation(name));
    std::string subfolder;
    switch (GetLocationId(name)) {
    case SHELL_FOLDER_CACHE: subfolder = std::string("Content.ie5") + PATH_SEPARATOR; break;
    case SHELL_FOLDER_HISTORY: subfolder = std::string("History.ie5") + PATH_SEPARATOR; break;
    default: break;
    }
    std::string path = folder + PATH_SEPARATOR + subfolder + "index.dat";
    // Measured before the cut below. A folder that already fills PATH_LIMIT fails here too, since
    // the separator and index.dat come on top.
    if (fits != nullptr) *fits = path.size() <= PATH_LIMIT;
    return CutToPathLimit(path);
}

void ShowLocations() {
    // The range must cover the table's identifiers, 0x20 to 0x22, which are 32 to 34.
    for (int32_t id = 0; id < 50; ++id) {
        const CLocation* row = FindLocationRow(id);
        if (row->Id == LOCATION_END) continue;
        // GetLocationPath leaves this empty text alone when the shell gives no path, and the line
        // then ends after the equals sign.
        char path[PATH_BUFFER_SIZE] = "";
        GetLocationPath(id, path, sizeof path);
        WriteLine(stdout, std::string(row->Name) + "=" + path);
    }
}

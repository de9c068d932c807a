#pragma once
// The user's stores: their shell folder identifiers, names and index paths.
#include <cstdint>
#include <string>

#include "platform/Paths.h"

// The shell's folder identifiers of the three stores (its CSIDL_ values).
constexpr int32_t SHELL_FOLDER_CACHE = 0x20;
constexpr int32_t SHELL_FOLDER_COOKIES = 0x21;
constexpr int32_t SHELL_FOLDER_HISTORY = 0x22;
constexpr int32_t LOCATION_END = -1;
constexpr int32_t E_INVALIDARG_RESULT = static_cast<int32_t>(0x80070057u);


struct CLocation {
    int32_t Id;
    const char* Name;
};

extern const CLocation LocationTable[];

// Identifier of the named row (case ignored), or -1.
int32_t GetLocationId(const char* name);
// 0 with the folder in buffer, 1 when the shell gives no path, E_INVALIDARG
// for an identifier without a named row; buffer is untouched unless 0.
int32_t GetLocationPath(int32_t id, char* buffer, uint32_t size);
// The folder of a location, or the name itself when it cannot be resolved.
std::string ExpandLocation(const char* name);
// The full path of a store's index file, cut to PATH_LIMIT characters; fits
// (when given) tells whether the whole path fitted, for a cut path may name
// another file than the store's.
std::string BuildIndexPath(const char* name, bool* fits = nullptr);
void ShowLocations();

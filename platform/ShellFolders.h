#pragma once
// The current user's special folders, by shell folder identifier.
#include <cstdint>

#include "platform/Paths.h"

// True with the folder's path (at most PATH_LIMIT characters) in buffer, which
// has room for PATH_BUFFER_SIZE characters; false when the shell gives no path.
bool GetShellFolderPath(char* buffer, int32_t id);

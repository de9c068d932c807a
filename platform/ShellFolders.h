#pragma once
// The current user's special folders, by shell folder identifier.
#include <cstdint>

constexpr uint32_t SHELL_PATH_SIZE = 260;

// True with the folder's path (at most 259 characters) in buffer, which has
// room for SHELL_PATH_SIZE characters; false when the shell gives no path.
bool GetShellFolderPath(char* buffer, int32_t id);

// The separator with which the program composes paths.
extern const char PATH_SEPARATOR;

#pragma once
// The program's one path limit and its path separator.
#include <cstddef>

// Paths and location texts hold at most PATH_LIMIT characters; a buffer for
// one has room for the terminator too.
constexpr size_t PATH_LIMIT = 259;
constexpr size_t PATH_BUFFER_SIZE = PATH_LIMIT + 1;

// The separator with which the program composes paths.
#if defined(_WIN32)
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

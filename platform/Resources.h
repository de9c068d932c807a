#pragma once
// The program's own resources: its string table and its version block.
#include <cstdint>
#include <string>

// The string of the given id from the program's string table.
bool LoadStringResource(uint32_t id, std::string& text);

// The full path of the running program; false when it cannot be obtained.
bool QueryModulePath(char* buffer, uint32_t size);
// Size in bytes of the version block of the file at path; 0 when it has none.
uint32_t QueryVersionBlockSize(const char* path);
// Copies the version block of the file at path into block; false on failure.
bool ReadVersionBlock(const char* path, uint32_t size, void* block);
// Looks a sub-block path up in a loaded version block, without regard to case.
// On success value points at the value's text inside the block and length is
// its length in characters, terminator included.
bool QueryVersionValue(const void* block, const char* subBlock, const char** value, uint32_t* length);

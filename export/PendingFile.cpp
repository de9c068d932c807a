/*
 * Picks a random sibling name for the target, without creating the file, then renames that file in
 * Commit or deletes it in Discard. Done marks either ending, so the destructor's Discard does
 * nothing afterwards.
 */
#include "export/PendingFile.h"

#include <cstdio>
#include <filesystem>
#include <random>

CPendingFile::CPendingFile(const std::string& target) : Target(target) {
    static const char hex[] = "0123456789abcdef";
    std::random_device random;
    std::string suffix = ".partial-";
    for (int i = 0; i < 4; ++i) {
        // Uses the low 16 bits, lowest digit first: 0x12AB adds "ba21".
        unsigned value = random();
        for (int j = 0; j < 4; ++j, value >>= 4) suffix += hex[value & 0xF];
    }
    TempPath = target + suffix;
}

CPendingFile::~CPendingFile() { Discard(); }

bool CPendingFile::Commit(std::string& error) {
    std::error_code code;
    std::filesystem::rename(TempPath, Target, code);
    if (code) {
        error = Target + ": cannot be written (" + code.message() + ")";
        Discard();
        return false;
    }
    Done = true;
    return true;
}

void CPendingFile::Discard() {
    if (Done) return;
    Done = true;
    std::error_code code;
    std::filesystem::remove(TempPath, code);
}

#pragma once
// Where a fault becomes a thrown CStdSeException*: the platform knows the
// layout of its fault record, so it reads the address out of it and hands
// the fault class only the numbers.
#include <cstdint>

#include "faults/SeException.h"

struct _EXCEPTION_POINTERS;
typedef struct _EXCEPTION_POINTERS EXCEPTION_POINTERS;

// The fault translator: never returns, it throws a new CStdSeException*.
[[noreturn]] void TranslateSeException(uint32_t code, EXCEPTION_POINTERS* pointers);

// Raises an access violation at the given address (for reads that a bounded
// reader refuses), so that it travels exactly like a processor fault.
[[noreturn]] void RaiseAccessViolation(uint64_t address);

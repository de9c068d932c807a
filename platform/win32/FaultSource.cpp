// Windows fault source: a vectored exception handler turns a processor fault
// in this program's own code into a CStdSeException* thrown from the faulting
// instruction. All of the program is compiled with -fnon-call-exceptions, so
// the DWARF unwinder can leave a trapping instruction; the handler makes the
// thread resume in a function that throws, as if the faulting instruction had
// called it.
#include "platform/FaultSource.h"

#include <cstdint>
#include <exception>

#include "faults/SeException.h"
#include "platform/FaultTranslator.h"
#include "platform/FaultTypes.h"

namespace {

// The system's record dies when the handler returns, so the handler keeps a
// copy for the throw (the fault object copies the address at construction).
// In static storage, not thread_local: the handler must not allocate, and the
// emulated TLS of this toolchain allocates a thread's copy on its first use,
// which with the heap exhausted ends the program instead of reporting the
// fault. The programs fault on their one thread only.
struct CSavedFault {
    EXCEPTION_RECORD Record;
    CONTEXT Context;
    EXCEPTION_POINTERS Pointers;
};
CSavedFault SavedFault;

// The bounds of the image that holds this code, found at installation.
uintptr_t ImageStart = 0;
uintptr_t ImageSize = 0;

bool IsOwnCode(uintptr_t address) { return address - ImageStart < ImageSize; }

bool IsTranslated(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
        return true;
    default:
        // Not a stack overflow: there is no stack left to throw on.
        return false;
    }
}

// Entered as if called by the faulting instruction; the unwinder takes it
// from there.
[[noreturn]] __attribute__((noinline)) void ThrowSavedFault() {
    TranslateSeException(SavedFault.Record.ExceptionCode, &SavedFault.Pointers);
}

LONG CALLBACK OnVectoredException(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    CONTEXT* context = info->ContextRecord;
    // Faults inside the system's DLLs are theirs to handle; some are expected
    // and resumed there.
    if (!IsTranslated(code) || !IsOwnCode(context->Eip)) return EXCEPTION_CONTINUE_SEARCH;

    SavedFault.Record = *info->ExceptionRecord;
    SavedFault.Record.ExceptionRecord = nullptr;
    SavedFault.Context = *context;
    SavedFault.Pointers.ExceptionRecord = &SavedFault.Record;
    SavedFault.Pointers.ContextRecord = &SavedFault.Context;

    // A fake call from the faulting instruction: the unwinder takes one from a
    // return address, so Eip + 1 lands inside that instruction's call-site range.
    context->Esp -= sizeof(DWORD);
    *reinterpret_cast<DWORD*>(context->Esp) = context->Eip + 1;
    context->Eip = reinterpret_cast<DWORD>(&ThrowSavedFault);
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool FindOwnImage() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&OnVectoredException), &self))
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(self);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(self) + dos->e_lfanew);
    ImageStart = reinterpret_cast<uintptr_t>(self);
    ImageSize = nt->OptionalHeader.SizeOfImage;
    return true;
}

volatile int RuntimeStateTouched = 0;

}  // namespace

void InstallFaultTranslator() {
    // The C++ runtime keeps its exception state per thread in emulated TLS
    // too, made at the thread's first throw; made here, while there is
    // memory, so that a fault's throw finds it even when the heap is gone.
    // (Kept in a volatile: the call is declared pure and would be dropped.)
    RuntimeStateTouched = std::uncaught_exceptions();
    // Once per process: the handler serves every thread, and a second one
    // would only see the faults the first already took.
    static const bool installed = FindOwnImage() && AddVectoredExceptionHandler(1, OnVectoredException) != nullptr;
    (void)installed;
}

// POSIX fault source: the processor's fault signals are turned into
// CStdSeException* thrown from the faulting instruction. This works because
// all of the program is compiled with -fnon-call-exceptions, so the unwinder
// can leave a signal frame and a trapping instruction.
#include "platform/FaultSource.h"

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "faults/SeException.h"
#include "platform/FaultTranslator.h"
#include "platform/FaultTypes.h"

namespace {

uint32_t MapSignal(int signal, int code) {
    switch (signal) {
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return SE_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return SE_INT_OVERFLOW;
        case FPE_FLTDIV: return SE_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return SE_FLT_OVERFLOW;
        case FPE_FLTUND: return SE_FLT_UNDERFLOW;
        case FPE_FLTRES: return SE_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return SE_ARRAY_BOUNDS_EXCEEDED;
        default: return SE_FLT_INVALID_OPERATION;
        }
    case SIGILL:
        return (code == ILL_PRVOPC || code == ILL_PRVREG) ? SE_PRIV_INSTRUCTION : SE_ILLEGAL_INSTRUCTION;
    case SIGBUS:
        return code == BUS_ADRALN ? SE_DATATYPE_MISALIGNMENT : SE_IN_PAGE_ERROR;  // misalignment, or a page that could not be read in
    default:
        return SE_ACCESS_VIOLATION;
    }
}

void* FaultingInstruction(void* context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void OnFaultSignal(int signal, siginfo_t* info, void* context) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = MapSignal(signal, info->si_code);
    record.ExceptionAddress = FaultingInstruction(context);
    EXCEPTION_POINTERS pointers{&record, context};
    TranslateSeException(record.ExceptionCode, &pointers);
}

}  // namespace

void InstallFaultTranslator() {
    struct sigaction action {};
    action.sa_sigaction = OnFaultSignal;
    // SA_NODEFER: the handler is left by a throw, never by a return, so the
    // signal must not stay blocked for the next fault.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
}

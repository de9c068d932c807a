// POSIX fault source: the processor's fault signals are turned into
// CStdSeException* thrown from the faulting instruction. This works because
// all of the program is compiled with -fnon-call-exceptions, so the unwinder
// can leave a signal frame and a trapping instruction.
#include "FaultSource.h"

#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "Common/Src/SeException.h"

namespace {

uint32_t MapSignal(int signal, int code) {
    switch (signal) {
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return 0xC0000094u;  // INT_DIVIDE_BY_ZERO
        case FPE_INTOVF: return 0xC0000095u;  // INT_OVERFLOW
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTSUB: return 0xC000008Cu;
        default: return 0xC0000090u;  // FLT_INVALID_OPERATION
        }
    case SIGILL:
        return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
    case SIGBUS:
        return code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;  // misalignment, or a page that could not be read in
    default:
        return 0xC0000005u;  // ACCESS_VIOLATION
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

/*
 * Checks that processor faults and simulated ones arrive as fault objects thrown by pointer, and
 * that their descriptions have the exact expected text. Tests on the fixture install the
 * translator and then make the processor fault; the others call the translator or
 * RaiseAccessViolation directly, which lets them choose any code and address. In both cases
 * CatchFault turns the throw into a returned pointer, which the test inspects and then deletes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "faults/SeException.h"
#include "platform/FaultTypes.h"
#include "platform/FaultSource.h"
#include "platform/FaultTranslator.h"

namespace {

// The faulting helpers are kept out of line and out of the sanitizers' reach,
// so that the processor itself raises the fault at a known function.
volatile int Zero = 0;
// Volatile operands must be loaded at run time, so the compiler cannot work out the quotient
// beforehand.
volatile int Dividend = 1234;
// Storing a helper's result in a volatile keeps it in use, so the faulting operation is not
// dropped as dead code.
volatile int Sink = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) int DivideByZero() {
    int numerator = Dividend;
    int denominator = Zero;
    return numerator / denominator;
}

// This lies in the lowest page of the address space, which ordinary systems leave unmapped.
volatile uintptr_t BadAddress = 0x10;

__attribute__((noinline, no_sanitize("address", "undefined"))) int ReadThroughBadAddress() {
    // Through a volatile, so the compiler neither sees nor folds the bad address.
    volatile int* bad = reinterpret_cast<volatile int*>(BadAddress);
    return *bad;
}

// Gives the entry as an integer, so that it can be compared with a fault address.
uintptr_t AddressOf(int (*function)()) { return reinterpret_cast<uintptr_t>(function); }

// How far past a function's entry its faulting instruction may lie: the
// helpers above are a handful of instructions long.
constexpr uintptr_t FUNCTION_REACH = 256;

// Runs the action, expecting it to throw a fault object; returns it (the
// caller owns it) or null when nothing was thrown.
template <typename Action>
CStdSeException* CatchFault(Action action) {
    // Only this pointer type is caught; an exception of another type passes through and fails the
    // test by itself.
    try {
        action();
    } catch (CStdSeException* fault) {
        return fault;
    }
    return nullptr;
}

// Makes a fault of a chosen code and address without the processor's help, by handing the
// translator a filled record and catching what it throws. The record and the pointers to it end
// with this function, so the fault can be used later only through what it holds itself. The caller
// deletes the result.
CStdSeException* MakeFault(uint32_t code, uint64_t address) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    // The cast through uintptr_t drops the upper half of the address on a 32-bit build.
    record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    EXCEPTION_POINTERS pointers{&record, nullptr};
    return CatchFault([&] { TranslateSeException(code, &pointers); });
}

// Reads the address back out of the text: "... at address 0x000abcd0." gives 0xABCD0. The
// conversion stops by itself at the final full stop. Without the marker the result is 0, which
// then fails the range checks of the callers.
uint64_t AddressInDescription(const std::string& description) {
    const char* marker = " at address 0x";
    size_t at = description.find(marker);
    if (at == std::string::npos) return 0;
    return std::stoull(description.substr(at + strlen(marker)), nullptr, 16);
}

bool EndsWithEightHexDigitsAndStop(const std::string& text) {
    // Searching from the end finds the address and not the fault code, which has a "0x" too. The
    // check for no match also covers an empty text, before back() is called on it.
    size_t at = text.rfind("0x");
    if (at == std::string::npos || text.back() != '.') return false;
    // The 3 taken off are the two characters of "0x" and the full stop: a tail of "0x00001234." is
    // 11 characters long and leaves 8 digits. More than eight are accepted, since an address in a
    // 64-bit process may need them.
    std::string digits = text.substr(at + 2, text.size() - at - 3);
    if (digits.size() < 8) return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

class SeExceptionFaultTest : public testing::Test {
protected:
    // Real faults reach CatchFault only once the translator is in place, so it is installed before
    // each test of this fixture.
    void SetUp() override { InstallFaultTranslator(); }
};

// The address is checked three ways: the number in the text, the one the object reports, and the
// place of the helper's code in memory must all agree.
TEST_F(SeExceptionFaultTest, IntegerDivisionByZeroIsThrownWithTheDividingInstruction) {
    CStdSeException* fault = CatchFault([] { Sink = DivideByZero(); });
    ASSERT_NE(fault, nullptr) << "the division was not translated";
    EXPECT_EQ(fault->GetSeCode(), 0xC0000094u);

    std::string description = fault->GetDescription();
    // With a start position of 0, rfind can match only at the beginning, which makes this a test
    // for a prefix.
    EXPECT_EQ(description.rfind("Exception INT_DIVIDE_BY_ZERO (0xc0000094) at address 0x", 0), 0u) << description;
    EXPECT_TRUE(EndsWithEightHexDigitsAndStop(description)) << description;

    uint64_t address = AddressInDescription(description);
    EXPECT_EQ(address, fault->GetFaultAddress());
    EXPECT_GE(address, AddressOf(DivideByZero));
    EXPECT_LT(address, AddressOf(DivideByZero) + FUNCTION_REACH);
    delete fault;
}

// The address reported is that of the instruction that read, not the 0x10 it tried to read from,
// hence the comparison with the function's own range.
TEST_F(SeExceptionFaultTest, ReadThroughAnInvalidAddressIsAnAccessViolation) {
    CStdSeException* fault = CatchFault([] { Sink = ReadThroughBadAddress(); });
    ASSERT_NE(fault, nullptr) << "the bad read was not translated";
    EXPECT_EQ(fault->GetSeCode(), 0xC0000005u);

    std::string description = fault->GetDescription();
    EXPECT_EQ(description.rfind("Exception ACCESS_VIOLATION (0xc0000005) at address 0x", 0), 0u) << description;
    EXPECT_TRUE(EndsWithEightHexDigitsAndStop(description)) << description;
    uint64_t address = AddressInDescription(description);
    EXPECT_GE(address, AddressOf(ReadThroughBadAddress));
    EXPECT_LT(address, AddressOf(ReadThroughBadAddress) + FUNCTION_REACH);
    delete fault;
}

TEST_F(SeExceptionFaultTest, FaultsAfterTheFirstAreCaughtToo) {
    // The handler is left by a throw; a signal left blocked would kill the
    // process at the second fault instead of translating it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each round raises both kinds of fault, because they arrive as different signals and each
        // could be left blocked on its own.
        CStdSeException* division = CatchFault([] { Sink = DivideByZero(); });
        ASSERT_NE(division, nullptr);
        EXPECT_EQ(division->GetSeCode(), 0xC0000094u);
        delete division;

        CStdSeException* read = CatchFault([] { Sink = ReadThroughBadAddress(); });
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetSeCode(), 0xC0000005u);
        delete read;
    }
#if !defined(_WIN32)
    sigset_t blocked;
    sigemptyset(&blocked);
    // With a null new set the call changes nothing and only copies out the current mask.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
    EXPECT_FALSE(sigismember(&blocked, SIGFPE));
    EXPECT_FALSE(sigismember(&blocked, SIGSEGV));
#endif
}

// Calls the translator directly, so no handler needs to be installed. The address 0xABCD0 has five
// digits and is padded with zeros to eight in the text.
TEST(SeExceptionTest, TranslatorThrowsANewFaultObjectByPointer) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = 0xC00000FDu;
    record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCD0));
    EXCEPTION_POINTERS pointers{&record, nullptr};
    CStdSeException* fault = CatchFault([&] { TranslateSeException(0xC00000FDu, &pointers); });
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->GetSeCode(), 0xC00000FDu);
    EXPECT_EQ(fault->GetDescription(), "Exception STACK_OVERFLOW (0xc00000fd) at address 0x000abcd0.");
    delete fault;
}

// An address given here is capped in the text: 0xFFFFFFFF is the last one shown as it is, and from
// 0x100000000 on the text stays at 0xffffffff. This differs from a translated fault, whose text
// keeps the digits beyond the eighth.
TEST(SeExceptionTest, RaiseAccessViolationNamesTheGivenAddress) {
    struct CCase {
        uint64_t Address;
        const char* Expected;
    };
    const std::vector<CCase> cases = {
        {0x0, "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00000000."},
        {0x5000, "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00005000."},
        {0xFFFFFFFFu, "Exception ACCESS_VIOLATION (0xc0000005) at address 0xffffffff."},
        // Past 4 GiB the description shows the last 32-bit address on every
        // build, while the object keeps the whole offset.
        {0x100000000u, "Exception ACCESS_VIOLATION (0xc0000005) at address 0xffffffff."},
        {0x100003FF0u, "Exception ACCESS_VIOLATION (0xc0000005) at address 0xffffffff."},
        {0x1FFFFFFFEu, "Exception ACCESS_VIOLATION (0xc0000005) at address 0xffffffff."},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        CStdSeException* fault = CatchFault([&] { RaiseAccessViolation(c.Address); });
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->GetSeCode(), 0xC0000005u);
        // The object must keep the uncapped address, so this check and the text check differ for
        // the last three cases.
        EXPECT_EQ(fault->GetFaultAddress(), c.Address);
        EXPECT_EQ(fault->GetDescription(), c.Expected);
        delete fault;
    }
}

// Known codes give a name, a code and an address padded to eight digits. Unknown ones give only
// the code, without padding, so that 1 appears as 0x1.
TEST(SeExceptionTest, DescriptionNamesTheFaultItsCodeAndAddress) {
    struct CCase {
        uint32_t Code;
        uint64_t Address;
        const char* Expected;
    };
    const std::vector<CCase> cases = {
        {0xC0000005u, 0x1234, "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00001234."},
        {0x80000003u, 0x401000, "Exception BREAKPOINT (0x80000003) at address 0x00401000."},
        {0x80000001u, 0x0, "Exception GUARD_PAGE (0x80000001) at address 0x00000000."},
        {0xC0000094u, 0xDEADBEEF, "Exception INT_DIVIDE_BY_ZERO (0xc0000094) at address 0xdeadbeef."},
        // The longest name with the widest 32-bit numbers: 70 characters.
        {0xC0000025u, 0xFFFFFFFF, "Exception NONCONTINUABLE_EXCEPTION (0xc0000025) at address 0xffffffff."},
        {0xC000008Cu, 0x10, "Exception ARRAY_BOUNDS_EXCEEDED (0xc000008c) at address 0x00000010."},
        {0xC00000FDu, 0x10, "Exception STACK_OVERFLOW (0xc00000fd) at address 0x00000010."},
        // Codes outside the table: no address, and a line end of their own.
        {0xE06D7363u, 0x1234, "Unknown exception 0xe06d7363\n"},
        {0xC0000007u, 0x1234, "Unknown exception 0xc0000007\n"},
        {0x80000000u, 0x1234, "Unknown exception 0x80000000\n"},
        {0x1u, 0x1234, "Unknown exception 0x1\n"},
        {0x0u, 0x1234, "Unknown exception 0x0\n"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        CStdSeException* fault = MakeFault(c.Code, c.Address);
        EXPECT_EQ(fault->GetDescription(), c.Expected);
        delete fault;
    }
    // Index 4 is the row with the longest name; a row added above it would shift this check to
    // another text.
    EXPECT_EQ(strlen(cases[4].Expected), 70u);
}

// Builds the expected text from each pair of code and name, so a missing, swapped or misspelt
// entry shows up as a difference in the description.
TEST(SeExceptionTest, EveryNamedCodeHasItsName) {
    struct CCase {
        uint32_t Code;
        const char* Name;
    };
    const std::vector<CCase> names = {
        {0x80000001u, "GUARD_PAGE"},          {0x80000002u, "DATATYPE_MISALIGNMENT"},
        {0x80000003u, "BREAKPOINT"},          {0x80000004u, "SINGLE_STEP"},
        {0xC0000005u, "ACCESS_VIOLATION"},    {0xC0000006u, "IN_PAGE_ERROR"},
        {0xC0000008u, "INVALID_HANDLE"},      {0xC000001Du, "ILLEGAL_INSTRUCTION"},
        {0xC0000025u, "NONCONTINUABLE_EXCEPTION"}, {0xC0000026u, "INVALID_DISPOSITION"},
        {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"}, {0xC000008Du, "FLT_DENORMAL_OPERAND"},
        {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},  {0xC000008Fu, "FLT_INEXACT_RESULT"},
        {0xC0000090u, "FLT_INVALID_OPERATION"}, {0xC0000091u, "FLT_OVERFLOW"},
        {0xC0000092u, "FLT_STACK_CHECK"},     {0xC0000093u, "FLT_UNDERFLOW"},
        {0xC0000094u, "INT_DIVIDE_BY_ZERO"},  {0xC0000095u, "INT_OVERFLOW"},
        {0xC0000096u, "PRIV_INSTRUCTION"},    {0xC00000FDu, "STACK_OVERFLOW"},
    };
    for (const CCase& c : names) {
        // Eight hexadecimal digits and the terminator fit with room to spare.
        char code[16];
        snprintf(code, sizeof code, "%08x", static_cast<unsigned>(c.Code));
        std::string expected = std::string("Exception ") + c.Name + " (0x" + code + ") at address 0x00000abc.";
        CStdSeException* fault = MakeFault(c.Code, 0xABC);
        EXPECT_EQ(fault->GetDescription(), expected);
        delete fault;
    }
}

// Eight digits are a minimum width and not a limit: this address needs ten and must show them all.
TEST(SeExceptionTest, AddressBeyondThirtyTwoBitsKeepsAllItsDigits) {
    // On a 32-bit build MakeFault would cut the address to its low half, and the expected text
    // could not appear.
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit build has no such address";
    CStdSeException* fault = MakeFault(0xC0000005u, 0x123456789AULL);
    EXPECT_EQ(fault->GetDescription(), "Exception ACCESS_VIOLATION (0xc0000005) at address 0x123456789a.");
    delete fault;
}

// The capacity includes the terminator. Room for 10 gives the nine letters of "Exception", room
// for 1 gives an empty text, and the full 62 characters need room for 63; one less loses the full
// stop.
TEST(SeExceptionTest, FormatDescriptionCutsTheTextToTheBuffer) {
    const std::string full = "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00001234.";
    struct CCase {
        uint32_t MaxLength;
        std::string Expected;
    };
    const std::vector<CCase> cases = {
        {10, "Exception"},
        {1, ""},
        {2, "E"},
        {static_cast<uint32_t>(full.size()), full.substr(0, full.size() - 1)},
        {static_cast<uint32_t>(full.size() + 1), full},
        {2048, full},
    };
    CStdSeException* fault = MakeFault(0xC0000005u, 0x1234);
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.MaxLength);
        // Exactly the stated capacity on the heap, so that a write past it shows.
        std::vector<char> buffer(c.MaxLength, '#');
        // A shortened text still counts as success, so the return value does not tell a caller
        // that something was cut.
        EXPECT_TRUE(fault->FormatDescription(buffer.data(), c.MaxLength));
        // The buffer starts out without a terminator, so reading it as a C string relies on the
        // call having written one.
        EXPECT_EQ(std::string(buffer.data()), c.Expected);
    }
    delete fault;
}

// With a capacity of 0 there is no place even for a terminator. The buffer is compared by its
// explicit length because it stays unterminated.
TEST(SeExceptionTest, FormatDescriptionWithNoRoomWritesNothing) {
    CStdSeException* fault = MakeFault(0xC0000005u, 0x1234);
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_TRUE(fault->FormatDescription(buffer, 0));
    EXPECT_EQ(std::string(buffer, sizeof buffer), "####");
    delete fault;
}

// The optional third argument is overwritten with 0 whatever it held before, for a known code as
// well as an unknown one.
TEST(SeExceptionTest, FormatDescriptionSetsTheOutValueToZero) {
    for (uint32_t before : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        for (uint32_t code : {0xC0000005u, 0xE06D7363u}) {
            CStdSeException* fault = MakeFault(code, 0x1234);
            uint32_t value = before;
            char buffer[100];
            EXPECT_TRUE(fault->FormatDescription(buffer, sizeof buffer, &value));
            EXPECT_EQ(value, 0u);
            EXPECT_EQ(std::string(buffer), fault->GetDescription());
            delete fault;
        }
    }
}

// The text is made on the first request and not when the fault is thrown. A second request must
// neither append to it nor change it.
TEST(SeExceptionTest, GetDescriptionIsStableAndKeptInDescription) {
    for (uint32_t code : {0xC0000094u, 0xE06D7363u}) {
        CStdSeException* fault = MakeFault(code, 0x401234);
        EXPECT_TRUE(fault->Description.empty());
        std::string first = fault->GetDescription();
        std::string second = fault->GetDescription();
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first, second);
        EXPECT_EQ(fault->Description, first);
        delete fault;
    }
}

TEST(SeExceptionTest, DeletingThroughTheBaseReleasesTheDescription) {
    // The leak checker reports the description's heap text if the derived
    // destructor does not run.
    CStdSeException* fault = MakeFault(0xC0000025u, 0xFFFFFFFF);
    // A text longer than the string object cannot lie inside that object, so it must be on the
    // heap, where a leak can be seen.
    ASSERT_GT(fault->GetDescription().size(), sizeof(std::string));
    CSeException* base = fault;
    // This runs the derived destructor only if the base class declares its own as virtual.
    delete base;
}

// The number after the fault shows that the stream's number format was left alone: in hexadecimal,
// 17 would come out as 11.
TEST(SeExceptionTest, StreamOutputWritesTheDescriptionWithoutALineEnd) {
    CStdSeException* fault = MakeFault(0xC0000005u, 0x1234);
    std::ostringstream stream;
    stream << "[" << *fault << "]" << 17;
    EXPECT_EQ(stream.str(), "[Exception ACCESS_VIOLATION (0xc0000005) at address 0x00001234.]17");
    // Writing to a stream also fills the stored description, just as asking for it does.
    EXPECT_EQ(fault->Description, "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00001234.");
    delete fault;

    // The line end of an unknown code belongs to its description, so it appears in the stream
    // before the closing bracket.
    CStdSeException* unknown = MakeFault(0xE06D7363u, 0);
    std::ostringstream other;
    other << "<" << *unknown << ">";
    EXPECT_EQ(other.str(), "<Unknown exception 0xe06d7363\n>");
    delete unknown;
}

// Without exception pointers the code still comes from the first argument, and only the address
// falls back to zero.
TEST(SeExceptionTest, FaultWithoutARecordHasAddressZero) {
    CStdSeException* fault = CatchFault([] { TranslateSeException(0xC0000005u, nullptr); });
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->GetDescription(), "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00000000.");
    delete fault;
}

}  // namespace

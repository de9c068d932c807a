// The Windows services behind the platform interfaces, checked against the
// system itself: the fault source, the shell folders, the program's own
// resources and the shared open. Built for the Windows program only.
#if defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "faults/SeException.h"
#include "platform/FaultSource.h"
#include "platform/FileAccess.h"
#include "platform/Resources.h"
#include "platform/ShellFolders.h"
#include "app/Locations.h"
#include "tests/fixtures/TestSupport.h"
#include "index/IndexFile.h"

// After app/Locations.h: the shell's header defines its CSIDL_ names as macros.
#include <shlobj.h>
#include <winver.h>

namespace {

// ---- fault translation ---------------------------------------------------

volatile int Divisor = 0;

// Out of line and not cloned for a constant argument, with the operands read
// through volatiles, so that the processor itself divides by zero here.
__attribute__((noinline, noclone)) int Divide(int dividend) {
    volatile int numerator = dividend;
    return numerator / Divisor;
}

TEST(Win32FaultSource, IntegerDivisionByZeroNamesTheDividingInstruction) {
    InstallFaultTranslator();
    std::unique_ptr<CStdSeException> fault;
    try {
        Divide(7);
    } catch (CStdSeException* caught) {
        fault.reset(caught);
    }
    ASSERT_NE(fault, nullptr) << "no fault object reached the handler";
    EXPECT_EQ(fault->GetSeCode(), 0xC0000094u);

    std::string description = fault->GetDescription();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(description, match,
                                 std::regex(R"(Exception INT_DIVIDE_BY_ZERO \(0xc0000094\) at address 0x([0-9a-f]{8})\.)")))
        << description;
    uintptr_t address = static_cast<uintptr_t>(std::stoul(match[1].str(), nullptr, 16));
    EXPECT_EQ(address, fault->GetFaultAddress());

    // The address is the idiv itself (F7 /7), a few bytes into Divide.
    uintptr_t start = reinterpret_cast<uintptr_t>(&Divide);
    ASSERT_GE(address, start);
    ASSERT_LT(address, start + 64);
    const auto* instruction = reinterpret_cast<const unsigned char*>(address);
    EXPECT_EQ(instruction[0], 0xF7);
    EXPECT_EQ((instruction[1] >> 3) & 7, 7);
}

TEST(Win32FaultSource, TheProgramGoesOnAfterRepeatedFaults) {
    InstallFaultTranslator();
    for (int round = 0; round < 3; ++round) {
        bool caught = false;
        try {
            Divide(round);
        } catch (CStdSeException* fault) {
            caught = fault->GetSeCode() == 0xC0000094u;
            delete fault;
        }
        EXPECT_TRUE(caught) << "round " << round;
    }
    EXPECT_EQ(Divisor, 0);
}

// Takes every block of the heap that malloc can still give, largest first,
// and gives them all back at the end of its scope. The blocks are chained
// through their first bytes, so that holding them needs no memory of its own.
class CExhaustedMemory {
public:
    CExhaustedMemory() {
        for (size_t size = size_t(1) << 28; size >= sizeof(void*); size /= 2)
            while (void* block = malloc(size)) {
                *static_cast<void**>(block) = Blocks;
                Blocks = block;
            }
    }
    ~CExhaustedMemory() {
        while (Blocks != nullptr) {
            void* next = *static_cast<void**>(Blocks);
            free(Blocks);
            Blocks = next;
        }
    }
    CExhaustedMemory(const CExhaustedMemory&) = delete;
    CExhaustedMemory& operator=(const CExhaustedMemory&) = delete;

private:
    void* Blocks = nullptr;
};

// What a thread's first fault, met with the heap exhausted, turned into; and
// what a second one, after the heap came back, did.
struct CFirstFaultOutcome {
    bool OutOfMemory = false;       // the fault object could not be made
    bool HeapWasExhausted = false;
    uint32_t FaultCodeAfter = 0;
};

DWORD WINAPI FaultFirstWithMemoryExhausted(LPVOID parameter) {
    auto* outcome = static_cast<CFirstFaultOutcome*>(parameter);
    InstallFaultTranslator();
    {
        CExhaustedMemory exhausted;
        outcome->HeapWasExhausted = malloc(1) == nullptr;
        try {
            Divide(1);
        } catch (CStdSeException* fault) {
            delete fault;
        } catch (const std::bad_alloc&) {
            outcome->OutOfMemory = true;
        }
    }
    try {
        Divide(2);
    } catch (CStdSeException* fault) {
        outcome->FaultCodeAfter = fault->GetSeCode();
        delete fault;
    }
    return 0;
}

// The handler runs where nothing may be allocated: a heap allocation there,
// such as the first use of a thread-local in a thread, would end the program
// (abort) when the heap is exhausted instead of letting the fault be reported.
TEST(Win32FaultSource, AFirstFaultWithTheHeapExhaustedStillReachesTheProgram) {
    InstallFaultTranslator();
    CFirstFaultOutcome outcome;
    // A thread of its own, so that this is the first fault the thread meets.
    HANDLE thread = CreateThread(nullptr, 0, FaultFirstWithMemoryExhausted, &outcome, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeThread(thread, &status);
    CloseHandle(thread);
    EXPECT_EQ(status, 0u);
    ASSERT_TRUE(outcome.HeapWasExhausted);
    // No room for the fault object: what reaches the program is the report
    // that memory ran out, as for any allocation that fails.
    EXPECT_TRUE(outcome.OutOfMemory);
    EXPECT_EQ(outcome.FaultCodeAfter, 0xC0000094u);
}

// ---- shell folders -------------------------------------------------------

struct CShellFolderCase {
    int32_t Id;
    const char* LastComponent;
};

// The shell's other way to the same folder: the path our lookup gives must
// be the one the system itself reports.
std::string FolderFromSystem(int32_t id) {
    char path[MAX_PATH] = "";
    if (SHGetFolderPathA(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return "";
    return path;
}

TEST(Win32ShellFolders, GivesTheUsersThreeStoreFolders) {
    const CShellFolderCase cases[] = {{0x20, "\\INetCache"}, {0x21, "\\INetCookies"}, {0x22, "\\History"}};
    for (const CShellFolderCase& c : cases) {
        SCOPED_TRACE(c.Id);
        char buffer[PATH_BUFFER_SIZE] = "";
        ASSERT_TRUE(GetShellFolderPath(buffer, c.Id));
        std::string path = buffer;
        EXPECT_EQ(path, FolderFromSystem(c.Id));
        // An absolute Windows path, in backslashes, to a folder that exists.
        ASSERT_GE(path.size(), 3u);
        EXPECT_EQ(path.substr(1, 2), ":\\") << path;
        EXPECT_EQ(path.find('/'), std::string::npos) << path;
        const std::string last = c.LastComponent;
        ASSERT_GE(path.size(), last.size());
        EXPECT_EQ(path.substr(path.size() - last.size()), last);
        DWORD attributes = GetFileAttributesA(buffer);
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
        EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u) << path;
    }
}

TEST(Win32ShellFolders, AnIdentifierTheShellDoesNotKnowGivesNoPath) {
    char buffer[PATH_BUFFER_SIZE] = "untouched";
    EXPECT_FALSE(GetShellFolderPath(buffer, 0x7FFF));
}

TEST(Win32ShellFolders, IndexPathsAreComposedWithBackslashes) {
    EXPECT_EQ(PATH_SEPARATOR, '\\');
    EXPECT_EQ(BuildIndexPath("CSIDL_INTERNET_CACHE"), FolderFromSystem(0x20) + "\\Content.ie5\\index.dat");
    EXPECT_EQ(BuildIndexPath("CSIDL_COOKIES"), FolderFromSystem(0x21) + "\\index.dat");
    EXPECT_EQ(BuildIndexPath("csidl_history"), FolderFromSystem(0x22) + "\\History.ie5\\index.dat");
}

// ---- the program's own resources -----------------------------------------

TEST(Win32Resources, TheStringTableHoldsTheExactBytes) {
    struct CStringCase {
        uint32_t Id;
        const char* Text;
    };
    // Written out here, not taken from the string list, so that an escape
    // that windres reads otherwise than the C++ compiler shows up.
    const CStringCase cases[] = {
        {1000, R"(%1, %2!d!, %3\%4, %5, %6)"},
        {1001, R"(%1,  %5, file= %3\%4)"},
        {1002, R"(%1,  <a href="%5">%5</A>, file= %3\%4<BR>)"},
        {1003, R"(%5, file= %3\%4)"},
        {1004, R"(%1 <a href='%5'>%5</a><BR>)"},
    };
    for (const CStringCase& c : cases) {
        std::string text;
        EXPECT_TRUE(LoadStringResource(c.Id, text)) << c.Id;
        EXPECT_EQ(text, c.Text) << c.Id;
    }
    std::string missing = "untouched";
    EXPECT_FALSE(LoadStringResource(999, missing));
    EXPECT_FALSE(LoadStringResource(1005, missing));
}

// The version block of the program file at path; empty when it has none.
std::vector<uint8_t> VersionBlockOf(const std::string& path) {
    uint32_t size = QueryVersionBlockSize(path.c_str());
    std::vector<uint8_t> block(size > 0 ? size + 1 : 0);
    if (size > 0 && !ReadVersionBlock(path.c_str(), size, block.data())) block.clear();
    return block;
}

std::string VersionValue(const std::vector<uint8_t>& block, const char* subBlock) {
    const char* value = nullptr;
    uint32_t length = 0;
    if (!QueryVersionValue(block.data(), subBlock, &value, &length) || value == nullptr || length == 0)
        return "<missing>";
    return value;
}

class Win32VersionBlock : public testing::Test {
protected:
    std::string Path;
    std::vector<uint8_t> Block;

    void SetUp() override {
        char path[260] = "";
        ASSERT_TRUE(QueryModulePath(path, sizeof path));
        Path = path;
        Block = VersionBlockOf(Path);
        ASSERT_FALSE(Block.empty()) << "no version resource in " << Path;
    }

    std::string Value(const char* subBlock) { return VersionValue(Block, subBlock); }
};

TEST_F(Win32VersionBlock, TheModulePathIsThisProgram) {
    const std::string name = "\\brindlewick_unit_tests.exe";
    ASSERT_GT(Path.size(), name.size());
    EXPECT_EQ(Path.substr(Path.size() - name.size()), name);
    EXPECT_EQ(Path.substr(1, 2), ":\\");
}

TEST_F(Win32VersionBlock, StringValuesAreTheBuildSettings) {
    // The upper-case "B" is the program's spelling; the block says "b0".
    EXPECT_EQ(Value("\\StringFileInfo\\040904B0\\ProductName"), BRINDLEWICK_PRODUCT_NAME);
    EXPECT_EQ(Value("\\StringFileInfo\\040904B0\\FileVersion"), BRINDLEWICK_FILE_VERSION);
    EXPECT_EQ(Value("\\StringFileInfo\\040904B0\\ProductVersion"), BRINDLEWICK_PRODUCT_VERSION);
    EXPECT_EQ(Value("\\StringFileInfo\\040904B0\\LegalCopyright"), BRINDLEWICK_COPYRIGHT);
    EXPECT_EQ(Value("\\StringFileInfo\\040904b0\\ProductName"), BRINDLEWICK_PRODUCT_NAME);
}

TEST_F(Win32VersionBlock, OtherLanguagesAndKeysAreMissing) {
    EXPECT_EQ(Value("\\StringFileInfo\\040904B0\\NoSuchKey"), "<missing>");
    EXPECT_EQ(Value("\\StringFileInfo\\040704B0\\ProductName"), "<missing>");
}

TEST_F(Win32VersionBlock, FixedVersionNumbersFollowTheSetting) {
    unsigned n[4] = {};
    ASSERT_EQ(sscanf(BRINDLEWICK_FILE_VERSION, "%u, %u, %u, %u", &n[0], &n[1], &n[2], &n[3]), 4);
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(Block.data(), "\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwFileVersionMS, n[0] << 16 | n[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, n[2] << 16 | n[3]);
}

// Each shipped program names itself in its own version block, and both carry
// the same product and version settings.
TEST(Win32Resources, EachProgramCarriesItsOwnVersionResource) {
    struct CProgramCase {
        std::string Path;
        const char* FileName;
        const char* InternalName;
        const char* Description;
    };
    // The build's paths are the host's; Wine shows the host's root as drive Z:.
    const CProgramCase cases[] = {
        {"Z:" BRINDLEWICK_LISTING_PROGRAM, "brindlewick.exe", "Brindlewick", "Internet Explorer URL cache lister"},
        {"Z:" BRINDLEWICK_EXPORT_PROGRAM, "brindlewick-export.exe", "brindlewick-export",
         "Internet Explorer URL cache exporter"},
    };
    for (const CProgramCase& c : cases) {
        SCOPED_TRACE(c.Path);
        std::vector<uint8_t> block = VersionBlockOf(c.Path);
        ASSERT_FALSE(block.empty()) << "no version resource";
        EXPECT_EQ(VersionValue(block, "\\StringFileInfo\\040904b0\\OriginalFilename"), c.FileName);
        EXPECT_EQ(VersionValue(block, "\\StringFileInfo\\040904b0\\InternalName"), c.InternalName);
        EXPECT_EQ(VersionValue(block, "\\StringFileInfo\\040904b0\\FileDescription"), c.Description);
        EXPECT_EQ(VersionValue(block, "\\StringFileInfo\\040904b0\\ProductName"), BRINDLEWICK_PRODUCT_NAME);
        EXPECT_EQ(VersionValue(block, "\\StringFileInfo\\040904b0\\FileVersion"), BRINDLEWICK_FILE_VERSION);
        EXPECT_EQ(VersionValue(block, "\\StringFileInfo\\040904b0\\LegalCopyright"), BRINDLEWICK_COPYRIGHT);
    }
}

TEST(Win32Resources, AFileWithoutAVersionResourceHasNoBlock) {
    CTempFile file({'n', 'o', ' ', 'v', 'e', 'r', 's', 'i', 'o', 'n'}, "plain.exe");
    EXPECT_EQ(QueryVersionBlockSize(file.Path().c_str()), 0u);
}

// ---- shared open -----------------------------------------------------------

// Stands for the browser: holds the index file open for writing while it is read.
class CWriter {
public:
    explicit CWriter(const std::string& path)
        : Handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~CWriter() {
        if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
    }
    HANDLE Handle;
};

TEST(Win32FileAccess, ReadsAFileThatIsOpenForWritingByteForByte) {
    // Line ends, a ^Z and a NUL: text mode would change or stop at each.
    const std::vector<uint8_t> bytes = {'C', 'l', 'i', 'e', 'n', 't', '\r', '\n', 0x1A, 0, '\n', 'M', 'M', 'F'};
    CTempFile file(bytes);
    CWriter writer(file.Path());
    ASSERT_NE(writer.Handle, INVALID_HANDLE_VALUE);

    CReadOnlyFile reader;
    ASSERT_TRUE(reader.Open(file.Path().c_str()));
    uint64_t size = 0;
    ASSERT_TRUE(reader.GetSize(&size));
    EXPECT_EQ(size, bytes.size());
    std::vector<uint8_t> read(bytes.size() + 4);
    EXPECT_EQ(reader.Read(read.data(), read.size()), bytes.size());
    read.resize(bytes.size());
    EXPECT_EQ(read, bytes);

    uint32_t length = 0;
    CPageBlock image = LoadIndexFile(file.Path().c_str(), length);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(length, bytes.size());
}

TEST(Win32FileAccess, SizesBeyondFourGiBAreKept) {
    CTempFile file({'x'});
    const int64_t size = 5ll * 1024 * 1024 * 1024 + 3;
    {
        CWriter writer(file.Path());
        ASSERT_NE(writer.Handle, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = size;
        ASSERT_TRUE(SetFilePointerEx(writer.Handle, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(writer.Handle));
    }
    CReadOnlyFile reader;
    ASSERT_TRUE(reader.Open(file.Path().c_str()));
    uint64_t measured = 0;
    ASSERT_TRUE(reader.GetSize(&measured));
    EXPECT_EQ(measured, static_cast<uint64_t>(size));
    reader.Close();
    // Too large for an image: the loader refuses it instead of cutting it.
    uint32_t length = 0;
    EXPECT_EQ(LoadIndexFile(file.Path().c_str(), length), nullptr);
}

TEST(Win32FileAccess, AMissingFileIsNotOpened) {
    CReadOnlyFile reader;
    EXPECT_FALSE(reader.Open("C:\\no such folder\\index.dat"));
    uint64_t size = 0;
    EXPECT_FALSE(reader.GetSize(&size));
}

}  // namespace

#endif  // _WIN32

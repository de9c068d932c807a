#include "app/AppInfo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "BuildSettings.h"
#include "faults/SeException.h"
#include "platform/Console.h"
#include "app/VersionInfo.h"

namespace {

// A returned text stays readable after a later call and then reads as the
// newer text, so each lives in one block that is never moved: created at the
// first call of its function, released at program exit. A version value
// lies in a block of at most 64 KiB, so two of them always fit.
constexpr size_t INFO_TEXT_ROOM = 2 * 65536 + 64;

class CInfoText {
public:
    const char* Set(const CString& text) {
        if (!Room) Room.reset(new char[INFO_TEXT_ROOM]);
        size_t length = text.GetLength() < INFO_TEXT_ROOM - 1 ? text.GetLength() : INFO_TEXT_ROOM - 1;
        memcpy(Room.get(), text.GetString(), length);
        Room[length] = '\0';
        return Room.get();
    }

private:
    std::unique_ptr<char[]> Room;
};

CInfoText AppInfoText;
CInfoText CopyrightText;

const char* const BUILT_IN_APP_NAME = "Brindlewick";
const char* const BUILT_IN_COPYRIGHT = BRINDLEWICK_COPYRIGHT "\n" BRINDLEWICK_WEB_ADDRESS "\n";

void ReportFault(const char* where, CStdSeException* fault) {
    WriteLine(stdout, std::string(where) + fault->GetDescription());
    delete fault;
}

}  // namespace

const char* GetAppInfo(const char* path) {
    try {
        std::unique_ptr<CVersionInfo> info(path != nullptr ? new CVersionInfo(CString(path)) : new CVersionInfo());
        CString text;
        text.Format("%s Version %s", info->QueryValue("ProductName").GetString(),
                    info->GetDottedFileVersion().GetString());
        return AppInfoText.Set(text);
    } catch (CStdSeException* fault) {
        ReportFault("GetAppInfo: ", fault);
        return BUILT_IN_APP_NAME;
    }
}

const char* GetCopyrightInfo() {
    try {
        CVersionInfo info;
        CString text;
        text.Format("%s\n%s", info.GetLegalCopyright().GetString(), BRINDLEWICK_WEB_ADDRESS);
        return CopyrightText.Set(text);
    } catch (CStdSeException* fault) {
        ReportFault("GetCopyrightInfo: ", fault);
        return BUILT_IN_COPYRIGHT;
    }
}

void PrintUsage(const char* const* defaultArguments, int count) {
    COutput out(stdout);
    PrintUsage(defaultArguments, count, out);
}

void PrintUsage(const char* const* defaultArguments, int count, COutput& out) {
    // Each newline is followed by a flush, also a newline inside a text (the
    // copyright text holds one), so each line leaves in its own write.
    auto text = [&out](const std::string& t) {
        size_t start = 0;
        for (size_t end; (end = t.find('\n', start)) != std::string::npos; start = end + 1) {
            out.Text(t.data() + start, end - start);
            out.Newline();
        }
        out.Text(t.data() + start, t.size() - start);
    };
    auto newlines = [&out](int n) {
        for (int i = 0; i < n; ++i) out.Newline();
    };

    newlines(1);
    text(GetAppInfo(nullptr));
    newlines(2);
    text(GetCopyrightInfo());
    newlines(2);
    text("Usage:");
    newlines(2);
    text("Brindlewick [opt1... optn] SearchSpecification");
    newlines(2);
    text("Default arguments: ");
    for (int i = 0; i < count; ++i) text(std::string(defaultArguments[i]) + " ");
    newlines(2);
    text("---- Search Specifications ----");
    newlines(1);
    text("-his           : Show history entries for current user.");
    newlines(1);
    text("-coo           : Show cookie entries for current user.");
    newlines(1);
    text("-cac           : Show cache entries for current user.");
    newlines(2);
    text("---- Other Features ----");
    newlines(1);
    text("-?             : This usage info.");
    newlines(1);
    text("-locs          : Show locations for local machine current user");
    newlines(1);
    text("                 [CSIDL_xxxx] entries.");
    newlines(1);
    text("-ver           : Show program version and exit.");
    newlines(1);
    text("-v             : Verbose output (show filenames in output).");
    newlines(2);
}

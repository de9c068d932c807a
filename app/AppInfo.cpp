#include "AppInfo.h"

#include <cstdio>
#include <memory>
#include <string>

#include "BuildSettings.h"
#include "Common/Src/SeException.h"
#include "Console.h"
#include "VersionInfo.h"

namespace {

// Created at the first call of their function, released at program exit.
std::unique_ptr<CString> AppInfoText;
std::unique_ptr<CString> CopyrightText;

const char* const BUILT_IN_APP_NAME = "Brindlewick";
const char* const BUILT_IN_COPYRIGHT = BRINDLEWICK_COPYRIGHT "\n" BRINDLEWICK_WEB_ADDRESS "\n";

void ReportFault(const char* where, CStdSeException* fault) {
    WriteLine(stdout, std::string(where) + fault->GetDescription());
    delete fault;
}

}  // namespace

const char* GetAppInfo(const char* path) {
    try {
        if (!AppInfoText) AppInfoText.reset(new CString());
        std::unique_ptr<CVersionInfo> info(path != nullptr ? new CVersionInfo(CString(path))
                                                           : new CVersionInfo(static_cast<const void*>(nullptr)));
        AppInfoText->Format("%s Version %s", info->QueryValue("ProductName").GetString(),
                            info->GetDottedFileVersion().GetString());
        return *AppInfoText;
    } catch (CStdSeException* fault) {
        ReportFault("GetAppInfo: ", fault);
        return BUILT_IN_APP_NAME;
    }
}

const char* GetCopyrightInfo() {
    try {
        if (!CopyrightText) CopyrightText.reset(new CString());
        CVersionInfo info(static_cast<const void*>(nullptr));
        CopyrightText->Format("%s\n%s", info.GetLegalCopyright().GetString(), BRINDLEWICK_WEB_ADDRESS);
        return *CopyrightText;
    } catch (CStdSeException* fault) {
        ReportFault("GetCopyrightInfo: ", fault);
        return BUILT_IN_COPYRIGHT;
    }
}

void PrintUsage(const char* const* defaultArguments, int count) {
    // Each newline is followed by a flush.
    auto text = [](const std::string& t) { WriteText(stdout, t); };
    auto newlines = [](int n) {
        for (int i = 0; i < n; ++i) WriteNewline(stdout);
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

// Store locations: names, identifiers, folders and index paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ShellFolders.h"
#include "app/Locations.h"
#include "tests/fixtures/TestSupport.h"

// An unknown name gives -1. The near misses, one letter short and one trailing blank too long,
// keep the lookup from turning into a prefix match or trimming its input.
TEST(GetLocationId, MatchesWholeNamesWithoutCase) {
    EXPECT_EQ(GetLocationId("CSIDL_INTERNET_CACHE"), 0x20);
    EXPECT_EQ(GetLocationId("csidl_cookies"), 0x21);
    EXPECT_EQ(GetLocationId("CsIdL_HiStOrY"), 0x22);
    EXPECT_EQ(GetLocationId("CSIDL_COOKIE"), -1);
    EXPECT_EQ(GetLocationId("CSIDL_COOKIES "), -1);
    EXPECT_EQ(GetLocationId("-1"), -1);  // the end marker is never matched
    EXPECT_EQ(GetLocationId(""), -1);
}

// 0x80070057 is the HRESULT E_INVALIDARG. It exceeds the largest int32_t, hence the cast, so that
// signed values are compared. A refusal must also leave the caller's buffer as it was.
TEST(GetLocationPath, RefusesAnIdentifierWithoutARow) {
    char buffer[16] = "untouched";
    EXPECT_EQ(GetLocationPath(0x05, buffer, sizeof buffer), static_cast<int32_t>(0x80070057u));
    EXPECT_EQ(GetLocationPath(-1, buffer, sizeof buffer), static_cast<int32_t>(0x80070057u));
    EXPECT_STREQ(buffer, "untouched");
}

#if !defined(_WIN32)
// The POSIX shell folders: a profile named by USERPROFILE with Windows layouts.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A temporary Windows profile folder, removed with everything in it.
class CProfile {
public:
    CProfile() {
        char pattern[] = "/tmp/bwprofile.XXXXXX";
        // mkdtemp writes the chosen letters over the X's, so it needs a writable array; Root keeps
        // its own copy after the array is gone.
        Root = mkdtemp(pattern);
    }
    ~CProfile() {
        // FTW_DEPTH hands over a folder after its contents, since remove fails on a folder that
        // still holds something; FTW_PHYS keeps the walk from following symbolic links out of the
        // profile.
        nftw(Root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
    // Makes one level at a time, because mkdir creates only the last part of a path. Its result is
    // ignored, so a level that exists already is reused, as when two calls share "Local Settings".
    void MakeFolder(const std::string& relative) {
        std::string path = Root;
        for (size_t start = 0; start <= relative.size();) {
            size_t end = relative.find('/', start);
            if (end == std::string::npos) end = relative.size();
            path += "/" + relative.substr(start, end - start);
            mkdir(path.c_str(), 0755);
            start = end + 1;
        }
    }
    std::string Root;
};

std::string FolderOf(int32_t id) {
    char buffer[PATH_BUFFER_SIZE] = "";
    return GetShellFolderPath(buffer, id) ? std::string(buffer) : std::string("(none)");
}

}  // namespace


TEST(PosixShellFolders, NoProfileGivesNoFolder) {
    CScopedEnvironment unset("USERPROFILE", nullptr);
    EXPECT_EQ(FolderOf(0x20), "(none)");
    CScopedEnvironment empty("USERPROFILE", "");
    EXPECT_EQ(FolderOf(0x21), "(none)");
}

TEST(PosixShellFolders, NewestLayoutFirstAndSpelledAsOnDisk) {
    CProfile profile;
    // Both cache layouts exist here, so the first result proves the order of search; its
    // lower-case spelling proves that the path follows the disk.
    profile.MakeFolder("Local Settings/Temporary Internet Files");
    profile.MakeFolder("appdata/local/microsoft/windows/inetcache");
    profile.MakeFolder("Cookies");
    profile.MakeFolder("Local Settings/HISTORY");
    CScopedEnvironment set("USERPROFILE", profile.Root.c_str());
    EXPECT_EQ(FolderOf(0x20), profile.Root + "/appdata/local/microsoft/windows/inetcache");
    EXPECT_EQ(FolderOf(0x21), profile.Root + "/Cookies");
    EXPECT_EQ(FolderOf(0x22), profile.Root + "/Local Settings/HISTORY");
    EXPECT_EQ(FolderOf(0x23), "(none)");
}

TEST(PosixShellFolders, LocationPathAndIndexPath) {
    CProfile profile;
    profile.MakeFolder("AppData/Local/Microsoft/Windows/History");
    CScopedEnvironment set("USERPROFILE", profile.Root.c_str());

    char buffer[8] = "keep";
    EXPECT_EQ(GetLocationPath(0x21, buffer, sizeof buffer), 1);  // no cookie folder
    EXPECT_STREQ(buffer, "keep");
    // The eight bytes take seven characters and the terminator, here "/tmp/bw", and a cut path
    // still counts as success.
    EXPECT_EQ(GetLocationPath(0x22, buffer, sizeof buffer), 0);  // cut to the buffer, terminated
    EXPECT_EQ(std::string(buffer), profile.Root.substr(0, 7));

    EXPECT_EQ(BuildIndexPath("CSIDL_HISTORY"), profile.Root + "/AppData/Local/Microsoft/Windows/History/History.ie5/index.dat");
    // Without a folder the name itself takes its place, and the cookie store alone has no
    // subfolder before index.dat.
    EXPECT_EQ(BuildIndexPath("CSIDL_COOKIES"), "CSIDL_COOKIES/index.dat");
    EXPECT_EQ(BuildIndexPath("CSIDL_INTERNET_CACHE"), "CSIDL_INTERNET_CACHE/Content.ie5/index.dat");
    EXPECT_EQ(ExpandLocation("CSIDL_COOKIES"), "CSIDL_COOKIES");

    CCapturedOutput output = Capture([] { ShowLocations(); });
    EXPECT_EQ(output.Out, "CSIDL_INTERNET_CACHE=\nCSIDL_COOKIES=\nCSIDL_HISTORY=" + profile.Root +
                              "/AppData/Local/Microsoft/Windows/History\n");
}

TEST(PosixShellFolders, LongNamesAreCutTo259Characters) {
    std::string longName(400, 'n');
    EXPECT_EQ(ExpandLocation(longName.c_str()), std::string(259, 'n'));
    // The name already fills all 259 characters, so nothing of /index.dat fits.
    std::string path = BuildIndexPath(longName.c_str());
    EXPECT_EQ(path.size(), 259u);
    EXPECT_EQ(path, std::string(259, 'n'));
}
#endif

/*
 * Runs the program from its command line, reading the arguments twice: first for settings and for
 * options that end the run, then for the stores to list. Because the settings are taken before a
 * store is listed, -v and -i: work wherever they stand on the line. VerboseOutput and TypeMask
 * carry them to ListStore, and IncompleteRun carries a failed store back to the exit status.
 * RunProgram drives both passes and turns the exceptions it catches into a line on standard error
 * and status 1.
 */
#include "app/CommandLine.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/AppInfo.h"
#include "faults/SeException.h"
#include "platform/Console.h"
#include "platform/FaultSource.h"
#include "listing/ExamineFile.h"
#include "index/IndexWalker.h"
#include "app/Locations.h"
#include "base/TextCompare.h"
#include "platform/StandardStreams.h"

namespace {

const char* const DefaultArguments[] = {"-cache"};
constexpr int DEFAULT_ARGUMENT_COUNT = 1;

bool VerboseOutput = false;
uint32_t TypeMask = MASK_URL;

struct CArgument {
    std::string Text;
    // Set by the first pass for what it has dealt with, so that the second does not report it as
    // unrecognized.
    bool Consumed;
};

// Set when the listing is not all the stores asked for: a store that could
// not be examined.
bool IncompleteRun = false;

// A store that cannot be examined only marks the run as incomplete: the loop in SecondPass goes on
// to the next one, and RunProgram returns 1 at the end.
void ListStore(const char* locationName) {
    bool fits = true;
    std::string path = BuildIndexPath(locationName, &fits);
    if (VerboseOutput) WriteLine(stdout, "Trying " + path);
    if (!fits) {
        // A path cut at the limit may name another file than the store's own.
        ReportUnexaminedFile(path.c_str());
        IncompleteRun = true;
    } else if (!ExamineFile(path.c_str(), TypeMask)) {
        IncompleteRun = true;
    }
    WriteNewline(stdout);
    WriteNewline(stdout);
}

// The status with which the run ends here, or none when it goes on.
using CRunEnd = std::optional<int>;

// Options take effect in order up to the one that ends the run: "-locs -ver" shows the locations
// and then the version. Text not matched here stays unmarked for SecondPass.
CRunEnd FirstPass(std::vector<CArgument>& arguments) {
    for (CArgument& argument : arguments) {
        const std::string& text = argument.Text;
        if (EqualsIgnoringCase(text.c_str(), "-?")) {
            PrintUsage(DefaultArguments, DEFAULT_ARGUMENT_COUNT);
            // The usage ends the process on the spot, through the ordinary
            // exit (static clean-up included), not by a return through the
            // caller: nothing after it on the command line is looked at.
            exit(0);
        } else if (EqualsIgnoringCase(text.c_str(), "-sd") || BeginsIgnoringCase(text.c_str(), "-fs:")) {
            return OptionNotAvailable(text.c_str());
        } else if (EqualsIgnoringCase(text.c_str(), "-fmt:csv") || EqualsIgnoringCase(text.c_str(), "-fmt:xml")) {
            return OptionNotImplemented(text.c_str());
        } else if (EqualsIgnoringCase(text.c_str(), "-locs")) {
            ShowLocations();
            argument.Consumed = true;
        } else if (EqualsIgnoringCase(text.c_str(), "-ver")) {
            WriteLine(stdout, GetAppInfo(nullptr));
            return 0;
        } else if (EqualsIgnoringCase(text.c_str(), "-v")) {
            VerboseOutput = true;
            argument.Consumed = true;
        } else if (BeginsIgnoringCase(text.c_str(), "-i:")) {
            // The offset skips "-i:". With nothing after the colon the mask becomes 0, not the
            // default.
            TypeMask = ReadHexMask(text.c_str() + 3);
            argument.Consumed = true;
        } else if (BeginsIgnoringCase(text.c_str(), "-r:")) {
            return OptionNotAvailable(text.c_str());
        }
    }
    return std::nullopt;
}

// Counts in seen the arguments it looks at.
CRunEnd SecondPass(const std::vector<CArgument>& arguments, int& seen) {
    for (const CArgument& argument : arguments) {
        if (argument.Consumed) continue;
        const std::string& text = argument.Text;
        // Counted before it is judged, so an unknown option also keeps RunProgram from saying that
        // no location was given.
        ++seen;
        // A bare word ends the run even when it names a known location; that test only picks the
        // text quoted in the message. Stores named earlier have been listed by then.
        if (text.empty() || text[0] != '-') {
            return GetLocationId(text.c_str()) != LOCATION_END
                       ? OptionNotAvailable(text.c_str())
                       : OptionNotAvailable("direct file specification (filePath)");
        }
        if (BeginsIgnoringCase(text.c_str(), "-id:")) return OptionNotAvailable(text.c_str());
        // Two letters after the dash decide, so -co, -coo and -cookies are the same. An unknown
        // option is reported and the loop goes on.
        if (BeginsIgnoringCase(text.c_str(), "-co"))
            ListStore("CSIDL_COOKIES");
        else if (BeginsIgnoringCase(text.c_str(), "-hi"))
            ListStore("CSIDL_HISTORY");
        else if (BeginsIgnoringCase(text.c_str(), "-ca"))
            ListStore("CSIDL_INTERNET_CACHE");
        else
            WriteLine(stderr, "Error: Unrecognized option '" + text + "'.");
    }
    return std::nullopt;
}

}  // namespace

int OptionNotImplemented(const char* option) {
    WriteLine(stdout, std::string("Error: The option '") + option + "' is not implemented in this version.");
    return -1;
}

int OptionNotAvailable(const char* option) {
    WriteLine(stdout, std::string("Error: The option '") + option + "' is not available in this version.");
    return -2;
}

uint32_t ReadHexMask(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // The prefix is skipped only when a hex digit follows: "0x1F" gives 31, while "0xg" is read as
    // the digit 0 and stops at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) >= 0) p += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; digit(*p) >= 0; ++p) {
        value = value * 16 + static_cast<uint64_t>(digit(*p));
        // Holding the value at the limit keeps the 64-bit product from wrapping, however many
        // digits follow.
        if (value > UINT32_MAX) overflow = true, value = UINT32_MAX;
    }
    // Overflow wins over the sign: "-100000000" also gives 0xFFFFFFFF.
    if (overflow) return UINT32_MAX;
    uint32_t result = static_cast<uint32_t>(value);
    // Negation wraps modulo 2^32, so "-10" gives 0xFFFFFFF0.
    return negative ? 0u - result : result;
}

int RunProgram(int argc, char** argv) {
    InstallFaultTranslator();
    PrepareStandardStreams();
    try {
        std::vector<CArgument> arguments;
        if (argc > 1) {
            for (int i = 1; i < argc; ++i) arguments.push_back({argv[i], false});
        } else {
            std::string line = "Using default arguments: ";
            for (const char* argument : DefaultArguments) {
                arguments.push_back({argument, false});
                line += std::string(argument) + " ";
            }
            WriteLine(stdout, line);
        }

        // The test asks whether a status is present, not whether it is nonzero, so the 0 from -ver
        // ends the run too.
        if (CRunEnd end = FirstPass(arguments)) return *end;
        int seen = 0;
        if (CRunEnd end = SecondPass(arguments, seen)) return *end;
        // Reached, for example, when -v is the only argument; the hint does not change the status.
        if (seen == 0) {
            WriteLine(stdout, "No search location was specified.");
            WriteLine(stdout, "Try -cache, -cookies, -history, or combinations.");
            WriteLine(stdout, "Use -? for more info.");
        }
        return IncompleteRun ? 1 : 0;
    } catch (const CWriteFailure& failure) {
        WriteLine(stderr, "Error: cannot write the listing: " + failure.Error + ".");
        return 1;
    } catch (CStdSeException* fault) {
        WriteLine(stderr, "Exception " + fault->GetDescription() + " caught.  Terminating...");
        // The fault was thrown as a pointer to a heap object, so the handler that ends its journey
        // frees it, after the text has been taken.
        delete fault;
        return 1;
    } catch (int code) {
        WriteLine(stderr, "Error: " + std::to_string(code) + ".  Terminating.");
        return 1;
    } catch (const std::bad_alloc&) {
        // Outside a walk (a walk reports it itself); the line needs no memory.
        WriteLine(stderr, "Error: memory ran out.  Terminating.");
        return 1;
    }
}

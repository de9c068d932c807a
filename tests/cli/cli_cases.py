"""The command-line cases: arguments, environment, files, expected output.

In expected lines, {cache}, {cookies} and {history} stand for the store's
folder as the shell gives it (empty when it gives none) and {sep} for the
path separator. Standard output and standard error are compared whole.
"""


# Profile entries that are no copied file: a FIFO with no writer, a folder.
FIFO = "<fifo>"
FOLDER = "<folder>"


class Case:
    def __init__(self, name, args, out=(), err=(), status=0, profile=None, env=None, cwd_files=None,
                 has_profile=True, skip_on=(), store_files=None, cache_folder_length=None):
        self.name = name
        self.args = list(args)
        self.out = list(out)
        self.err = list(err)
        self.status = status
        self.profile = dict(profile or {})   # store -> fixture file
        self.env = dict(env or {})           # extra variables; None removes one
        self.cwd_files = dict(cwd_files or {})
        self.has_profile = has_profile       # USERPROFILE set (to a folder holding the stores above)
        self.skip_on = tuple(skip_on)
        # (store, path below the store's folder, fixture): files beside the index
        self.store_files = list(store_files or [])
        # POSIX leg: the profile is nested so deep that the cache folder is this long
        self.cache_folder_length = cache_folder_length


SAMPLES = {"cache": "sample-cache.dat", "cookies": "sample-cookies.dat", "history": "sample-history.dat"}

CACHE_INDEX = "{cache}{sep}Content.ie5{sep}index.dat"
COOKIES_INDEX = "{cookies}{sep}index.dat"
HISTORY_INDEX = "{history}{sep}History.ie5{sep}index.dat"

CACHE_ENTRIES = [
    "03/14/2026 09:26:53,  http://www.example.com/, file= ENG3X4ZR\\index[1].htm",
    "03/14/2026 09:26:54,  http://www.example.com/images/logo small.png, file= 5ZBG4UOD\\logo small[1].png",
    "07/01/2026 18:05:00,  https://news.example.org/search?q=caf\xc3\xa9+cr\xe8me&lang=en, file= Q7KAMW1P\\search[1].htm",
    "03/14/2026 09:26:55,  http://www.example.com/favicon.ico, file= ENG3X4ZR\\favicon[1].ico",
]
COOKIE_ENTRIES = [
    "03/14/2026 09:26:53,  Cookie:alice@example.com/, file= .\\alice@example[1].txt",
    "07/01/2026 18:05:01,  Cookie:alice@news.example.org/, file= .\\alice@news.example[2].txt",
]
# History records leave the file name offset 0: no local file, an empty name.
HISTORY_ENTRIES = [
    "03/14/2026 09:26:53,  Visited: alice@http://www.example.com/, file= .\\",
    "07/01/2026 18:05:00,  Visited: alice@https://news.example.org/search?q=caf\xc3\xa9+cr\xe8me&lang=en, file= .\\",
    "07/02/2026 08:00:12,  Visited: alice@file:///C:/Users/alice/Documents/report 2026.pdf, file= .\\",
]
CACHE_ALL = [
    "Header, Client UrlCache MMF Ver 5.2, 4",
    "Dir 1, ENG3X4ZR",
    "Dir 2, 5ZBG4UOD",
    "Dir 3, Q7KAMW1P",
    "Dir 4, X9TFLB2C",
    "8 blocks long, skipping.",
    CACHE_ENTRIES[0],
    CACHE_ENTRIES[1],
    "http://example.com/",
    CACHE_ENTRIES[2],
    "Fill Data (0xBADFOOD)",
    "Fill Data (0xBADFOOD)",
    "12/31/2025 23:59:59,  http://cdn.example.net/app.js?v=2, file= X9TFLB2C\\app[1].js",
    CACHE_ENTRIES[3],
    "Fill Data (0xBADFOOD)",
]

END_LINES = [
    "No search location was specified.",
    "Try -cache, -cookies, -history, or combinations.",
    "Use -? for more info.",
]
STORE_END = ["", ""]

APP_LINE = "Brindlewick Lite Version 1.0.2.0"
USAGE = [
    "",
    APP_LINE,
    "",
    "Copyright (C) 2026 The Brindlewick developers",
    "https://brindlewick.example/",
    "",
    "Usage:",
    "",
    "Brindlewick [opt1... optn] SearchSpecification",
    "",
    "Default arguments: -cache ",
    "",
    "---- Search Specifications ----",
    "-his           : Show history entries for current user.",
    "-coo           : Show cookie entries for current user.",
    "-cac           : Show cache entries for current user.",
    "",
    "---- Other Features ----",
    "-?             : This usage info.",
    "-locs          : Show locations for local machine current user",
    "                 [CSIDL_xxxx] entries.",
    "-ver           : Show program version and exit.",
    "-v             : Verbose output (show filenames in output).",
    "",
]
LOCATIONS = ["CSIDL_INTERNET_CACHE={cache}", "CSIDL_COOKIES={cookies}", "CSIDL_HISTORY={history}"]


def not_available(option):
    return "Error: The option '%s' is not available in this version." % option


def not_implemented(option):
    return "Error: The option '%s' is not implemented in this version." % option


FILE_SPEC = not_available("direct file specification (filePath)")

CASES = [
    # The default arguments and the listing of each store.
    Case("default arguments list the cache", [], profile=SAMPLES,
         out=["Using default arguments: -cache "] + CACHE_ENTRIES + STORE_END),
    Case("three stores in the order given", ["-his", "-coo", "-cac"], profile=SAMPLES,
         out=HISTORY_ENTRIES + STORE_END + COOKIE_ENTRIES + STORE_END + CACHE_ENTRIES + STORE_END),
    Case("a store asked for twice is listed twice", ["-coo", "-cookies"], profile=SAMPLES,
         out=COOKIE_ENTRIES + STORE_END + COOKIE_ENTRIES + STORE_END),
    Case("mask 7f shows every kind of block", ["-i:7f", "-cac"], profile=SAMPLES, out=CACHE_ALL + STORE_END),
    Case("-i: applies wherever it stands", ["-cac", "-i:7F"], profile=SAMPLES, out=CACHE_ALL + STORE_END),
    Case("-i:0x7f is the same mask", ["-cac", "-i:0x7f"], profile=SAMPLES, out=CACHE_ALL + STORE_END),
    Case("the last -i: counts", ["-i:7f", "-i:4", "-cac"], profile=SAMPLES, out=CACHE_ENTRIES + STORE_END),
    Case("-i: with a sign and blanks", ["-i: -0", "-cac"], profile=SAMPLES, out=STORE_END),
    Case("-i:zz selects nothing", ["-i:zz", "-cac"], profile=SAMPLES, out=STORE_END),
    Case("-i: alone selects nothing", ["-i:", "-cac"], profile=SAMPLES, out=STORE_END),
    Case("-i: saturates at ffffffff", ["-i:123456789abc", "-cac"], profile=SAMPLES, out=CACHE_ALL + STORE_END),
    Case("-i:22 shows redirects and the hash, not entries", ["-i:2A", "-cac"], profile=SAMPLES,
         out=["Dir 1, ENG3X4ZR", "Dir 2, 5ZBG4UOD", "Dir 3, Q7KAMW1P", "Dir 4, X9TFLB2C",
              "8 blocks long, skipping.", "http://example.com/"] + STORE_END),
    Case("-i:10 shows only the LEAK record", ["-i:10", "-cache"], profile=SAMPLES,
         out=["12/31/2025 23:59:59,  http://cdn.example.net/app.js?v=2, file= X9TFLB2C\\app[1].js"] + STORE_END),

    # Store prefixes: three characters decide, case ignored.
    Case("-co selects the cookies", ["-co"], profile=SAMPLES, out=COOKIE_ENTRIES + STORE_END),
    Case("-COOKIE selects the cookies", ["-COOKIE"], profile=SAMPLES, out=COOKIE_ENTRIES + STORE_END),
    Case("-cosmos selects the cookies", ["-cosmos"], profile=SAMPLES, out=COOKIE_ENTRIES + STORE_END),
    Case("-hint selects the history", ["-hint"], profile=SAMPLES, out=HISTORY_ENTRIES + STORE_END),
    Case("-cat selects the cache", ["-cat"], profile=SAMPLES, out=CACHE_ENTRIES + STORE_END),
    Case("-HISTORY selects the history", ["-HISTORY"], profile=SAMPLES, out=HISTORY_ENTRIES + STORE_END),
    Case("-c is unrecognised", ["-c"], profile=SAMPLES, err=["Error: Unrecognized option '-c'."]),
    Case("-h is unrecognised", ["-h"], profile=SAMPLES, err=["Error: Unrecognized option '-h'."]),
    Case("-verbose is unrecognised", ["-verbose"], err=["Error: Unrecognized option '-verbose'."]),
    Case("an unrecognised option before a store", ["-foo", "-cache"], profile=SAMPLES,
         out=CACHE_ENTRIES + STORE_END, err=["Error: Unrecognized option '-foo'."]),
    Case("an unrecognised option alone suppresses the end lines", ["-foo"],
         err=["Error: Unrecognized option '-foo'."]),

    # First-pass options and their order.
    Case("-v alone lists nothing", ["-v"], out=END_LINES),
    Case("-i: alone lists nothing", ["-i:3f"], out=END_LINES),
    Case("-locs alone", ["-locs"], profile=SAMPLES, out=LOCATIONS + END_LINES),
    Case("-locs twice", ["-locs", "-LOCS"], profile=SAMPLES, out=LOCATIONS + LOCATIONS + END_LINES),
    Case("-locs comes before the listing", ["-cache", "-locs"], profile=SAMPLES,
         out=LOCATIONS + CACHE_ENTRIES + STORE_END),
    Case("-locs without a profile", ["-locs"], has_profile=False,
         out=["CSIDL_INTERNET_CACHE=", "CSIDL_COOKIES=", "CSIDL_HISTORY="] + END_LINES, skip_on=("wine",)),
    Case("-locs with only a cookie store", ["-locs"], profile={"cookies": "sample-cookies.dat"},
         out=["CSIDL_INTERNET_CACHE=", "CSIDL_COOKIES={cookies}", "CSIDL_HISTORY="] + END_LINES,
         skip_on=("wine",)),
    Case("-ver", ["-ver"], out=[APP_LINE]),
    Case("-VER", ["-VER"], out=[APP_LINE]),
    Case("-ver ends the run before any store", ["-cache", "-ver"], profile=SAMPLES, out=[APP_LINE]),
    Case("-? shows the usage", ["-?"], out=USAGE),
    Case("-? before a refusal", ["-?", "-sd"], out=USAGE),
    Case("-? after a store", ["-cache", "-?"], profile=SAMPLES, out=USAGE),
    Case("-v announces each path", ["-v", "-history", "-cookies"], profile=SAMPLES,
         out=["Trying " + HISTORY_INDEX] + HISTORY_ENTRIES + STORE_END +
             ["Trying " + COOKIES_INDEX] + COOKIE_ENTRIES + STORE_END),
    Case("-v after the store still announces it", ["-cac", "-V"], profile=SAMPLES,
         out=["Trying " + CACHE_INDEX] + CACHE_ENTRIES + STORE_END),

    # Refusals: the first one ends the run with its status.
    Case("-sd", ["-sd"], out=[not_available("-sd")], status=-2),
    Case("-SD before a store", ["-SD", "-cache"], profile=SAMPLES, out=[not_available("-SD")], status=-2),
    Case("-sd after a store", ["-cache", "-sd"], profile=SAMPLES, out=[not_available("-sd")], status=-2),
    Case("-fs:", ["-fs:c:\\temp"], out=[not_available("-fs:c:\\temp")], status=-2),
    Case("-r:", ["-R:5"], out=[not_available("-R:5")], status=-2),
    Case("-fmt:csv", ["-fmt:csv"], out=[not_implemented("-fmt:csv")], status=-1),
    Case("-FMT:XML", ["-FMT:XML"], out=[not_implemented("-FMT:XML")], status=-1),
    Case("-fmt:html is only unrecognised", ["-fmt:html"], err=["Error: Unrecognized option '-fmt:html'."]),
    Case("-sd before -fmt:csv", ["-sd", "-fmt:csv"], out=[not_available("-sd")], status=-2),
    Case("-fmt:xml before -sd", ["-fmt:xml", "-sd"], out=[not_implemented("-fmt:xml")], status=-1),
    Case("-sd before -?", ["-sd", "-?"], out=[not_available("-sd")], status=-2),
    Case("-id: after a store", ["-cookies", "-id:3"], profile=SAMPLES,
         out=COOKIE_ENTRIES + STORE_END + [not_available("-id:3")], status=-2),
    Case("-id: is refused in the second pass", ["-locs", "-ID:3"], profile=SAMPLES,
         out=LOCATIONS + [not_available("-ID:3")], status=-2),
    Case("a location name", ["csidl_cookies"], out=[not_available("csidl_cookies")], status=-2),
    Case("a file path", ["index.dat"], out=[FILE_SPEC], status=-2),
    Case("/? is a file path", ["/?"], out=[FILE_SPEC], status=-2),
    Case("an empty argument", [""], out=[FILE_SPEC], status=-2),
    Case("a store before a file path", ["-coo", "C:\\x\\index.dat"], profile=SAMPLES,
         out=COOKIE_ENTRIES + STORE_END + [FILE_SPEC], status=-2),

    # Stores that cannot be read, damaged files, and the error that ends the run.
    Case("a missing index file, then the next store", ["-cac", "-coo"], profile={"cookies": "sample-cookies.dat"},
         out=STORE_END + COOKIE_ENTRIES + STORE_END,
         err=["Unable to examine the file CSIDL_INTERNET_CACHE{sep}Content.ie5{sep}index.dat"], status=1,
         skip_on=("wine",)),
    Case("no profile: the store is looked for under the current directory", ["-v", "-cookies"],
         has_profile=False, cwd_files={"CSIDL_COOKIES{sep}index.dat": "sample-cookies.dat"},
         out=["Trying CSIDL_COOKIES{sep}index.dat"] + COOKIE_ENTRIES + STORE_END, skip_on=("wine",)),
    Case("no profile and no file", ["-history"], has_profile=False, out=STORE_END,
         err=["Unable to examine the file CSIDL_HISTORY{sep}History.ie5{sep}index.dat"], status=1,
         skip_on=("wine",)),
    Case("a refusal after a store that could not be examined keeps its status", ["-cac", "-id:3"],
         profile={"cache": FOLDER}, out=STORE_END + [not_available("-id:3")],
         err=["Unable to examine the file " + CACHE_INDEX], status=-2),
    Case("a FIFO is not opened, and the next store is listed", ["-coo", "-his"],
         profile={"cookies": FIFO, "history": "sample-history.dat"},
         out=STORE_END + HISTORY_ENTRIES + STORE_END, err=["Unable to examine the file " + COOKIES_INDEX], status=1),
    Case("a folder named index.dat is not read", ["-cac"], profile={"cache": FOLDER}, out=STORE_END,
         err=["Unable to examine the file " + CACHE_INDEX], status=1),
    Case("an index path of 259 characters is listed", ["-cac"], profile=SAMPLES, cache_folder_length=237,
         out=CACHE_ENTRIES + STORE_END, skip_on=("wine",)),
    Case("an index path cut at 259 characters is not opened", ["-v", "-cac", "-coo"], profile=SAMPLES,
         cache_folder_length=238, store_files=[("cache", "Content.IE5/index.da", "sample-cookies.dat")],
         out=["Trying {cache}{sep}Content.ie5{sep}index.da"] + STORE_END +
             ["Trying " + COOKIES_INDEX] + COOKIE_ENTRIES + STORE_END,
         err=["Unable to examine the file {cache}{sep}Content.ie5{sep}index.da"], status=1, skip_on=("wine",)),
    Case("control bytes leave as they are to a pipe", ["-coo"], profile={"cookies": "control-bytes.dat"},
         out=["01/02/2026 03:04:05,  http://evil.example/\x1b]0;owned\x07/\nforged\x7f, file= .\\a\tb[1].txt"]
         + STORE_END),
    Case("a file that is no index file", ["-coo", "-i:7f"], profile={"cookies": "not-an-index.dat"},
         out=["File is not a valid IE Index.Dat file.  Skipping..."] + STORE_END),
    Case("a damaged record is reported and skipped", ["-coo"], profile={"cookies": "damaged-record.dat"},
         out=["01/02/2026 03:04:05,  http://one.example/, file= AAAAAAAA\\one[1].htm",
              "01/02/2026 03:04:05,  http://three.example/, file= AAAAAAAA\\three[1].htm"] + STORE_END,
         err=["Error while processing record 1: offset 384 (record id=541872725) in file "
              "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00100180. Skipping record..."]),
    Case("a text offset past 4 GiB names the last 32-bit address, on every build", ["-coo"],
         profile={"cookies": "offset-past-4gib.dat"},
         out=["01/02/2026 03:04:05,  http://one.example/, file= AAAAAAAA\\one[1].htm",
              "01/02/2026 03:04:05,  http://three.example/, file= AAAAAAAA\\three[1].htm"] + STORE_END,
         err=["Error while processing record 1: offset 384 (record id=541872725) in file "
              "Exception ACCESS_VIOLATION (0xc0000005) at address 0xffffffff. Skipping record..."]),
    Case("a directory index beyond the table costs only its record", ["-i:7f", "-coo", "-cac"],
         profile={"cookies": "bad-directory-index.dat", "cache": "sample-cache.dat"},
         out=["Header, Client UrlCache MMF Ver 5.2, 2", "Dir 1, AAAAAAAA", "Dir 2, BBBBBBBB",
              "01/02/2026 03:04:05,  http://before.example/, file= BBBBBBBB\\before[1].htm",
              "01/02/2026 03:04:05,  http://after.example/, file= BBBBBBBB\\before[1].htm"]
             + STORE_END + CACHE_ALL + STORE_END,
         err=["Error while processing record 1: offset 384 (record id=541872725) in file "
              "Directory index 2 is not in the directory table (2 entries). Skipping record..."]),

    # Local time: the zone in force now, TZ honoured.
    Case("times in a zone east of UTC", ["-coo"], profile=SAMPLES, env={"TZ": "JST-9"},
         out=["03/14/2026 18:26:53,  Cookie:alice@example.com/, file= .\\alice@example[1].txt",
              "07/02/2026 03:05:01,  Cookie:alice@news.example.org/, file= .\\alice@news.example[2].txt"]
         + STORE_END),
]

// bw-generate-index: writes a large, well-formed URL-cache index file
// ("Client UrlCache MMF Ver 5.2") laid out the way the browser lays it out,
// as benchmark input for Brindlewick and for the other readers it is
// compared with.
//
//   bw-generate-index --records N --out FILE [--seed S] [--shape usual|long]
//
// The same N, S and shape always give the same bytes. The usual shape holds
// N records: mostly "URL ", about 5% "REDR" (each followed by the URL record
// it leads to) and about 5% "LEAK", spread over several cache directories
// and several years of entry times, all indexed by a chain of HASH tables.
// The long shape is the hard case for a reader's text work: URLs of several
// hundred to about 2,000 characters (long queries, many escapes), header
// texts of one to three thousand, a third of the records "LEAK", and about
// one record in eight deleted: its bytes left whole, no hash entry naming it
// and its blocks free in the bitmap, as the browser leaves a deleted entry.
//
// Layout written (all integers little-endian):
//   0x0000  header: signature text, file size, offset of the first HASH
//           table, block counts, cache limit and usage, directory table
//   0x0250  allocation bitmap, one bit per 128-byte block of the data area
//   0x4000  data area: the first HASH table, then records end to end; a
//           further HASH table is placed wherever the chain needs one
//   end     unallocated zero blocks up to the next 16 KiB boundary
//
// The bitmap ends at 0x4000 and so describes at most 126336 blocks (about
// 16 MB). A larger file is still written whole and consistently; only its
// bitmap stops short, and a note says so on standard error.
//
// Standalone on purpose: it shares no code with the reader it feeds, so a
// misreading of the layout in one cannot hide the same misreading in the
// other.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Layout constants

constexpr uint32_t BLOCK_SIZE = 128;
constexpr uint32_t DATA_AREA_OFFSET = 0x4000;    // block 0 of the bitmap
constexpr uint32_t FILE_GROWTH = 0x4000;         // the file grows by 16 KiB

constexpr char HEADER_SIGNATURE[] = "Client UrlCache MMF Ver 5.2";
constexpr uint32_t HEADER_FILE_SIZE = 0x1C;
constexpr uint32_t HEADER_FIRST_HASH_OFFSET = 0x20;
constexpr uint32_t HEADER_TOTAL_BLOCKS = 0x24;      // blocks in the data area
constexpr uint32_t HEADER_ALLOCATED_BLOCKS = 0x28;  // bits set in the bitmap
constexpr uint32_t HEADER_CACHE_LIMIT = 0x30;       // 64-bit, bytes
constexpr uint32_t HEADER_CACHE_USAGE = 0x38;       // 64-bit, bytes
constexpr uint32_t HEADER_DIRECTORY_COUNT = 0x48;
constexpr uint32_t HEADER_DIRECTORIES = 0x4C;
constexpr uint32_t DIRECTORY_ENTRY_SIZE = 12;       // file count, 8-char name
constexpr uint32_t DIRECTORY_NAME_LENGTH = 8;
constexpr uint32_t HEADER_BITMAP = 0x250;
constexpr uint32_t BITMAP_BLOCKS = (DATA_AREA_OFFSET - HEADER_BITMAP) * 8;

constexpr uint32_t RECORD_SIGNATURE = 0x00;
constexpr uint32_t RECORD_BLOCK_COUNT = 0x04;

// URL and LEAK records share this layout; offsets are from the record.
constexpr uint32_t URL_LAST_MODIFIED = 0x08;    // FILETIME
constexpr uint32_t URL_ENTRY_TIME = 0x10;       // FILETIME, last access
constexpr uint32_t URL_EXPIRY = 0x18;           // FAT date, then FAT time
constexpr uint32_t URL_FILE_SIZE = 0x20;        // 64-bit
constexpr uint32_t URL_FIXED_0x30 = 0x30;       // 0x60 in every observed record
constexpr uint32_t URL_URL_OFFSET = 0x34;
constexpr uint32_t URL_DIRECTORY_INDEX = 0x38;  // one byte
constexpr uint32_t URL_FIXED_0x3A = 0x3A;       // two bytes, 0x10 0x10 observed
constexpr uint32_t URL_FILE_NAME_OFFSET = 0x3C;
constexpr uint32_t URL_ENTRY_FLAGS = 0x40;
constexpr uint32_t URL_HEADER_OFFSET = 0x44;
constexpr uint32_t URL_HEADER_SIZE = 0x48;      // text length plus its NUL
constexpr uint32_t URL_LAST_CHECKED = 0x50;     // FAT date, then FAT time
constexpr uint32_t URL_HIT_COUNT = 0x54;
constexpr uint32_t URL_LAST_SYNC = 0x5C;        // FAT date, then FAT time
constexpr uint32_t URL_TEXT_START = 0x68;

// REDR records: where the target's hash entry lies, and its hash value.
constexpr uint32_t REDR_TARGET_ENTRY = 0x08;
constexpr uint32_t REDR_TARGET_HASH = 0x0C;
constexpr uint32_t REDR_URL = 0x10;

// HASH tables: 32 blocks; 64 buckets of 7 eight-byte entries after a
// 16-byte head; the remaining 496 bytes are filler.
constexpr uint32_t HASH_BLOCKS = 32;
constexpr uint32_t HASH_NEXT_TABLE = 0x08;      // 0 in the last table
constexpr uint32_t HASH_SEQUENCE = 0x0C;        // 0, 1, 2, ... along the chain
constexpr uint32_t HASH_ENTRIES = 0x10;
constexpr uint32_t HASH_BUCKETS = 64;
constexpr uint32_t HASH_BUCKET_SLOTS = 7;
constexpr uint32_t HASH_ENTRY_SIZE = 8;         // hash value, record offset
constexpr uint32_t HASH_FREE = 3;               // both halves of a free entry
constexpr uint32_t HASH_FLAG_BITS = 0x3F;       // low bits of a hash value
constexpr uint32_t HASH_FLAG_URL = 0x00;
constexpr uint32_t HASH_FLAG_REDR = 0x05;

constexpr uint32_t FILLER = 0xDEADBEEF;         // unused bytes inside a record

constexpr uint32_t SIG_URL = 0x204C5255;   // "URL "
constexpr uint32_t SIG_REDR = 0x52444552;  // "REDR"
constexpr uint32_t SIG_LEAK = 0x4B41454C;  // "LEAK"
constexpr uint32_t SIG_HASH = 0x48534148;  // "HASH"

constexpr uint32_t DIRECTORY_COUNT = 8;
// Room for the long shape's texts; no record of the usual shape comes near.
constexpr uint32_t MAX_RECORD_BLOCKS = 64;

// FILETIME of 1601-01-01 to 1970-01-01, in 100 ns units.
constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ULL;
constexpr uint64_t FILETIME_PER_SECOND = 10000000ULL;

// ---------------------------------------------------------------------------
// Little-endian stores into a byte buffer

void Put8(uint8_t* at, uint8_t value) { at[0] = value; }

void Put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* at, uint64_t value)
{
    Put32(at, static_cast<uint32_t>(value));
    Put32(at + 4, static_cast<uint32_t>(value >> 32));
}

// ---------------------------------------------------------------------------
// Deterministic random numbers (splitmix64): the same seed must give the
// same file on every platform, which std::uniform_int_distribution does not
// promise.

class CRandom {
public:
    explicit CRandom(uint64_t seed) : State(seed) {}

    uint64_t Next()
    {
        uint64_t z = (State += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, bound); bound > 0. The tiny modulo bias is harmless here.
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }

    uint32_t Between(uint32_t low, uint32_t high) { return low + Below(high - low + 1); }

    template <typename T, size_t N>
    const T& Pick(const T (&items)[N]) { return items[Below(N)]; }

private:
    uint64_t State;
};

// ---------------------------------------------------------------------------
// Times

struct CCivilTime {
    int Year, Month, Day, Hour, Minute, Second;
};

// Seconds since 1970-01-01 UTC to a Gregorian date and time (Hinnant's
// days-to-civil method); exact for every time the generator draws.
CCivilTime CivilFromUnixSeconds(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    CCivilTime t;
    t.Day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    t.Month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    t.Year = static_cast<int>(yearOfEra + era * 400 + (t.Month <= 2 ? 1 : 0));
    t.Hour = static_cast<int>(rest / 3600);
    t.Minute = static_cast<int>(rest / 60 % 60);
    t.Second = static_cast<int>(rest % 60);
    return t;
}

// The record's FAT stamps are one 32-bit value: the date in the low half,
// the time (two-second steps) in the high half.
uint32_t FatStampFromFileTime(uint64_t fileTime)
{
    const CCivilTime t = CivilFromUnixSeconds(
        static_cast<int64_t>((fileTime - FILETIME_UNIX_EPOCH) / FILETIME_PER_SECOND));
    const uint32_t date = uint32_t(t.Year - 1980) << 9 | uint32_t(t.Month) << 5 | uint32_t(t.Day);
    const uint32_t time = uint32_t(t.Hour) << 11 | uint32_t(t.Minute) << 5 | uint32_t(t.Second / 2);
    return date | time << 16;
}

uint64_t FileTimeFromUnixSeconds(uint64_t seconds)
{
    return FILETIME_UNIX_EPOCH + seconds * FILETIME_PER_SECOND;
}

// ---------------------------------------------------------------------------
// The generator's own URL hash. Readers follow a hash entry to its record
// and do not recompute the value, so any well-spread hash serves; the low
// bits are replaced by the entry's flags as the browser's entries show.

uint64_t HashText(const std::string& text)
{
    uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ULL;
    }
    return h;
}

// ---------------------------------------------------------------------------
// Output: sequential buffered writes, then the header and the HASH tables,
// whose contents are known only at the end, written over their placeholders.

class COutput {
public:
    explicit COutput(const std::string& path)
        : Stream(path, std::ios::binary | std::ios::trunc | std::ios::out)
    {
        Buffer.reserve(BUFFER_SIZE);
    }

    bool IsOpen() const { return Stream.is_open(); }
    uint64_t Position() const { return Written + Buffer.size(); }

    void Append(const uint8_t* data, size_t length)
    {
        if (Buffer.size() + length > BUFFER_SIZE)
            Flush();
        if (length >= BUFFER_SIZE) {
            Stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
            Written += length;
            return;
        }
        Buffer.insert(Buffer.end(), data, data + length);
    }

    void AppendZeros(size_t length)
    {
        static const uint8_t zeros[4096] = {};
        while (length > 0) {
            const size_t step = std::min(length, sizeof zeros);
            Append(zeros, step);
            length -= step;
        }
    }

    void Flush()
    {
        if (!Buffer.empty()) {
            Stream.write(reinterpret_cast<const char*>(Buffer.data()),
                         static_cast<std::streamsize>(Buffer.size()));
            Written += Buffer.size();
            Buffer.clear();
        }
    }

    // Only for bytes already written; the tail is flushed first.
    void Overwrite(uint64_t offset, const uint8_t* data, size_t length)
    {
        Flush();
        Stream.seekp(static_cast<std::streamoff>(offset));
        Stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    }

    bool Close()
    {
        Flush();
        Stream.close();
        return !Stream.fail();
    }

private:
    static constexpr size_t BUFFER_SIZE = 4 << 20;
    std::ofstream Stream;
    std::vector<uint8_t> Buffer;
    uint64_t Written = 0;
};

// ---------------------------------------------------------------------------
// The chain of HASH tables. An entry goes to its bucket in the first table
// where that bucket still has a free slot; when every table's bucket is
// full, a new table is placed at the current end of the data and linked to
// the end of the chain.

class CHashChain {
public:
    struct CSlot {
        uint32_t Table;
        uint32_t Index;  // entry number within the table
    };

    explicit CHashChain(COutput& output) : Output(output) { FirstOpen.fill(0); }

    // Takes a slot for a future entry in the given bucket; may place a new
    // table at the current output position, so call before writing a record.
    CSlot Reserve(uint32_t bucket)
    {
        uint32_t table = FirstOpen[bucket];
        if (table == Tables.size())
            AddTable();
        CTable& t = Tables[table];
        const CSlot slot{table, bucket * HASH_BUCKET_SLOTS + t.Used[bucket]};
        if (++t.Used[bucket] == HASH_BUCKET_SLOTS)
            ++FirstOpen[bucket];
        return slot;
    }

    void Fill(CSlot slot, uint32_t hashValue, uint32_t recordOffset)
    {
        uint8_t* entry = Tables[slot.Table].Bytes.data() + HASH_ENTRIES + slot.Index * HASH_ENTRY_SIZE;
        Put32(entry, hashValue);
        Put32(entry + 4, recordOffset);
    }

    uint64_t EntryOffset(CSlot slot) const
    {
        return Tables[slot.Table].Offset + HASH_ENTRIES + slot.Index * HASH_ENTRY_SIZE;
    }

    size_t TableCount() const { return Tables.size(); }

    void WriteTables()
    {
        for (const CTable& t : Tables)
            Output.Overwrite(t.Offset, t.Bytes.data(), t.Bytes.size());
    }

private:
    struct CTable {
        uint64_t Offset = 0;
        std::vector<uint8_t> Bytes;
        std::array<uint8_t, HASH_BUCKETS> Used{};
    };

    void AddTable()
    {
        CTable t;
        t.Offset = Output.Position();
        t.Bytes.assign(HASH_BLOCKS * BLOCK_SIZE, 0);
        uint8_t* b = t.Bytes.data();
        Put32(b + RECORD_SIGNATURE, SIG_HASH);
        Put32(b + RECORD_BLOCK_COUNT, HASH_BLOCKS);
        Put32(b + HASH_SEQUENCE, static_cast<uint32_t>(Tables.size()));
        const uint32_t entriesEnd = HASH_ENTRIES + HASH_BUCKETS * HASH_BUCKET_SLOTS * HASH_ENTRY_SIZE;
        for (uint32_t at = HASH_ENTRIES; at < entriesEnd; at += 4)
            Put32(b + at, HASH_FREE);
        for (uint32_t at = entriesEnd; at < t.Bytes.size(); at += 4)
            Put32(b + at, FILLER);
        if (!Tables.empty())
            Put32(Tables.back().Bytes.data() + HASH_NEXT_TABLE, static_cast<uint32_t>(t.Offset));
        Tables.push_back(std::move(t));
        Output.AppendZeros(HASH_BLOCKS * BLOCK_SIZE);  // placeholder until the end
    }

    COutput& Output;
    std::vector<CTable> Tables;
    std::array<uint32_t, HASH_BUCKETS> FirstOpen;
};

// ---------------------------------------------------------------------------
// One record under construction: a whole number of blocks, unused bytes
// holding the filler pattern as the browser leaves them.

class CRecordBuilder {
public:
    CRecordBuilder() : Bytes(MAX_RECORD_BLOCKS * BLOCK_SIZE) {}

    void Start(uint32_t signature)
    {
        for (size_t at = 0; at < Bytes.size(); at += 4)
            Put32(&Bytes[at], FILLER);
        End = 0;
        Put32(At(RECORD_SIGNATURE), signature);
    }

    uint8_t* At(uint32_t offset)
    {
        End = std::max<size_t>(End, offset + 8);
        return &Bytes[offset];
    }

    void Zero(uint32_t from, uint32_t to)
    {
        std::memset(&Bytes[from], 0, to - from);
        End = std::max<size_t>(End, to);
    }

    // Places a NUL-terminated text at the next 4-byte boundary from `from`
    // and returns its offset; the text is cut if the record would overflow.
    uint32_t PutText(uint32_t from, const std::string& text, uint32_t* next)
    {
        const uint32_t at = (from + 3) & ~3u;
        const size_t room = Bytes.size() - at - 1;
        const size_t length = std::min(text.size(), room);
        std::memcpy(&Bytes[at], text.data(), length);
        Bytes[at + length] = 0;
        End = std::max<size_t>(End, at + length + 1);
        *next = static_cast<uint32_t>(at + length + 1);
        return at;
    }

    uint32_t Blocks() const { return static_cast<uint32_t>((End + BLOCK_SIZE - 1) / BLOCK_SIZE); }

    // Seals the block count and returns the finished bytes.
    const uint8_t* Finish()
    {
        Put32(&Bytes[RECORD_BLOCK_COUNT], Blocks());
        return Bytes.data();
    }

private:
    std::vector<uint8_t> Bytes;
    size_t End = 0;
};

// ---------------------------------------------------------------------------
// Realistic content

const char* const HOSTS[] = {
    "www.example.com",        "static.example.net",    "cdn.images.example.org",
    "news.example.co.uk",     "login.example.com",     "media.example-video.com",
    "www.example-shop.de",    "api.example.io",        "download.example.com",
    "fonts.example-cdn.net",  "ads.example-ads.com",   "www.example.fr",
    "maps.example.com",       "wiki.example.org",      "s1.example-static.com",
    "www.example.ch",         "mail.example.com",      "img.example-forum.net",
};

const char* const PATH_WORDS[] = {
    "images", "scripts", "css", "static", "assets", "news", "2014", "2015",
    "en-us", "de-ch", "fr", "products", "search", "downloads", "user", "thumbs",
    "resources", "v2", "shared", "media", "docs", "articles", "forum", "gallery",
};

// Path segments that carry percent escapes, as browsers store them.
const char* const ESCAPED_SEGMENTS[] = {
    "My%20Documents", "caf%C3%A9", "%7Euser", "100%25%20cotton", "na%C3%AFve",
    "Stra%C3%9Fe", "a%2Bb", "%E2%82%AC%20prices", "report%20(final)", "%5Bdraft%5D",
};

const char* const QUERIES[] = {
    "?q=caf%C3%A9+au+lait&lang=fr", "?id=", "?v=2", "?utm_source=feed&utm_medium=rss",
    "?s=%22quoted+text%22", "?page=", "?ocid=iehp", "?path=%2Fhome%2Fdocs",
};

struct CContentType {
    const char* Extension;
    const char* MimeType;
};

const CContentType CONTENT_TYPES[] = {
    {"html", "text/html; charset=utf-8"}, {"htm", "text/html"},
    {"js", "application/javascript"},     {"css", "text/css"},
    {"png", "image/png"},                 {"jpg", "image/jpeg"},
    {"gif", "image/gif"},                 {"ico", "image/x-icon"},
    {"xml", "application/rss+xml"},       {"json", "application/json"},
};

const char* const EXTRA_HEADERS[] = {
    "Cache-Control: max-age=86400",
    "X-Powered-By: ASP.NET",
    "Access-Control-Allow-Origin: *",
    "X-Content-Type-Options: nosniff",
    "Vary: Accept-Encoding",
    "P3P: CP=\"NOI DSP COR NID CUR ADM DEV OUR BUS\"",
    "Server: Microsoft-IIS/7.5",
    "X-XSS-Protection: 1; mode=block",
};

const char* const USER_NAME = "benchuser";

std::string Hex(uint64_t value, int digits)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string s(digits, '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        s[i] = DIGITS[value & 15];
    return s;
}

std::string DirectoryName(CRandom& random)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name(DIRECTORY_NAME_LENGTH, 'A');
    for (char& c : name)
        c = ALPHABET[random.Below(sizeof ALPHABET - 1)];
    return name;
}

struct CUrlEntry {
    std::string Url;
    std::string FileName;
    std::string Headers;
    uint64_t FileSize;
};

// Every URL carries the record's serial number in its last segment, so no
// two records share a URL, as in a real cache.
CUrlEntry MakeUrlEntry(CRandom& random, uint32_t serial)
{
    CUrlEntry e;
    const CContentType& type = random.Pick(CONTENT_TYPES);
    e.Url = random.Below(4) == 0 ? "https://" : "http://";
    e.Url += random.Pick(HOSTS);
    const uint32_t depth = random.Between(0, 3);
    for (uint32_t i = 0; i < depth; ++i) {
        e.Url += '/';
        e.Url += random.Below(6) == 0 ? random.Pick(ESCAPED_SEGMENTS) : random.Pick(PATH_WORDS);
    }
    const std::string base = random.Pick(PATH_WORDS) + std::string("_") + Hex(serial * 2654435761u, 8);
    e.Url += '/';
    e.Url += base;
    e.Url += '.';
    e.Url += type.Extension;
    if (random.Below(4) == 0) {
        const std::string query = random.Pick(QUERIES);
        e.Url += query;
        if (query.back() == '=')
            e.Url += std::to_string(random.Below(100000));
    }

    // The local copy is named after the URL's last segment, with the
    // browser's "[n]" counter before the extension.
    e.FileName = base + "[" + std::to_string(random.Between(1, 3)) + "]." + type.Extension;

    e.FileSize = random.Below(8) == 0 ? random.Between(50000, 2000000) : random.Between(200, 40000);
    e.Headers = "HTTP/1.1 200 OK\r\nContent-Type: ";
    e.Headers += type.MimeType;
    e.Headers += "\r\n";
    if (random.Below(2) == 0)
        e.Headers += "ETag: \"" + Hex(random.Next(), 14) + ":0\"\r\n";
    const uint32_t extras = random.Between(0, 3);
    for (uint32_t i = 0; i < extras; ++i) {
        e.Headers += random.Pick(EXTRA_HEADERS);
        e.Headers += "\r\n";
    }
    e.Headers += "Content-Length: " + std::to_string(e.FileSize) + "\r\n\r\n~U:" + USER_NAME + "\r\n";
    return e;
}

// The long shape: a deep path and a long query of escaped values, and a
// header text with many long fields (cookies, policies, tokens).
CUrlEntry MakeLongUrlEntry(CRandom& random, uint32_t serial)
{
    CUrlEntry e = MakeUrlEntry(random, serial);
    const size_t query = e.Url.find('?');
    std::string url = e.Url.substr(0, query);
    const uint32_t depth = random.Between(4, 12);
    std::string path;
    for (uint32_t i = 0; i < depth; ++i) {
        path += '/';
        path += random.Below(3) == 0 ? random.Pick(ESCAPED_SEGMENTS) : random.Pick(PATH_WORDS);
    }
    const size_t hostEnd = url.find('/', url.find("//") + 2);
    url.insert(hostEnd, path);
    const uint32_t target = random.Between(300, 2000);
    url += "?session=" + Hex(random.Next(), 16);
    while (url.size() < target) {
        url += '&';
        url += random.Pick(PATH_WORDS);
        url += '=';
        url += random.Below(2) == 0 ? random.Pick(ESCAPED_SEGMENTS) : Hex(random.Next(), 16);
    }
    e.Url = url;

    const uint32_t headerTarget = random.Between(1000, 3000);
    std::string headers = e.Headers.substr(0, e.Headers.find("\r\n\r\n") + 2);
    while (headers.size() < headerTarget) {
        switch (random.Below(4)) {
        case 0: headers += "Set-Cookie: id=" + Hex(random.Next(), 16) + Hex(random.Next(), 16) +
                           "; expires=Thu, 31-Dec-2037 23:55:55 GMT; path=/; domain=.example.com\r\n"; break;
        case 1: headers += std::string(random.Pick(EXTRA_HEADERS)) + "\r\n"; break;
        case 2: headers += "X-Request-Token: " + Hex(random.Next(), 16) + Hex(random.Next(), 16) +
                           Hex(random.Next(), 16) + "\r\n"; break;
        default: headers += "Link: <" + e.Url.substr(0, 200) + ">; rel=preload\r\n"; break;
        }
    }
    e.Headers = headers + "\r\n~U:" + USER_NAME + "\r\n";
    return e;
}

// ---------------------------------------------------------------------------
// The generator

struct CCounts {
    uint64_t Url = 0, Redr = 0, Leak = 0, Deleted = 0;
};

class CIndexGenerator {
public:
    CIndexGenerator(COutput& output, uint64_t seed, bool longShape)
        : Output(output), Random(seed), Hashes(output), LongShape(longShape)
    {
        for (uint32_t i = 0; i < DIRECTORY_COUNT; ++i)
            Directories.push_back({DirectoryName(Random), 0});
    }

    bool Generate(uint64_t recordCount)
    {
        Output.AppendZeros(DATA_AREA_OFFSET);  // header, written last
        uint32_t serial = 0;
        uint64_t written = 0;
        while (written < recordCount) {
            const uint32_t roll = Random.Below(1000);
            // 53 in 1000 per step gives 5% of records once the REDR's own
            // target URL record is counted too.
            if (roll < 53 && recordCount - written >= 2) {
                WriteRedirectPair(serial);
                serial += 2;
                written += 2;
            } else if (LongShape) {
                // A third LEAK; one in eight of all kept deleted.
                const uint32_t signature = roll < 386 ? SIG_LEAK : SIG_URL;
                if (Random.Below(8) == 0)
                    WriteDeletedRecord(signature, serial++);
                else
                    WriteUrlRecord(signature, serial++);
                written += 1;
            } else {
                WriteUrlRecord(roll < 106 ? SIG_LEAK : SIG_URL, serial++);
                written += 1;
            }
            if (Output.Position() >= UINT32_MAX - MAX_RECORD_BLOCKS * BLOCK_SIZE - 2 * HASH_BLOCKS * BLOCK_SIZE) {
                std::fprintf(stderr, "bw-generate-index: too many records: offsets would pass 4 GiB\n");
                return false;
            }
        }

        const uint64_t dataEnd = Output.Position();
        DataBlocks = (dataEnd - DATA_AREA_OFFSET) / BLOCK_SIZE;
        const uint64_t fileSize = (dataEnd + FILE_GROWTH - 1) / FILE_GROWTH * FILE_GROWTH;
        Output.AppendZeros(fileSize - dataEnd);
        Hashes.WriteTables();
        WriteHeader(fileSize, DataBlocks);
        return true;
    }

    const CCounts& Counts() const { return Count; }
    size_t TableCount() const { return Hashes.TableCount(); }
    uint64_t AllocatedBlocks() const { return DataBlocks; }

private:
    struct CDirectory {
        std::string Name;
        uint32_t FileCount;
    };

    static uint32_t Bucket(uint64_t hash) { return static_cast<uint32_t>(hash >> 32) % HASH_BUCKETS; }

    static uint32_t HashValue(uint64_t hash, uint32_t flags)
    {
        return (static_cast<uint32_t>(hash) & ~HASH_FLAG_BITS) | flags;
    }

    void BuildUrlRecord(uint32_t signature, const CUrlEntry& e)
    {
        // Entry times spread over 2009-01-01 .. 2015-12-31, to the millisecond.
        const uint64_t accessed = 1230768000ULL + Random.Below(7u * 365 * 86400);
        const uint64_t entryTime = FileTimeFromUnixSeconds(accessed) + Random.Below(1000) * 10000ULL;
        const uint64_t modified = FileTimeFromUnixSeconds(accessed - Random.Below(3u * 365 * 86400));
        const uint64_t expires = FileTimeFromUnixSeconds(accessed + Random.Between(3600, 365u * 86400));
        const uint32_t directory = Random.Below(DIRECTORY_COUNT);

        Record.Start(signature);
        Record.Zero(0x08, URL_TEXT_START - 4);
        Put64(Record.At(URL_LAST_MODIFIED), modified);
        Put64(Record.At(URL_ENTRY_TIME), entryTime);
        Put32(Record.At(URL_EXPIRY), FatStampFromFileTime(expires));
        Put64(Record.At(URL_FILE_SIZE), e.FileSize);
        Put32(Record.At(URL_FIXED_0x30), 0x60);
        Put8(Record.At(URL_DIRECTORY_INDEX), static_cast<uint8_t>(directory));
        Put8(Record.At(URL_FIXED_0x3A), 0x10);
        Put8(Record.At(URL_FIXED_0x3A + 1), 0x10);
        Put32(Record.At(URL_ENTRY_FLAGS), 0x41);
        Put32(Record.At(URL_LAST_CHECKED), FatStampFromFileTime(entryTime));
        Put32(Record.At(URL_HIT_COUNT), Random.Between(1, 12));
        Put32(Record.At(URL_LAST_SYNC), FatStampFromFileTime(entryTime));

        uint32_t next = URL_TEXT_START;
        Put32(Record.At(URL_URL_OFFSET), Record.PutText(next, e.Url, &next));
        Put32(Record.At(URL_FILE_NAME_OFFSET), Record.PutText(next, e.FileName, &next));
        const uint32_t headerAt = Record.PutText(next, e.Headers, &next);
        Put32(Record.At(URL_HEADER_OFFSET), headerAt);
        Put32(Record.At(URL_HEADER_SIZE), next - headerAt);

        ++Directories[directory].FileCount;
        CacheUsage += e.FileSize;
    }

    // LEAK records are indexed like URL records: pasco finds records only
    // through the hash chain, so an unindexed record would go unreported.
    CUrlEntry MakeEntry(uint32_t serial)
    {
        return LongShape ? MakeLongUrlEntry(Random, serial) : MakeUrlEntry(Random, serial);
    }

    // A deleted record: its bytes as they were, no hash entry, and its
    // blocks free in the bitmap (not counted among the allocated blocks).
    void WriteDeletedRecord(uint32_t signature, uint32_t serial)
    {
        const CUrlEntry e = MakeEntry(serial);
        const uint64_t firstBlock = (Output.Position() - DATA_AREA_OFFSET) / BLOCK_SIZE;
        BuildUrlRecord(signature, e);
        // The cache no longer counts its file.
        CacheUsage -= e.FileSize;
        --Directories[Record.At(URL_DIRECTORY_INDEX)[0]].FileCount;
        Output.Append(Record.Finish(), Record.Blocks() * BLOCK_SIZE);
        FreeRuns.push_back({firstBlock, Record.Blocks()});
        ++(signature == SIG_LEAK ? Count.Leak : Count.Url);
        ++Count.Deleted;
    }

    void WriteUrlRecord(uint32_t signature, uint32_t serial)
    {
        const CUrlEntry e = MakeEntry(serial);
        const uint64_t hash = HashText(e.Url);
        const CHashChain::CSlot slot = Hashes.Reserve(Bucket(hash));
        const uint32_t offset = static_cast<uint32_t>(Output.Position());
        BuildUrlRecord(signature, e);
        Hashes.Fill(slot, HashValue(hash, HASH_FLAG_URL), offset);
        Output.Append(Record.Finish(), Record.Blocks() * BLOCK_SIZE);
        ++(signature == SIG_LEAK ? Count.Leak : Count.Url);
    }

    // A redirect and the URL record it leads to, which the browser stores
    // right after it; the REDR names its target by hash entry and value.
    void WriteRedirectPair(uint32_t serial)
    {
        const CUrlEntry target = MakeEntry(serial + 1);
        const uint64_t targetHash = HashText(target.Url);
        const std::string from = "http://go.example.com/fwlink/?LinkId=" + std::to_string(100000 + serial);
        const uint64_t fromHash = HashText(from);

        const CHashChain::CSlot targetSlot = Hashes.Reserve(Bucket(targetHash));
        const CHashChain::CSlot fromSlot = Hashes.Reserve(Bucket(fromHash));

        const uint32_t redirectOffset = static_cast<uint32_t>(Output.Position());
        Record.Start(SIG_REDR);
        Put32(Record.At(REDR_TARGET_ENTRY), static_cast<uint32_t>(Hashes.EntryOffset(targetSlot)));
        Put32(Record.At(REDR_TARGET_HASH), HashValue(targetHash, HASH_FLAG_URL));
        uint32_t next = REDR_URL;
        Record.PutText(next, from, &next);
        Hashes.Fill(fromSlot, HashValue(fromHash, HASH_FLAG_REDR), redirectOffset);
        const uint32_t redirectBytes = Record.Blocks() * BLOCK_SIZE;
        Output.Append(Record.Finish(), redirectBytes);
        ++Count.Redr;

        const uint32_t targetOffset = redirectOffset + redirectBytes;
        BuildUrlRecord(SIG_URL, target);
        Hashes.Fill(targetSlot, HashValue(targetHash, HASH_FLAG_URL), targetOffset);
        Output.Append(Record.Finish(), Record.Blocks() * BLOCK_SIZE);
        ++Count.Url;
    }

    void WriteHeader(uint64_t fileSize, uint64_t allocatedBlocks)
    {
        std::vector<uint8_t> header(DATA_AREA_OFFSET, 0);
        uint8_t* h = header.data();
        std::memcpy(h, HEADER_SIGNATURE, sizeof HEADER_SIGNATURE);
        Put32(h + HEADER_FILE_SIZE, static_cast<uint32_t>(fileSize));
        Put32(h + HEADER_FIRST_HASH_OFFSET, DATA_AREA_OFFSET);
        Put32(h + HEADER_TOTAL_BLOCKS, static_cast<uint32_t>((fileSize - DATA_AREA_OFFSET) / BLOCK_SIZE));
        uint64_t freeBlocks = 0;
        for (const CFreeRun& run : FreeRuns)
            freeBlocks += run.Count;
        Put32(h + HEADER_ALLOCATED_BLOCKS, static_cast<uint32_t>(allocatedBlocks - freeBlocks));
        const uint64_t mebibyte = 1 << 20;
        const uint64_t limit = std::max<uint64_t>(50 * mebibyte, (CacheUsage / mebibyte + 1) * mebibyte);
        Put64(h + HEADER_CACHE_LIMIT, limit);
        Put64(h + HEADER_CACHE_USAGE, CacheUsage);
        Put32(h + HEADER_DIRECTORY_COUNT, DIRECTORY_COUNT);
        for (uint32_t i = 0; i < DIRECTORY_COUNT; ++i) {
            uint8_t* entry = h + HEADER_DIRECTORIES + i * DIRECTORY_ENTRY_SIZE;
            Put32(entry, Directories[i].FileCount);
            std::memcpy(entry + 4, Directories[i].Name.data(), DIRECTORY_NAME_LENGTH);
        }
        // Every block up to the end of the data is in use; the bitmap can
        // only say so for the blocks it has bits for.
        const uint64_t described = std::min<uint64_t>(allocatedBlocks, BITMAP_BLOCKS);
        for (uint64_t block = 0; block < described; ++block)
            h[HEADER_BITMAP + block / 8] |= static_cast<uint8_t>(1u << (block % 8));
        for (const CFreeRun& run : FreeRuns)
            for (uint64_t block = run.First; block < run.First + run.Count && block < described; ++block)
                h[HEADER_BITMAP + block / 8] &= static_cast<uint8_t>(~(1u << (block % 8)));
        Output.Overwrite(0, h, header.size());
    }

    COutput& Output;
    CRandom Random;
    CHashChain Hashes;
    CRecordBuilder Record;
    std::vector<CDirectory> Directories;
    uint64_t CacheUsage = 0;
    uint64_t DataBlocks = 0;
    CCounts Count;
    bool LongShape;
    struct CFreeRun {
        uint64_t First;
        uint64_t Count;
    };
    std::vector<CFreeRun> FreeRuns;
};

// ---------------------------------------------------------------------------
// Command line

void PrintUsage()
{
    std::fprintf(stderr, "usage: bw-generate-index --records N --out FILE [--seed S] [--shape usual|long]\n");
}

bool ParseNumber(const char* text, uint64_t* value)
{
    if (*text == '\0' || *text == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = parsed;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    uint64_t records = 0, seed = 1;
    bool haveRecords = false, longShape = false;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--records" && hasValue && ParseNumber(argv[i + 1], &records)) {
            haveRecords = true;
            ++i;
        } else if (arg == "--seed" && hasValue && ParseNumber(argv[i + 1], &seed)) {
            ++i;
        } else if (arg == "--shape" && hasValue && (std::string(argv[i + 1]) == "usual" ||
                                                      std::string(argv[i + 1]) == "long")) {
            longShape = std::string(argv[++i]) == "long";
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else {
            PrintUsage();
            return 2;
        }
    }
    if (!haveRecords || records == 0 || out.empty()) {
        PrintUsage();
        return 2;
    }

    COutput output(out);
    if (!output.IsOpen()) {
        std::fprintf(stderr, "bw-generate-index: cannot create %s\n", out.c_str());
        return 1;
    }
    CIndexGenerator generator(output, seed, longShape);
    if (!generator.Generate(records))
        return 1;
    const uint64_t size = output.Position();
    if (!output.Close()) {
        std::fprintf(stderr, "bw-generate-index: writing %s failed\n", out.c_str());
        return 1;
    }

    const CCounts& c = generator.Counts();
    std::printf("%s: %llu bytes, %llu URL, %llu REDR, %llu LEAK (%llu of these deleted), %zu HASH tables\n",
                out.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(c.Url),
                static_cast<unsigned long long>(c.Redr), static_cast<unsigned long long>(c.Leak),
                static_cast<unsigned long long>(c.Deleted), generator.TableCount());
    if (generator.AllocatedBlocks() > BITMAP_BLOCKS)
        std::fprintf(stderr,
                     "bw-generate-index: note: %llu blocks in use, the allocation bitmap describes only "
                     "the first %u\n",
                     static_cast<unsigned long long>(generator.AllocatedBlocks()), BITMAP_BLOCKS);
    return 0;
}

// Writes the seed images of the index fuzzer into a folder: a few
// well-formed files of every record kind, and some damaged ones that start
// the search near the edges the reader must survive.
//   brindlewick_make_seed_corpus FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fixtures/IndexImageBuilder.h"

namespace {

// The folder must exist, as fopen does not create it. The file is closed before the write's result
// counts, so a short write leaks no handle, and an error that shows only when the last bytes are
// flushed at closing is a failure too.
bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = folder + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && ok;
}

// The time is fixed, so that it does not vary the seeds from one run to the next.
CUrlFields Entry(const std::string& url, const std::string& fileName, uint8_t directory) {
    CUrlFields fields;
    fields.Url = url;
    fields.FileName = fileName;
    fields.DirectoryIndex = directory;
    fields.EntryTime = FileTimeOf(2009, 7, 14, 10, 31, 5);
    return fields;
}

// Only shortens: a size beyond the end leaves the bytes as they are, where a bare resize would pad
// them with zeros. It works on its own copy, so one image can be cut several times.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size < bytes.size() ? size : bytes.size());
    return bytes;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 at the first file that cannot be written, and 0 when all
// are written.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    // Everything the listing knows, in one file.
    CIndexImageBuilder everything;
    // The entries' directory indexes 1, 2 and 3 all lie within this table of four. The block of
    // four zero bytes is given as a string with a length, since a literal would end at its first
    // zero. Adding or moving records can change where record-cut.dat is cut, as that asks for
    // RecordOffset(1).
    everything.Directories({"ABCDEFGH", "Q1W2E3", "ZZ", "12345678"})
        .Hash(8)
        .Url(Entry("http://www.example.com/%41%42%2B%7e%zz", "index[1].htm", 1))
        .Leak(Entry("Visited: user@http://example.org/a%20b", "a[1].gif", 2))
        .Redirect("http://example.net/%41")
        .Fill(2)
        .Block("ABCD")
        .Block(std::string(4, '\0'))
        .Url(Entry("http://example.com/%00hidden", "x.js", 3));

    CIndexImageBuilder history;
    history.Url(Entry(":2009071420090715: user@http://example.com/", "", 0))
        .Leak(Entry("Visited: user@file:///C:/x.txt", "", 0))
        .Fill(1);

    // The URL alone fills more than 16 blocks of 128 bytes (2100 / 128 is about 16.4), so the
    // record spans many blocks.
    CUrlFields longTexts = Entry(std::string(2100, 'u'), std::string(300, 'f'), 0);
    // A header line follows the blank one, so text goes on past the place where HTTP headers
    // normally end.
    longTexts.Headers = "HTTP/1.1 200 OK\r\n\r\nX-After: blank\r\n";
    CIndexImageBuilder longRecord;
    longRecord.Directories({"LONG"}).Url(longTexts);

    // Damaged ones.
    CUrlFields badOffsets = Entry("http://example.com/", "f.htm", 0);
    // The largest 32-bit offset, to which nothing can be added in 32 bits without wrapping round.
    badOffsets.UrlOffset = 0xFFFFFFFFu;
    badOffsets.FileNameOffset = 0x7F;
    // Index 7 is used with a table of two directories, so it lies beyond the table and not merely
    // in a missing part of it.
    CUrlFields badIndex = Entry("http://example.com/", "f.htm", 7);
    CUrlFields zeroBlocks = Entry("http://example.com/", "f.htm", 0);
    // A record of no blocks: a walk that steps by this count alone would stay where it is.
    zeroBlocks.BlockCountField = 0;

    CIndexImageBuilder damagedRecords;
    // The bad directory index goes in last, so that a reader which gives up there has met the
    // other damage first.
    damagedRecords.Directories({"D1", "D2"})
        .Url(badOffsets)
        .Url(zeroBlocks)
        .Hash(1, 0xFFFFFFFFu)
        .Redirect("http://example.com/", 1, 0x02000000u)
        .Url(badIndex);

    CIndexImageBuilder tooManyDirectories;
    // This count times an entry's size does not fit 32 bits, so the check of the table's end has
    // to be done in 64.
    tooManyDirectories.Directories({"A", "B"}).DirectoryCountField(0xFFFFFFFFu).Fill(1);

    CIndexImageBuilder walkBeyond;
    // 0xFFFFFF80 is 128 below 2^32: one block further, a 32-bit offset wraps to 0.
    walkBeyond.Directories({"A"}).FirstHashOffsetField(0xFFFFFF80u).Url(Entry("http://e.com/", "e", 0));

    CIndexImageBuilder unterminated;
    // The tail is a record signature and a single byte, so the last record starts with no room for
    // its fields.
    unterminated.Url(Entry("http://example.com/", "f", 0)).Tail("URL \x01");

    const std::vector<uint8_t> full = everything.Build();
    struct CSeed {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } seeds[] = {
        {"everything.dat", full},
        {"history.dat", history.Build()},
        {"long-texts.dat", longRecord.Build()},
        {"damaged-records.dat", damagedRecords.Build()},
        {"too-many-directories.dat", tooManyDirectories.Build()},
        {"walk-beyond.dat", walkBeyond.Build()},
        {"unterminated.dat", unterminated.Build()},
        {"header-cut-0x47.dat", Cut(full, 0x47)},
        {"header-cut-0x60.dat", Cut(full, 0x60)},
        {"record-cut.dat", Cut(full, everything.RecordOffset(1) + 0x50)},
        {"clie.dat", {'C', 'l', 'i', 'e'}},
    };
    // Stops at the first failure; the seeds written before it stay in the folder.
    for (const CSeed& seed : seeds) {
        if (!WriteSeed(folder, seed.Name, seed.Bytes)) {
            fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), seed.Name);
            return 1;
        }
    }
    return 0;
}

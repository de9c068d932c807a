/*
 * Checks CIndexWalker by walking index images, built in memory or loaded from samples, and
 * comparing the handler calls and the text written with what each layout calls for. A test
 * describes an image with CIndexImageBuilder, the fixture's Walk copies the bytes into a block of
 * exactly their length and runs WalkMemory with the output captured, and CRecordingWalker notes
 * each handler call and may let a hook change its result or throw. The expected offsets come from
 * the builder's RecordOffset or are written out as numbers. The walks share the global WalkState,
 * which holds the header position and directory table of the latest walk and points into its
 * image. EndWalk therefore has to run before that image goes away or another walk begins; the
 * tests that walk in a loop call it each round, and the fixture calls it around each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "faults/SeException.h"
#include "platform/FaultTranslator.h"
#include "platform/FaultSource.h"
#include "tests/fixtures/IndexImageBuilder.h"
#include "tests/fixtures/ExactImage.h"
#include "tests/fixtures/Messages.h"
#include "tests/fixtures/TestSupport.h"
#include "index/IndexDamage.h"
#include "index/IndexFile.h"
#include "index/IndexWalker.h"

namespace {

// One handler call as the walk made it. For "Directory" the ordinal is the
// entry's index; for "Header" it is 0.
struct CCall {
    std::string Handler;
    uint32_t Ordinal;
    // Counted in bytes from the start of the image, so the header is at 0 and the first directory
    // entry at 0x4C.
    uint64_t Offset;
    // Lets whole call lists be compared with EXPECT_EQ, and lets a hook pick the one call at which
    // it throws.
    bool operator==(const CCall& other) const {
        return Handler == other.Handler && Ordinal == other.Ordinal && Offset == other.Offset;
    }
};

// GoogleTest finds this through the argument's namespace and uses it in failure messages; a
// mismatch then reads like "Url #17 @20480" instead of a dump of the object's bytes.
void PrintTo(const CCall& call, std::ostream* os) {
    *os << call.Handler << " #" << call.Ordinal << " @" << call.Offset;
}

// Tells the handlers whose result steers the walk from the two whose result is ignored. "Other"
// counts as a record call, since unknown blocks take ordinals too.
bool IsRecordCall(const CCall& call) { return call.Handler != "Header" && call.Handler != "Directory"; }

// Records every call; a hook may change a handler's result or throw.
class CRecordingWalker : public CIndexWalker {
public:
    using CHook = std::function<bool(const CCall&, const CImagePosition&)>;

    // In the order made. A call is added before the hook runs, so one whose hook throws is still
    // the last element here.
    std::vector<CCall> Calls;
    // May stay empty, in which case a handler returns true and the walk goes on.
    CHook Hook;

    // The base handler runs before the hook, so a hook that throws here does so after the base's
    // work is done. The test of faults outside a record expects header and table to be present
    // even then.
    bool OnHeader(const CImagePosition& header) override {
        CIndexWalker::OnHeader(header);
        return Record("Header", 0, header);
    }
    bool OnDirectory(uint32_t index, const CImagePosition& entry) override {
        // Stored as a lister stores it, so that a table too small for the
        // entries handed over shows under the sanitizer and here.
        EXPECT_LT(index, WalkState.GetEntryCount());
        // The expectation above does not stop the function, so the null check keeps a missing slot
        // from being written through. The entry is copied before the hook is asked, which leaves
        // it in the table even when the hook throws.
        if (CDirectoryEntry* slot = WalkState.FindEntry(index)) entry.Copy(0, slot->Bytes, DirectoryEntry::SIZE);
        return Record("Directory", index, entry);
    }
    // The record handlers do not call the base class: they only note the call and pass the hook's
    // answer back to the walk, where false means stop.
    bool OnUrl(uint32_t ordinal, const CImagePosition& record) override { return Record("Url", ordinal, record); }
    bool OnRedirect(uint32_t ordinal, const CImagePosition& record) override {
        return Record("Redirect", ordinal, record);
    }
    bool OnLeak(uint32_t ordinal, const CImagePosition& record) override { return Record("Leak", ordinal, record); }
    bool OnHash(uint32_t ordinal, const CImagePosition& record) override { return Record("Hash", ordinal, record); }
    bool OnOther(uint32_t ordinal, const CImagePosition& record) override { return Record("Other", ordinal, record); }

    std::vector<CCall> RecordCalls() const {
        std::vector<CCall> records;
        for (const CCall& call : Calls)
            if (IsRecordCall(call)) records.push_back(call);
        return records;
    }
    std::vector<CCall> CallsOf(const std::string& handler) const {
        std::vector<CCall> calls;
        for (const CCall& call : Calls)
            if (call.Handler == handler) calls.push_back(call);
        return calls;
    }

private:
    // Notes the call, then checks the position, then asks the hook. The order matters: tests read
    // the call at which a hook threw from the end of Calls, and a repeated position must be caught
    // before a hook can let the walk go on.
    bool Record(const char* handler, uint32_t ordinal, const CImagePosition& where) {
        Calls.push_back({handler, ordinal, where.GetOffset()});
        // A walk that comes back to a position would never end: stop it here
        // so that the test fails instead of hanging.
        if (IsRecordCall(Calls.back())) {
            // Equal offsets count as a return too: after a record at 20480, another call at 20480
            // or at 20352 fails the test and ends the walk, while 20608 passes. The header and
            // directory entries are left out, since returning false for them would stop nothing.
            if (LastRecordOffset && where.GetOffset() <= *LastRecordOffset) {
                ADD_FAILURE() << "position " << where.GetOffset() << " visited after " << *LastRecordOffset;
                return false;
            }
            LastRecordOffset = where.GetOffset();
        }
        return Hook ? Hook(Calls.back(), where) : true;
    }

    // Empty until the first record call, so that a first record is accepted wherever it lies. It
    // is not reset between walks, which is why a second walk needs a new walker: its first record
    // would lie before the last one of the walk before.
    std::optional<uint64_t> LastRecordOffset;
};

// Faulting helpers for hooks, out of the sanitizers' reach so that the
// processor raises the fault.
volatile int Zero = 0;
// Storing a result in a volatile is an effect the compiler must keep, so the read or division that
// produces the value cannot be dropped as unused.
volatile int Sink = 0;

// An address in the lowest page, which the platform normally leaves unmapped, so that reading it
// faults.
volatile uintptr_t BadAddress = 0x10;

// Kept out of line so that the code which faults stays under these attributes and is not merged
// into a hook that the sanitizers instrument.
__attribute__((noinline, no_sanitize("address", "undefined"))) int ReadThroughBadAddress() {
    // Through a volatile, so the compiler neither sees nor folds the bad address.
    return *reinterpret_cast<volatile int*>(BadAddress);
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int DivideByZero() {
    int numerator = 1234;
    // Read from a volatile, so the compiler cannot know that the divisor is zero and has to emit a
    // real division, which on x86 raises a processor fault.
    int denominator = Zero;
    return numerator / denominator;
}

std::string AccessViolation(uint64_t address) { return AccessViolationText(address); }

// Builds the whole line expected for one record that failed. The id is the record's first four
// bytes read as a little-endian number, so "URL " gives 0x204C5255, or 541872725 in the decimal
// form the message uses. The test of faults in a record handler spells the same text out in full,
// which ties the wording down apart from this helper.
std::string RecordError(uint32_t ordinal, uint64_t offset, uint32_t id, const std::string& description) {
    return CRecordReport().AtOrdinal(ordinal).AtOffset(offset).WithSignature(id).Because(description).Line() + "\n";
}

// The counterpart of RecordError for a failure outside the records, after which the walk ends
// instead of going on.
std::string WalkError(const std::string& description) { return WholeWalkFaultLine(description) + "\n"; }

// Expected on the standard output, while the reports of faults go to the error stream.
const char NOT_AN_INDEX[] = "File is not a valid IE Index.Dat file.  Skipping...\n";

class IndexWalkerTest : public testing::Test {
protected:
    void SetUp() override {
        InstallFaultTranslator();
        // A temporary walker is enough to clear what an earlier test left behind, since the state
        // released is the global WalkState and not a member of the walker.
        CIndexWalker().EndWalk();
    }
    void TearDown() override { CIndexWalker().EndWalk(); }

    // Walks a copy of the bytes held in a heap block of exactly their length
    // (kept until the next walk, since the walk state points into it), and
    // checks what must hold for every walk: each position is visited at most
    // once, in increasing order, inside the image.
    CCapturedOutput Walk(CRecordingWalker& walker, const std::vector<uint8_t>& bytes) {
        // The new block is made before the old one is freed, but from then on a WalkState left by
        // the walk before would point into freed memory. Callers that walk more than once call
        // EndWalk first.
        Exact.reset(new CExactImage(bytes));
        Image = Exact->Data();
        ImageLength = Exact->Length();
        CCapturedOutput output;
        try {
            output = Capture([&] { walker.WalkMemory(Image, ImageLength); });
        } catch (...) {
            // The order is checked on this way out too, because a walk that ends by an exception
            // has also recorded calls. The same exception is then passed on for the test to catch;
            // the captured output is lost with it, so a test that needs both has to catch inside
            // Capture.
            CheckVisitOrder(walker);
            throw;
        }
        CheckVisitOrder(walker);
        return output;
    }

    // Offsets and ordinals must both rise strictly, but ordinals may leave gaps, because records
    // that the mask leaves out are still counted: with only URL records selected, 0 may be
    // followed by 6. Directory entries allow no gap, since they are handed over whatever the mask,
    // and so must be numbered 0, 1, 2 and on.
    void CheckVisitOrder(const CRecordingWalker& walker) {
        std::vector<CCall> records = walker.RecordCalls();
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_LT(records[i].Offset, ImageLength) << "record " << i;
            if (i == 0) continue;
            EXPECT_GT(records[i].Offset, records[i - 1].Offset) << "record " << i;
            EXPECT_GT(records[i].Ordinal, records[i - 1].Ordinal) << "record " << i;
        }
        std::vector<CCall> entries = walker.CallsOf("Directory");
        for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].Ordinal, i);
    }

    // Owns the bytes that Image points to and that WalkState refers to after a walk, so it has to
    // live until EndWalk.
    std::unique_ptr<CExactImage> Exact;
    const uint8_t* Image = nullptr;
    uint32_t ImageLength = 0;
};

// ---- header test ------------------------------------------------------------

TEST_F(IndexWalkerTest, ImageWithoutTheSignatureIsSkippedUntouched) {
    CIndexImageBuilder valid;
    // One entry and two records, so that a walk which wrongly went on would have handlers to call.
    valid.Directories({"AAAAAAAA"}).Url({}).Hash(2);
    std::vector<uint8_t> good = valid.Build();

    struct CCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    // The test looks at the first four bytes, "Clie", and minds their case: "client" differs in
    // the first letter and "CLIENT" in the second. The last three cases are too short to hold four
    // bytes at all.
    std::vector<CCase> cases = {
        {"lower-case c", CIndexImageBuilder(valid).Signature("client UrlCache MMF Ver 5.2").Build()},
        {"upper-case rest", CIndexImageBuilder(valid).Signature("CLIENT UrlCache MMF Ver 5.2").Build()},
        {"other text", CIndexImageBuilder(valid).Signature("Clip").Build()},
        {"empty signature", CIndexImageBuilder(valid).Signature("").Build()},
        {"three bytes", std::vector<uint8_t>(good.begin(), good.begin() + 3)},
        {"one byte", std::vector<uint8_t>(good.begin(), good.begin() + 1)},
        {"no bytes", {}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Walk state that is not this walk's must survive it.
        uint8_t other[4] = {'C', 'l', 'i', 'e'};
        CImageView otherView(other, sizeof other);
        WalkState.Begin(CImagePosition(otherView, 0));
        // Three entries, a count that no image here has (they hold one directory at most), so that
        // a table set up by the skipped walk would show in the count as well as in the pointer.
        WalkState.AllocateTable(3);
        CDirectoryEntry* table = WalkState.FindEntry(0);

        CRecordingWalker walker;
        // 0x7F selects all the handlers: the default 0x1F plus the bits for hash tables and other
        // blocks. An empty call list below is then the work of the signature test and not of the
        // mask.
        walker.TypeMask = 0x7F;
        CCapturedOutput output = Walk(walker, c.Bytes);
        EXPECT_EQ(output.Out, NOT_AN_INDEX);
        EXPECT_EQ(output.Err, "");
        EXPECT_TRUE(walker.Calls.empty());
        // Pointers are compared, not contents, so this also fails if the walk had put its own
        // header or a new table in place of the old ones.
        EXPECT_EQ(WalkState.GetHeader().GetView().GetData(), other);
        EXPECT_EQ(WalkState.FindEntry(0), table);
        EXPECT_EQ(WalkState.GetEntryCount(), 3u);
        // Needed in each round: the state points into the local array, which is gone when the
        // round ends.
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, ValidSignatureIsWalkedWithoutNotice) {
    CIndexImageBuilder builder;
    // The four tested characters are enough; the rest of the usual signature text plays no part.
    // The default mask includes headers and URL records, hence one call of each below.
    builder.Signature("Clie").Url({});
    CRecordingWalker walker;
    CCapturedOutput output = Walk(walker, builder.Build());
    EXPECT_EQ(output.Out, "");
    EXPECT_EQ(output.Err, "");
    EXPECT_EQ(walker.CallsOf("Header").size(), 1u);
    EXPECT_EQ(walker.CallsOf("Url").size(), 1u);
}

TEST_F(IndexWalkerTest, SignatureAloneEndsTheWalkAtTheHeader) {
    // Four bytes pass the test, but the header's fields lie outside the image.
    CRecordingWalker walker;
    walker.TypeMask = 0x7F;
    CCapturedOutput output = Walk(walker, {'C', 'l', 'i', 'e'});
    EXPECT_EQ(output.Out, "");
    // The report names the offset in the image as the address: the first field looked for lies at
    // 0x48, or 72, beyond the four bytes there are. No record was reached, so the line is that of
    // a failed walk and not of a failed record.
    EXPECT_EQ(output.Err, WalkError(AccessViolation(0x48)));
    EXPECT_TRUE(walker.RecordCalls().empty());
    EXPECT_TRUE(walker.CallsOf("Directory").empty());
}

// ---- header and directory phase ----------------------------------------------

TEST_F(IndexWalkerTest, HeaderIsSetUpEvenWhenNotSelected) {
    CIndexImageBuilder builder;
    builder.Directories({"DIR00001", "DIR00002"}).Url({});
    CRecordingWalker walker;
    // Without MASK_HEADER the header handler is not called, yet the records depend on the header
    // position and the directory table. The checks below show that these are set up apart from
    // that handler.
    walker.TypeMask = MASK_URL;
    CCapturedOutput output = Walk(walker, builder.Build());
    EXPECT_EQ(output.Out + output.Err, "");

    EXPECT_TRUE(walker.CallsOf("Header").empty());
    ASSERT_FALSE(!WalkState.HasHeader());
    EXPECT_EQ(WalkState.GetHeader().GetView().GetData(), Image);
    EXPECT_EQ(WalkState.GetHeader().GetOffset(), 0u);
    ASSERT_TRUE(WalkState.HasTable());
    EXPECT_EQ(WalkState.GetEntryCount(), 2u);
    EXPECT_EQ(walker.CallsOf("Directory"),
              (std::vector<CCall>{{"Directory", 0, 0x4C}, {"Directory", 1, 0x4C + 12}}));
    // The name field is eight bytes long and this name fills it with no terminator, so it is
    // compared by length and not as a string. Reading entry 1 also shows that the table is indexed
    // in whole entries.
    EXPECT_EQ(memcmp(WalkState.FindEntry(1)->Bytes + DirectoryEntry::NAME, "DIR00002", 8), 0);
    EXPECT_EQ(walker.CallsOf("Url"), (std::vector<CCall>{{"Url", 0, builder.RecordOffset(0)}}));
}

TEST_F(IndexWalkerTest, HeaderSelectedGoesToTheOverrideFirst) {
    CIndexImageBuilder builder;
    builder.Directories({"A", "B", "C"}).Url({});
    CRecordingWalker walker;
    walker.TypeMask = MASK_HEADER | MASK_URL;
    Walk(walker, builder.Build());
    ASSERT_FALSE(walker.Calls.empty());
    EXPECT_EQ(walker.Calls.front(), (CCall{"Header", 0, 0}));
    EXPECT_EQ(WalkState.GetEntryCount(), 3u);
    EXPECT_EQ(WalkState.GetHeader().GetView().GetData(), Image);
}

TEST_F(IndexWalkerTest, EveryDirectoryEntryIsHandedOverWhateverTheMask) {
    CIndexImageBuilder builder;
    builder.Directories({"ONE", "TWO", "THREE", "FOUR"}).Url({});
    std::vector<CCall> expected;
    for (uint32_t i = 0; i < 4; ++i) expected.push_back({"Directory", i, 0x4C + 12 * i});

    // The masks run from no bit to all 32, those without a handler included. Directory entries
    // must come in each case, since other handlers look names up in the table they fill.
    for (uint32_t mask : {0x00u, MASK_HEADER, MASK_DIRECTORY, MASK_URL, 0x7Fu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mask);
        CRecordingWalker walker;
        walker.TypeMask = mask;
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(output.Out + output.Err, "");
        EXPECT_EQ(walker.CallsOf("Directory"), expected);
        // A name shorter than eight characters is followed by zero bytes up to the field's full
        // length.
        EXPECT_EQ(memcmp(WalkState.FindEntry(2)->Bytes + DirectoryEntry::NAME, "THREE\0\0\0", 8), 0);
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, NoDirectoriesAllocateNoTable) {
    CIndexImageBuilder builder;
    builder.Url({});
    CRecordingWalker walker;
    walker.TypeMask = 0x7F;
    Walk(walker, builder.Build());
    EXPECT_TRUE(walker.CallsOf("Directory").empty());
    EXPECT_FALSE(WalkState.HasTable());
    EXPECT_EQ(WalkState.GetEntryCount(), 0u);
    EXPECT_FALSE(!WalkState.HasHeader());
    EXPECT_EQ(walker.CallsOf("Url").size(), 1u);
}

TEST_F(IndexWalkerTest, HeaderAndDirectoryResultsAreIgnored) {
    CIndexImageBuilder builder;
    builder.Directories({"A", "B"}).Url({}).Url({});
    CRecordingWalker walker;
    walker.TypeMask = 0x7F;
    // Answers false for the header and both entries. If the walk heeded these answers, it would
    // end before the first URL record and the counts below would fall short.
    walker.Hook = [](const CCall& call, const CImagePosition&) { return IsRecordCall(call); };
    Walk(walker, builder.Build());
    EXPECT_EQ(walker.CallsOf("Directory").size(), 2u);
    // The first record returns true; the second ends the walk as the last one anyway.
    EXPECT_EQ(walker.CallsOf("Url").size(), 2u);
}

// A URL record that fits one block, so that the next block is the next record.
CUrlFields OneBlockUrl() {
    CUrlFields fields;
    fields.Url = "http://a/";
    fields.FileName = "a";
    fields.Headers = "";
    fields.Blocks = 1;
    return fields;
}

// ---- stepping ----------------------------------------------------------------

// One of each kind, with block counts that a wrong step would fall inside.
CIndexImageBuilder EveryKind() {
    CIndexImageBuilder builder;
    CUrlFields longUrl;
    longUrl.Blocks = 4;
    CUrlFields leak;
    leak.Blocks = 3;
    // Ordinals count records and not blocks, so they run from 0 to 6 here. Record 5 is of an
    // unknown kind and must be stepped over by one block: taking its bytes 4 to 7 as a count of 5
    // would carry the walk past the start of record 6 and lose the last URL.
    builder.Directories({"AAAAAAAA"})
        .Url(longUrl)                              // 0: 4 blocks
        .Redirect("http://redirect.example/", 2)   // 1: 2 blocks
        .Leak(leak)                                // 2: 3 blocks
        .Hash(5)                                   // 3: 5 blocks
        .Fill()                                    // 4
        .Block(std::string("ABCD\x05\x00\x00\x00", 8))  // 5: other, bytes 4-7 look like a count
        .Url({});                                  // 6
    return builder;
}

TEST_F(IndexWalkerTest, RecordsAreSteppedByTheirBlockCountWhetherSelectedOrNot) {
    CIndexImageBuilder builder = EveryKind();
    const std::vector<CCall> all = {
        {"Url", 0, builder.RecordOffset(0)},  {"Redirect", 1, builder.RecordOffset(1)},
        {"Leak", 2, builder.RecordOffset(2)}, {"Hash", 3, builder.RecordOffset(3)},
        {"Other", 4, builder.RecordOffset(4)}, {"Other", 5, builder.RecordOffset(5)},
        {"Url", 6, builder.RecordOffset(6)},
    };
    // Ties each handler's name to the mask bit that selects it, so that the expected calls can be
    // filtered from the full list.
    const std::map<std::string, uint32_t> bits = {
        {"Url", MASK_URL}, {"Redirect", MASK_REDR}, {"Leak", MASK_LEAK}, {"Hash", MASK_HASH}, {"Other", MASK_OTHER},
    };
    for (uint32_t mask : {MASK_URL, MASK_REDR, MASK_LEAK, MASK_HASH, MASK_OTHER, MASK_URL | MASK_OTHER,
                          MASK_HASH | MASK_OTHER, 0x1Fu, 0x7Fu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mask);
        // Filtering keeps ordinals and offsets as they are in the full walk. With MASK_URL alone
        // the calls expected are "Url" 0 and "Url" 6, which holds only if the five records between
        // them are still counted and stepped by their own lengths.
        std::vector<CCall> expected;
        for (const CCall& call : all)
            if (mask & bits.at(call.Handler)) expected.push_back(call);
        CRecordingWalker walker;
        walker.TypeMask = mask;
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(output.Out + output.Err, "");
        EXPECT_EQ(walker.RecordCalls(), expected);
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, ConstructorSelectsHeaderDirectoryUrlRedirectAndLeak) {
    CIndexImageBuilder builder = EveryKind();
    CRecordingWalker walker;
    EXPECT_EQ(walker.TypeMask, 0x1Fu);
    Walk(walker, builder.Build());
    std::vector<std::string> handlers;
    for (const CCall& call : walker.Calls) handlers.push_back(call.Handler);
    // The hash table and the two unknown blocks are passed over, because their bits lie outside
    // 0x1F. The last "Url" shows that the walk went on behind them.
    EXPECT_EQ(handlers, (std::vector<std::string>{"Header", "Directory", "Url", "Redirect", "Leak", "Url"}));
}

TEST_F(IndexWalkerTest, MaskZeroVisitsNothingButWalksToTheEnd) {
    // A position too short for a record header at the very end: reaching it
    // is the only trace that an unselected walk leaves.
    CIndexImageBuilder builder = EveryKind();
    builder.Tail("UR");
    std::vector<uint8_t> bytes = builder.Build();
    CRecordingWalker walker;
    walker.TypeMask = 0;
    CCapturedOutput output = Walk(walker, bytes);
    EXPECT_EQ(output.Out, "");
    // Ordinal 7 proves that records 0 to 6 were counted though none was handed over. The id is 0
    // because two bytes cannot give a signature, and the address named is the image's length, the
    // first offset outside it.
    EXPECT_EQ(output.Err, RecordError(7, builder.RecordOffset(7), 0, AccessViolation(bytes.size())));
    EXPECT_TRUE(walker.RecordCalls().empty());
    EXPECT_TRUE(walker.CallsOf("Header").empty());
    EXPECT_EQ(walker.CallsOf("Directory").size(), 1u);
}

TEST_F(IndexWalkerTest, PositionsTooShortForARecordHeaderReadNothingOutside) {
    struct CCase {
        const char* Name;
        std::string Tail;
        uint32_t RecordId;
    };
    // A record header is eight bytes, the signature and then the block count. With fewer than four
    // bytes the id is reported as 0; from four on it is the signature just read, even when the
    // count behind it is cut off, as in the 7-byte case that lacks a single byte.
    const std::vector<CCase> cases = {
        {"two bytes", "UR", 0},
        {"signature without a full block count", std::string("URL \x01", 5), 0x204C5255u},
        {"HASH without a full block count", std::string("HASH\x01\x00\x00", 7), 0x48534148u},
        // Only four bytes of an unknown block are used, but its header is still cut short.
        {"other block without a full block count", std::string("ABCDE", 5), 0x44434241u},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CIndexImageBuilder builder;
        builder.Url({}).Tail(c.Tail);
        std::vector<uint8_t> bytes = builder.Build();
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        CCapturedOutput output = Walk(walker, bytes);
        EXPECT_EQ(output.Err, RecordError(1, builder.RecordOffset(1), c.RecordId, AccessViolation(bytes.size())));
        // The position that is cut short gets its line in the error stream but no handler call.
        EXPECT_EQ(walker.RecordCalls(), (std::vector<CCall>{{"Url", 0, builder.RecordOffset(0)}}));
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, HandlerReturningFalseEndsTheWalkAfterItsRecord) {
    CIndexImageBuilder builder = EveryKind();
    std::vector<uint8_t> bytes = builder.Build();
    for (const char* stopper : {"Url", "Redirect", "Leak", "Hash", "Other"}) {
        SCOPED_TRACE(stopper);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        // False at the first record of the chosen kind. For "Other" this is record 4, the fill
        // block, so five calls are expected; for "Url" it is record 0, and the walk ends after
        // one.
        walker.Hook = [&](const CCall& call, const CImagePosition&) { return call.Handler != stopper; };
        CCapturedOutput output = Walk(walker, bytes);
        EXPECT_EQ(output.Out + output.Err, "");
        std::vector<CCall> records = walker.RecordCalls();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().Handler, stopper);
        // Written as i + 1 < size so that the last record, which is the stopper itself, is left
        // out without subtracting from an unsigned size.
        for (size_t i = 0; i + 1 < records.size(); ++i) EXPECT_NE(records[i].Handler, stopper);
        walker.EndWalk();
    }
}

// ---- per-record recovery -------------------------------------------------------

// Sixteen fill blocks after a HASH table put a four-block URL record at offset
// 20480 with ordinal 17; another URL follows it.
CIndexImageBuilder FaultingUrlAt20480() {
    CUrlFields faulting;
    faulting.Blocks = 4;
    CIndexImageBuilder builder;
    // The hash table's 32 blocks and the 16 fill blocks make 48 blocks of 128 bytes, or 6144.
    // Records that begin at 20480 - 6144 = 14336 thus bring the URL record to 20480. The hash
    // table is record 0 and the fills are 1 to 16, which leaves ordinal 17 for it; its four blocks
    // put the last URL at 20992.
    builder.Directories({"AAAAAAAA"}).RecordsAt(20480 - 48 * BLOCK_SIZE).Hash(32).Fill(16).Url(faulting).Url({});
    return builder;
}

TEST_F(IndexWalkerTest, FaultInARecordHandlerCostsOnlyThatRecord) {
    CIndexImageBuilder builder = FaultingUrlAt20480();
    std::vector<uint8_t> bytes = builder.Build();
    // The texts and offsets below are written out as numbers, so the layout they rest on is
    // checked first.
    ASSERT_EQ(builder.RecordOffset(17), 20480u);

    struct CCase {
        const char* Name;
        std::function<void(const CImagePosition&)> Fault;
        std::string Description;  // exact, or only its start when Prefix is set
        // Set for faults raised by the processor, where the test does not know the address that
        // follows "0x" and can compare only the text around it.
        bool Prefix;
    };
    // Reads outside the image are reported by the offset they asked for: one at the image's length
    // names that length. The far field lies at 20480 + 0xFFFFFF00 = 0x100004F00, past 4 GiB, and
    // is named as 0xFFFFFFFF.
    const std::vector<CCase> cases = {
        {"raised access violation", [](const CImagePosition&) { RaiseAccessViolation(0x1234); }, AccessViolation(0x1234),
         false},
        {"read past the image end",
         [](const CImagePosition& record) { Sink = record.GetView().ReadU32(record.GetView().GetLength()); },
         AccessViolation(bytes.size()), false},
        {"record field far beyond", [](const CImagePosition& record) { Sink = record.ReadU32(0xFFFFFF00u); },
         // Past 4 GiB every build names the last 32-bit address.
         AccessViolation(0xFFFFFFFFull), false},
        {"processor fault on a bad address", [](const CImagePosition&) { Sink = ReadThroughBadAddress(); },
         "Exception ACCESS_VIOLATION (0xc0000005) at address 0x", true},
        {"processor fault on a division", [](const CImagePosition&) { Sink = DivideByZero(); },
         "Exception INT_DIVIDE_BY_ZERO (0xc0000094) at address 0x", true},
    };
    const std::string before = "Error while processing record 17: offset 20480 (record id=541872725) in file ";
    const std::string after = " Skipping record...\n";
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        walker.Hook = [&](const CCall& call, const CImagePosition& record) {
            if (call.Handler == "Url" && call.Ordinal == 17) c.Fault(record);
            return true;
        };
        CCapturedOutput output = Walk(walker, bytes);
        EXPECT_EQ(output.Out, "");
        if (c.Prefix) {
            // Makes sure that something stands between the known start and the known end, and that
            // the substrings taken below lie inside the text.
            ASSERT_GT(output.Err.size(), before.size() + c.Description.size() + after.size());
            EXPECT_EQ(output.Err.substr(0, before.size() + c.Description.size()), before + c.Description);
            EXPECT_EQ(output.Err.substr(output.Err.size() - after.size() - 1), "." + after);
            EXPECT_EQ(LinesOf(output.Err).size(), 1u);
        } else {
            EXPECT_EQ(output.Err, before + c.Description + after);
        }

        // The walk goes on one block after the record's start, whatever its
        // block count: its other three blocks are met as blocks of their own.
        std::vector<CCall> records = walker.RecordCalls();
        // 22 calls: the hash table, 16 fills, the URL record that faults, its three remaining
        // blocks met as unknown ones, and the last URL. Stepping by the record's count of four
        // would give 19.
        ASSERT_EQ(records.size(), 22u);
        EXPECT_EQ(records[0], (CCall{"Hash", 0, 20480 - 48 * BLOCK_SIZE}));
        EXPECT_EQ(records[17], (CCall{"Url", 17, 20480}));
        EXPECT_EQ(records[18], (CCall{"Other", 18, 20608}));
        EXPECT_EQ(records[19], (CCall{"Other", 19, 20736}));
        EXPECT_EQ(records[20], (CCall{"Other", 20, 20864}));
        EXPECT_EQ(records[21], (CCall{"Url", 21, 20992}));
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, FaultInAnUnselectedNeighbourDoesNotDisturbTheCount) {
    // Only URL records selected: the faulting one is skipped by one block,
    // and the blocks it leaves behind are passed over silently.
    CIndexImageBuilder builder = FaultingUrlAt20480();
    CRecordingWalker walker;
    walker.TypeMask = MASK_URL;
    walker.Hook = [](const CCall& call, const CImagePosition&) {
        if (call.Ordinal == 17) RaiseAccessViolation(0x1234);
        return true;
    };
    CCapturedOutput output = Walk(walker, builder.Build());
    EXPECT_EQ(output.Err, RecordError(17, 20480, 541872725, AccessViolation(0x1234)));
    // Ordinal 21 and not 18 for the second URL: the three blocks left behind are counted although
    // the mask keeps them from any handler.
    EXPECT_EQ(walker.RecordCalls(), (std::vector<CCall>{{"Url", 17, 20480}, {"Url", 21, 20992}}));
}

TEST_F(IndexWalkerTest, EveryFaultingRecordIsReportedOnItsOwnLine) {
    CIndexImageBuilder builder;
    // The records before the last take one block each, so the single-block step after a fault
    // lands on the next record and not inside the one that failed.
    builder.Url(OneBlockUrl()).Redirect("http://a/").Leak(OneBlockUrl()).Hash(1).Url({});
    CRecordingWalker walker;
    walker.TypeMask = 0x7F;
    walker.Hook = [](const CCall& call, const CImagePosition&) {
        // Raising with the record's own offset makes the four descriptions differ, so a line
        // reported for the wrong record shows. The header and directory calls must be kept out,
        // because their ordinals are below 4 as well and a fault there would end the walk.
        if (IsRecordCall(call) && call.Ordinal < 4) RaiseAccessViolation(call.Offset);
        return true;
    };
    CCapturedOutput output = Walk(walker, builder.Build());
    std::string expected;
    const uint32_t ids[] = {0x204C5255u, 0x52444552u, 0x4B41454Cu, 0x48534148u};
    for (uint32_t i = 0; i < 4; ++i)
        expected += RecordError(i, builder.RecordOffset(i), ids[i], AccessViolation(builder.RecordOffset(i)));
    EXPECT_EQ(output.Err, expected);
    EXPECT_EQ(walker.RecordCalls().size(), 5u);
}

TEST_F(IndexWalkerTest, DescriptionEndingInALineEndSplitsTheMessage) {
    CIndexImageBuilder builder = FaultingUrlAt20480();
    CRecordingWalker walker;
    walker.TypeMask = 0x7F;
    walker.Hook = [](const CCall& call, const CImagePosition&) {
        // The description for this code ends in a line end of its own, so " Skipping record..."
        // starts a second line. The text is compared in full for that reason, and the 22 calls
        // show that the walk recovers as it does from other faults.
        if (call.Ordinal == 17) TranslateSeException(0xE06D7363u, nullptr);
        return true;
    };
    CCapturedOutput output = Walk(walker, builder.Build());
    EXPECT_EQ(output.Err,
              "Error while processing record 17: offset 20480 (record id=541872725) in file Unknown exception "
              "0xe06d7363\n Skipping record...\n");
    EXPECT_EQ(walker.RecordCalls().size(), 22u);
}

// ---- whole-walk recovery and other exceptions ---------------------------------

TEST_F(IndexWalkerTest, FaultOutsideARecordEndsTheWalk) {
    CIndexImageBuilder builder;
    builder.Directories({"A", "B", "C"}).Url({}).Url({});
    struct CCase {
        const char* Name;
        CCall Where;
        std::function<void()> Fault;
        std::string Expected;
        size_t Entries;
    };
    // Entries counts the directory calls made, the faulting one included, because a call is noted
    // before its hook runs. The entries lie 12 bytes apart, at 0x4C, 0x58 and 0x64. An empty
    // expected text marks the processor fault, whose address the test cannot know.
    const std::vector<CCase> cases = {
        {"header, raised", {"Header", 0, 0}, [] { RaiseAccessViolation(0x1234); }, WalkError(AccessViolation(0x1234)),
         0},
        {"first directory entry, raised", {"Directory", 0, 0x4C}, [] { RaiseAccessViolation(0x4C); },
         WalkError(AccessViolation(0x4C)), 1},
        {"second directory entry, unknown code", {"Directory", 1, 0x58},
         [] { TranslateSeException(0xE06D7363u, nullptr); },
         "WalkMemory: Exception Unknown exception 0xe06d7363\n caught.  Ending processing...\n", 2},
        {"last directory entry, processor fault", {"Directory", 2, 0x64}, [] { Sink = ReadThroughBadAddress(); }, "",
         3},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        walker.Hook = [&](const CCall& call, const CImagePosition&) {
            if (call == c.Where) c.Fault();
            return true;
        };
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(output.Out, "");
        if (c.Expected.empty()) {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the text begins with the given one. The word "Exception" stands twice
            // because the walk's own line and the description both start with it.
            EXPECT_EQ(output.Err.rfind("WalkMemory: Exception Exception ACCESS_VIOLATION (0xc0000005) at address 0x", 0),
                      0u)
                << output.Err;
            // 32 is the length of the ending compared here, its line end included.
            EXPECT_EQ(output.Err.substr(output.Err.size() - 32), ". caught.  Ending processing...\n");
            EXPECT_EQ(LinesOf(output.Err).size(), 1u);
        } else {
            EXPECT_EQ(output.Err, c.Expected);
        }
        EXPECT_EQ(walker.CallsOf("Directory").size(), c.Entries);
        // Two URL records follow the directory, and neither is visited: outside a record there is
        // no next block to go on from, so the walk gives up.
        EXPECT_TRUE(walker.RecordCalls().empty());
        // The state stays for EndWalk to release.
        EXPECT_FALSE(!WalkState.HasHeader());
        EXPECT_TRUE(WalkState.HasTable());
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, OtherExceptionsPassOutUntouched) {
    CIndexImageBuilder builder;
    builder.Directories({"A", "B"}).Url({}).Url({}).Url({});
    struct CCase {
        const char* Name;
        CCall Where;
    };
    const std::vector<CCase> cases = {
        {"from a record handler", {"Url", 1, builder.RecordOffset(1)}},
        {"from a directory entry", {"Directory", 1, 0x58}},
        {"from the header", {"Header", 0, 0}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        walker.Hook = [&](const CCall& call, const CImagePosition&) -> bool {
            // An int is neither a translated fault, nor lack of memory, nor reported damage, so
            // the walk must let it through instead of turning it into a line of text.
            if (call == c.Where) throw 42;
            return true;
        };
        int thrown = 0;
        try {
            Walk(walker, builder.Build());
        } catch (int value) {
            thrown = value;
        }
        EXPECT_EQ(thrown, 42);
        ASSERT_FALSE(walker.Calls.empty());
        // The last call is the one that threw, so no handler ran after it.
        EXPECT_EQ(walker.Calls.back(), c.Where);
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, OtherExceptionWritesNothing) {
    CIndexImageBuilder builder;
    builder.Url({}).Url({});
    CRecordingWalker walker;
    walker.Hook = [](const CCall& call, const CImagePosition&) -> bool {
        // The handler's name is tested as well as the ordinal, since the header is also recorded
        // with ordinal 0.
        if (call.Ordinal == 0 && call.Handler == "Url") throw -1;
        return true;
    };
    std::vector<uint8_t> bytes = builder.Build();
    // Capture lets the exception through; catch it inside to see the streams.
    int thrown = 0;
    CCapturedOutput output = Capture([&] {
        try {
            // Calls WalkMemory directly, because the fixture's Walk would pass the exception on
            // and lose the output that this test is about. The vector outlives the EndWalk call
            // below, as the state points into it.
            walker.WalkMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
        } catch (int value) {
            thrown = value;
        }
    });
    EXPECT_EQ(thrown, -1);
    EXPECT_EQ(output.Out + output.Err, "");
    EXPECT_EQ(walker.RecordCalls().size(), 1u);
    walker.EndWalk();
}

TEST_F(IndexWalkerTest, EndWalkReleasesTheStateAndMayBeCalledAgain) {
    CIndexImageBuilder builder;
    builder.Directories({"A", "B"}).Url({});
    CRecordingWalker walker;
    Walk(walker, builder.Build());
    ASSERT_FALSE(!WalkState.HasHeader());
    ASSERT_TRUE(WalkState.HasTable());
    // The second round calls EndWalk on state that is already empty, which must change nothing.
    for (int round = 0; round < 2; ++round) {
        walker.EndWalk();
        EXPECT_TRUE(!WalkState.HasHeader());
        EXPECT_FALSE(WalkState.HasTable());
        EXPECT_EQ(WalkState.GetEntryCount(), 0u);
    }
    // A second walk after the first starts from empty state.
    CRecordingWalker next;
    CIndexImageBuilder noDirectories;
    noDirectories.Url({});
    // This image has no directory, so a table found after the walk could only be the one left from
    // the walk before.
    Walk(next, noDirectories.Build());
    EXPECT_FALSE(WalkState.HasTable());
    EXPECT_EQ(WalkState.GetHeader().GetView().GetData(), Image);
}

// ---- hostile headers and block counts -----------------------------------------

// A count whose entries would run past the end of the image: only the entries
// wholly before the first record and inside the image are visited, one line
// says so, and the records are walked as usual. A count whose entries all lie
// in the image is taken as it stands, even where they overlap the records.
TEST_F(IndexWalkerTest, DirectoryCountTheFileCannotHoldVisitsWhatLiesBeforeTheRecords) {
    CIndexImageBuilder base;
    base.Directories({"AAAAAAAA", "BBBBBBBB"}).Url({}).Url({});
    const uint32_t length = static_cast<uint32_t>(base.Build().size());
    // The number of whole 12-byte entries between 0x4C and the end of the image, rounded down.
    const uint32_t inImage = (length - 0x4C) / 12;
    struct CCase {
        const char* Name;
        uint32_t Count;
        std::optional<uint32_t> FirstHashOffset;
        uint32_t Visited;
        // Whether the line about the count is expected. It is not when all the entries fit in the
        // image, even if they run into the records.
        bool Cut;
        size_t Records;
    };
    // Four entries end at 0x4C + 4 * 12 = 124 and a fifth would end at 136, so records that begin
    // at 128 leave room for four. 0x15555556 times 12 is 4 GiB and 8 bytes, which 32 bits would
    // take for 8, and 0x80000000 times 12 would become 0, so a bound worked out in 32 bits would
    // let both counts pass. With the first record at 0x40, before the table's own start, no entry
    // is left.
    const std::vector<CCase> cases = {
        {"all ones", 0xFFFFFFFFu, std::nullopt, 4, true, 2},
        {"12 times the count wraps 32 bits to 8", 0x15555556u, std::nullopt, 4, true, 2},
        {"top bit", 0x80000000u, std::nullopt, 4, true, 2},
        {"one more than the image holds", inImage + 1, std::nullopt, 4, true, 2},
        {"records beyond the end: the image bounds the table", 0xFFFFFFFFu, 0xFFFFFF80u, inImage, true, 0},
        {"records inside the header: no entry", 0xFFFFFFFFu, 0x40u, 0, true, 0},
        {"every entry in the image, over the records", inImage, std::nullopt, inImage, false, 2},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CIndexImageBuilder builder(base);
        builder.DirectoryCountField(c.Count);
        if (c.FirstHashOffset) builder.FirstHashOffsetField(*c.FirstHashOffset);
        CRecordingWalker walker;
        walker.TypeMask = MASK_URL | MASK_HEADER | MASK_DIRECTORY;
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(walker.CallsOf("Directory").size(), c.Visited);
        // The state holds the number of entries read and not the header's count, so that a
        // directory index checked against it stays inside the table.
        EXPECT_EQ(WalkState.GetEntryCount(), c.Visited);
        std::string expected = c.Cut ? "Directory count " + std::to_string(c.Count) +
                                           " is more than the file holds; " + std::to_string(c.Visited) +
                                           " entries read.\n"
                                     : "";
        EXPECT_EQ(output.Err, expected);
        EXPECT_EQ(walker.CallsOf("Url").size(), c.Records);
        walker.EndWalk();
    }
}

// Memory that runs out while a record is handled costs that record; elsewhere
// it ends the file's walk. Neither leaves the walk.
TEST_F(IndexWalkerTest, MemoryRunningOutIsReportedNotPassedOut) {
    CIndexImageBuilder builder;
    builder.Directories({"A"}).Url({}).Url({}).Url({});
    const std::vector<uint8_t> bytes = builder.Build();
    struct CCase {
        const char* Name;
        CCall Where;
        std::string Err;
        size_t Records;
    };
    // Records counts the URL calls: all three when the failure lies in record 1, since the walk
    // goes on behind it, and none when it lies in the directory or the header, which come before
    // the records.
    const std::vector<CCase> cases = {
        {"in a record handler", {"Url", 1, builder.RecordOffset(1)},
         RecordError(1, builder.RecordOffset(1), 0x204C5255u, "Memory ran out."), 3},
        {"in a directory entry", {"Directory", 0, 0x4C}, WalkError("Memory ran out."), 0},
        {"in the header", {"Header", 0, 0}, WalkError("Memory ran out."), 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        walker.Hook = [&](const CCall& call, const CImagePosition&) -> bool {
            if (call == c.Where) throw std::bad_alloc();
            return true;
        };
        CCapturedOutput output = Walk(walker, bytes);
        EXPECT_EQ(output.Out, "");
        EXPECT_EQ(output.Err, c.Err);
        EXPECT_EQ(walker.CallsOf("Url").size(), c.Records);
        walker.EndWalk();
    }
}

// A record that a handler finds damaged, though read whole, is reported with
// the handler's description and stepped over by its own block count.
TEST_F(IndexWalkerTest, DamagedRecordIsReportedAndSteppedByItsBlockCount) {
    CUrlFields long3;
    long3.Blocks = 3;
    CIndexImageBuilder builder;
    builder.Url({}).Url(long3).Fill().Url({});
    CRecordingWalker walker;
    walker.TypeMask = 0x7F;
    walker.Hook = [&](const CCall& call, const CImagePosition&) -> bool {
        // Unlike a fault, this says that the record could be read but makes no sense, so its block
        // count is still used for the step.
        if (call.Handler == "Url" && call.Ordinal == 1) throw CIndexDamage("Directory index 9 is wrong.");
        return true;
    };
    CCapturedOutput output = Walk(walker, builder.Build());
    EXPECT_EQ(output.Err, RecordError(1, builder.RecordOffset(1), 0x204C5255u, "Directory index 9 is wrong."));
    // The fill block comes next as record 2, three blocks on. With the one-block step taken after
    // a fault, two blocks of the damaged record would be met first and the last URL would have
    // ordinal 5 instead of 3.
    EXPECT_EQ(walker.RecordCalls(), std::vector<CCall>({{"Url", 0, builder.RecordOffset(0)},
                                                        {"Url", 1, builder.RecordOffset(1)},
                                                        {"Other", 2, builder.RecordOffset(2)},
                                                        {"Url", 3, builder.RecordOffset(3)}}));
    walker.EndWalk();
}

TEST_F(IndexWalkerTest, FirstHashOffsetAtOrBeyondTheEndVisitsNoRecord) {
    CIndexImageBuilder base;
    base.Directories({"A"}).Url({}).Hash(2);
    uint32_t length = static_cast<uint32_t>(base.Build().size());
    // From the first offset with no byte behind it up to values where adding a few bytes would
    // wrap in 32 bits and seem to lie inside the image. They count as an image without records,
    // with nothing reported, and the directory is still read.
    for (uint32_t first : {length, length + 1, length + 128, 0x7FFFFFFFu, 0xFFFFFF80u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(first);
        CIndexImageBuilder builder(base);
        builder.FirstHashOffsetField(first);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(output.Out + output.Err, "");
        EXPECT_TRUE(walker.RecordCalls().empty());
        EXPECT_EQ(walker.CallsOf("Directory").size(), 1u);
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, BlockCountZeroIsVisitedOnceAndSteppedOneBlock) {
    struct CCase {
        const char* Name;
        std::function<void(CIndexImageBuilder&)> Add;
        const char* Handler;
    };
    CUrlFields oneBlock = OneBlockUrl();
    // Changes only the count written into the record. The record still takes up one block, as the
    // check of the two offsets below confirms.
    oneBlock.BlockCountField = 0;
    const std::vector<CCase> cases = {
        {"URL", [&](CIndexImageBuilder& b) { b.Url(oneBlock); }, "Url"},
        {"LEAK", [&](CIndexImageBuilder& b) { b.Leak(oneBlock); }, "Leak"},
        {"REDR", [](CIndexImageBuilder& b) { b.Redirect("http://a/", 1, 0u); }, "Redirect"},
        {"HASH", [](CIndexImageBuilder& b) { b.Hash(1, 0u); }, "Hash"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CIndexImageBuilder builder;
        c.Add(builder);
        builder.Url({});
        ASSERT_EQ(builder.RecordOffset(1), builder.RecordOffset(0) + BLOCK_SIZE);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(output.Out + output.Err, "");
        // A step of zero blocks would come back to the same record without end, so a count of 0
        // has to move the walk on by one block.
        EXPECT_EQ(walker.RecordCalls(), (std::vector<CCall>{{c.Handler, 0, builder.RecordOffset(0)},
                                                            {"Url", 1, builder.RecordOffset(1)}}));
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, BlockCountThatWouldWrapEndsTheWalk) {
    // Counts whose 32-bit byte advance wraps to the same position, one block
    // back, one block on, or 31 blocks back.
    for (uint32_t count : {0x02000000u, 0x01FFFFFFu, 0x02000001u, 0xFFFFFFFFu, 0xFFFFFFE1u, 0x80000000u}) {
        SCOPED_TRACE(count);
        CUrlFields hostile;
        hostile.BlockCountField = count;
        CIndexImageBuilder builder;
        // A record before the hostile one gives a wrapped step something to go back to, and the
        // records after it would show a step that wrongly went on.
        builder.Url({}).Url(hostile).Url({}).Hash(2).Url({});
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(output.Out + output.Err, "");
        EXPECT_EQ(walker.RecordCalls(),
                  (std::vector<CCall>{{"Url", 0, builder.RecordOffset(0)}, {"Url", 1, builder.RecordOffset(1)}}));
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, LastRecordReachingBeyondTheEndIsStillVisited) {
    for (uint32_t count : {2u, 10u, 0x1000u}) {
        SCOPED_TRACE(count);
        CIndexImageBuilder builder;
        // The redirect takes one block but claims 2, 10 or 4096, so its stated end lies outside
        // the image. Its handler is still called, because the count only decides where the next
        // record is looked for, and that is where the walk ends quietly.
        builder.Hash(2).Redirect("http://a/", 1, count);
        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        CCapturedOutput output = Walk(walker, builder.Build());
        EXPECT_EQ(output.Out + output.Err, "");
        EXPECT_EQ(walker.RecordCalls(), (std::vector<CCall>{{"Hash", 0, builder.RecordOffset(0)},
                                                            {"Redirect", 1, builder.RecordOffset(1)}}));
        walker.EndWalk();
    }
}

TEST_F(IndexWalkerTest, FirstHashOffsetNeedNotBeBlockAligned) {
    // The walk starts where the header says, even inside a record, and counts from there.
    CIndexImageBuilder builder;
    CUrlFields url;
    url.Blocks = 2;
    builder.Url(url).Url({});
    // Half a block into the first record. Steps of 128 bytes keep this shift, so the walk meets 64
    // and 192 bytes into the two-block record and then the middle of the next one, which are the
    // three positions asked for at least. None begins with a known signature, so all are "Other".
    uint32_t start = builder.RecordOffset(0) + 64;
    builder.FirstHashOffsetField(start);
    CRecordingWalker walker;
    walker.TypeMask = 0x7F;
    Walk(walker, builder.Build());
    std::vector<CCall> records = walker.RecordCalls();
    ASSERT_GE(records.size(), 3u);
    for (uint32_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], (CCall{"Other", i, start + 128 * i}));
}

// ---- real sample files -------------------------------------------------------

TEST_F(IndexWalkerTest, RealSamplesWalkCleanly) {
    std::string folder = SamplesDirectory();
    if (folder.empty()) GTEST_SKIP() << MISSING_SAMPLES;
    struct CCase {
        const char* File;
        size_t Directories;
        // When false, nothing is checked about the kind here; the comparison with the scan below
        // still covers it.
        bool HasRedirects;
        bool HasHash;
    };
    const std::vector<CCase> cases = {
        {"content-ie5-index.dat", 4, true, true},
        {"history-ie5-index.dat", 0, false, false},
        {"mshist-index.dat", 0, false, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.File);
        std::string path = folder + "/" + c.File;
        uint32_t length = 0;
        CPageBlock loaded = LoadIndexFile(path.c_str(), length);
        ASSERT_NE(loaded, nullptr);
        // Copied out because Walk takes a vector and places the bytes in a block of their exact
        // length.
        std::vector<uint8_t> bytes(loaded.get(), loaded.get() + length);

        CRecordingWalker walker;
        walker.TypeMask = 0x7F;
        CCapturedOutput output = Walk(walker, bytes);
        EXPECT_EQ(output.Out, "");
        EXPECT_EQ(output.Err, "");

        std::map<std::string, size_t> counts;
        for (const CCall& call : walker.Calls) ++counts[call.Handler];
        EXPECT_EQ(counts["Header"], 1u);
        EXPECT_EQ(counts["Directory"], c.Directories);
        EXPECT_GT(counts["Url"], 0u);
        if (c.HasRedirects) {
            EXPECT_GT(counts["Redirect"], 0u);
        }
        if (c.HasHash) {
            EXPECT_GT(counts["Hash"], 0u);
        }

        // Independently of any block count: in these files every block from
        // the first record on that begins with a known signature is a record
        // start, so stepping by block counts must meet each of them.
        std::map<std::string, size_t> scanned;
        uint32_t first = CImageView(bytes.data(), length).ReadU32(IndexHeader::FIRST_HASH_OFFSET);
        // The position is 64 bits wide so that adding to it cannot wrap, and a block is looked at
        // only if its four signature bytes lie inside the image.
        for (uint64_t at = first; at + 4 <= length; at += BLOCK_SIZE) {
            switch (CImageView(bytes.data(), length).ReadU32(at)) {
            case RECORD_URL: ++scanned["Url"]; break;
            case RECORD_REDR: ++scanned["Redirect"]; break;
            case RECORD_LEAK: ++scanned["Leak"]; break;
            case RECORD_HASH: ++scanned["Hash"]; break;
            default: break;
            }
        }
        // Looking up a kind that was not met adds it with a count of 0, so a kind absent from both
        // the walk and the scan compares as equal.
        for (const char* kind : {"Url", "Redirect", "Leak", "Hash"}) EXPECT_EQ(counts[kind], scanned[kind]) << kind;
        // Every visited position is a block of its own, so there cannot be
        // more of them than blocks in the file.
        EXPECT_LE(walker.RecordCalls().size(), length / BLOCK_SIZE);
        walker.EndWalk();
    }
}

}  // namespace

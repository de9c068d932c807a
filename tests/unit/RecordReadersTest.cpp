#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/formats/RecordFieldList.h"
#include "faults/SeException.h"
#include "index/ImageView.h"
#include "index/RecordLayout.h"
#include "index/RecordReaders.h"
#include "tests/fixtures/ExactImage.h"
#include "tests/fixtures/IndexImageBuilder.h"

namespace {

template <class T>
void ExpectSameField(const CField<T>& reused, const CField<T>& fresh, const char* name) {
    EXPECT_EQ(reused.Value, fresh.Value) << name;
    EXPECT_EQ(reused.Present, fresh.Present) << name;
    EXPECT_EQ(reused.Damage, fresh.Damage) << name;
}

void ExpectSameValue(const CRecordValue& reused, const CRecordValue& fresh) {
    EXPECT_EQ(reused.Kind, fresh.Kind);
    EXPECT_EQ(reused.Signature, fresh.Signature);
    EXPECT_EQ(reused.Offset, fresh.Offset);
    EXPECT_EQ(reused.Version, fresh.Version);
    EXPECT_EQ(reused.ExpiryIsFileTime, fresh.ExpiryIsFileTime);
    EXPECT_EQ(reused.FixedPartCut, fresh.FixedPartCut);
#define SAME(field, ...) ExpectSameField(reused.field, fresh.field, #field);
    BW_RECORD_FIELDS(SAME)
    SAME(Blocks) SAME(Location) SAME(FileName) SAME(Extension) SAME(Data)
#undef SAME
}

// Where each fixed field lies in each layout, as the file holds it:
// {offset, width}, {NO, 0} where the layout has none; and the export's
// column that shows it (nullptr for none) and how: a number (N), hex
// digits (X) or a time (T).
constexpr uint32_t NO = 0xFFFF;
struct CWhere {
    uint32_t At, Width;
};
enum EShownAs { N, X, T, HIDDEN };
struct CFieldPlaces {
    const char* Name;
    std::function<uint64_t(const CRecordValue&)> Value;
    std::function<bool(const CRecordValue&)> Read;  // present, or marked
    std::function<bool(const CRecordValue&)> Present;
    CWhere Url52, Url47, Leak, Redirect;
    const char* Column;
    EShownAs Shown;
};
#define FIELD(member) #member, [](const CRecordValue& v) { return static_cast<uint64_t>(v.member.Value); }, \
    [](const CRecordValue& v) { return v.member.Present || v.member.Damage != EFieldDamage::None; }, \
    [](const CRecordValue& v) { return v.member.Present; }
const CFieldPlaces FIELD_PLACES[] = {
    {FIELD(PrimaryTime), {0x10, 8}, {0x10, 8}, {NO, 0}, {NO, 0}, "primary_time", T},
    {FIELD(SecondaryTime), {0x08, 8}, {0x08, 8}, {NO, 0}, {NO, 0}, "secondary_time", T},
    {FIELD(Expiry), {0x18, 4}, {0x18, 8}, {NO, 0}, {NO, 0}, "expiry", T},
    {FIELD(LastChecked), {0x50, 4}, {0x54, 4}, {NO, 0}, {NO, 0}, "last_checked", T},
    {FIELD(UnsettledTime), {0x5C, 4}, {0x60, 4}, {0x5C, 4}, {NO, 0}, "unsettled_meaning_time", T},
    {FIELD(Hits), {0x54, 4}, {0x58, 4}, {NO, 0}, {NO, 0}, "hits", N},
    {FIELD(UseCount), {0x58, 4}, {NO, 0}, {NO, 0}, {NO, 0}, "use_count", N},
    {FIELD(CachedSize), {0x20, 8}, {0x20, 8}, {0x20, 4}, {NO, 0}, "cached_size", N},
    {FIELD(ExemptDelta), {0x2C, 4}, {NO, 0}, {NO, 0}, {NO, 0}, "exempt_delta", N},
    {FIELD(SyncCount), {0x39, 1}, {NO, 0}, {NO, 0}, {NO, 0}, "sync_count", N},
    {FIELD(GroupOffset), {0x28, 4}, {NO, 0}, {NO, 0}, {NO, 0}, "group_offset", N},
    {FIELD(ValueOffset), {0x30, 4}, {NO, 0}, {NO, 0}, {NO, 0}, "value_offset", N},
    {FIELD(LayoutByte), {0x3A, 1}, {NO, 0}, {NO, 0}, {NO, 0}, "entry_layout", N},
    {FIELD(DirectoryIndex), {0x38, 1}, {0x3C, 1}, {0x38, 1}, {NO, 0}, "directory_index", N},
    {FIELD(Flags), {0x40, 4}, {0x44, 4}, {NO, 0}, {NO, 0}, "flags", X},
    {FIELD(NextLeakOffset), {NO, 0}, {NO, 0}, {0x2C, 4}, {NO, 0}, "next_leak_offset", N},
    {FIELD(HashEntryOffset), {NO, 0}, {NO, 0}, {NO, 0}, {0x08, 4}, "redirect_hash_entry", N},
    {FIELD(UrlHash), {NO, 0}, {NO, 0}, {NO, 0}, {0x0C, 4}, "redirect_url_hash", N},
    {FIELD(LocationOffset), {0x34, 4}, {0x38, 4}, {NO, 0}, {NO, 0}, nullptr, HIDDEN},
    {FIELD(FileNameOffset), {0x3C, 4}, {0x40, 4}, {0x3C, 4}, {NO, 0}, nullptr, HIDDEN},
    {FIELD(ExtensionOffset), {0x4C, 4}, {NO, 0}, {NO, 0}, {NO, 0}, nullptr, HIDDEN},
    {FIELD(DataOffset), {0x44, 4}, {0x48, 4}, {NO, 0}, {NO, 0}, nullptr, HIDDEN},
    {FIELD(DataSize), {0x48, 4}, {0x4C, 4}, {NO, 0}, {NO, 0}, nullptr, HIDDEN},
    {FIELD(LayoutCopy), {0x3B, 1}, {NO, 0}, {NO, 0}, {NO, 0}, nullptr, HIDDEN},
};
#undef FIELD

// The four layouts, each as a column of FIELD_PLACES.
struct CLayoutCase {
    const char* Name;
    uint32_t Signature;
    EFormatVersion Version;
    CWhere CFieldPlaces::*Place;
};
const CLayoutCase LAYOUT_CASES[] = {
    {"URL 5.2", RECORD_URL, EFormatVersion::V52, &CFieldPlaces::Url52},
    {"URL 4.7", RECORD_URL, EFormatVersion::V47, &CFieldPlaces::Url47},
    {"LEAK", RECORD_LEAK, EFormatVersion::V52, &CFieldPlaces::Leak},
    {"REDR", RECORD_REDR, EFormatVersion::V52, &CFieldPlaces::Redirect},
};

// A record of four blocks whose every byte after its head differs from its
// neighbours: a field read one byte off or too wide shows.
std::vector<uint8_t> DistinctBytes(uint32_t signature) {
    std::vector<uint8_t> bytes(4 * 128);
    for (size_t i = 8; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(signature >> (8 * i));
    bytes[4] = 4;  // blocks
    return bytes;
}

uint64_t Expected(const std::vector<uint8_t>& bytes, CWhere where) {
    uint64_t expected = 0;
    for (uint32_t i = 0; i < where.Width; ++i) expected |= static_cast<uint64_t>(bytes[where.At + i]) << (8 * i);
    return expected;
}

}  // namespace

// Every fixed field is read at its place and width in each layout, and not
// at all where the layout has none: a record whose every byte differs from
// its neighbours shows a field read one byte off or too wide.
TEST(RecordReaders, EachFieldAtItsPlaceInEveryLayout) {
#define COUNT_FIELD(...) +1
    EXPECT_EQ(std::size(FIELD_PLACES), 0u BW_RECORD_FIELDS(COUNT_FIELD)) << "a field of the table without its places here";
#undef COUNT_FIELD
    for (const CLayoutCase& layout : LAYOUT_CASES) {
        std::vector<uint8_t> bytes = DistinctBytes(layout.Signature);
        CImageView view(bytes.data(), static_cast<uint32_t>(bytes.size()));
        CRecordValue value = ReadRecord(view, 0, layout.Version, OwnBlocks(view, 0));
        for (const CFieldPlaces& field : FIELD_PLACES) {
            SCOPED_TRACE(std::string(layout.Name) + " " + field.Name);
            CWhere where = field.*layout.Place;
            if (where.At == NO) {
                EXPECT_FALSE(field.Read(value));
                EXPECT_EQ(field.Value(value), 0u);
                continue;
            }
            EXPECT_TRUE(field.Read(value));
            EXPECT_EQ(field.Value(value), Expected(bytes, where));
        }
    }
}

namespace {

// Each value of a visit by its column's name: its text, or nullopt when absent.
struct CColumnTexts {
    static constexpr bool COLLECTS_NAMES = true;
    std::vector<std::string> Names;
    std::map<std::string, std::optional<std::string>> Texts;
    void Name(size_t, const char* name) { Names.push_back(name); }
    void Field(size_t, EFieldKind, std::string_view value, bool present) {
        Texts[Names.back()] = present ? std::optional<std::string>(std::string(value)) : std::nullopt;
    }
};

}  // namespace

// The export shows each field of the table in the column its line names,
// read from its place in each layout, and absent where the layout has none:
// a field added to the table reaches the export's columns (CSV header, JSON
// keys, SQLite columns), its record and its reset with that line alone.
TEST(RecordReaders, EachFieldInItsExportColumn) {
    std::set<std::string> columns;
    for (size_t i = 0; i < FIELD_NAMES.Count(); ++i) columns.insert(FIELD_NAMES[i]);
    for (const CFieldPlaces& field : FIELD_PLACES) {
        if (field.Column == nullptr) continue;
        EXPECT_EQ(columns.count(field.Column), 1u) << field.Name;
    }
    for (const CLayoutCase& layout : LAYOUT_CASES) {
        std::vector<uint8_t> bytes = DistinctBytes(layout.Signature);
        CImageView view(bytes.data(), static_cast<uint32_t>(bytes.size()));
        COrigin origin;
        CExportRecord record;
        // A used record, reset: its own times hold nothing of the last one.
        auto times = record.Times();
        for (size_t i = 0; i < CExportRecord::OWN_TIMES; ++i) {
            CRecordTime* time = const_cast<CRecordTime*>(times[i]);
            time->Stored = 1;
            time->Present = true;
        }
        ResetRecord(record);
        for (size_t i = 0; i < CExportRecord::OWN_TIMES; ++i) {
            EXPECT_FALSE(times[i]->HoldsTime()) << times[i]->Field;
            EXPECT_EQ(times[i]->Stored, 0u) << times[i]->Field;
        }
        record.Origin = &origin;
        record.Fields = ReadRecord(view, 0, layout.Version, OwnBlocks(view, 0));
        SetLayoutTimes(record);
        CFieldScratch scratch;
        CColumnTexts visit;
        VisitRecordFields(record, scratch, visit);
        for (const CFieldPlaces& field : FIELD_PLACES) {
            if (field.Column == nullptr) continue;
            SCOPED_TRACE(std::string(layout.Name) + " " + field.Name);
            CWhere where = field.*layout.Place;
            ASSERT_EQ(visit.Texts.count(field.Column), 1u);
            const std::optional<std::string>& text = visit.Texts[field.Column];
            uint64_t expected = where.At == NO ? 0 : Expected(bytes, where);
            if (field.Shown == T) {
                const CRecordTime* time = nullptr;
                for (const CRecordTime* each : record.Times())
                    if (std::string(each->Field) == field.Column) time = each;
                ASSERT_NE(time, nullptr);
                EXPECT_EQ(time->Stored, expected);
                if (where.At == NO) {
                    EXPECT_FALSE(time->Present);
                } else {
                    EXPECT_EQ(time->Encoding, where.Width == 8 ? ETimeEncoding::FileTime : ETimeEncoding::FatTime);
                }
                continue;
            }
            // Absent too where the reader read it and judged it no value (a LEAK link into nothing).
            if (where.At == NO || !field.Present(record.Fields)) {
                EXPECT_FALSE(text.has_value());
                continue;
            }
            ASSERT_TRUE(text.has_value());
            char hex[11];
            snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(expected));
            EXPECT_EQ(*text, field.Shown == X ? std::string(hex) : std::to_string(expected));
        }
    }
}

// A value read before, for a record of another kind or with texts the next
// one lacks, holds nothing of it after the next read: the same as a fresh read.
TEST(RecordReaders, ReusedValueReadsLikeAFreshOne) {
    CUrlFields full;
    full.Url = "Visited: alice@http://www.example.com/a/very/long/path/that/needs/room/on/the/heap";
    full.FileName = "page[1].htm";
    full.EntryTime = FileTimeOf(2010, 5, 6, 7, 8, 9);
    CUrlFields bare;
    bare.Url = "http://b/";
    bare.FileName = "";
    bare.Headers = "";
    CUrlFields damaged;
    damaged.FileNameOffset = 0xFFFF0;
    damaged.HeaderOffset = 0x7FFFFFF0;
    for (const char* version : {CIndexImageBuilder::DEFAULT_SIGNATURE, "Client UrlCache MMF Ver 4.7"}) {
        CIndexImageBuilder builder;
        builder.Signature(version).Url(full).Leak(full).Redirect("http://target.example/").Url(bare).Url(damaged);
        std::vector<uint8_t> bytes = builder.Build();
        CImageView view(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EFormatVersion format = std::string(version).find("4.7") != std::string::npos ? EFormatVersion::V47 : EFormatVersion::V52;
        for (size_t before = 0; before < 5; ++before) {
            for (size_t next = 0; next < 5; ++next) {
                SCOPED_TRACE(std::string(version) + ", record " + std::to_string(before) + " then " + std::to_string(next));
                uint64_t first = builder.RecordOffset(before), second = builder.RecordOffset(next);
                CRecordValue reused = ReadRecord(view, first, format, OwnBlocks(view, first));
                ReadRecordInto(view, second, format, OwnBlocks(view, second), reused);
                ExpectSameValue(reused, ReadRecord(view, second, format, OwnBlocks(view, second)));
            }
        }
    }
}

namespace {

// The access-violation address a strict read raised, or nothing.
std::optional<uint64_t> FaultAddressOf(const std::function<void()>& read) {
    try {
        read();
    } catch (CStdSeException* fault) {
        uint64_t address = fault->GetFaultAddress();
        delete fault;
        return address;
    }
    return std::nullopt;
}

}  // namespace

// One record, two rules: the marking read ends a text with the record's own
// blocks and marks it; the strict read takes the same text whole, bounded
// only by the image.
TEST(RecordFields, StrictTextsRunOnWhereMarkingTextsAreCut) {
    CUrlFields fields;
    fields.Url = "http://www.example.com/" + std::string(300, 'u');
    fields.BlockCountField = 1;  // the texts lie beyond the one block the record claims
    CIndexImageBuilder builder;
    builder.Url(fields);
    CExactImage image(builder.Build());
    CImageView view(image.Data(), image.Length());
    uint64_t at = builder.RecordOffset(0);

    CRecordValue marked = ReadRecord(view, at, EFormatVersion::V52, OwnBlocks(view, at));
    EXPECT_EQ(marked.Location.Damage, EFieldDamage::RunsOutOfRecord);
    EXPECT_LT(marked.Location.Value.size(), fields.Url.size());
    EXPECT_EQ(fields.Url.compare(0, marked.Location.Value.size(), marked.Location.Value), 0);

    CRecordFields strict(view, at, URL52_LAYOUT);
    const char* text = nullptr;
    size_t length = strict.RequireText(strict.RequireU32(&CRecordLayout::LocationOffset), 2083, &text);
    EXPECT_EQ(std::string(text, length), fields.Url);
    // A limit cuts the strict text without a fault.
    EXPECT_EQ(strict.RequireText(strict.RequireU32(&CRecordLayout::LocationOffset), 10, &text), 10u);
}

// A fixed part that the file's end cuts: the marking read marks each field
// beyond the end and goes on; the strict read raises at the first such
// field: at the image's end for a field that begins inside it, else at the
// field itself.
TEST(RecordFields, FieldsBeyondTheEndAreMarkedOrRaise) {
    CIndexImageBuilder builder;
    builder.Url(CUrlFields());
    std::vector<uint8_t> bytes = builder.Build();
    uint64_t at = builder.RecordOffset(0);
    bytes.resize(at + URL_FLAGS + 2);  // ends within the flags
    CExactImage image(bytes);
    CImageView view(image.Data(), image.Length());

    CRecordValue marked = ReadRecord(view, at, EFormatVersion::V52, OwnBlocks(view, at));
    EXPECT_TRUE(marked.FixedPartCut);
    EXPECT_TRUE(marked.FileNameOffset.IsWhole());
    EXPECT_TRUE(marked.DirectoryIndex.IsWhole());
    EXPECT_FALSE(marked.Flags.Present);
    EXPECT_EQ(marked.Flags.Damage, EFieldDamage::OutsideFile);
    EXPECT_EQ(marked.DataOffset.Damage, EFieldDamage::OutsideFile);
    EXPECT_EQ(marked.Data.Damage, EFieldDamage::OutsideFile);

    CRecordFields strict(view, at, URL52_LAYOUT);
    EXPECT_EQ(FaultAddressOf([&] { strict.RequireU32(&CRecordLayout::FileNameOffset); }), std::nullopt);
    EXPECT_EQ(FaultAddressOf([&] { strict.RequireU8(&CRecordLayout::DirectoryIndex); }), std::nullopt);
    EXPECT_EQ(FaultAddressOf([&] { strict.RequireU32(&CRecordLayout::Flags); }), image.Length());
    EXPECT_EQ(FaultAddressOf([&] { strict.RequireU32(&CRecordLayout::DataOffset); }), at + UrlRecord::HEADER_OFFSET);
    EXPECT_EQ(FaultAddressOf([&] { strict.RequireU32(&CRecordLayout::UnsettledTime); }), at + URL_UNSETTLED_TIME);
}

// A LEAK record holds only the fields of its own layout when read for its
// values, while a reader that shows it as a URL record gets the URL
// layout's fields from the same bytes.
TEST(RecordFields, LeakRecordReadWithEitherLayout) {
    CUrlFields fields;
    fields.EntryTime = FileTimeOf(2011, 2, 3, 4, 5, 6);
    fields.DirectoryIndex = 1;
    CIndexImageBuilder builder;
    builder.Directories({"AAAAAAAA", "BBBBBBBB"}).Leak(fields);
    CExactImage image(builder.Build());
    CImageView view(image.Data(), image.Length());
    uint64_t at = builder.RecordOffset(0);

    CRecordValue leak = ReadRecord(view, at, EFormatVersion::V52, OwnBlocks(view, at));
    EXPECT_EQ(leak.Kind, ERecordKind::Leak);
    EXPECT_FALSE(leak.Location.Present);
    EXPECT_FALSE(leak.PrimaryTime.Present);
    EXPECT_FALSE(leak.Data.Present);
    EXPECT_EQ(leak.FileName.Value, fields.FileName);
    EXPECT_EQ(leak.DirectoryIndex.Value, 1);

    CRecordFields asUrl(view, at, URL52_LAYOUT);
    const char* text = nullptr;
    size_t length = asUrl.RequireText(asUrl.RequireU32(&CRecordLayout::LocationOffset), 2083, &text);
    EXPECT_EQ(std::string(text, length), fields.Url);
    length = asUrl.RequireText(asUrl.RequireU32(&CRecordLayout::DataOffset), 2083, &text);
    EXPECT_EQ(std::string(text, length), fields.Headers);
    EXPECT_EQ(asUrl.RequireU64(&CRecordLayout::PrimaryTime), fields.EntryTime);
    EXPECT_EQ(asUrl.RequireU8(&CRecordLayout::DirectoryIndex), 1);
}

// The check without a measure raises exactly where the strict text read
// does: at a start beyond the image, and for a text without its end that
// the image's end cuts before the limit; never for one with limit
// characters of image after its start.
TEST(RecordFields, TextCheckRaisesWhereTheTextReadDoes) {
    const size_t LIMIT = 16;
    // 40 bytes: a text ending at 9, then a run without a NUL to the end.
    std::vector<uint8_t> bytes(40, 'x');
    bytes[9] = '\0';
    CExactImage image(bytes);
    CImageView view(image.Data(), image.Length());
    CRecordFields fields(view, 0, URL52_LAYOUT);
    for (uint32_t start : {0u, 9u, 10u, 23u, 24u, 25u, 39u, 40u, 41u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("text at " + std::to_string(start));
        std::optional<uint64_t> read = FaultAddressOf([&] {
            const char* text = nullptr;
            fields.RequireText(start, LIMIT, &text);
        });
        std::optional<uint64_t> checked = FaultAddressOf([&] { fields.RequireTextInImage(start, LIMIT); });
        EXPECT_EQ(checked, read);
        bool expected = start > 24;  // from 25 on, fewer than 16 bytes remain and no NUL
        EXPECT_EQ(read.has_value(), expected);
    }
}

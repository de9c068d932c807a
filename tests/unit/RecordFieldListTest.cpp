#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "export/formats/RecordFieldList.h"
#include "index/IndexFormat.h"

namespace {

// Each value of a visit and the name it comes with.
struct CNamedValues {
    static constexpr bool COLLECTS_NAMES = true;
    std::vector<std::string> Names;
    std::vector<bool> Present;
    void Name(size_t index, const char* name) {
        EXPECT_EQ(index, Names.size()) << name;
        Names.push_back(name);
    }
    void Field(size_t index, EFieldKind, std::string_view, bool present) {
        EXPECT_EQ(index + 1, Names.size());
        Present.push_back(present);
    }
};

}  // namespace

// Whatever a record holds (which branch of the visit each value takes), its
// values come in the same columns under the same names, one name each: the
// CSV header, the JSON keys and the SQLite columns are these names.
TEST(RecordFieldList, EveryRecordNamesTheSameColumns) {
    COrigin file, inImage;
    file.Path = "index.dat";
    inImage.Path = "/Users/alice/AppData/index.dat";
    inImage.ImagePath = "disk.E01";
    inImage.PartitionOffset = 1048576;
    inImage.Inode = 42;
    inImage.Carved = true;

    CExportRecord bare;
    bare.Origin = &file;
    CExportRecord full;
    full.Origin = &inImage;
    full.User = "alice";
    full.Period = {"20150824", "20150825"};
    full.HashNamed = EFlag::Yes;
    full.HashFlags = 0x04;
    full.Allocated = EFlag::No;
    full.FormatVersion = "Client UrlCache MMF Ver 5.2";
    full.Fields.Location.Set("Visited: alice@http://example.com/");
    full.HasUrlUser = true;
    full.UrlUserAt = 9;
    full.UrlUserLength = 5;
    full.UrlPartAt = 15;
    // Every field of the record table read.
#define READ_FIELD(member, ...) full.Fields.member.Set(1);
    BW_RECORD_FIELDS(READ_FIELD)
#undef READ_FIELD
    full.Fields.PrimaryTime.Set(130849743371370000ULL);
    full.Fields.SecondaryTime.Set(130849743371370000ULL);
    SetLayoutTimes(full);
    full.Fields.Hits.Set(3);
    full.Fields.Flags.Set(1);
    full.IsDownload = true;
    full.Download.Status.Set(1);
    full.Download.TotalSize.Set(10);
    full.Damage = "location: cut short";
    full.Copy.State = ECopyState::Unknown;
    full.Copy.Sha256 = "e3b0c442";
    CExportRecord redirect = bare;
    redirect.Fields.Kind = ERecordKind::Redirect;
    redirect.User = std::string_view();
    redirect.HasUrlUser = true;  // a user from the record's own location
    redirect.UrlUserLength = 0;

    std::set<std::string> unique;
    for (size_t i = 0; i < FIELD_NAMES.Count(); ++i) EXPECT_TRUE(unique.insert(FIELD_NAMES[i]).second) << FIELD_NAMES[i];
    std::vector<bool> presentInFull;
    for (const CExportRecord* record : {&bare, &full, &redirect}) {
        CFieldScratch scratch;
        CNamedValues visit;
        VisitRecordFields(*record, scratch, visit);
        ASSERT_EQ(visit.Names.size(), FIELD_NAMES.Count());
        for (size_t i = 0; i < FIELD_NAMES.Count(); ++i) EXPECT_EQ(visit.Names[i], FIELD_NAMES[i]) << i;
        if (record == &full) presentInFull = visit.Present;
    }
    // The full record takes the other branch of most values.
    size_t shown = 0;
    for (bool present : presentInFull) shown += present;
    EXPECT_GT(shown, FIELD_NAMES.Count() / 2);
    EXPECT_STREQ(FIELD_NAMES[0], "source_path");
}

// The columns keep their names and order from version to version (scripts
// read them by place): the record table's fields stand in their runs among
// the others, and a column added comes after these.
TEST(RecordFieldList, ColumnsOfEarlierVersionsKeepTheirPlaces) {
    const std::vector<std::string> expected = {
        "source_path", "image", "partition_offset", "partition_sector", "fs_path", "inode", "file_deleted", "carved",
        "store", "user", "period_start", "period_end", "record_type", "offset", "blocks", "state", "hash_named",
        "hash_flags", "allocated", "format_version", "location", "url_user", "url", "primary_time", "primary_meaning",
        "secondary_time", "secondary_meaning", "secondary_zone", "expiry", "last_checked", "unsettled_meaning_time",
        "hits", "use_count", "cached_size", "exempt_delta", "sync_count", "group_offset", "value_offset",
        "entry_layout", "directory_index", "directory_name", "file_name", "file_extension", "copy_path", "flags",
        "response_headers", "page_title", "favicon_url", "file_url", "history_data_other", "download_url",
        "download_referrer", "download_destination", "download_publisher", "download_size", "download_status",
        "download_start", "next_leak_offset", "redirect_hash_entry", "redirect_url_hash", "damage", "user_from",
        "cached_file", "cached_file_path", "cached_file_size", "cached_file_id", "cached_file_modified",
        "cached_file_accessed", "cached_file_changed", "cached_file_created", "cached_file_sha256"};
    ASSERT_GE(FIELD_NAMES.Count(), expected.size());
    std::vector<std::string> names(FIELD_NAMES.List().begin(), FIELD_NAMES.List().begin() + expected.size());
    EXPECT_EQ(names, expected);
}

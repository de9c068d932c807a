#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index/ImageView.h"
#include "index/RecordReaders.h"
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
#define SAME(field) ExpectSameField(reused.field, fresh.field, #field)
    SAME(Blocks); SAME(SecondTime); SAME(FirstTime); SAME(Expiry); SAME(CachedSize); SAME(GroupOffset);
    SAME(ExemptDelta); SAME(ValueOffset); SAME(LocationOffset); SAME(DirectoryIndex); SAME(SyncCount);
    SAME(LayoutByte); SAME(LayoutCopy); SAME(FileNameOffset); SAME(Flags); SAME(DataOffset); SAME(DataSize);
    SAME(ExtensionOffset); SAME(LastChecked); SAME(Hits); SAME(UseCount); SAME(UnsettledTime);
    SAME(NextLeakOffset); SAME(HashEntryOffset); SAME(UrlHash); SAME(Location); SAME(FileName);
    SAME(Extension); SAME(Data);
#undef SAME
}

}  // namespace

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

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/fixtures/TestSupport.h"
#include "index/IndexFile.h"
#include "platform/FileAccess.h"

namespace {

// Bytes that differ from block to block and within each block, so that a
// piece read to the wrong place shows.
std::vector<uint8_t> PatternBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 128 * 13 + 1);
    return bytes;
}

TEST(IndexFileTest, LoadsTheWholeFileByteForByte) {
    // Around a block, and around the 1 MiB piece in which the file is read
    // from the system, where a second piece begins.
    const std::vector<size_t> sizes = {1,         5,         127,       128,
                                       129,       3 * 128,   3 * 128 + 5, 64 * 128,
                                       64 * 128 + 127, (1u << 20) - 1, 1u << 20, (1u << 20) + 1,
                                       (1u << 20) + 128 + 3, 3 * (1u << 20) + 77};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = PatternBytes(size);
        CTempFile file(bytes);
        uint32_t length = 0xDEADBEEF;
        CPageBlock image = LoadIndexFile(file.Path().c_str(), length);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(length, size);
        // On a page boundary: the system's copy into a block that is not runs several times slower.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.get()) % 4096, 0u);
        // Every byte of the length is present and came from the file, the
        // bytes after the last whole block included.
        EXPECT_EQ(memcmp(image.get(), bytes.data(), size), 0);
        EXPECT_EQ(image[size - 1], bytes[size - 1]);
    }
}

// From this size the file is read in pieces at once, one per processor
// (where there are threads and more than one processor to run them).
constexpr size_t PIECES_FROM = 32u << 20;
constexpr size_t MIB = 1u << 20;

// Bytes that tell every 4-byte word of a large file from every other, so
// that a piece read to the place of another (2 MiB apart) shows.
std::vector<uint8_t> NumberedBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i / 4) >> (i % 4 * 8)) ^ static_cast<uint8_t>(i % 4 + 1);
    return bytes;
}

TEST(IndexFileTest, LoadsALargeFileByteForByteWhateverItsPieces) {
    // Just below and at the size that splits the read, and sizes whose
    // pieces (whole 2 MiB runs, the last one shorter) end off a block.
    const std::vector<size_t> sizes = {PIECES_FROM - 1, PIECES_FROM, PIECES_FROM + 5, 41 * MIB + 77, 67 * MIB + 128 * 3};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = NumberedBytes(size);
        CTempFile file(bytes);
        uint32_t length = 0;
        CPageBlock image = LoadIndexFile(file.Path().c_str(), length);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(length, size);
        EXPECT_EQ(memcmp(image.get(), bytes.data(), size), 0);
    }
}

TEST(IndexFileTest, ReadInPiecesCountsOnlyTheBytesBeforeTheFirstGap) {
    // A file shorter than the request (one cut short while it is read): the
    // pieces past its end come back empty or short, and only the bytes up to
    // its end count, with no error; bytes read before do not shift them.
    const size_t size = 33 * MIB + 5;
    std::vector<uint8_t> bytes = NumberedBytes(size);
    CTempFile file(bytes);
    CReadOnlyFile reader;
    ASSERT_TRUE(reader.Open(file.Path().c_str()));
    std::vector<uint8_t> first(100);
    ASSERT_EQ(reader.Read(first.data(), first.size()), first.size());
    std::vector<uint8_t> read(48 * MIB, 0xA5);
    EXPECT_EQ(reader.ReadFromStart(read.data(), read.size()), size);
    EXPECT_EQ(reader.DescribeError(), "");
    EXPECT_EQ(memcmp(read.data(), bytes.data(), size), 0);
    // And where the file is whole, all of it.
    std::fill(read.begin(), read.end(), 0xA5);
    EXPECT_EQ(reader.ReadFromStart(read.data(), size), size);
    EXPECT_EQ(memcmp(read.data(), bytes.data(), size), 0);
}

TEST(IndexFileTest, EmptyFileGivesAnEmptyImage) {
    CTempFile file({});
    uint32_t length = 0xDEADBEEF;
    CPageBlock image = LoadIndexFile(file.Path().c_str(), length);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(IndexFileTest, MissingFileGivesNoImage) {
    CTempFile neighbour({1, 2, 3});
    std::string missing = neighbour.Path() + ".missing";
    uint32_t length = 0;
    EXPECT_EQ(LoadIndexFile(missing.c_str(), length), nullptr);
    EXPECT_EQ(LoadIndexFile((neighbour.Path() + "/index.dat").c_str(), length), nullptr);
}

TEST(IndexFileTest, DirectoryGivesNoImage) {
    CTempFile file({1, 2, 3});
    std::string folder = std::filesystem::path(file.Path()).parent_path().string();
    uint32_t length = 0;
    EXPECT_EQ(LoadIndexFile(folder.c_str(), length), nullptr);
}

TEST(IndexFileTest, FileTooLongForAThirtyTwoBitLengthGivesNoImage) {
    // A sparse file of 4 GiB: its length does not fit the image's count, and
    // the loader must refuse it before allocating or reading anything.
    CTempFile file({'C', 'l', 'i', 'e'});
    std::error_code error;
    std::filesystem::resize_file(file.Path(), 0x100000000ull, error);
    if (error) GTEST_SKIP() << "cannot make a sparse 4 GiB file here: " << error.message();
    uint32_t length = 0;
    EXPECT_EQ(LoadIndexFile(file.Path().c_str(), length), nullptr);
    std::filesystem::resize_file(file.Path(), 0, error);
}

TEST(IndexFileTest, LoadsARealSampleAsItStands) {
    std::string folder = SamplesDirectory();
    if (folder.empty()) GTEST_SKIP() << MISSING_SAMPLES;
    std::string path = folder + "/content-ie5-index.dat";
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    uint32_t length = 0;
    CPageBlock image = LoadIndexFile(path.c_str(), length);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(length, bytes.size());
    EXPECT_EQ(memcmp(image.get(), bytes.data(), bytes.size()), 0);
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/fixtures/TestSupport.h"
#include "index/IndexFile.h"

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

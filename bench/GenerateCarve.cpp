// Writes the carving benchmark's input: random bytes with records planted at
// known 128-byte positions, and a list of them ("OFFSET LENGTH" a line).
//
//   bw-generate-carve --out FILE --size BYTES [--records N] [--list FILE] [--seed N]
//
// With --records 0 the file is random bytes alone. Standalone: it links
// nothing of the project, so the data does not depend on the code measured.
// Every fourth record straddles a 64 KiB boundary, where a reader might cut.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint64_t BLOCK = 128;

struct CRandom {
    uint64_t State;
    uint64_t Next() {  // splitmix64
        uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, static_cast<uint32_t>(v));
    Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
size_t PutText(std::vector<uint8_t>& b, size_t at, const std::string& text) {
    memcpy(b.data() + at, text.data(), text.size());
    b[at + text.size()] = 0;
    return at + text.size() + 1;
}

// A "URL " or "LEAK" record laid out as the browser writes one (texts from
// 0x68: location, file name, response header), or a "REDR" record.
std::vector<uint8_t> MakeRecord(uint64_t n, CRandom& random) {
    uint64_t kind = n % 3;
    std::string location = "http://host" + std::to_string(n) + ".example.com/" +
                           std::string(static_cast<size_t>(random.Next() % 600), 'p') + "/item?id=" + std::to_string(n);
    if (kind == 2) {
        size_t blocks = (0x10 + location.size() + 1 + BLOCK - 1) / BLOCK;
        std::vector<uint8_t> b(blocks * BLOCK, 0);
        memcpy(b.data(), "REDR", 4);
        Put32(b, 4, static_cast<uint32_t>(blocks));
        PutText(b, 0x10, location);
        return b;
    }
    std::string fileName = "item" + std::to_string(n) + "[1].htm";
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(random.Next() % 100000) + "\r\n\r\n";
    size_t length = 0x68 + location.size() + 1 + fileName.size() + 1 + header.size() + 1;
    size_t blocks = (length + BLOCK - 1) / BLOCK;
    std::vector<uint8_t> b(blocks * BLOCK, 0);
    memcpy(b.data(), kind == 0 ? "URL " : "LEAK", 4);
    Put32(b, 4, static_cast<uint32_t>(blocks));
    // Times in 2010 to 2016.
    uint64_t base = 129067776000000000ull + random.Next() % (6ull * 365 * 86400 * 10000000);
    Put64(b, 0x08, base);
    Put64(b, 0x10, base + 10000000);
    size_t at = PutText(b, 0x68, location);
    Put32(b, 0x34, 0x68);
    b[0x38] = static_cast<uint8_t>(n % 4);
    Put32(b, 0x3C, static_cast<uint32_t>(at));
    size_t headerAt = PutText(b, at, fileName);
    Put32(b, 0x44, static_cast<uint32_t>(headerAt));
    PutText(b, headerAt, header);
    Put32(b, 0x48, static_cast<uint32_t>(header.size()));
    Put32(b, 0x54, static_cast<uint32_t>(random.Next() % 50));
    return b;
}

[[noreturn]] void Usage() {
    fprintf(stderr, "usage: bw-generate-carve --out FILE --size BYTES [--records N] [--list FILE] [--seed N]\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, list;
    uint64_t size = 0, records = 10000, seed = 1;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) Usage();
        const char* value = argv[++i];
        if (option == "--out") out = value;
        else if (option == "--list") list = value;
        else if (option == "--size") size = strtoull(value, nullptr, 0);
        else if (option == "--records") records = strtoull(value, nullptr, 0);
        else if (option == "--seed") seed = strtoull(value, nullptr, 0);
        else Usage();
    }
    if (out.empty() || size < (1u << 20) || size % BLOCK != 0) Usage();

    CRandom random{seed};
    // Where the records go: evenly spread, each moved a random number of
    // blocks, and every fourth one across a 64 KiB boundary.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> planted;
    uint64_t spacing = (records > 0 ? size / records : size) / BLOCK * BLOCK;
    for (uint64_t n = 0; n < records; ++n) {
        std::vector<uint8_t> record = MakeRecord(n, random);
        uint64_t at;
        if (n % 4 == 3) {
            uint64_t boundary = ((n * spacing) >> 16 << 16) + (1u << 16);
            at = boundary - BLOCK * (1 + random.Next() % (record.size() / BLOCK));
        } else {
            at = n * spacing + BLOCK * (random.Next() % std::max<uint64_t>(1, spacing / BLOCK / 2));
        }
        if (at + record.size() > size) continue;
        if (!planted.empty() && at < planted.back().first + planted.back().second.size()) continue;
        planted.emplace_back(at, std::move(record));
    }

    FILE* file = fopen(out.c_str(), "wb");
    if (file == nullptr) {
        perror(out.c_str());
        return 1;
    }
    const size_t chunk = size_t(8) << 20;
    std::vector<uint8_t> buffer(chunk);
    size_t next = 0;
    for (uint64_t at = 0; at < size; at += chunk) {
        size_t count = static_cast<size_t>(std::min<uint64_t>(chunk, size - at));
        for (size_t i = 0; i < count; i += 8) {
            uint64_t v = random.Next();
            memcpy(buffer.data() + i, &v, std::min<size_t>(8, count - i));
        }
        // The records that fall in this chunk, whole or in part.
        for (size_t k = next; k < planted.size() && planted[k].first < at + count; ++k) {
            const auto& [offset, bytes] = planted[k];
            uint64_t from = std::max<uint64_t>(offset, at), to = std::min<uint64_t>(offset + bytes.size(), at + count);
            if (from < to) memcpy(buffer.data() + (from - at), bytes.data() + (from - offset), to - from);
            if (offset + bytes.size() <= at + count) next = k + 1;
        }
        if (fwrite(buffer.data(), 1, count, file) != count) {
            perror(out.c_str());
            return 1;
        }
    }
    if (fclose(file) != 0) {
        perror(out.c_str());
        return 1;
    }
    if (!list.empty()) {
        FILE* listing = fopen(list.c_str(), "w");
        if (listing == nullptr) {
            perror(list.c_str());
            return 1;
        }
        for (const auto& [offset, bytes] : planted)
            fprintf(listing, "%llu %zu\n", static_cast<unsigned long long>(offset), bytes.size());
        fclose(listing);
    }
    return 0;
}

// Carves a plain file and writes "OFFSET LENGTH" for every record found:
// the carving scan alone, for the benchmark.
//
//   bw-carve FILE
#include <cinttypes>
#include <cstdio>
#include <string>

#include "sources/Carver.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bw-carve FILE\n");
        return 2;
    }
    static char output[1 << 16];
    setvbuf(stdout, output, _IOFBF, sizeof output);
    CCarver carver([](uint64_t offset, const uint8_t*, size_t length) {
        printf("%" PRIu64 " %zu\n", offset, length);
    });
    std::string error;
    if (!CarveFile(argv[1], carver, error)) {
        fprintf(stderr, "bw-carve: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

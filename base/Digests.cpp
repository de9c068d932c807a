/*
 * Computes SHA-256 and MD5 piece by piece and returns each as hex text. Update gathers input of
 * any length into 64-byte blocks and hands each full one to the BLOCK function, which mixes it
 * into State; FinishHex pads the rest, runs the last one or two blocks and prints State. The two
 * digests share this path and differ in block function, number of state words and byte order.
 */
#include "base/Digests.h"

#include <cstring>

#include "base/Digits.h"

namespace {

// n must lie between 1 and 31, as the callers' constants do: for 0 the other shift would be by 32,
// which is undefined for a 32-bit value.
uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The state words as the digest's hex, each word's bytes high first or low first.
std::string HexOfWords(const uint32_t* words, size_t count, bool highFirst) {
    std::string text;
    for (size_t i = 0; i < count * 4; ++i) {
        // Word 0x0123abcd comes out as 0123abcd high first and as cdab2301 low first.
        int shift = highFirst ? 24 - 8 * static_cast<int>(i % 4) : 8 * static_cast<int>(i % 4);
        uint8_t byte = static_cast<uint8_t>(words[i / 4] >> shift);
        text += HEX_DIGITS[byte >> 4];
        text += HEX_DIGITS[byte & 0xF];
    }
    return text;
}

// The padding both digests end with: 0x80, zeros, then the length in bits
// as 8 bytes, so that the whole is a multiple of 64 bytes. Returns its length.
size_t LengthPadding(uint8_t* tail, size_t pendingLength, uint64_t totalLength, bool highFirst) {
    uint64_t bits = totalLength * 8;
    memset(tail, 0, 72);
    tail[0] = 0x80;
    // The length must start at byte 56 of a block. With 3 bytes pending, 53 of padding and 8 of
    // length fill one block; with 56 pending there is no room left, so 64 and 8 fill a second one.
    // That is the longest case and needs all 72 bytes of tail.
    size_t padding = (pendingLength < 56 ? 56 : 120) - pendingLength;
    for (int i = 0; i < 8; ++i) tail[padding + i] = static_cast<uint8_t>(bits >> (highFirst ? 56 - 8 * i : 8 * i));
    return padding + 8;
}

const uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t MD5_K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int MD5_SHIFT[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

void DigestsDetail::Sha256Block(uint32_t* state, const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) | (uint32_t(block[4 * i + 2]) << 8) |
               block[4 * i + 3];
    // The sources are words already made: for i = 16 they are words 0, 1, 9 and 14.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) + ((e & f) ^ (~e & g)) +
                      SHA256_K[i] + w[i];
        uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Both sums are taken before this shift, which runs from h up to a so that each variable
        // is read before it is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const uint32_t worked[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state[i] += worked[i];
}

void DigestsDetail::Md5Block(uint32_t* state, const uint8_t* block) {
    uint32_t m[16];
    // Assembled low byte first whatever the machine's own order: 61 62 63 80 gives 0x80636261,
    // where Sha256Block gets 0x61626380.
    for (int i = 0; i < 16; ++i)
        m[i] = block[4 * i] | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
               (uint32_t(block[4 * i + 3]) << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each later group of 16 rounds visits the 16 words in another order: here round 16
            // takes word 1 and round 17 word 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d becomes the new a, but only after the sum below has used the old a.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + MD5_K[i] + m[g], MD5_SHIFT[i]);
        a = next;
    }
    const uint32_t worked[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) state[i] += worked[i];
}

template <size_t WORDS, bool HIGH_FIRST, void (*BLOCK)(uint32_t*, const uint8_t*)>
void CBlockDigest<WORDS, HIGH_FIRST, BLOCK>::Update(const void* data, size_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    TotalLength += length;
    // A partial block is topped up first. With 60 bytes pending and 10 given, 4 complete the block
    // and 6 become the new pending bytes.
    if (PendingLength > 0) {
        size_t take = 64 - PendingLength < length ? 64 - PendingLength : length;
        memcpy(Pending + PendingLength, in, take);
        PendingLength += take;
        in += take;
        length -= take;
        if (PendingLength < 64) return;
        BLOCK(State, Pending);
        PendingLength = 0;
    }
    for (; length >= 64; in += 64, length -= 64) BLOCK(State, in);
    memcpy(Pending, in, length);
    // Less than 64 here, so PendingLength stays within 0 to 63 between calls, the range
    // LengthPadding relies on.
    PendingLength = length;
}

template <size_t WORDS, bool HIGH_FIRST, void (*BLOCK)(uint32_t*, const uint8_t*)>
std::string CBlockDigest<WORDS, HIGH_FIRST, BLOCK>::FinishHex() {
    uint8_t tail[72];
    // The tail is built while TotalLength still counts the message alone; Update then adds the
    // padding to that count.
    Update(tail, LengthPadding(tail, PendingLength, TotalLength, HIGH_FIRST));
    return HexOfWords(State, WORDS, HIGH_FIRST);
}

// The template's member bodies are defined in this source file, so each digest is instantiated
// here for other files to link against; a further one would need its own line.
template class CBlockDigest<8, true, DigestsDetail::Sha256Block>;
template class CBlockDigest<4, false, DigestsDetail::Md5Block>;

// The base class leaves State unset, so the constructor must fill all eight words before the first
// Update.
CSha256::CSha256() {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(State, initial, sizeof State);
}

CMd5::CMd5() {
    static const uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    memcpy(State, initial, sizeof State);
}

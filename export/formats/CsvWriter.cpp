#include "export/formats/Writers.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const struct CSpecialBytes {
    bool Is[256] = {};
    CSpecialBytes() { Is[','] = Is['"'] = Is['\r'] = Is['\n'] = true; }
} SPECIAL;

// Where the first comma, quote, CR or LF lies; the length when there is none.
// Sixteen bytes at a time where the processor has SSE2 (the last sixteen
// overlapping those before), else eight; a table for the bytes left.
size_t FirstSpecial(const char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                      lf = _mm_set1_epi8('\n');
        auto hits = [&](size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (; i + 16 <= n; i += 16)
            if (unsigned mask = hits(i)) return i + static_cast<size_t>(__builtin_ctz(mask));
        if (i == n) return n;
        // The bytes left, as the end of the last sixteen; those seen already are masked off.
        unsigned seen = static_cast<unsigned>(i - (n - 16));
        unsigned mask = hits(n - 16) >> seen << seen;
        return mask != 0 ? n - 16 + static_cast<size_t>(__builtin_ctz(mask)) : n;
    }
#else
    constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    auto hasByte = [](uint64_t word, uint8_t c) {
        uint64_t x = word ^ (ONES * c);
        return (x - ONES) & ~x & HIGHS;
    };
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        if (hasByte(word, ',') | hasByte(word, '"') | hasByte(word, '\r') | hasByte(word, '\n')) break;
    }
#endif
    for (; i < n; ++i)
        if (SPECIAL.Is[static_cast<unsigned char>(p[i])]) return i;
    return n;
}

// The field as it is, or quoted with its quotes doubled when it holds a
// comma, a quote or a line break: one scan to the first such byte, then
// runs between quotes copied whole.
void WriteCsvText(COutputSink& sink, std::string_view value) {
    const char* p = value.data();
    size_t n = value.size();
    size_t first = FirstSpecial(p, n);
    if (first == n) {
        sink.Append(p, n);
        return;
    }
    sink.Append('"');
    sink.Append(p, first);
    const char* rest = p + first;
    const char* end = p + n;
    while (rest < end) {
        const char* quote = static_cast<const char*>(memchr(rest, '"', static_cast<size_t>(end - rest)));
        if (quote == nullptr) {
            sink.Append(rest, static_cast<size_t>(end - rest));
            break;
        }
        sink.Append(rest, static_cast<size_t>(quote + 1 - rest));
        sink.Append('"');
        rest = quote + 1;
    }
    sink.Append('"');
}

struct CCsvFields {
    COutputSink& Sink;
    void Field(size_t index, EFieldKind kind, std::string_view value, bool) {
        if (index > 0) Sink.Append(',');
        if (kind != EFieldKind::Text)
            Sink.Append(value);
        else
            WriteCsvText(Sink, value);
    }
};

}  // namespace

void CCsvWriter::Begin() {
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        if (i > 0) Sink.Append(',');
        Sink.Append(std::string_view(FIELD_NAMES[i]));
    }
    Sink.Append("\r\n", 2);
    Sink.Commit();
}

void CCsvWriter::Write(const CExportRecord& record) {
    CCsvFields fields{Sink};
    VisitRecordFields(record, Encoder, Scratch, fields);
    Sink.Append("\r\n", 2);
    Sink.Commit();
}

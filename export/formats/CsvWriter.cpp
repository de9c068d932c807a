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

// Copies the text to out up to its first comma, quote, CR or LF, and returns
// where that lies (the length when there is none); out has room for the
// whole text. Sixteen bytes at a time where the processor has SSE2 (the last
// sixteen overlapping those before), else a table, a byte at a time.
size_t CopyToSpecial(char* out, const char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                      lf = _mm_set1_epi8('\n');
        auto copy = [&](size_t at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        };
        for (; i + 16 <= n; i += 16)
            if (unsigned mask = copy(i)) return i + static_cast<size_t>(__builtin_ctz(mask));
        if (i == n) return n;
        // The bytes left, as the end of the last sixteen; those seen already are masked off.
        unsigned seen = static_cast<unsigned>(i - (n - 16));
        unsigned mask = copy(n - 16) >> seen << seen;
        return mask != 0 ? n - 16 + static_cast<size_t>(__builtin_ctz(mask)) : n;
    }
#endif
    for (; i < n; ++i) {
        char c = p[i];
        if (SPECIAL.Is[static_cast<unsigned char>(c)]) return i;
        out[i] = c;
    }
    return n;
}

// The field at out, as it is, or quoted with its quotes doubled when it holds
// a comma, a quote or a line break; out has room for 2 * n + 2 bytes.
// Returns the end of what was written.
char* PutCsvText(char* out, const char* p, size_t n) {
    size_t first = CopyToSpecial(out, p, n);
    if (first == n) return out + n;
    *out++ = '"';
    memcpy(out, p, first);
    out += first;
    const char* rest = p + first;
    const char* end = p + n;
    while (rest < end) {
        const char* quote = static_cast<const char*>(memchr(rest, '"', static_cast<size_t>(end - rest)));
        const char* runEnd = quote != nullptr ? quote + 1 : end;
        memcpy(out, rest, static_cast<size_t>(runEnd - rest));
        out += runEnd - rest;
        if (quote == nullptr) break;
        *out++ = '"';
        rest = runEnd;
    }
    *out++ = '"';
    return out;
}

// A field beyond this length is written in pieces, so that the room asked
// for stays within the buffer and its size within size_t.
constexpr size_t PIECE = 1 << 16;

struct CCsvFields {
    COutputSink& Sink;
    void Field(size_t index, EFieldKind kind, std::string_view value, bool) {
        size_t n = value.size();
        if (n > PIECE) return LongField(index, kind, value);
        char* out = Sink.Room(2 * n + 3);
        if (index > 0) *out++ = ',';
        if (kind != EFieldKind::Text) {
            memcpy(out, value.data(), n);
            out += n;
        } else {
            out = PutCsvText(out, value.data(), n);
        }
        Sink.SetEnd(out);
    }
    void LongField(size_t index, EFieldKind kind, std::string_view value) {
        if (index > 0) Sink.Append(',');
        bool quoted = kind == EFieldKind::Text && HoldsSpecial(value);
        if (quoted) Sink.Append('"');
        for (size_t at = 0; at < value.size(); at += PIECE) {
            std::string_view piece = value.substr(at, PIECE);
            if (!quoted) {
                Sink.Append(piece);
                continue;
            }
            // Each piece with its quotes doubled.
            char* out = Sink.Room(2 * piece.size());
            for (char c : piece) {
                *out++ = c;
                if (c == '"') *out++ = '"';
            }
            Sink.SetEnd(out);
        }
        if (quoted) Sink.Append('"');
    }
    static bool HoldsSpecial(std::string_view value) {
        for (char c : value)
            if (SPECIAL.Is[static_cast<unsigned char>(c)]) return true;
        return false;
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

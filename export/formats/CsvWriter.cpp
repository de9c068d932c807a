#include "export/formats/Writers.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if BRINDLEWICK_EXPORT_THREADS
#include "export/formats/BatchFormatting.h"
#endif


#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The bytes a field is quoted for, and (as a second table) those with bytes
// of 0x80 and above, which a code page converts.
const struct CSpecialBytes {
    bool Is[2][256] = {};
    CSpecialBytes() {
        for (bool* table : {Is[0], Is[1]})
            for (unsigned char c : {',', '"', '\r', '\n'}) table[c] = true;
        for (int c = 0x80; c < 0x100; ++c) Is[1][c] = true;
    }
} SPECIAL;

// Copies the text to out up to its first comma, quote, CR or LF (or, with
// StopAtHigh, byte of 0x80 and above), and returns where that lies (the
// length when there is none); out has room for the whole text. Sixteen bytes
// at a time where the processor has SSE2 (the last sixteen overlapping those
// before), else a table, a byte at a time.
template <bool StopAtHigh>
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
            if (StopAtHigh) hit = _mm_or_si128(hit, v);  // the high bit of each byte counts as a hit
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
    const bool* special = SPECIAL.Is[StopAtHigh ? 1 : 0];
    for (; i < n; ++i) {
        char c = p[i];
        if (special[static_cast<unsigned char>(c)]) return i;
        out[i] = c;
    }
    return n;
}

// The bytes from p on, with each quote doubled; out has room for twice
// their count. Returns the end of what was written.
char* CopyDoublingQuotes(char* out, const char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes are stored at once, then the end moved on to just past
    // the first quote among them, where its double goes.
    const __m128i quote = _mm_set1_epi8('"');
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        if (mask == 0) {
            i += 16;
            out += 16;
            continue;
        }
        size_t step = static_cast<size_t>(__builtin_ctz(mask)) + 1;
        i += step;
        out += step;
        *out++ = '"';
    }
#endif
    for (; i < n; ++i) {
        char c = p[i];
        *out++ = c;
        if (c == '"') *out++ = '"';
    }
    return out;
}

// The field at out, as it is, or quoted with its quotes doubled when it holds
// a comma, a quote or a line break; out has room for 2 * n + 2 bytes.
// Returns the end of what was written.
char* PutCsvText(char* out, const char* p, size_t n) {
    size_t first = CopyToSpecial<false>(out, p, n);
    if (first == n) return out + n;
    *out++ = '"';
    memcpy(out, p, first);
    out = CopyDoublingQuotes(out + first, p + first, n - first);
    *out++ = '"';
    return out;
}

// Short pieces (names, numbers, times) copied without a call.
inline char* CopyShort(char* out, const char* p, size_t n) {
    if (n >= 8 && n <= 16) {
        memcpy(out, p, 8);
        memcpy(out + n - 8, p + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(out, p, 4);
        memcpy(out + n - 4, p + n - 4, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; ++i) out[i] = p[i];
    } else {
        memcpy(out, p, n);
    }
    return out + n;
}

// A field beyond this length is written in pieces, so that the room asked
// for stays within the buffer and its size within size_t.
constexpr size_t PIECE = 1 << 16;
// A converted byte takes at most this many in UTF-8.
constexpr size_t UTF8_GROWTH = 3;

bool HoldsSpecial(std::string_view value) {
    for (char c : value)
        if (SPECIAL.Is[0][static_cast<unsigned char>(c)]) return true;
    return false;
}

template <class Out>
struct CCsvFields {
    Out& Sink;
    const CTextEncoder& Encoder;
    std::string& Converted;

    // Inlined at each of the list's calls, where the kind is known.
    __attribute__((always_inline)) void Field(size_t index, EFieldKind kind, std::string_view value, bool) {
        size_t n = value.size();
        if (n == 0) {
            // An empty or absent field is its comma alone: many records leave many empty.
            if (index > 0) {
                char* out = Sink.Room(1);
                *out = ',';
                Sink.SetEnd(out + 1);
            }
            return;
        }
        if (n > PIECE) return LongField(index, kind, value);
        if (kind == EFieldKind::FileText && Encoder.KeepsBytes()) kind = EFieldKind::Text;
        char* out = Sink.Room(kind == EFieldKind::FileText ? 2 * UTF8_GROWTH * n + 3 : 2 * n + 3);
        if (index > 0) *out++ = ',';
        if (kind == EFieldKind::Text)
            out = PutCsvText(out, value.data(), n);
        else if (kind == EFieldKind::FileText)
            out = PutFileText(out, value);
        else
            out = CopyShort(out, value.data(), n);
        Sink.SetEnd(out);
    }

    // The file's text, converted: ASCII (nearly all of it) is copied and
    // scanned for quoting in the same pass; only a text with a byte of 0x80
    // or above goes through the code page.
    char* PutFileText(char* out, std::string_view value) {
        const char* p = value.data();
        size_t n = value.size();
        size_t first = CopyToSpecial<true>(out, p, n);
        if (first == n) return out + n;
        if (static_cast<unsigned char>(p[first]) < 0x80 && IsAsciiText(value.substr(first))) {
            *out++ = '"';
            memcpy(out, p, first);
            out = CopyDoublingQuotes(out + first, p + first, n - first);
            *out++ = '"';
            return out;
        }
        std::string_view converted = Encoder.Encode(value, Converted);
        // The room asked for covers the converted text quoted.
        return PutCsvText(out, converted.data(), converted.size());
    }

    void LongField(size_t index, EFieldKind kind, std::string_view value) {
        if (index > 0) Sink.Append(',');
        if (kind == EFieldKind::FileText) {
            value = Encoder.Encode(value, Converted);
            kind = EFieldKind::Text;
        }
        bool quoted = kind == EFieldKind::Text && HoldsSpecial(value);
        if (quoted) Sink.Append('"');
        for (size_t at = 0; at < value.size(); at += PIECE) {
            std::string_view piece = value.substr(at, PIECE);
            if (!quoted) {
                Sink.Append(piece);
                continue;
            }
            // Each piece with its quotes doubled.
            Sink.SetEnd(CopyDoublingQuotes(Sink.Room(2 * piece.size()), piece.data(), piece.size()));
        }
        if (quoted) Sink.Append('"');
    }
};

template <class Out>
void WriteCsvRecord(Out& out, const CTextEncoder& encoder, CFieldScratch& scratch, const CExportRecord& record) {
    CCsvFields<Out> fields{out, encoder, scratch.Text};
    VisitRecordFields(record, scratch, fields);
    out.Append("\r\n", 2);
}

}  // namespace

#if BRINDLEWICK_EXPORT_THREADS
namespace {
struct CCsvFormat {
    const CTextEncoder* Encoder = nullptr;
    CFieldScratch Scratch;
    void operator()(CTextBuffer& out, const CExportRecord& record) { WriteCsvRecord(out, *Encoder, Scratch, record); }
};
}  // namespace

// Records are formatted in batches by worker threads while the exporter
// reads the next ones, and written in their order.
struct CCsvWriter::CParallel : CBatchFormatting<CCsvFormat> {
    CParallel(CCsvWriter& owner, const CTextEncoder& encoder, CWorkerPool& pool)
        : CBatchFormatting<CCsvFormat>(CCsvFormat{&encoder, {}}, pool,
                                       [&owner](std::unique_ptr<CExportRecord> record) { owner.Recycle(std::move(record)); }) {}
};
#else
// One thread: every record is formatted as it comes.
struct CCsvWriter::CParallel {
    void Add(std::unique_ptr<CExportRecord>, COutputSink&) {}
    void Flush(COutputSink&) {}
};
#endif

CCsvWriter::CCsvWriter(COutputSink& sink, const CTextEncoder& encoder) : Sink(sink), Encoder(encoder) {}

CCsvWriter::~CCsvWriter() = default;

void CCsvWriter::Begin() {
    for (size_t i = 0; i < FIELD_NAMES.Count(); ++i) {
        if (i > 0) Sink.Append(',');
        Sink.Append(std::string_view(FIELD_NAMES[i]));
    }
    Sink.Append("\r\n", 2);
    Sink.Commit();
}

bool CCsvWriter::UseWorkers() {
#if BRINDLEWICK_EXPORT_THREADS
    // Decided once: where no workers start, asking again would ask the
    // system for its processors (a file read) at every later record.
    if (!Parallel && Written <= CParallel::BATCH && ++Written > CParallel::BATCH) {
        // Workers only for a run of many records.
        if (CWorkerPool* pool = ExportPool()) Parallel.reset(new CParallel(*this, Encoder, *pool));
    }
#endif
    return Parallel != nullptr;
}

void CCsvWriter::Write(const CExportRecord& record) {
    if (UseWorkers()) return Parallel->Add(std::make_unique<CExportRecord>(record), Sink);
    WriteCsvRecord(Sink, Encoder, Scratch, record);
    Sink.Commit();
}

void CCsvWriter::Take(std::unique_ptr<CExportRecord> record) {
    if (UseWorkers()) return Parallel->Add(std::move(record), Sink);
    WriteCsvRecord(Sink, Encoder, Scratch, *record);
    Sink.Commit();
    Recycle(std::move(record));
}

bool CCsvWriter::WriteAhead(const CExportRecord& record, CTextBuffer& out) {
    WriteCsvRecord(out, Encoder, ThreadScratch(Scratch), record);
    return true;
}

void CCsvWriter::TakeHeld(std::unique_ptr<CExportRecord> record) {
    // Between a file's batches: written here, in its place.
    if (Parallel) Parallel->Flush(Sink);
    WriteCsvRecord(Sink, Encoder, Scratch, *record);
    Sink.Commit();
    Recycle(std::move(record));
}

void CCsvWriter::WriteMade(std::string_view bytes, const CMadeRecords&) {
    // After the records that came to Take before these.
    if (Parallel) Parallel->Flush(Sink);
    Sink.Put(bytes);
}

void CCsvWriter::End() {
    if (Parallel) Parallel->Flush(Sink);
}

#include "export/formats/Writers.h"

#include <cstdint>
#include <cstring>

namespace {

// True when the text holds a comma, a quote, a CR or an LF; eight bytes at a time.
bool NeedsQuotes(std::string_view text) {
    constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    auto hasByte = [](uint64_t word, uint8_t c) {
        uint64_t x = word ^ (ONES * c);
        return ((x - ONES) & ~x & HIGHS) != 0;
    };
    const char* p = text.data();
    size_t n = text.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        if (hasByte(word, ',') || hasByte(word, '"') || hasByte(word, '\r') || hasByte(word, '\n')) return true;
    }
    for (; i < n; ++i)
        if (p[i] == ',' || p[i] == '"' || p[i] == '\r' || p[i] == '\n') return true;
    return false;
}

}  // namespace

void CCsvWriter::Begin() {
    std::string& out = Sink.Buffer();
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        if (i > 0) out += ',';
        out += FIELD_NAMES[i];
    }
    out += "\r\n";
    Sink.Commit();
}

void CCsvWriter::Write(const CExportRecord& record) {
    VisitRecordFields(record, Encoder, Scratch, *this);
    Sink.Buffer() += "\r\n";
    Sink.Commit();
}

void CCsvWriter::Field(size_t index, EFieldKind kind, std::string_view value, bool) {
    std::string& out = Sink.Buffer();
    if (index > 0) out += ',';
    if (kind == EFieldKind::Number || !NeedsQuotes(value)) {
        out.append(value);
        return;
    }
    out += '"';
    size_t start = 0;
    for (size_t quote; (quote = value.find('"', start)) != std::string_view::npos; start = quote + 1) {
        out.append(value.substr(start, quote + 1 - start));
        out += '"';
    }
    out.append(value.substr(start));
    out += '"';
}

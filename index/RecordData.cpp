/*
 * Decodes two kinds of binary data carried by a record, a list of typed history entries and a
 * download's details, into values that own their text. Both readers take little-endian numbers out
 * of a byte view and check the remaining size before each read. Data that ends too early is marked
 * as damage on the result, and what was read before that point is kept. UTF-16 text comes out as
 * UTF-8.
 */
#include "index/RecordData.h"

#include <cstring>

#include "base/Digits.h"
#include "base/TextCompare.h"
#include "index/RecordTimes.h"

namespace {

// Does no bounds check: the caller makes sure that width bytes, at most 4, lie at at. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher bits.
uint32_t Little(std::string_view bytes, size_t at, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

uint64_t Little64(std::string_view bytes, size_t at) {
    return static_cast<uint64_t>(Little(bytes, at, 4)) | static_cast<uint64_t>(Little(bytes, at + 4, 4)) << 32;
}

// Code 0x20AC, for one, takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The UTF-16LE text at at, to its NUL; at moves past the NUL. False when no
// NUL ends it within the bytes (the text is kept as far as it goes).
bool TakeUtf16(std::string_view bytes, size_t& at, std::string& out) {
    size_t end = at;
    while (end + 2 <= bytes.size() && (bytes[end] != 0 || bytes[end + 1] != 0)) end += 2;
    out = Utf16ToUtf8(bytes.substr(at, end - at));
    bool ended = end + 2 <= bytes.size();
    // An odd last byte is no full unit, so it is dropped and at still lands on the end.
    at = ended ? end + 2 : bytes.size();
    return ended;
}

}  // namespace

std::string Utf16ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    for (size_t at = 0; at + 2 <= bytes.size(); at += 2) {
        uint32_t unit = Little(bytes, at, 2);
        if (unit == 0) break;
        // A high surrogate counts only together with a low one right after it: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step here and the loop's own pass over
        // both units.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 4 <= bytes.size()) {
            uint32_t low = Little(bytes, at + 2, 2);
            if (low >= 0xDC00 && low < 0xE000) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                at += 2;
                continue;
            }
        }
        // A surrogate without its partner has no valid UTF-8 form, so U+FFFD stands in for it; the
        // unit after it is decoded on its own.
        AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

CHistoryData ReadHistoryData(std::string_view data) {
    CHistoryData history;
    size_t at = 0;
    for (;;) {
        if (at + 2 > data.size()) {
            history.Damage = EFieldDamage::RunsOutOfRecord;
            return history;
        }
        uint32_t size = Little(data, at, 2);
        if (size == 0) return history;
        // The size counts the entry's own header, so a smaller one would make the value length
        // below wrap around. The subtraction is sound because at + 2 was found to lie within the
        // data.
        if (size < HistoryData::ENTRY_HEADER || size > data.size() - at) {
            history.Damage = EFieldDamage::RunsOutOfRecord;
            return history;
        }
        CHistoryDataEntry entry;
        entry.EntryType = static_cast<uint8_t>(data[at + 2]);
        entry.ValueType = static_cast<uint8_t>(data[at + 3]);
        entry.Value.assign(data.substr(at + HistoryData::ENTRY_HEADER, size - HistoryData::ENTRY_HEADER));
        history.Entries.push_back(std::move(entry));
        at += size;
    }
}

std::string HistoryValueText(const CHistoryDataEntry& entry, bool& textIsUtf8) {
    std::string_view value(entry.Value);
    textIsUtf8 = true;
    switch (entry.ValueType) {
    case HistoryData::VALUE_TEXT16: return Utf16ToUtf8(value);
    case HistoryData::VALUE_TEXT8:
        textIsUtf8 = false;
        // The bytes are passed on in whatever encoding they have, hence the false flag; without a
        // NUL the whole value is taken.
        return std::string(value.substr(0, value.find('\0')));
    case HistoryData::VALUE_INT32:
        if (value.size() >= 4) return std::to_string(Little(value, 0, 4));
        break;
    case HistoryData::VALUE_FILETIME:
        if (value.size() >= 8) return std::to_string(Little64(value, 0));
        break;
    default: break;
    }
    // Reached by unknown types and by numbers with too few bytes, so that their content still
    // shows: bytes 0x12 0x34 become "1234".
    std::string text;
    for (char c : value) {
        text += HEX_DIGITS[static_cast<uint8_t>(c) >> 4];
        text += HEX_DIGITS[static_cast<uint8_t>(c) & 0xF];
    }
    return text;
}

bool IsDownloadLocation(std::string_view location) {
    return StartsWithIgnoringCase(location, "iedownload:");
}

CDownloadRecord ReadDownloadRecord(std::string_view data) {
    using namespace DownloadData;
    CDownloadRecord download;
    if (data.size() < FIXED_SIZE) {
        // Only these two texts are expected in every record; the publisher and referrer depend on
        // flag bits.
        for (CField<std::string>* text : {&download.Url, &download.Destination})
            text->Mark(EFieldDamage::RunsOutOfRecord);
        if (data.size() < STATUS + 4) download.Status.Mark(EFieldDamage::RunsOutOfRecord);
        if (data.size() < START_TIME + 8) download.StartTime.Mark(EFieldDamage::RunsOutOfRecord);
        if (data.size() < TOTAL_SIZE + 8) download.TotalSize.Mark(EFieldDamage::RunsOutOfRecord);
    }
    if (data.size() >= STATUS + 4) download.Status.Set(Little(data, STATUS, 4));
    if (data.size() >= START_TIME + 8) {
        download.StartTime.Set(Little64(data, START_TIME));
        if (!IsPlausibleFileTime(download.StartTime.Value)) download.StartTime.Mark(EFieldDamage::ImplausibleTime);
    }
    if (data.size() >= TOTAL_SIZE + 8) download.TotalSize.Set(Little64(data, TOTAL_SIZE));
    // The numbers above are taken one by one as far as the data reaches, but the texts start after
    // the fixed part, so a shorter record has none to read.
    if (data.size() < FIXED_SIZE) return download;
    uint32_t flags = Little(data, TEXT_FLAGS, 4);
    size_t at = FIXED_SIZE;
    // Each call starts where the last one stopped, so the calls below must keep the stored order,
    // and a text whose flag is clear must not be taken. After a text without its NUL, at is at the
    // end, and every later one comes out empty and marked too.
    auto take = [&](CField<std::string>& field) {
        std::string text;
        bool ended = TakeUtf16(data, at, text);
        field.Set(std::move(text));
        if (!ended) field.Mark(EFieldDamage::RunsOutOfRecord);
    };
    if (flags & HAS_PUBLISHER) take(download.Publisher);
    if (flags & HAS_REFERRER) take(download.Referrer);
    take(download.Url);
    take(download.Destination);
    return download;
}

// A status outside the known three gives an empty text, never null.
const char* DownloadStatusName(uint32_t status) {
    switch (status) {
    case DownloadData::STATUS_COMPLETE: return "complete";
    case DownloadData::STATUS_INTERRUPTED: return "interrupted";
    case DownloadData::STATUS_PAUSED: return "paused";
    default: return "";
    }
}

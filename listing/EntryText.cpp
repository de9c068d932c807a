/*
 * Makes the texts of a listing line: decoded URLs, headers cut at a blank line, local times and
 * expanded message templates. The CEntryTemplate constructor parses a template into literal runs
 * and insert numbers, and Expand appends these to a CLineBuffer, decoding URL inserts straight
 * into its bytes. FormatInserts does both steps for a single use. CEntryTimeText keeps state
 * between calls, the last second's text and a table of day texts, and falls back on
 * FormatCalendarText for a day it does not hold.
 */
#include "listing/EntryText.h"

#include <cstdio>
#include <cstring>

#include "base/Digits.h"
#include "base/FileTime.h"
#include "platform/LocalTime.h"

namespace {

// "hh:mm:ss", the end of a time text.
constexpr size_t CLOCK_TEXT_LENGTH = 8;

// Escape digits are 0-9 and uppercase A-F only.
int EscapeDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

size_t DecodeUrlInto(char* out, const char* text, size_t length) {
    // Decoding never lengthens a text, so at most min(length, limit) bytes
    // are written.
    char* const start = out;
    char* const end = out + (length < URL_TEXT_LIMIT ? length : URL_TEXT_LIMIT);
    const char* const textEnd = text + length;
    for (const char* p = text; p < textEnd && *p != '\0' && out < end; ++p) {
        if (*p != '%') {
            // Most of a URL is plain: copy up to the next percent sign at once.
            const void* percent = memchr(p, '%', static_cast<size_t>(textEnd - p));
            size_t run = percent != nullptr ? static_cast<size_t>(static_cast<const char*>(percent) - p)
                                            : static_cast<size_t>(textEnd - p);
            if (run > static_cast<size_t>(end - out)) run = static_cast<size_t>(end - out);
            memcpy(out, p, run);
            out += run;
            // The loop's ++p supplies the last step of the run. run is at least 1, since *p is no
            // percent sign and out is below end, so the subtraction cannot wrap.
            p += run - 1;
            continue;
        }
        // Both digits must lie within the text, so a trailing "%" or "%4" is copied as it stands.
        // "%41" gives 4 * 16 + 1 = 65, an 'A'; in "%2f" the low digit is -1, so the percent sign
        // is copied and "2f" follows as plain text.
        if (textEnd - p > 2 && p[1] != '\0' && p[2] != '\0') {
            int high = EscapeDigit(p[1]);
            int low = EscapeDigit(p[2]);
            if (high >= 0 && low >= 0) {
                char byte = static_cast<char>(high * 16 + low);
                if (byte == '\0') break;
                *out++ = byte;
                p += 2;
                continue;
            }
        }
        *out++ = *p;
    }
    return static_cast<size_t>(out - start);
}

std::string DecodeUrl(const char* text) {
    size_t length = strlen(text);
    // Sized for the longest possible result, because DecodeUrlInto writes through a raw pointer;
    // the resize then trims it to the length returned.
    std::string result(length < URL_TEXT_LIMIT ? length : URL_TEXT_LIMIT, '\0');
    result.resize(DecodeUrlInto(&result[0], text, length));
    return result;
}

void CutAtBlankLine(char* text) {
    char* blank = strstr(text, "\r\n\r\n");
    if (blank != nullptr) *blank = '\0';
}

size_t LengthBeforeBlankLine(const char* text, size_t length) {
    static const char BLANK_LINE[] = "\r\n\r\n";
    const char* p = text;
    const char* const end = text + length;
    while (end - p >= 4) {
        // The search leaves out the last three bytes, where a four-byte match could not fit, so
        // the memcmp stays inside the text. With "\r\r\n\r\n" the first '\r' fails, the search
        // resumes one byte on, and the result is 1.
        const char* cr = static_cast<const char*>(memchr(p, '\r', static_cast<size_t>(end - p) - 3));
        if (cr == nullptr) break;
        if (memcmp(cr, BLANK_LINE, 4) == 0) return static_cast<size_t>(cr - text);
        p = cr + 1;
    }
    return length;
}

bool FormatInserts(CString& output, const char* templateText, std::initializer_list<CInsert> inserts) {
    CEntryTemplate compiled(templateText, inserts.size());
    if (!compiled.IsValid()) {
        output = "";
        return false;
    }
    // A null text leaves its piece at the default, an empty text, so that insert expands to
    // nothing.
    std::vector<CTextPiece> pieces(inserts.size());
    // Sized once and never grown: pieces point into these strings, and moving a short string could
    // move its characters too.
    std::vector<std::string> numbers(inserts.size());
    for (size_t i = 0; i < inserts.size(); ++i) {
        const CInsert& insert = inserts.begin()[i];
        if (insert.IsNumber) {
            char digits[12];
            numbers[i].assign(digits, FormatSignedDecimal(digits, insert.Number));
            pieces[i] = {numbers[i].data(), numbers[i].size()};
        } else if (insert.Text != nullptr) {
            pieces[i] = {insert.Text, strlen(insert.Text)};
        }
    }
    CLineBuffer line;
    compiled.Expand(line, pieces.data());
    // The output is assigned after the expansion has read every insert, so an insert may point at
    // the old text of output.
    output = CString(line.Data(), line.GetSize());
    return true;
}

size_t FormatCalendarText(char* out, uint64_t local) {
    CSystemTime fields{};
    if (!FileTimeToCalendar(local, &fields)) {
        // Neither this nor the full text gets a NUL, so callers must use the returned length.
        memcpy(out, "N/A", 3);
        return 3;
    }
    // "%02d/%02d/%04d %02d:%02d:%02d" written out by hand: a format call
    // here cost more than all the rest of the line.
    char* p = out;
    p = WritePaddedDecimal(p, fields.Month, 2);
    *p++ = '/';
    p = WritePaddedDecimal(p, fields.Day, 2);
    *p++ = '/';
    // Four is a minimum width: the year 30828 takes five digits and makes the text 20 bytes long
    // instead of 19.
    p = WritePaddedDecimal(p, fields.Year, 4);
    *p++ = ' ';
    p = WritePaddedDecimal(p, fields.Hour, 2);
    *p++ = ':';
    p = WritePaddedDecimal(p, fields.Minute, 2);
    *p++ = ':';
    p = WritePaddedDecimal(p, fields.Second, 2);
    return static_cast<size_t>(p - out);
}

CString FormatListingTime(uint64_t fileTime) {
    uint64_t local = 0;
    if (!FileTimeToLocal(fileTime, &local)) return CString("N/A");
    char text[TIME_TEXT_ROOM];
    // The order in which the arguments are evaluated does not matter: the first is just the
    // buffer's address, and its bytes are read after FormatCalendarText has filled them.
    return CString(text, FormatCalendarText(text, local));
}

size_t CEntryTimeText::Format(uint64_t fileTime, const char** text) {
    *text = LastText;
    uint64_t local = 0;
    if (!Zone.ToLocal(fileTime, &local)) {
        // Given the full TIME_TEXT_ROOM so that a caller may read as far here as in LastText.
        // LastText itself is left alone, which keeps the remembered second valid for the next
        // call.
        static const char NOT_AVAILABLE[TIME_TEXT_ROOM] = "N/A";
        *text = NOT_AVAILABLE;
        return 3;
    }
    // Only whole seconds are shown: one text for each distinct second, and
    // the calendar split once for each distinct day while it stays in the
    // table of days.
    uint64_t second = local / TICKS_PER_SECOND;
    if (HasLast && second == LastSecond) return LastLength;
    uint64_t day = second / SECONDS_PER_DAY;
    // Days 4096 apart share a slot, so the stored day number has to match as well; a newer day
    // simply replaces the older one.
    CDayText& known = Days[day % DAY_SLOTS];
    if (known.Length > 0 && known.Day == day) {
        // The date text is at most 12 bytes; both buffers have TIME_TEXT_ROOM,
        // so one copy of fixed size serves.
        static_assert(TIME_TEXT_ROOM >= 16, "a date text is copied in one 16-byte piece");
        memcpy(LastText, known.Text, 16);
        // For second 10000 of the day the fields are 10000 / 3600 = 2, 166 % 60 = 46 and 10000 %
        // 60 = 40, giving "02:46:40".
        unsigned secondOfDay = static_cast<unsigned>(second % SECONDS_PER_DAY);
        char* p = LastText + known.Length;
        p = WritePaddedDecimal(p, secondOfDay / 3600u, 2);
        *p++ = ':';
        p = WritePaddedDecimal(p, secondOfDay / 60u % 60u, 2);
        *p++ = ':';
        p = WritePaddedDecimal(p, secondOfDay % 60u, 2);
        LastLength = static_cast<size_t>(p - LastText);
    } else {
        LastLength = FormatCalendarText(LastText, local);
        // A date text ends in "hh:mm:ss"; "N/A" has no date to keep.
        if (LastLength > CLOCK_TEXT_LENGTH) {
            known.Day = day;
            known.Length = static_cast<uint8_t>(LastLength - CLOCK_TEXT_LENGTH);
            memcpy(known.Text, LastText, known.Length);
        }
    }
    LastSecond = second;
    HasLast = true;
    return LastLength;
}

CEntryTemplate::CEntryTemplate(const char* templateText, size_t insertCount) {
    // The same reading as FormatInserts, done once: runs of template text
    // and the inserts they surround, in order.
    const char* p = templateText;
    auto literal = [this](const char* text, size_t length) {
        if (length == 0) return;
        // Literal text that follows literal text extends the same part, so "a%%b" becomes one run
        // of three bytes, "a%b", and not three parts.
        if (!Parts.empty() && Parts.back().Insert < 0 && Parts.back().Start + Parts.back().Length == Literals.size()) {
            Parts.back().Length += length;
        } else {
            Parts.push_back({-1, Literals.size(), length});
        }
        Literals.append(text, length);
    };
    while (*p != '\0') {
        if (*p != '%') {
            const char* next = strchr(p, '%');
            size_t run = next != nullptr ? static_cast<size_t>(next - p) : strlen(p);
            literal(p, run);
            p += run;
            continue;
        }
        if (p[1] >= '1' && p[1] <= '9') {
            unsigned number = static_cast<unsigned>(p[1] - '0');
            p += 2;
            // A second digit belongs to the number: "%12" is insert 12, and "%123" is insert 12
            // followed by a literal "3".
            if (*p >= '0' && *p <= '9') number = number * 10 + static_cast<unsigned>(*p++ - '0');
            if (number > insertCount) {
                // The whole line is then empty, whatever the inserts.
                Parts.clear();
                Literals.clear();
                Valid = false;
                return;
            }
            // The marker is dropped because a number arrives already formatted as decimal text.
            if (strncmp(p, "!d!", 3) == 0) p += 3;
            Parts.push_back({static_cast<int>(number - 1), 0, 0});
            continue;
        }
        if (p[1] == '0') break;  // "%0" ends the message here
        if (p[1] == '%') {
            literal("%", 1);
            p += 2;
            continue;
        }
        // A percent sign that starts none of the forms above stands for itself; the character
        // after it is read afresh in the next pass.
        literal("%", 1);
        ++p;
    }
    // Expand copies short runs with AppendPadded, which may read 16 bytes from the start of a run;
    // this keeps such a read inside the string for the last run. It must stay the final append, as
    // run offsets are taken from the size of Literals.
    Literals.append(CLineBuffer::SMALL_COPY, '\0');
}

bool CEntryTemplate::Uses(size_t insert) const {
    for (const CPart& part : Parts)
        if (part.Insert == static_cast<int>(insert)) return true;
    return false;
}

// The inserts must not point into out, whose bytes can move when it grows. A template that is not
// valid has no parts and appends nothing.
void CEntryTemplate::Expand(CLineBuffer& out, const CTextPiece* inserts) const {
    for (const CPart& part : Parts) {
        if (part.Insert < 0) {
            out.AppendPadded(Literals.data() + part.Start, part.Length);
            continue;
        }
        const CTextPiece& insert = inserts[part.Insert];
        if (!insert.DecodeAsUrl) {
            if (insert.Padded)
                out.AppendPadded(insert.Text, insert.Length);
            else
                out.Append(insert.Text, insert.Length);
            continue;
        }
        // Reserves the most that decoding can write, then drops the unused tail: "a%20b" reserves
        // 5 bytes, writes 3 and gives back 2.
        size_t room = insert.Length < URL_TEXT_LIMIT ? insert.Length : URL_TEXT_LIMIT;
        char* at = out.Extend(room);
        out.Drop(room - DecodeUrlInto(at, insert.Text, insert.Length));
    }
}

// Bytes.size() is the room and Size the part in use. Doubling keeps repeated small appends from
// resizing each time, while a large one gets exactly what it needs. The resize may move the bytes,
// so pointers taken earlier are stale.
char* CLineBuffer::Grow(size_t length) {
    size_t needed = Size + length;
    size_t room = Bytes.size() * 2;
    Bytes.resize(room > needed ? room : needed);
    char* at = Bytes.data() + Size;
    Size = needed;
    return at;
}

size_t FormatSignedDecimal(char* out, int32_t value) {
    // As "%d": a sign, then the digits of the magnitude.
    char* p = out;
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        // Negated as unsigned, since the smallest int32_t has no positive counterpart: -2147483648
        // gives 2147483648, which with its sign fills 11 bytes.
        magnitude = 0u - magnitude;
    }
    return static_cast<size_t>(WritePaddedDecimal(p, magnitude, 1) - out);
}

#include "listing/TextHelpers.h"

#include <cstdio>
#include <cstring>

#include "platform/LocalTime.h"

namespace {

// Escape digits are 0-9 and uppercase A-F only.
int EscapeDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes value in decimal, zero-padded to at least width digits (as "%0*u"
// does), and returns the position after the last digit.
char* AppendDecimal(char* out, unsigned value, int width) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    } while (value != 0);
    while (count < width) digits[count++] = '0';
    while (count > 0) *out++ = digits[--count];
    return out;
}

}  // namespace

std::string DecodeUrl(const char* text) {
    // Decoding never lengthens a text, so the bytes go straight into a
    // string of the input's length (at most the limit), cut to size after.
    size_t inputLength = strlen(text);
    size_t room = inputLength < URL_TEXT_LIMIT ? inputLength : URL_TEXT_LIMIT;
    std::string result(room, '\0');
    char* out = &result[0];
    char* const end = out + room;
    const char* const textEnd = text + inputLength;
    for (const char* p = text; *p != '\0' && out < end; ++p) {
        if (*p != '%') {
            // Most of a URL is plain: copy up to the next percent sign at once.
            const void* percent = memchr(p, '%', static_cast<size_t>(textEnd - p));
            size_t run = percent != nullptr ? static_cast<size_t>(static_cast<const char*>(percent) - p)
                                            : static_cast<size_t>(textEnd - p);
            if (run > static_cast<size_t>(end - out)) run = static_cast<size_t>(end - out);
            memcpy(out, p, run);
            out += run;
            p += run - 1;
            continue;
        }
        if (p[1] != '\0' && p[2] != '\0') {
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
    result.resize(static_cast<size_t>(out - result.data()));
    return result;
}

void CutAtBlankLine(char* text) {
    char* blank = strstr(text, "\r\n\r\n");
    if (blank != nullptr) *blank = '\0';
}

bool FormatInserts(CString& output, const char* templateText, std::initializer_list<CInsert> inserts) {
    std::string result;
    // Room for a usual entry line at once, instead of growing by steps.
    result.reserve(256);
    const char* p = templateText;
    while (*p != '\0') {
        if (*p != '%') {
            const char* next = strchr(p, '%');
            size_t run = next != nullptr ? static_cast<size_t>(next - p) : strlen(p);
            result.append(p, run);
            p += run;
            continue;
        }
        if (p[1] >= '1' && p[1] <= '9') {
            unsigned number = static_cast<unsigned>(p[1] - '0');
            p += 2;
            if (*p >= '0' && *p <= '9') number = number * 10 + static_cast<unsigned>(*p++ - '0');
            if (number > inserts.size()) {
                output = "";
                return false;
            }
            const CInsert& insert = inserts.begin()[number - 1];
            bool asNumber = strncmp(p, "!d!", 3) == 0;
            if (asNumber) p += 3;
            if (insert.IsNumber) {
                char digits[16];
                snprintf(digits, sizeof digits, "%d", static_cast<int>(insert.Number));
                result += digits;
            } else if (insert.Text != nullptr) {
                result += insert.Text;
            }
            continue;
        }
        if (p[1] == '0') break;  // "%0" ends the message here
        if (p[1] == '%') {
            result += '%';
            p += 2;
            continue;
        }
        result += '%';
        ++p;
    }
    output = CString(std::move(result));
    return true;
}

CString FormatFileTime(uint64_t fileTime) {
    uint64_t local = 0;
    CSystemTime fields{};
    if (!FileTimeToLocal(fileTime, &local) || !FileTimeToCalendar(local, &fields)) return CString("N/A");
    // "%02d/%02d/%04d %02d:%02d:%02d" written out by hand: a format call
    // here cost more than all the rest of the line.
    char text[24];
    char* p = text;
    p = AppendDecimal(p, fields.Month, 2);
    *p++ = '/';
    p = AppendDecimal(p, fields.Day, 2);
    *p++ = '/';
    p = AppendDecimal(p, fields.Year, 4);
    *p++ = ' ';
    p = AppendDecimal(p, fields.Hour, 2);
    *p++ = ':';
    p = AppendDecimal(p, fields.Minute, 2);
    *p++ = ':';
    p = AppendDecimal(p, fields.Second, 2);
    return CString(text, static_cast<size_t>(p - text));
}

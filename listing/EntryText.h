#pragma once
// The pure text work of the listing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/LocalTime.h"

// Longest URL, header text and redirect URL shown (their buffers hold one more).
constexpr size_t URL_TEXT_LIMIT = 2083;
// Longest local file name shown.
constexpr size_t FILE_NAME_LIMIT = 259;

// Percent-decodes a URL: "%" and two characters of 0-9 or A-F make one byte;
// anything else, lowercase hexadecimal included, is copied. A decoded zero
// byte ends the text; at most URL_TEXT_LIMIT characters are kept.
std::string DecodeUrl(const char* text);
// The same decoding of the length bytes at text (which end sooner at a NUL),
// written to out, which has room for min(length, URL_TEXT_LIMIT) bytes;
// returns the length written.
size_t DecodeUrlInto(char* out, const char* text, size_t length);

// Ends the text just before its first "\r\n\r\n", if it has one.
void CutAtBlankLine(char* text);
// The length of the length bytes at text that come before their first
// "\r\n\r\n", or length when they have none.
size_t LengthBeforeBlankLine(const char* text, size_t length);

// One insert of a message template: a text, or a number for "%n!d!".
struct CInsert {
    CInsert(const char* text) : Text(text), Number(0), IsNumber(false) {}
    CInsert(const CString& text) : Text(text.GetString()), Number(0), IsNumber(false) {}
    CInsert(int32_t number) : Text(nullptr), Number(number), IsNumber(true) {}
    const char* Text;
    int32_t Number;
    bool IsNumber;
};

// Expands a message template: "%n" stands for insert n, copied as it is and
// never scanned again; "%n!d!" for insert n in decimal. False, with an empty
// output, when the template names an insert that was not given.
bool FormatInserts(CString& output, const char* templateText, std::initializer_list<CInsert> inserts);

// "MM/DD/YYYY hh:mm:ss" of a file time in the local zone in force now, or
// "N/A" when it has no calendar date.
CString FormatListingTime(uint64_t fileTime);

// Room for the longest time text ("09/14/30828 02:48:05").
constexpr size_t TIME_TEXT_ROOM = 24;
// The time text of a file time already in local time, or "N/A"; returns its
// length. out has TIME_TEXT_ROOM bytes.
size_t FormatCalendarText(char* out, uint64_t local);

// The time texts of one listing: the text of FormatListingTime, with the zone
// asked once a second of the clock (CLocalZone), and the calendar split once
// for each distinct day shown (while it keeps its slot among the days last
// seen); within a known day the clock time is arithmetic.
class CEntryTimeText {
public:
    // Sets *text to the time text, valid until the next call, with
    // TIME_TEXT_ROOM bytes readable there; returns its length.
    size_t Format(uint64_t fileTime, const char** text);

private:
    CLocalZone Zone;
    bool HasLast = false;
    uint64_t LastSecond = 0;
    char LastText[TIME_TEXT_ROOM];
    size_t LastLength = 0;
    // The date texts ("MM/DD/YYYY ") of the days last seen, a slot a day
    // number modulo DAY_SLOTS; a slot of length 0 holds none.
    struct CDayText {
        uint64_t Day = 0;
        uint8_t Length = 0;
        char Text[TIME_TEXT_ROOM];
    };
    static constexpr size_t DAY_SLOTS = 4096;  // eleven years of days
    std::vector<CDayText> Days = std::vector<CDayText>(DAY_SLOTS);
};

// A text by its first byte and length; with DecodeAsUrl, it is
// percent-decoded (DecodeUrlInto) as it is copied.
struct CTextPiece {
    const char* Text = "";
    size_t Length = 0;
    bool DecodeAsUrl = false;
    // Text may be read for CLineBuffer::SMALL_COPY bytes whatever its length.
    bool Padded = false;
};

// The bytes of a line as it is made; its room is kept from line to line.
class CLineBuffer {
public:
    void Clear() { Size = 0; }
    void Append(const char* text, size_t length) {
        if (length > 0) memcpy(Extend(length), text, length);
    }
    // Appends length bytes from text, of which SMALL_COPY may be read
    // whatever length is: a short run then leaves in one copy of fixed
    // size, not a call.
    static constexpr size_t SMALL_COPY = 16;
    void AppendPadded(const char* text, size_t length) {
        if (length <= SMALL_COPY && Bytes.size() - Size >= SMALL_COPY) {
            memcpy(Bytes.data() + Size, text, SMALL_COPY);
            Size += length;
            return;
        }
        Append(text, length);
    }
    // length more bytes at the end, to be written there; returns the first.
    char* Extend(size_t length) {
        if (length > Bytes.size() - Size) return Grow(length);
        char* at = Bytes.data() + Size;
        Size += length;
        return at;
    }
    // Takes back the last count bytes.
    void Drop(size_t count) { Size -= count; }
    const char* Data() const { return Bytes.data(); }
    size_t GetSize() const { return Size; }
    // The bytes, with room for count more after them that the caller may
    // write (they are not counted in the size).
    char* DataWithRoom(size_t count) {
        Extend(count);
        Drop(count);
        return Bytes.data();
    }

private:
    char* Grow(size_t length);
    std::vector<char> Bytes;
    size_t Size = 0;
};

// A message template read once into its runs of text and its inserts, so
// that expanding it for a line copies each piece once (FormatInserts is one
// such expansion; a number insert is given as its decimal text). Empty when
// the template names an insert beyond insertCount.
class CEntryTemplate {
public:
    CEntryTemplate(const char* templateText, size_t insertCount);
    // Whether insert (counted from 0) appears in the expansion.
    bool Uses(size_t insert) const;
    // False when the template names an insert beyond insertCount.
    bool IsValid() const { return Valid; }
    // Appends the expansion to out; inserts holds insertCount pieces.
    void Expand(CLineBuffer& out, const CTextPiece* inserts) const;

private:
    struct CPart {
        int Insert;  // counted from 0; -1 for a run of template text
        size_t Start;
        size_t Length;
    };
    std::string Literals;  // followed by CLineBuffer::SMALL_COPY bytes of padding
    std::vector<CPart> Parts;
    bool Valid = true;
};

// "%d" of value; out has room for 12 bytes. Returns the length.
size_t FormatSignedDecimal(char* out, int32_t value);

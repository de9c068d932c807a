#pragma once
// The pure text work of the listing.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "index/UrlRecord.h"
#include "platform/CString.h"


// Percent-decodes a URL: "%" and two characters of 0-9 or A-F make one byte;
// anything else, lowercase hexadecimal included, is copied. A decoded zero
// byte ends the text; at most URL_TEXT_LIMIT characters are kept.
std::string DecodeUrl(const char* text);

// Ends the text just before its first "\r\n\r\n", if it has one.
void CutAtBlankLine(char* text);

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
CString FormatFileTime(uint64_t fileTime);

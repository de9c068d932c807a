#pragma once
// The export's progress line on standard error, shown only when it is a
// terminal: each Write puts its text over the last one, Clear wipes it.
#include <string>

class CProgressLine {
public:
    explicit CProgressLine(bool shown) : Shown(shown) {}
    bool IsShown() const { return Shown; }
    // Whether a line stands on the terminal now.
    bool IsUsed() const { return Used; }
    // A carriage return and the text, flushed; nothing when not shown.
    void Write(const std::string& text);
    void Clear();

private:
    bool Shown;
    bool Used = false;
};

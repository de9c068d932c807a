/*
 * Redraws one terminal line in place; Used limits the erasing to a line that was written.
 */
#include "export/ProgressLine.h"

#include <cstdio>

void CProgressLine::Write(const std::string& text) {
    if (!Shown) return;
    fputc('\r', stderr);
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
    Used = true;
}

void CProgressLine::Clear() {
    if (Shown && Used) fputs("\r\033[K", stderr);
    Used = false;
}

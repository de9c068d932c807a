// A program that imports one function of Windows Vista (GetTickCount64), for
// the test that the XP import check refuses it.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#include <windows.h>

int main() { return GetTickCount64() == 0 ? 1 : 0; }

/*
 * Defines fault codes as plain 32-bit constants, so that code can compare them and give them names
 * without a Windows header. The values are printed as they stand in fault descriptions, so a
 * changed value breaks both the name lookup and the number shown.
 */
#pragma once
// The fault codes, one name each, as Windows numbers them.
#include <cstdint>

constexpr uint32_t SE_GUARD_PAGE = 0x80000001u;
constexpr uint32_t SE_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr uint32_t SE_BREAKPOINT = 0x80000003u;
constexpr uint32_t SE_SINGLE_STEP = 0x80000004u;
// From here on the two top bits are both set, which Windows reads as an error; the four codes
// above have only the topmost bit set, a warning.
constexpr uint32_t SE_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t SE_IN_PAGE_ERROR = 0xC0000006u;
constexpr uint32_t SE_INVALID_HANDLE = 0xC0000008u;
constexpr uint32_t SE_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr uint32_t SE_NONCONTINUABLE_EXCEPTION = 0xC0000025u;
constexpr uint32_t SE_INVALID_DISPOSITION = 0xC0000026u;
constexpr uint32_t SE_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr uint32_t SE_FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr uint32_t SE_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr uint32_t SE_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr uint32_t SE_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr uint32_t SE_FLT_OVERFLOW = 0xC0000091u;
constexpr uint32_t SE_FLT_STACK_CHECK = 0xC0000092u;
constexpr uint32_t SE_FLT_UNDERFLOW = 0xC0000093u;
constexpr uint32_t SE_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr uint32_t SE_INT_OVERFLOW = 0xC0000095u;
constexpr uint32_t SE_PRIV_INSTRUCTION = 0xC0000096u;
constexpr uint32_t SE_STACK_OVERFLOW = 0xC00000FDu;

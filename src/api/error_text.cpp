// The names and texts of the result codes, made from the header's list of
// codes. Every answer is a constant string, so a caller may keep it and put
// two of them in one printf.
#include "api/api_support.h"

using namespace slu;

namespace {

struct CodeText {
    int code;
    const char* name;
    const char* text;
};

constexpr CodeText kCodeTexts[] = {
#include "api/result_texts.inc"
};

// Each code once, each with a text, so that a lookup by code is a lookup of
// one row.
constexpr bool EveryCodeOnceWithItsText() {
    for (const CodeText& a : kCodeTexts) {
        if (a.text == nullptr || a.text[0] == '\0') return false;
        int rows = 0;
        for (const CodeText& b : kCodeTexts) rows += a.code == b.code ? 1 : 0;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(EveryCodeOnceWithItsText(), "a result code stands twice in the list or lacks its text");

// Codes without a row of their own: every code of the USB driver, and a
// negative code that is none of ours.
constexpr CodeText kDriverCode = {1, "QUICKUSB_ERROR", "an error code of the USB driver (QuickUSB), passed up unchanged"};
constexpr CodeText kUnknownCode = {-1, "SLU_ERR_UNKNOWN", "not a result code of this library"};

const CodeText& Row(int code) {
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code) return entry;
    }
    return code > 0 ? kDriverCode : kUnknownCode;
}

}  // namespace

SLU_API const char* SLU_CALL SLUErrorText(int code) { return Row(code).text; }

SLU_API const char* SLU_CALL SLUErrorName(int code) { return Row(code).name; }

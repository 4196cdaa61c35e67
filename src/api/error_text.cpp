// The texts of the result codes, made from the header's list of codes.
#include <cstdio>

#include "api/api_support.h"

using namespace slu;

namespace {

struct CodeText {
    int code;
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

}  // namespace

SLU_API const char* SLUErrorText(int code) {
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code) return entry.text;
    }
    thread_local char buffer[48];
    if (code > 0) {
        std::snprintf(buffer, sizeof buffer, "QuickUSB error %d", code);
    } else {
        std::snprintf(buffer, sizeof buffer, "unknown result code %d", code);
    }
    return buffer;
}


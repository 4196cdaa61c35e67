#include "api/error_detail.h"

#include <cstdarg>
#include <cstdio>

#include "api/api_support.h"

namespace slu {
namespace {

constexpr int kDetailSize = 256;

struct Detail {
    char text[kDetailSize];
    bool set;
};
thread_local Detail t_detail = {{'\0'}, false};

}  // namespace

void ClearErrorDetail() noexcept {
    t_detail.text[0] = '\0';
    t_detail.set = false;
}

void SetErrorDetail(const char* format, ...) noexcept {
    if (t_detail.set) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_detail.text, sizeof t_detail.text, format, args);
    va_end(args);
    t_detail.set = true;
}

bool HasErrorDetail() noexcept { return t_detail.set; }

const char* ErrorDetail() noexcept { return t_detail.text; }

}  // namespace slu

using namespace slu;

SLU_API int SLU_CALL SLUGetLastErrorDetail(char* text, int size) {
    if (text == nullptr || size < 1) return kInvalidArgument;
    return CopyText(ErrorDetail(), text, size);
}

// The library's version, for callers that check at run time what they got.
#include "api/version.h"
#include "slu/slu.h"

SLU_API const char* SLU_CALL SLUVersion(void) { return SLU_VERSION_TEXT; }

// Opening a shared library and finding its functions, on each platform. The
// vendor driver loader uses this; nothing else does.
#pragma once

#include <string>

namespace slu {

// The vendor driver library's usual file name on this platform.
extern const char kVendorLibraryName[];

// Opens the shared library named file. With search set, or when file is a
// bare name without a directory, it is searched for: on POSIX by the
// system's search; on Windows in libslu's own folder, the program's folder
// and the system folder, never the current directory or PATH. Otherwise
// file is a path used as given. Null on failure, with the loader's own error
// text in *error (on Windows after a search: each folder searched and what
// it held).
void* OpenSharedLibrary(const char* file, bool search, std::string* error);

// The address of the function called name in library; null when it lacks
// one, with the loader's own error text in *error.
void* FindSharedLibrarySymbol(void* library, const char* name, std::string* error);

// Gives back a library that turned out not to be usable.
void CloseSharedLibrary(void* library);

// Where the loader found the library that holds symbol; empty when unknown.
std::string SharedLibraryLocation(void* library, void* symbol);

}  // namespace slu

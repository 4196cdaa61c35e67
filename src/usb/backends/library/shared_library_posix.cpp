#include <dlfcn.h>

#include "usb/backends/library/shared_library.h"

namespace slu {

const char kVendorLibraryName[] = "libquickusb.so";

namespace {

std::string LoaderError(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}

}  // namespace

void* OpenSharedLibrary(const char* file, bool /*search*/, std::string* error) {
    // A name without a slash goes through the system's search, a path is
    // opened as given; either way dlopen decides. Binding everything now
    // makes a library with unresolved dependencies fail here, not in the
    // middle of a transfer.
    dlerror();
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) *error = LoaderError("the loader gave no reason");
    return library;
}

void* FindSharedLibrarySymbol(void* library, const char* name, std::string* error) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) *error = LoaderError("the symbol is null");
    return symbol;
}

void CloseSharedLibrary(void* library) { dlclose(library); }

std::string SharedLibraryLocation(void* /*library*/, void* symbol) {
    Dl_info where{};
    if (dladdr(symbol, &where) == 0 || where.dli_fname == nullptr) return std::string();
    return where.dli_fname;
}

}  // namespace slu

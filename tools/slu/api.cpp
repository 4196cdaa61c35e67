/*
 * Defines the call operators that api.h declares and decides where each call goes. With
 * SLU_TOOL_REMOTE, an operator tests g_address on every call: when it is empty the library's
 * function runs, otherwise the function of the same name in remote. UseServer fills g_address, so
 * it must come before the calls meant for the station. Without the macro the operators go straight
 * to the library and UseServer only returns an error text.
 */
#include "api.h"

#include <cstdlib>

#if defined(SLU_TOOL_REMOTE)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "remote.h"
#endif

namespace slutool {
namespace {

std::string g_address;
ServerRefusal g_refusal;

}  // namespace

#if defined(SLU_TOOL_REMOTE)
// Args carries its own parentheses, so Name Args expands to a complete call such as
// FindUSBList(list, count).
#define SLUTOOL_DEFINE(Return, Name, Params, Args)                \
    Return Name##Call::operator() Params const {                  \
        if (!g_address.empty()) return remote::Name Args;          \
        return ::Name Args;                                       \
    }
#else
#define SLUTOOL_DEFINE(Return, Name, Params, Args) \
    Return Name##Call::operator() Params const { return ::Name Args; }
#endif
SLUTOOL_CALLS(SLUTOOL_DEFINE)
#undef SLUTOOL_DEFINE

#if defined(SLU_TOOL_REMOTE)
bool ServerSupported() { return true; }

std::string UseServer(const ServerOptions& options) {
    std::string error = remote::Connect(options);
    // Set only after Connect succeeded: after an error the calls keep going where they went
    // before.
    if (error.empty()) g_address = options.address;
    return error;
}

bool SocketAnswers(const std::string& address) {
    if (address.rfind("unix:", 0) != 0) return false;
    std::string path = address.substr(5);
    sockaddr_un where{};
    // The path must leave room for a terminating zero in sun_path; where was zeroed, so the copy
    // below needs to bring none.
    if (path.empty() || path.size() >= sizeof where.sun_path) return false;
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting, not looking for the file, tells a live listener from a socket file left behind.
    bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return answers;
}
#else
bool ServerSupported() { return false; }
std::string UseServer(const ServerOptions&) { return "this build of slu has no client of slud"; }
bool SocketAnswers(const std::string&) { return false; }
#endif

const std::string& ServerAddress() { return g_address; }

std::string DefaultServerSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty XDG_RUNTIME_DIR is treated as unset.
    if (runtime != nullptr && runtime[0] == '/') return std::string("unix:") + runtime + "/slud.sock";
    return "unix:/run/slud/slud.sock";
}

ServerRefusal& MutableStationRefusal() { return g_refusal; }
const ServerRefusal& StationRefusal() { return g_refusal; }

}  // namespace slutool

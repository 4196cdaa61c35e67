/*
 * Opens the station's listeners and closes them again. Start turns each configured address into a
 * gRPC port: a unix socket, guarded by its file mode and group, or a TCP port behind TLS and
 * CredentialCheck, which leaves the caller's identity in the auth context for the handlers. The
 * ports open together in BuildAndStart; only then are the real TCP port numbers known and the
 * sockets' modes and group set. Start reports trouble as a sentence and success as an empty
 * string. Shutdown ends the calls and removes the socket files, and the destructor runs it too.
 */
#include "server.h"

#include <grp.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/security/auth_metadata_processor.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace slud {

namespace {

// Reads the file byte for byte, line ends included; false means only that it could not be opened.
bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// Equal strings in a time that depends only on their lengths.
bool SameSecret(const std::string& a, const std::string& b) {
    size_t n = std::max(a.size(), b.size());
    // Different lengths are marked from the start, because the loop reads zero past the end of the
    // shorter string and would otherwise take a string and the same one followed by a zero byte
    // for equal. The differences are gathered with OR, with no early exit.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

// Every call on a TCP port passes here: a client certificate that TLS
// verified, or "authorization: Bearer TOKEN" with the configured token.
class CredentialCheck final : public grpc::AuthMetadataProcessor {
public:
    CredentialCheck(bool certificates, std::string token)
        : m_certificates(certificates), m_expected("Bearer " + token), m_token(!token.empty()) {}

    // gRPC may then run Process directly on its own threads, so it must stay quick: it compares
    // strings in memory and does no I/O.
    bool IsBlocking() const override { return false; }

    grpc::Status Process(const InputMetadata& metadata, grpc::AuthContext* context, OutputMetadata* consumed,
                         OutputMetadata*) override {
        // A verified certificate settles the matter, and any token sent along is not looked at.
        // The name is the first of the peer's identities and ends up in CallContext.identity
        // through the property.
        if (m_certificates && context->IsPeerAuthenticated()) {
            auto names = context->GetPeerIdentity();
            std::string name = names.empty() ? "" : std::string(names.front().data(), names.front().size());
            context->AddProperty(kIdentityProperty, "certificate " + name);
            return grpc::Status::OK;
        }
        if (m_token) {
            auto it = metadata.find("authorization");
            if (it != metadata.end()) {
                std::string given(it->second.data(), it->second.size());
                // Metadata listed as consumed is taken out of what the handlers see, so the token
                // goes no further than this check.
                consumed->insert(std::make_pair(std::string("authorization"), given));
                if (SameSecret(given, m_expected)) {
                    context->AddProperty(kIdentityProperty, "token");
                    return grpc::Status::OK;
                }
                return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "the bearer token is not this station's");
            }
        }
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                            m_token ? "a credential is needed: a client certificate or \"authorization: Bearer ...\""
                                    : "a client certificate is needed");
    }

private:
    bool m_certificates;
    std::string m_expected;
    // False when no token is configured; Process then skips the header and the refusal asks for a
    // certificate only.
    bool m_token;
};

// Refuses a path where a server answers, or that is no socket; removes a
// socket that nothing listens on any more.
std::string ClaimSocket(const std::string& path) {
    // An empty result means the path can be used. For /run/slud/slud.sock the folder checked is
    // /run/slud; a socket directly under the root has an empty folder part, and the check is
    // skipped.
    struct stat st;
    std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty() && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return path + ": the folder " + folder + " does not exist";
    // lstat does not follow a symbolic link, so a link at the path is refused as no socket,
    // whatever it points to. A path that does not exist needs no further work.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    if (!S_ISSOCK(st.st_mode)) return path + " exists and is no socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero has to fit as well: with Linux's 108 bytes the longest path is 107
    // characters.
    if (path.size() >= sizeof addr.sun_path) return path + ": the path is too long for a socket";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return path + ": " + std::strerror(errno);
    // A socket file outlives the process that made it, so only a connection attempt shows whether
    // a server is still behind it.
    bool answered = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (answered) return "another server listens at " + path;
    if (unlink(path.c_str()) != 0) return path + ": " + std::strerror(errno);
    return "";
}

}  // namespace

std::string TcpAddress(const std::string& address) {
    if (!address.empty() && address.find_first_not_of("0123456789") == std::string::npos) return "127.0.0.1:" + address;
    if (address.size() > 1 && address[0] == ':') return "127.0.0.1" + address;
    return address;
}

Server::~Server() { Shutdown(); }

std::string Server::Start(const Config& config) {
    std::vector<std::string> listen = config.listen;
    if (listen.empty()) listen.push_back(DefaultSocket());

    grpc::reflection::InitProtoReflectionServerBuilderPlugin();
    grpc::ServerBuilder builder;
    builder.RegisterService(&m_service);
    // Calls wait for their unit one at a time: a bounded pool of threads, so
    // that a flood of calls queues instead of starting threads without end.
    grpc::ResourceQuota quota("slud");
    quota.SetMaxThreads(256);
    builder.SetResourceQuota(quota);
    // gRPC keeps each int's address and writes the bound port there in BuildAndStart. Each int is
    // allocated by itself so that the address stays put when the vector grows and moves its
    // elements.
    std::vector<std::pair<std::string, std::unique_ptr<int>>> tcp;
    std::shared_ptr<grpc::ServerCredentials> tls;
    for (const std::string& address : listen) {
        if (address.rfind("unix:", 0) == 0) {
            std::string path = address.substr(5);
            if (path.empty() || path[0] != '/') return address + ": the socket's path must be absolute";
            std::string error = ClaimSocket(path);
            if (!error.empty()) return error;
            builder.AddListeningPort(address, grpc::InsecureServerCredentials());
            m_socketPaths.push_back(path);
            m_addresses.push_back(address);
            continue;
        }
        // Built at the first TCP address and shared by the later ones. A station with unix sockets
        // only needs no TLS settings.
        if (!tls) {
            if (config.tlsCert.empty() || config.tlsKey.empty())
                return address + ": TCP is served only with TLS: tls.cert and tls.key are needed";
            if (config.tlsCa.empty() && config.tokenFile.empty())
                return address + ": TCP is served only with a credential: tls.ca (client certificates) or "
                                 "tls.token_file (a bearer token) is needed";
            grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
            if (!ReadFile(config.tlsKey, &pair.private_key)) return config.tlsKey + ": cannot be read";
            if (!ReadFile(config.tlsCert, &pair.cert_chain)) return config.tlsCert + ": cannot be read";
            grpc::SslServerCredentialsOptions options;
            options.pem_key_cert_pairs.push_back(pair);
            std::string token;
            if (!config.tokenFile.empty()) {
                struct stat st;
                if (!ReadFile(config.tokenFile, &token)) return config.tokenFile + ": cannot be read";
                // Only the first line is the token, so a file ending in a newline works: abc
                // followed by a line end gives abc.
                token = token.substr(0, token.find_first_of("\r\n"));
                if (token.empty()) return config.tokenFile + ": holds no token";
                if (stat(config.tokenFile.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
                    std::fprintf(stderr, "slud: %s can be read by every user\n", config.tokenFile.c_str());
            }
            if (!config.tlsCa.empty()) {
                if (!ReadFile(config.tlsCa, &options.pem_root_certs)) return config.tlsCa + ": cannot be read";
                // With a token as the other way in, a certificate is verified
                // when one is shown; without, one is required.
                options.client_certificate_request =
                    token.empty() ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                                  : GRPC_SSL_REQUEST_CLIENT_CERTIFICATE_AND_VERIFY;
            } else {
                options.client_certificate_request = GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE;
            }
            tls = grpc::SslServerCredentials(options);
            tls->SetAuthMetadataProcessor(std::make_shared<CredentialCheck>(!config.tlsCa.empty(), token));
        }
        std::string tcpAddress = TcpAddress(address);
        tcp.emplace_back(tcpAddress, std::make_unique<int>(0));
        builder.AddListeningPort(tcpAddress, tls, tcp.back().second.get());
    }
    // The sockets are made 0660 from the start: no moment at which others
    // could connect.
    mode_t old = umask(0117);
    m_server = builder.BuildAndStart();
    // The umask belongs to the whole process, so it is put back at once. A socket is created with
    // 0777 less the mask, and 0777 without 0117 is 0660.
    umask(old);
    if (!m_server) return "the listeners could not be opened (an address in use, or a bad certificate or key)";
    for (auto& [address, port] : tcp) {
        // A port still at 0 was not bound even though the server as a whole started; it is shut
        // down again instead of serving only some of its addresses.
        if (*port == 0) {
            Shutdown();
            return address + ": could not be listened on";
        }
        m_addresses.push_back(address.substr(0, address.rfind(':') + 1) + std::to_string(*port));
    }
    gid_t group = static_cast<gid_t>(-1);
    if (!config.socketGroup.empty()) {
        struct group* g = getgrnam(config.socketGroup.c_str());
        if (g == nullptr) {
            Shutdown();
            return "socket_group " + config.socketGroup + ": no such group";
        }
        group = g->gr_gid;
    }
    for (const std::string& path : m_socketPaths) {
        // chown reads -1 as leave unchanged, so the owner stays as it is, and without a configured
        // group the call is not made at all.
        if (chmod(path.c_str(), 0660) != 0 ||
            (group != static_cast<gid_t>(-1) && chown(path.c_str(), static_cast<uid_t>(-1), group) != 0)) {
            // The error text is built before Shutdown, whose own system calls could change errno.
            std::string error = path + ": " + std::strerror(errno);
            Shutdown();
            return error;
        }
    }
    return "";
}

void Server::Shutdown() {
    // Makes a second call harmless: the destructor comes here again after an explicit Shutdown and
    // finds no server.
    if (!m_server) return;
    // A handler that has begun runs to its end whatever the deadline: the
    // deadline only cancels what a client still waits for (idle
    // connections included, which would otherwise hold it to the end).
    m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    // Returns once the running handlers have finished, so the caller may stop the station
    // afterwards.
    m_server->Wait();
    m_server.reset();
    for (const std::string& path : m_socketPaths) unlink(path.c_str());
    m_socketPaths.clear();
}

}  // namespace slud

// TCP only with TLS and a credential: a client certificate of the station's
// authority or its bearer token. The certificates are made for the test by
// openssl in a temporary folder; the server listens on loopback port 0.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "station_fixture.h"

namespace slud::test {
namespace {

// A file that cannot be opened is not reported: the stream then yields nothing and the result is
// an empty string. Newlines are kept, as PEM text needs them.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's authorities and certificates, made once for the suite.
class Certificates {
public:
    // Runs one shell script whose steps are joined by &&, so the first that fails ends it and
    // leaves m_ok false. The two authorities come first because the signing steps need their keys:
    // station-ca signs the server's and the client's certificates, other-ca signs the stranger's.
    Certificates() {
        const std::string& d = m_dir.Path();
        std::string ssl = std::string(SLUD_OPENSSL);
        // With -nodes the private keys are written unencrypted, so nothing has to ask for a
        // passphrase when the files are read.
        std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The folder is quoted so that a path with spaces stays one word. The token file ends in a
        // newline that the StationToken case does not send, so that case also expects the newline
        // not to count as part of the token.
        std::string script =
            "cd '" + d + "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && " +
            ssl + " req -x509" + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=station-ca && " +
            ssl + " req -x509" + key + " -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca && " +
            ssl + " req" + key + " -keyout server.key -out server.csr -subj /CN=localhost && " +
            ssl + " x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
                  "-extfile san.ext && " +
            ssl + " req" + key + " -keyout client.key -out client.csr -subj /CN=bench-7 && " +
            ssl + " x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2 && " +
            ssl + " req" + key + " -keyout stranger.key -out stranger.csr -subj /CN=stranger && " +
            ssl + " x509 -req -in stranger.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial "
                  "-out stranger.pem -days 2 && "
                  "printf 'Ju5t-the-station-token\\n' > token && chmod 600 token";
        // The parentheses make the redirection cover each step's output, not just the last one's.
        // After a failure, openssl.log in the folder holds what openssl said.
        m_ok = std::system(("(" + script + ") > '" + d + "/openssl.log' 2>&1").c_str()) == 0;
    }
    bool Ok() const { return m_ok; }
    // Config takes file names, so the server side is given Path; gRPC's client options take the
    // text itself, so the client side is given Pem.
    std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }
    std::string Pem(const std::string& name) const { return ReadAll(Path(name)); }

private:
    // Constructed before the constructor's body runs, which changes into this folder and writes
    // there.
    TempDir m_dir;
    bool m_ok = false;
};

// The static is built at the first call and kept until the process ends, so openssl runs once
// however many tests ask for the files.
const Certificates& Made() {
    static Certificates certificates;
    return certificates;
}

// One way of calling the TCP listener and the status it must end in. UNAVAILABLE stands for a
// connection that never came about, UNAUTHENTICATED for one that did but whose call was refused.
struct TlsCase {
    const char* name;
    const char* certificate;  // the client's: "" none, "client" or "stranger"
    const char* token;        // "" none
    // When true, ListThrough ignores the certificate but still sends the token.
    bool plaintext;
    grpc::StatusCode expected;
};

// googletest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const TlsCase& c) { return out << c.name; }

// Adds a TCP server beside what the base fixture starts, both on the same station. GetParam is
// valid only in the TEST_P tests; the TEST_F below uses the fixture without a parameter.
class TlsTest : public StationTest, public ::testing::WithParamInterface<TlsCase> {
protected:
    void StartTls() {
        if (!Made().Ok()) GTEST_SKIP() << "openssl could not make the test certificates";
        Start();
        tcp = std::make_unique<Server>(station.get());
        Config config;
        // Port 0 lets the system choose a free port, so the address to call is known only after
        // Start and is read back from Addresses.
        config.listen = {"127.0.0.1:0"};
        config.tlsCert = Made().Path("server.pem");
        config.tlsKey = Made().Path("server.key");
        // Both kinds of credential are configured at once: tlsCa for client certificates,
        // tokenFile for the bearer token. Each case then offers one, a wrong one or none.
        config.tlsCa = Made().Path("ca.pem");
        config.tokenFile = Made().Path("token");
        ASSERT_EQ(tcp->Start(config), "");
        ASSERT_EQ(tcp->Addresses().size(), 1u);
        tcpAddress = tcp->Addresses()[0];
        ASSERT_NE(tcpAddress, "127.0.0.1:0");
    }
    // The TCP server holds a pointer to the station, so it is shut down and destroyed before the
    // base class takes the rest apart. The pointer is null if StartTls stopped early.
    void TearDown() override {
        if (tcp) tcp->Shutdown();
        tcp.reset();
        StationTest::TearDown();
    }
    grpc::Status ListThrough(const TlsCase& c, ListUnitsResponse* response) {
        std::shared_ptr<grpc::ChannelCredentials> credentials;
        if (c.plaintext) {
            credentials = grpc::InsecureChannelCredentials();
        } else {
            grpc::SslCredentialsOptions options;
            // The client accepts only servers signed by station-ca, which is what signed
            // server.pem.
            options.pem_root_certs = Made().Pem("ca.pem");
            // Key and chain are set as a pair. Without them the client shows no certificate and
            // has only its token to offer.
            if (c.certificate[0] != '\0') {
                options.pem_private_key = Made().Pem(std::string(c.certificate) + ".key");
                options.pem_cert_chain = Made().Pem(std::string(c.certificate) + ".pem");
            }
            credentials = grpc::SslCredentials(options);
        }
        grpc::ChannelArguments arguments;
        // The channel connects to an IP address, but the server's certificate is checked against
        // this name, which san.ext put into it.
        arguments.SetSslTargetNameOverride("localhost");
        auto client = slu::v1::Station::NewStub(grpc::CreateCustomChannel(tcpAddress, credentials, arguments));
        grpc::ClientContext context;
        // Bounds the call, so a server that never answers fails the test instead of hanging it.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        // gRPC metadata keys must be lower case.
        if (c.token[0] != '\0') context.AddMetadata("authorization", std::string("Bearer ") + c.token);
        return client->ListUnits(&context, ListUnitsRequest(), response);
    }

    std::unique_ptr<Server> tcp;
    std::string tcpAddress;
};

TEST_P(TlsTest, TcpServesOnlyAClientWithACredential) {
    StartTls();
    const TlsCase& c = GetParam();
    ListUnitsResponse response;
    grpc::Status status = ListThrough(c, &response);
    EXPECT_EQ(status.error_code(), c.expected) << status.error_message();
    if (c.expected == grpc::StatusCode::OK) {
        EXPECT_EQ(response.units_size(), 1);
    }
    // Looks for the beginning shared by the right token and the wrong ones, so an error that
    // echoed either would be caught.
    EXPECT_EQ(status.error_message().find("Ju5t"), std::string::npos) << "the token is never told";
}

// The wrong tokens are near misses: one differs only in the case of its last letter, the other is
// the right token plus one character, so comparing a prefix or ignoring case would let them in.
// The plaintext client sends the right token and must still fail, for want of TLS. The names
// become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Credentials, TlsTest,
    ::testing::Values(TlsCase{"NoCredential", "", "", false, grpc::StatusCode::UNAUTHENTICATED},
                      TlsCase{"WrongToken", "", "Ju5t-the-station-tokeN", false, grpc::StatusCode::UNAUTHENTICATED},
                      TlsCase{"TokenWithAByteMore", "", "Ju5t-the-station-token!", false,
                              grpc::StatusCode::UNAUTHENTICATED},
                      TlsCase{"CertificateOfAnotherAuthority", "stranger", "", false, grpc::StatusCode::UNAVAILABLE},
                      TlsCase{"PlaintextClient", "", "Ju5t-the-station-token", true, grpc::StatusCode::UNAVAILABLE},
                      TlsCase{"StationToken", "", "Ju5t-the-station-token", false, grpc::StatusCode::OK},
                      TlsCase{"CertificateOfTheStationsAuthority", "client", "", false, grpc::StatusCode::OK}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

// The audit table names how a TCP client proved itself.
TEST_F(TlsTest, AuditNamesTheClientsCredential) {
    StartTls();
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = Made().Pem("ca.pem");
    options.pem_private_key = Made().Pem("client.key");
    options.pem_cert_chain = Made().Pem("client.pem");
    grpc::ChannelArguments arguments;
    arguments.SetSslTargetNameOverride("localhost");
    // Replaces the fixture's stub, so the session and the write below arrive over TLS with the
    // client certificate and no token.
    stub = slu::v1::Station::NewStub(grpc::CreateCustomChannel(tcpAddress, grpc::SslCredentials(options), arguments));
    std::string session = Open(ROLE_CONTROLLER, "bench");
    ASSERT_EQ(Set(session, {Entry(1, 0, 1, true)}).status, grpc::StatusCode::OK);
    // The database is opened only after the station has stopped, so the audit row is looked for
    // once its writer is done.
    StopStation();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.Path() + "/slud.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT client, peer, outcome FROM audit WHERE call = 'SetBankElements'", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The client column is the name given to Open, while the peer column carries the certificate's
    // common name. They differ here, bench against bench-7, so a mix-up would show.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "bench");
    std::string peer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    EXPECT_NE(peer.find("certificate bench-7"), std::string::npos) << peer;
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// Listeners slud refuses to open.
struct RefusedCase {
    const char* name;
    // A function, not a ready Config, because the test's folder and the certificate paths are
    // known only when the test runs, not when the cases are registered.
    std::function<Config(const std::string& dir)> config;
    // A part of the error text that Start must return.
    const char* says;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class RefusedListenerTest : public StationTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedListenerTest, ServerDoesNotStart) {
    // Needed by all cases for the station, and by SocketWhereAServerListens for a server already
    // on slud.sock in the test's folder.
    Start();
    Server other(station.get());
    // Start returns an empty string on success, in which the expected words cannot be found, so a
    // listener that opens fails the test.
    std::string error = other.Start(GetParam().config(dir.Path()));
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, RefusedListenerTest,
    ::testing::Values(
        RefusedCase{"TcpWithoutTls", [](const std::string&) { Config c; c.listen = {"127.0.0.1:0"}; return c; },
                    "only with TLS"},
        RefusedCase{"TcpWithoutACredential",
                    [](const std::string&) {
                        // Certificate and key are given, which settles TLS; neither tlsCa nor
                        // tokenFile is, so the refusal must be about the credential.
                        Config c;
                        c.listen = {"0"};
                        c.tlsCert = Made().Path("server.pem");
                        c.tlsKey = Made().Path("server.key");
                        return c;
                    },
                    "only with a credential"},
        RefusedCase{"SocketInAFolderThatIsNot",
                    [](const std::string& d) { Config c; c.listen = {"unix:" + d + "/none/slud.sock"}; return c; },
                    "does not exist"},
        RefusedCase{"RelativeSocketPath", [](const std::string&) { Config c; c.listen = {"unix:slud.sock"}; return c; },
                    "must be absolute"},
        RefusedCase{"SocketWhereAServerListens",
                    [](const std::string& d) { Config c; c.listen = {"unix:" + d + "/slud.sock"}; return c; },
                    "another server listens"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// With the host left out, with or without the colon, the address becomes loopback; a host that is
// written is kept. Listening beyond this machine therefore takes an explicit address.
TEST(TcpAddressTest, PortAloneIsLoopbacks) {
    EXPECT_EQ(TcpAddress("7421"), "127.0.0.1:7421");
    EXPECT_EQ(TcpAddress(":7421"), "127.0.0.1:7421");
    EXPECT_EQ(TcpAddress("192.0.2.10:7421"), "192.0.2.10:7421");
}

}  // namespace
}  // namespace slud::test

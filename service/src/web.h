// slud's live web page (off unless --web is given): a picture of each unit's
// chassis, its I/O and DACs, its reservations and last changes, followed
// live through the change stream (Server-Sent Events). It only shows: every
// change stays with the tools. Served with cpp-httplib; on loopback plain
// HTTP, elsewhere only HTTPS with the configured certificate and the bearer
// token of the gRPC side.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "station.h"

namespace httplib {
class Server;
}

namespace slud {

// A file of the page, built into slud (web/embed.cmake).
struct WebAsset {
    const char* path;  // "/index.html"
    const char* type;  // its content type
    std::string body;
};
const std::vector<WebAsset>& WebAssets();

class WebServer {
public:
    explicit WebServer(Station* station);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Serves the page on address ("PORT", "HOST:PORT"; PORT 0 takes a free
    // one): "" on success, else what stopped it.
    std::string Start(const std::string& address, const Config& config);
    // The page's URL, its port as bound.
    const std::string& Url() const { return m_url; }
    void Stop();

private:
    void Routes(const std::string& token);

    Station* m_station;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::string m_url;
};

// Whether a host is a loopback address ("127.0.0.1", "::1", "localhost").
bool IsLoopback(const std::string& host);

}  // namespace slud

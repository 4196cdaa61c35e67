// slud's listeners: Unix sockets (mode 0660, the configured group) and TCP
// with TLS and a credential (a client certificate of the configured
// authority, or the bearer token), around one StationService.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "grpc_service.h"

namespace slud {

class Server {
public:
    explicit Server(Station* station) : m_service(station) {}
    ~Server();

    // Listens on every address of config (the default socket without one)
    // and starts serving. "" on success, else what stopped it.
    std::string Start(const Config& config);
    // The addresses served, TCP ports as bound ("127.0.0.1:0" gets its port).
    const std::vector<std::string>& Addresses() const { return m_addresses; }
    // Stops listening, lets the calls in progress end and removes the sockets.
    void Shutdown();

private:
    StationService m_service;
    std::unique_ptr<grpc::Server> m_server;
    std::vector<std::string> m_addresses;
    std::vector<std::string> m_socketPaths;
};

// A TCP address as slud takes it: "PORT" and ":PORT" are loopback's.
std::string TcpAddress(const std::string& address);

}  // namespace slud

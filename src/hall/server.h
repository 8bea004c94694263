// The hall's HTTP server: the browser build's site, the hall's pages and the JSON API on one origin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hall/storage.h"
#include "hall/verifier.h"

namespace hall {

struct server_config {
    std::string address = "127.0.0.1";
    uint16_t port = 8080;  // 0: any free port
    std::string site;      // the browser build's site directory
    int posts_per_minute = 20;  // from one address
    int connections = 64;
    int connections_per_address = 16;
    int idle_timeout_seconds = 10;  // a connection that sends nothing this long is closed
    int body_seconds = 30;          // a request's whole body must arrive within this
    // Behind a reverse proxy on loopback: a request from loopback is the client's that the last
    // address of its X-Forwarded-For names, for the rate limit and the log.
    bool proxied = false;
};

inline constexpr size_t largest_tape = size_t(1) << 20;

class server {
public:
    // Starts serving at once; throws std::runtime_error when the address cannot be had.
    server(const server_config& c, storage& s, replayer& v);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // The port it listens on, the one picked when the configuration asked for 0.
    uint16_t port() const;

    struct state;

private:
    std::unique_ptr<state> state_;
};

}  // namespace hall

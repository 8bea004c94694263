// The hall's HTTP server: the browser build's site, the hall's pages and the JSON API on one origin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hall/live.h"
#include "hall/logbook.h"
#include "hall/storage.h"
#include "hall/verifier.h"

namespace hall {

struct server_config {
    std::string address = "127.0.0.1";
    uint16_t port = 8080;  // 0: any free port
    std::string site;      // the browser build's site directory, its index.html in it
    int posts_per_minute = 20;  // from one address
    int connections = 4096;
    int connections_per_address = 16;  // an IPv6 client counted by its /64
    int idle_timeout_seconds = 10;     // an answer not read for this long is dropped
    // A request's deadline, from its connection's accept (or the end of the answer before on the
    // same connection): its headers within header_seconds, its body within body_seconds more and
    // the time its length takes at body_bytes_per_second.
    int header_seconds = 5;
    int body_seconds = 5;
    int body_bytes_per_second = 8192;
    // Behind a reverse proxy: a request from one of the trusted proxies is the client's that the
    // last address of its last X-Forwarded-For names, for the limits and the log.
    bool proxied = false;
    std::vector<std::string> trusted_proxies = {"127.0.0.1", "::1"};
    live_limits live;
};

class server {
public:
    // Starts serving at once; throws std::runtime_error when the address cannot be had or the
    // site is not the browser build's.
    // Each request is a line of log.
    server(const server_config& c, storage& s, replayer& v, logbook& log);
    // Stops listening, and answers the requests under way first: the posts being replayed as their
    // replays find, those waiting for a replay as the hall's fault.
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

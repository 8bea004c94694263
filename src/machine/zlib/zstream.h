// The zlib stream of a tape's body, and of the plain snapshots' pixels: compressed piece by piece
// as the game goes, inflated whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace machine::zlib {

enum class flush { none, sync, finish };

class body_stream {
public:
    body_stream() = default;
    body_stream(const body_stream&) = delete;
    body_stream& operator=(const body_stream&) = delete;
    body_stream(body_stream&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    body_stream& operator=(body_stream&& other) noexcept {
        if (this != &other) {
            stop();
            state_ = other.state_;
            other.state_ = nullptr;
        }
        return *this;
    }
    ~body_stream() { stop(); }

    bool start();
    // Appends to out the stream's bytes for these bytes of the body; sync makes everything so far
    // readable, finish ends the stream.
    bool put(std::string_view body, flush f, std::string& out);
    void stop();

private:
    void* state_ = nullptr;
};

// Inflates a whole stream into body, refusing one that inflates past limit; cut_short when it
// stops before its end. What is wrong with it when it cannot be read.
std::optional<std::string> inflate_body(std::string_view packed, std::string& body, bool& cut_short,
                                        size_t limit);

}  // namespace machine::zlib

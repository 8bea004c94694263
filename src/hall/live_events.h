// The text of a live game's stream to its watchers (Server-Sent Events): each piece of the tape
// with its offset, and the game's end.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hall {

std::string base64(std::string_view bytes);
// A piece: its event's id is the offset past it, where a stream opened again resumes.
std::string piece_event(uint64_t offset, std::string_view bytes);
// How the game ended: "ended" with the post's answer, or "abandoned".
std::string end_event(const std::string& state, const nlohmann::json& answer);
// A comment: keeps the connection busy and finds a watcher that went away.
inline constexpr std::string_view heartbeat_event = ":\n\n";

}  // namespace hall

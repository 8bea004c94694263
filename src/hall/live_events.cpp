/*
 * Builds the events a watcher of a live game receives: pieces of the tape in base64, then the end
 * with its answer.
 */
#include "hall/live_events.h"

namespace hall {

std::string base64(std::string_view bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make 24 bits, read as four digits of six bits; the casts keep bytes above
        // 127 from turning negative.
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += digits[n >> 18];
        out += digits[(n >> 12) & 63];
        out += digits[(n >> 6) & 63];
        out += digits[n & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        // One or two bytes are left and padded to four characters: "M" becomes "TQ==".
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | (two ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += digits[n >> 18];
        out += digits[(n >> 12) & 63];
        out += two ? digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string piece_event(uint64_t offset, std::string_view bytes) {
    const std::string past = std::to_string(offset + bytes.size());
    return "id: " + past + "\nevent: piece\ndata: {\"offset\":" + std::to_string(offset) + ",\"bytes\":\"" +
           base64(bytes) + "\"}\n\n";
}

std::string end_event(const std::string& state, const nlohmann::json& answer) {
    nlohmann::json data = {{"state", state}};
    if (!answer.is_null()) data["answer"] = answer;
    // Dumped without indentation, the JSON stays on one line, so one data field holds it; the
    // blank line ends the event.
    return "event: end\ndata: " + data.dump(-1, ' ', true) + "\n\n";
}

}  // namespace hall

// A hall's portable copy: a ustar archive of the tapes and hall.json.
#include "hall/archive.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "hall/tape_id.h"

namespace hall {

namespace {

constexpr size_t block = 512;  // tar's unit: a header, and each member's bytes padded to it
// Byte offsets into the header. The digit counts leave out the NUL that put_octal adds, so an
// 11-digit number takes 12 bytes.
constexpr size_t name_field = 100, mode_at = 100, size_at = 124, mtime_at = 136, checksum_at = 148,
                 type_at = 156, magic_at = 257, size_digits = 11, checksum_field = 8, mode_digits = 7;
constexpr unsigned file_mode = 0644;
constexpr const char* manifest_name = "hall.json";
constexpr const char* tapes_prefix = "tapes/";
constexpr const char* tape_suffix = ".ztape";
constexpr const char* format_name = "zalke-hall";

// Rounds up to whole blocks: 0 stays 0, 1 becomes 512, 513 becomes 1024.
size_t padded(size_t n) { return (n + block - 1) / block * block; }

// The checksum field counts as eight spaces, so the sum is the same before and after it is filled
// in; write and read both rely on that. Bytes are added unsigned, whatever the sign of char.
unsigned checksum(const char* header) {
    unsigned sum = 0;
    for (size_t i = 0; i < block; ++i)
        sum += (i >= checksum_at && i < checksum_at + checksum_field) ? unsigned(' ') : uint8_t(header[i]);
    return sum;
}

// A header's number: digits octal digits, zero-padded, then a NUL.
void put_octal(char* field, size_t digits, uint64_t value) {
    constexpr unsigned octal_bits = 3;
    // Eleven digits hold 33 bits, so a member must be smaller than 8 GiB.
    if (value >> (octal_bits * digits) != 0) throw storage_error("a member too large for a tar archive");
    // Fills from the last digit backwards, three bits at a time, so the leading places become
    // zeros: mode 0644 in seven digits is 0000644. The field needs digits + 1 bytes for the NUL.
    for (size_t i = digits; i-- > 0; value >>= octal_bits) field[i] = char('0' + (value & 7U));
    field[digits] = '\0';
}

void add_member(std::string& out, const std::string& name, std::string_view bytes, int64_t mtime) {
    char header[block] = {};
    // A name is cut at 100 bytes. One that fills the field has no NUL after it, which read_archive
    // allows for with strnlen.
    std::memcpy(header, name.data(), std::min(name.size(), name_field));
    put_octal(header + mode_at, mode_digits, file_mode);
    put_octal(header + size_at, size_digits, bytes.size());
    // A negative time is stored as 0, since as an unsigned value it would fail put_octal's range
    // test.
    put_octal(header + mtime_at, size_digits, uint64_t(std::max<int64_t>(mtime, 0)));
    header[type_at] = '0';
    // The literal is split so that \0 does not absorb the two digits after it as one octal escape.
    // The eight bytes are the magic with its NUL, then version 00.
    std::memcpy(header + magic_at, "ustar\0" "00", 8);
    // Six digits, a NUL and a space, as tar(1) writes it.
    put_octal(header + checksum_at, checksum_field - 2, checksum(header));
    header[checksum_at + checksum_field - 1] = ' ';
    out.append(header, block);
    out.append(bytes);
    out.append(padded(bytes.size()) - bytes.size(), '\0');
}

// Its keys must match those game_of reads. An empty address is written as null and comes back as
// empty.
nlohmann::json game_json(const record& r) {
    const entry& e = r.game;
    return {{"id", e.id},
            {"name", e.name},
            {"hidden", r.hidden},
            {"score", e.score},
            {"level", e.level},
            {"lives", e.lives},
            {"duration", e.duration},
            {"difficulty", e.difficulty},
            {"date", e.date},
            {"version", e.version},
            {"posted", e.posted},
            {"live", e.live},
            {"address", e.address.empty() ? nlohmann::json() : nlohmann::json(e.address)}};
}

// A missing key or a wrong type throws a json exception, which read_archive turns into its own
// error.
record game_of(const nlohmann::json& j) {
    record r;
    entry& e = r.game;
    e.id = j.at("id").get<std::string>();
    e.name = j.at("name").get<std::string>();
    r.hidden = j.at("hidden").get<bool>();
    e.score = j.at("score").get<int64_t>();
    e.level = j.at("level").get<int>();
    e.lives = j.at("lives").get<int>();
    e.duration = j.at("duration").get<int>();
    e.difficulty = j.at("difficulty").get<int>();
    e.date = j.at("date").get<std::string>();
    e.version = j.at("version").get<std::string>();
    e.posted = j.at("posted").get<int64_t>();
    // Archives written before the seal hold no live.
    e.live = j.value("live", false);
    if (!j.at("address").is_null()) e.address = j.at("address").get<std::string>();
    return r;
}

std::string tape_name(const std::string& id) { return tapes_prefix + id + tape_suffix; }

}  // namespace

// Tapes are appended as the storage hands them over while their entries gather in list. The
// manifest therefore comes last, dated with the newest post.
std::string write_archive(storage& s, int64_t& games) {
    std::string out;
    nlohmann::json manifest = {{"format", format_name}, {"version", archive_version}};
    nlohmann::json list = nlohmann::json::array();
    int64_t newest = 0;
    s.read_all([&](const std::vector<std::string>& bans) { manifest["bans"] = bans; },
               [&](const record& r, std::string_view tape) {
                   add_member(out, tape_name(r.game.id), tape, r.game.posted);
                   newest = std::max(newest, r.game.posted);
                   list.push_back(game_json(r));
               });
    games = int64_t(list.size());
    manifest["games"] = std::move(list);
    add_member(out, manifest_name, manifest.dump(1, ' ', true) + "\n", newest);
    // Two zero blocks mark the end of a tar archive.
    out.append(2 * block, '\0');
    return out;
}

archive read_archive(std::string_view bytes) {
    // The views point into bytes, so a tape is copied only when it goes into the result. If a name
    // occurs twice, the later member wins.
    std::map<std::string, std::string_view> members;
    for (size_t at = 0; at + block <= bytes.size();) {
        const char* header = bytes.data() + at;
        if (std::all_of(header, header + block, [](char ch) { return ch == '\0'; })) break;
        if (std::memcmp(header + magic_at, "ustar", 5) != 0 ||
            std::strtoul(std::string(header + checksum_at, checksum_field).c_str(), nullptr, 8) != checksum(header))
            throw std::runtime_error("not a hall's archive, or damaged (a tar header at byte " + std::to_string(at) + ")");
        const size_t size = std::strtoull(std::string(header + size_at, size_digits).c_str(), nullptr, 8);
        at += block;
        // Checked before the bytes are taken, because substr would silently shorten a member that
        // runs past the end.
        if (size > bytes.size() - at) throw std::runtime_error("the archive is cut off");
        members[std::string(header, strnlen(header, name_field))] = bytes.substr(at, size);
        // This may step past the end when the last padding is absent; the loop condition then ends
        // the scan.
        at += padded(size);
    }
    const auto manifest = members.find(manifest_name);
    if (manifest == members.end()) throw std::runtime_error(std::string("the archive holds no ") + manifest_name);
    archive a;
    try {
        const auto j = nlohmann::json::parse(manifest->second);
        if (j.at("format") != format_name) throw std::runtime_error("not a hall's archive");
        // Lower version numbers are accepted, so game_of has to cope with fields they lack.
        if (j.at("version").get<int>() > archive_version)
            throw std::runtime_error("the archive was made by a newer hall (version " + j.at("version").dump() + ")");
        a.bans = j.at("bans").get<std::vector<std::string>>();
        for (const auto& g : j.at("games")) a.games.push_back(game_of(g));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string(manifest_name) + " cannot be read: " + e.what());
    }
    // Follows the manifest's order, which keeps tapes parallel to games. Members the manifest does
    // not name are ignored.
    for (const record& r : a.games) {
        const auto tape = members.find(tape_name(r.game.id));
        if (tape == members.end()) throw std::runtime_error("the archive lacks the tape of " + r.game.id);
        // The id is worked out again from the tape's bytes, so a swapped or altered tape is
        // refused.
        if (tape_id(tape->second) != r.game.id)
            throw std::runtime_error("the tape of " + r.game.id + " in the archive is not that game's");
        a.tapes.emplace_back(tape->second);
    }
    return a;
}

}  // namespace hall

// The Atom feed of the top ten, written by hand: a few elements, every text escaped.
#include "hall/feed.h"

#include <algorithm>
#include <string_view>

namespace hall {

namespace {

// Plain text: escaping does not reach these constants, so a title set here must hold no markup
// characters.
constexpr const char* feed_title = "ORB of ZALKE: the hall of fame's top ten";
constexpr const char* feed_id = "urn:zalke-hall:top-ten";
constexpr const char* game_id_prefix = "urn:zalke-hall:game:";
// Stands in for a missing day, both for one entry and, when there are no games, for the whole
// feed.
constexpr const char* no_date = "1970-01-01";

// Text for an element's content or an attribute's value.
std::string escaped(std::string_view text) {
    // Works byte by byte and appends to a new string, so an ampersand it writes is not escaped
    // again and the bytes of a multi-byte UTF-8 character pass through unchanged.
    std::string out;
    for (const char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += ch;
        }
    }
    return out;
}

// A day of the entries, YYYY-MM-DD, as an Atom date.
std::string atom_date(const std::string& day) { return escaped(day.empty() ? no_date : day) + "T00:00:00Z"; }

}  // namespace

std::string atom_feed(const std::vector<entry>& games) {
    std::string latest = no_date;
    // Days written YYYY-MM-DD order as text just as they do in time, and an empty date sorts below
    // no_date, so it cannot become the latest.
    for (const entry& e : games) latest = std::max(latest, e.date);
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
    out += std::string("<title>") + feed_title + "</title>\n<id>" + feed_id + "</id>\n";
    out += "<link rel=\"self\" href=\"/feed.atom\"/>\n<link href=\"/hall.html\"/>\n";
    out += "<updated>" + atom_date(latest) + "</updated>\n<author><name>ORB of ZALKE hall</name></author>\n";
    for (const entry& e : games) {
        const std::string name = escaped(e.name);
        out += "<entry>\n<title>" + std::to_string(e.rank) + ". " + name + ": " + std::to_string(e.score) + "</title>\n";
        // Built from the entry's id alone, so a game that moves from rank 3 to rank 4 changes its
        // title but stays the same entry to a reader.
        out += "<id>" + std::string(game_id_prefix) + e.id + "</id>\n";
        out += "<link href=\"/game.html?id=" + e.id + "\"/>\n";
        out += "<updated>" + atom_date(e.date) + "</updated>\n";
        out += "<summary>" + name + " scored " + std::to_string(e.score) + " to level " + std::to_string(e.level) +
               ", duration " + std::to_string(e.duration) + ", difficulty " + std::to_string(e.difficulty) +
               ", rank " + std::to_string(e.rank) + "</summary>\n</entry>\n";
    }
    return out + "</feed>\n";
}

}  // namespace hall

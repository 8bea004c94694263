// Snapshots without libpng (the browser's and the Windows builds): paletted PNG files in the 16
// standard colours, their pixels in the tape's zlib stream, which these builds store uncompressed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "machine/headless/headless.h"
#include "machine/os/files.h"
#include "machine/present/compose.h"
#include "machine/zlib/zstream.h"

namespace headless {

namespace {

// The whole PNG is built in memory as the signature and four chunks, and only then written with a
// single fwrite. Pixels become filter-prefixed rows, pass through the zlib stream and end up as
// the body of one IDAT chunk.
constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
constexpr uint32_t crc_polynomial = 0xEDB88320u;
constexpr uint8_t bit_depth = 8;
constexpr uint8_t colour_type_palette = 3;
constexpr char no_filter = 0;

uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        crc ^= uint8_t(ch);
        // Bitwise CRC-32, low bit first: a set bit shifted out folds in the polynomial.
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ crc_polynomial : crc >> 1;
    }
    return ~crc;
}

void put_u32(uint32_t v, std::string& out) {
    // PNG integers are big-endian: 640 becomes 00 00 02 80.
    for (int k = 3; k >= 0; --k) out += char(v >> (8 * k));
}

void put_chunk(std::string_view type, std::string_view body, std::string& out) {
    // The length counts the body alone, while the checksum covers the type as well; an empty IEND
    // still carries a checksum.
    put_u32(uint32_t(body.size()), out);
    const std::string typed = std::string(type) + std::string(body);
    out += typed;
    put_u32(crc32(typed), out);
}

}  // namespace

bool write_snapshot(const std::string& path, const uint8_t* pixels, std::string& why) {
    std::string header;
    put_u32(machine::screen_width, header);
    put_u32(machine::screen_height, header);
    // The zeros select deflate compression, the standard filter method and no interlacing.
    header += {char(bit_depth), char(colour_type_palette), 0, 0, 0};
    std::string palette;
    for (const uint32_t rgb : machine::palette_rgb) palette += {char(rgb >> 16), char(rgb >> 8), char(rgb)};
    std::string rows;
    for (int y = 0; y < machine::screen_height; ++y) {
        // Each row needs its own filter byte, so a row takes screen_width + 1 bytes.
        rows += no_filter;
        rows.append(reinterpret_cast<const char*>(pixels) + y * machine::screen_width, machine::screen_width);
    }
    machine::zlib::body_stream stream;
    std::string packed;
    // The finish flush ends the zlib stream, which the single IDAT must hold complete.
    if (!stream.start() || !stream.put(rows, machine::zlib::flush::finish, packed)) {
        why = "the PNG could not be made";
        return false;
    }
    std::string png(signature);
    put_chunk("IHDR", header, png);
    put_chunk("PLTE", palette, png);
    put_chunk("IDAT", packed, png);
    put_chunk("IEND", {}, png);
    // Opened only after packing succeeds, so a failure there leaves the path untouched.
    std::FILE* f = machine::os::open_output(path.c_str());
    if (f == nullptr) {
        why = machine::os::file_failure();
        return false;
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size() && std::fflush(f) == 0;
    // Kept before fclose, which may change errno; an earlier write failure takes precedence over
    // one from closing.
    const int write_error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) why = std::strerror(written ? errno : write_error);
    return written && closed;
}

}  // namespace headless

/*
 * Builds an MP4 as nested strings, innermost atom first, because an atom's size must be known
 * before its bytes are joined. The movie and its track both state the duration, the title goes
 * into the movie's user data, and the file is written only once the whole tree is ready.
 */
#include "support/audio_mp4_fixture.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace app_lib::test {
namespace {

std::string u32(std::uint32_t value) {
    // Most significant byte first, as MP4 stores numbers: 1000 becomes 00 00 03 E8.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// One atom: its 32-bit size, its four-letter type, its payload.
std::string atom(std::string_view type, const std::string& payload) {
    // The size counts the 8 header bytes too, so an atom without payload says 8. `type` must be
    // exactly four bytes; its length is not checked.
    return u32(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) + payload;
}

std::string handler(std::string_view kind) {
    return atom("hdlr", u32(0) + u32(0) + std::string(kind) + std::string(12, '\0') + '\0');
}

}  // namespace

void write_minimal_mp4(const std::filesystem::path& path, int duration_ms,
                       const std::optional<std::string>& title, const std::string& sample_entry) {
    // A time scale of 1000 units per second lets the duration stand in milliseconds.
    const std::string media_header =
        atom("mdhd", u32(0) + u32(0) + u32(0) + u32(1000) +
                         u32(static_cast<std::uint32_t>(duration_ms)) + u32(0));
    std::string media = media_header + handler("soun");
    if (!sample_entry.empty()) {
        // An audio sample entry: reserved bytes, channels, sample size, rate.
        const std::string entry = atom(sample_entry, std::string(28, '\0'));
        media += atom("minf", atom("stbl", atom("stsd", u32(0) + u32(1) + entry)));
    }
    const std::string track = atom("trak", atom("mdia", media));
    std::string movie =
        atom("mvhd", u32(0) + u32(0) + u32(0) + u32(1000) +
                         u32(static_cast<std::uint32_t>(duration_ms)) + std::string(80, '\0')) +
        track;
    if (title) {
        // Type 1 marks the value as UTF-8 text.
        const std::string name = atom("\xA9nam", atom("data", u32(1) + u32(0) + *title));
        movie += atom("udta", atom("meta", u32(0) + handler("mdir") + atom("ilst", name)));
    }
    std::ofstream out(path, std::ios::binary);
    out << atom("ftyp", "M4A " + u32(0) + "M4A isom") << atom("moov", movie);
    // A failed open also leaves the stream bad, so this check covers it too.
    if (!out) throw std::runtime_error("cannot write test MP4 " + path.string());
}

}  // namespace app_lib::test

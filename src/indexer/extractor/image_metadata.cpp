/*
 * Turns the EXIF fields of an image file into labelled text lines and matching JSON metadata,
 * starting from the file's name. The file is first opened plainly, so that an unreadable one is an
 * error, while one whose EXIF cannot be read still gives its name and type. Exiv2 then parses the
 * metadata, and describe_exif looks up a fixed set of fields and adds those present. Values pass
 * through the display functions, which choose the format by the stored type and fall back to the
 * plain form when a date or coordinate has an unexpected shape.
 */
#include "indexer/extractor/image_metadata.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <exiv2/exiv2.hpp>

#include "lib/utf8.h"

namespace app_lib::indexer::extractor {
namespace {

// Exiv2's log level and XMP toolkit are state of the whole process, so they are set up once,
// however many threads read images. Must run before the first image is opened.
void quiet_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Makes the XMP toolkit safe to use from several threads at once.
        Exiv2::XmpParser::initialize();
    });
}

// The bytes of an ASCII field split into its texts at NUL bytes; the NUL that
// ends the last text opens no further text.
std::vector<std::string> ascii_texts(const Exiv2::Value& value) {
    std::string bytes(static_cast<std::size_t>(value.size()), '\0');
    value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
    std::vector<std::string> texts;
    std::size_t start = 0;
    // The "<=" lets the loop run once more at the very end, which adds an empty text after a final
    // NUL: "Canon\0" gives "Canon" and "", and the latter is removed below. Only one is removed,
    // so "A\0\0" keeps an empty second text. An empty field gives no texts at all.
    while (start <= bytes.size()) {
        const std::size_t nul = std::min(bytes.find('\0', start), bytes.size());
        texts.push_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    if (!texts.empty() && texts.back().empty()) texts.pop_back();
    return texts;
}

// A text field as it is stored, without the padding cameras add, and
// readable: bytes that are no UTF-8 become U+FFFD.
std::string stored_text(std::string_view bytes) {
    return std::string(utf8::trim_whitespace(utf8::to_lossy(bytes)));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// The types that display prints through toLong. An integer type not listed here falls through to
// Exiv2's own toString.
bool is_integer_type(Exiv2::TypeId type) {
    switch (type) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
        case Exiv2::signedByte:
        case Exiv2::signedShort:
        case Exiv2::signedLong:
        case Exiv2::tiffIfd:
            return true;
        default:
            return false;
    }
}

// 64 bits hold the parts of both signed and unsigned 32-bit rationals without loss.
struct Fraction {
    std::int64_t numerator;
    std::int64_t denominator;
};

std::vector<Fraction> fractions(const Exiv2::Value& value) {
    std::vector<Fraction> out;
    // Unsigned rationals are read from their own value class because toRational returns signed
    // 32-bit parts, in which a numerator above 2147483647 would not fit.
    if (const auto* unsigned_values = dynamic_cast<const Exiv2::URationalValue*>(&value)) {
        for (const auto& [n, d] : unsigned_values->value_) out.push_back({n, d});
    } else {
        for (long i = 0; i < value.count(); ++i) {
            const auto [n, d] = value.toRational(i);
            out.push_back({n, d});
        }
    }
    return out;
}

bool is_rational_type(Exiv2::TypeId type) {
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// The shortest decimal form that reads back to the same double, never with an exponent.
std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Without an exponent the smallest doubles need over 320 characters and the largest 309
    // digits, so 400 is enough for each and the conversion's error code need not be checked.
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

// A field's value as it is: texts as stored, numbers in decimal.
std::string display(const Exiv2::Value& value) {
    const Exiv2::TypeId type = value.typeId();
    std::vector<std::string> parts;
    if (type == Exiv2::asciiString) {
        for (const std::string& text : ascii_texts(value)) parts.push_back(stored_text(text));
    } else if (is_integer_type(type)) {
        for (long i = 0; i < value.count(); ++i) parts.push_back(std::to_string(value.toLong(i)));
    } else if (is_rational_type(type)) {
        // Fractions are printed as stored, not reduced: 10/500 stays "10/500".
        for (const auto& [n, d] : fractions(value)) parts.push_back(fmt::format("{}/{}", n, d));
    } else {
        return value.toString();
    }
    return join(parts, ", ");
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "2024:01:15 14:30:00" becomes "2024-01-15 14:30:00"; a blank date is "unknown".
std::string display_date_time(const Exiv2::Value& value) {
    if (value.typeId() != Exiv2::asciiString) return display(value);
    const std::vector<std::string> texts = ascii_texts(value);
    if (texts.empty()) return display(value);
    // Only the first text is looked at, and untrimmed, since the blank forms below are matched
    // space for space.
    const std::string_view first = texts.front();
    // Must come before the digit check, which would reject these forms and return them as ordinary
    // text.
    if (first == "                   " || first == "    :  :     :  :  ") return "unknown";
    if (first.size() < 19) return display(value);
    // Colons belong at 4, 7, 13 and 16, a space at 10 and digits elsewhere. Ranges are not
    // checked, so "0000:00:00 00:00:00" becomes "0000-00-00 00:00:00". Anything after the
    // nineteenth character is dropped.
    for (std::size_t i = 0; i < 19; ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
        const char expected = i == 10 ? ' ' : ':';
        if (separator ? first[i] != expected : !is_digit(first[i])) return display(value);
    }
    return fmt::format("{}-{}-{} {}:{}:{}", first.substr(0, 4), first.substr(5, 2),
                       first.substr(8, 2), first.substr(11, 2), first.substr(14, 2),
                       first.substr(17, 2));
}

// Degrees, minutes and seconds of three or more rationals; other shapes as fractions.
std::string display_gps_coordinate(const Exiv2::Value& value) {
    if (!is_rational_type(value.typeId())) return display(value);
    const std::vector<Fraction> parts = fractions(value);
    if (parts.size() < 3) return display(value);
    // Dividing as doubles lets a zero denominator through: 0/0 becomes "NaN" and 5/0 "inf", where
    // an integer division would be undefined.
    auto as_double = [](const Fraction& f) {
        return static_cast<double>(f.numerator) / static_cast<double>(f.denominator);
    };
    // The parts 52/1, 30/1 and 1234/100 give "52 deg 30 min 12.34 sec".
    return fmt::format("{} deg {} min {} sec", shortest_decimal(as_double(parts[0])),
                       shortest_decimal(as_double(parts[1])),
                       shortest_decimal(as_double(parts[2])));
}

// The pointer leads into `exif` and holds only while that object lives unchanged; null means the
// field is absent.
const Exiv2::Value* find_field(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return nullptr;
    return &it->value();
}

// Steps 1 to 6 over the EXIF fields of the primary image.
void describe_exif(const Exiv2::ExifData& exif, nlohmann::json& metadata,
                   std::vector<std::string>& lines) {
    if (const auto* model = find_field(exif, "Exif.Image.Model")) {
        metadata["camera"] = display(*model);
        lines.push_back("Camera: " + display(*model));
    }
    if (const auto* taken = find_field(exif, "Exif.Photo.DateTimeOriginal")) {
        metadata["date_taken"] = display_date_time(*taken);
        lines.push_back("Date: " + display_date_time(*taken));
    }
    const auto* width = find_field(exif, "Exif.Photo.PixelXDimension");
    const auto* height = find_field(exif, "Exif.Photo.PixelYDimension");
    // Width and height are reported only as a pair, as are latitude and longitude below. The
    // metadata values are strings, like all that display returns.
    if (width && height) {
        metadata["dimensions"] = {{"width", display(*width)}, {"height", display(*height)}};
        lines.push_back(fmt::format("Dimensions: {}x{}", display(*width), display(*height)));
    }
    const auto* latitude = find_field(exif, "Exif.GPSInfo.GPSLatitude");
    const auto* longitude = find_field(exif, "Exif.GPSInfo.GPSLongitude");
    if (latitude && longitude) {
        const std::string lat = display_gps_coordinate(*latitude);
        const std::string lon = display_gps_coordinate(*longitude);
        metadata["gps"] = {{"lat", lat}, {"lon", lon}};
        lines.push_back(fmt::format("GPS: {}, {}", lat, lon));
    }
    // The ISO value goes into the metadata only and adds no text line.
    if (const auto* iso = find_field(exif, "Exif.Photo.ISOSpeedRatings")) {
        metadata["iso"] = display(*iso);
    }
    if (const auto* lens = find_field(exif, "Exif.Photo.LensModel")) {
        metadata["lens"] = display(*lens);
        lines.push_back("Lens: " + display(*lens));
    }
}

// The EXIF block of the file, or nothing when it has none or cannot be read.
std::optional<Exiv2::ExifData> read_exif(const std::filesystem::path& path) {
    quiet_exiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        // Returns a copy, since the image that owns the data is destroyed on leaving this block.
        return image->exifData();
    } catch (const std::exception&) {
        // A format Exiv2 does not know or a damaged file ends here; the caller then goes on
        // without EXIF.
        return std::nullopt;
    }
}

}  // namespace

Result<ExtractedContent> extract_image_metadata(const std::filesystem::path& path) {
    // Opening the file first separates one that cannot be read, which is a failure, from one
    // without usable EXIF, for which read_exif returns nothing and extraction still succeeds.
    if (!std::ifstream(path, std::ios::binary)) return fail(std::system_category().message(errno));

    nlohmann::json metadata = {{"type", "image"}};
    // The name line is there whatever the EXIF holds, so the text is not empty even for an image
    // without metadata.
    std::vector<std::string> lines = {"Image: " + utf8::path_to_display(path.filename())};
    if (const auto exif = read_exif(path)) describe_exif(*exif, metadata, lines);
    return ExtractedContent{join(lines, "\n"), std::move(metadata)};
}

}  // namespace app_lib::indexer::extractor

#include "raw_file.h"

#include <png.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>

namespace qdxdecode {

namespace {

// Samples the decoder takes in one raw line.
constexpr std::size_t kMaxSamples = 8192;

std::uint16_t scale10(unsigned v, unsigned maxval) {
    return static_cast<std::uint16_t>((v * 1023u + maxval / 2) / maxval);
}

bool pgmToken(std::istream& in, long& value) {
    in >> std::ws;
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    return static_cast<bool>(in >> value);
}

bool readPgmRow(std::ifstream& in, long row, std::vector<std::uint16_t>& out, std::string& error) {
    char magic[2] = {};
    in.read(magic, 2);
    const bool binary = magic[1] == '5';
    long width = 0, height = 0, maxval = 0;
    if (!pgmToken(in, width) || !pgmToken(in, height) || !pgmToken(in, maxval) || width <= 0 || height <= 0 ||
        maxval <= 0 || maxval > 65535) {
        error = "bad PGM header";
        return false;
    }
    if (row < 0 || row >= height) {
        error = "row " + std::to_string(row) + " outside the image (" + std::to_string(height) + " rows)";
        return false;
    }
    if (static_cast<unsigned long>(width) > kMaxSamples) {
        error = "image wider than " + std::to_string(kMaxSamples) + " samples";
        return false;
    }
    const int bytes = maxval > 255 ? 2 : 1;
    out.clear();
    if (binary) {
        in.get();  // the single blank after the header
        in.seekg(static_cast<std::streamoff>(row) * width * bytes, std::ios::cur);
        std::vector<unsigned char> raw(static_cast<std::size_t>(width * bytes));
        if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
            error = "PGM data ends early";
            return false;
        }
        for (long x = 0; x < width; ++x) {
            const unsigned v = bytes == 2 ? raw[2 * x] << 8 | raw[2 * x + 1] : raw[x];
            out.push_back(scale10(std::min<unsigned>(v, static_cast<unsigned>(maxval)), static_cast<unsigned>(maxval)));
        }
        return true;
    }
    long v = 0;
    for (long i = 0; i < row * width; ++i) {
        if (!pgmToken(in, v)) {
            error = "PGM data ends early";
            return false;
        }
    }
    for (long x = 0; x < width; ++x) {
        if (!pgmToken(in, v) || v < 0 || v > maxval) {
            error = "bad PGM sample";
            return false;
        }
        out.push_back(scale10(static_cast<unsigned>(v), static_cast<unsigned>(maxval)));
    }
    return true;
}

bool readPngRow(const std::string& path, long row, std::vector<std::uint16_t>& out, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = std::string("bad PNG: ") + image.message;
        return false;
    }
    image.format = PNG_FORMAT_GRAY;
    const auto width = static_cast<long>(image.width), height = static_cast<long>(image.height);
    if (row < 0 || row >= height) {
        png_image_free(&image);
        error = "row " + std::to_string(row) + " outside the image (" + std::to_string(height) + " rows)";
        return false;
    }
    if (static_cast<unsigned long>(width) > kMaxSamples || height > 65535) {
        png_image_free(&image);
        error = "image larger than a raw line";
        return false;
    }
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = std::string("bad PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    out.clear();
    for (long x = 0; x < width; ++x) out.push_back(scale10(pixels[static_cast<std::size_t>(row * width + x)], 255));
    return true;
}

}  // namespace

bool ParseSampleLine(std::string_view text, std::vector<std::uint16_t>& out, std::string& error) {
    out.clear();
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; };
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size() || text[i] == '#') return true;
    while (i < text.size()) {
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
        if (ec != std::errc{} || v > 1023) {
            error = "samples are numbers from 0 to 1023";
            return false;
        }
        if (out.size() >= kMaxSamples) {
            error = "more than " + std::to_string(kMaxSamples) + " samples";
            return false;
        }
        out.push_back(static_cast<std::uint16_t>(v));
        i = static_cast<std::size_t>(end - text.data());
        if (i < text.size() && !blank(text[i])) {
            error = "samples are numbers from 0 to 1023";
            return false;
        }
        while (i < text.size() && blank(text[i])) ++i;
    }
    return true;
}

bool ReadImageRow(const std::string& path, long row, std::vector<std::uint16_t>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    char magic[2] = {};
    in.read(magic, 2);
    if (in && magic[0] == 'P' && (magic[1] == '2' || magic[1] == '5')) {
        in.seekg(0);
        return readPgmRow(in, row, out, error);
    }
    if (in && static_cast<unsigned char>(magic[0]) == 0x89 && magic[1] == 'P') {
        in.close();
        return readPngRow(path, row, out, error);
    }
    error = path + " is neither a PGM nor a PNG image";
    return false;
}

}  // namespace qdxdecode

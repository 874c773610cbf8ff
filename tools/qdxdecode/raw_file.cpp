/*
 * Turns text lines and image files into grey samples. ReadImageRow and ReadGreyImage go through
 * readImage, which picks a reader by the first two bytes of the file, while ReadJpeg enters at
 * readJpegBytes directly. The readers fill an ImageSamples with its own maxval, and scale10 or
 * toGrey then brings the samples to 10 or 8 bits. The size is checked against a pixel limit before
 * the sample buffer is allocated. A failed read returns false with a message in error, and the
 * image entry points write their output only once the whole read has succeeded.
 */
#include "raw_file.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include <jpeglib.h>

namespace qdxdecode {

namespace {

// Samples the decoder takes in one raw line.
constexpr std::size_t kMaxSamples = 8192;
// Images read for one row are bounded too.
constexpr long kMaxImagePixels = 1L << 26;

// Adding half of maxval before the division rounds to nearest: 128 of 255 gives (130944 + 127) /
// 255 = 514. The largest product, 65535 * 1023, still fits 32 bits; maxval must not be 0.
std::uint16_t scale10(unsigned v, unsigned maxval) {
    return static_cast<std::uint16_t>((v * 1023u + maxval / 2) / maxval);
}

// Reads the next number of a PGM, skipping blanks and any run of '#' comment lines before it. At
// the end of the file the extraction fails, so the result is false.
bool pgmToken(std::istream& in, long& value) {
    in >> std::ws;
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    return static_cast<bool>(in >> value);
}

// A whole image as read: samples of 0 to maxval, row by row.
struct ImageSamples {
    long width = 0, height = 0;
    unsigned maxval = 255;
    std::vector<std::uint16_t> samples;
};

// Dividing the limit instead of multiplying the sides keeps the test free of overflow: with 1 <<
// 26 pixels and a height of 8192, a width of 8192 passes and 8193 does not. A zero or negative
// side, which a PGM header can hold, is reported as empty, and the order of the tests keeps a zero
// height out of the division.
bool sizeFits(long width, long height, long maxPixels, std::string& error) {
    if (width > 0 && height > 0 && width <= maxPixels / height) return true;
    error = "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is " +
            (width > 0 && height > 0 ? "too large" : "empty");
    return false;
}

bool readPgm(std::ifstream& in, long maxPixels, ImageSamples& out, std::string& error) {
    char magic[2] = {};
    in.read(magic, 2);
    // The caller has already matched P2 or P5, so the second character alone tells text from
    // binary.
    const bool binary = magic[1] == '5';
    long width = 0, height = 0, maxval = 0;
    if (!pgmToken(in, width) || !pgmToken(in, height) || !pgmToken(in, maxval) || maxval <= 0 || maxval > 65535) {
        error = "bad PGM header";
        return false;
    }
    if (!sizeFits(width, height, maxPixels, error)) return false;
    out.width = width;
    out.height = height;
    out.maxval = static_cast<unsigned>(maxval);
    const auto count = static_cast<std::size_t>(width * height);
    out.samples.assign(count, 0);
    if (binary) {
        // Exactly one byte is skipped here. Skipping all white space would also swallow first
        // samples whose value happens to be that of a blank or a newline.
        in.get();  // the single blank after the header
        const std::size_t bytes = maxval > 255 ? 2 : 1;
        std::vector<unsigned char> raw(count * bytes);
        if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
            error = "PGM data ends early";
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Two-byte samples have the high byte first: 0x01 0x2C is 300. A binary sample above
            // maxval is clamped to it, while the text form below refuses one, so in both forms the
            // scaling never exceeds its target range.
            const unsigned v = bytes == 2 ? raw[2 * i] << 8 | raw[2 * i + 1] : raw[i];
            out.samples[i] = static_cast<std::uint16_t>(std::min<unsigned>(v, out.maxval));
        }
        return true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        long v = 0;
        // Text samples use the header's tokenizer, so comments may also stand between them.
        if (!pgmToken(in, v)) {
            error = "PGM data ends early";
            return false;
        }
        if (v < 0 || v > maxval) {
            error = "bad PGM sample";
            return false;
        }
        out.samples[i] = static_cast<std::uint16_t>(v);
    }
    return true;
}

bool readPng(const std::string& path, long maxPixels, ImageSamples& out, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = std::string("bad PNG: ") + image.message;
        return false;
    }
    // Asking for 8-bit grey makes libpng convert colour, palette and 16-bit files, which is why
    // maxval is fixed at 255 below. It has to be set before PNG_IMAGE_SIZE, which depends on the
    // format.
    image.format = PNG_FORMAT_GRAY;
    const auto width = static_cast<long>(image.width), height = static_cast<long>(image.height);
    if (!sizeFits(width, height, maxPixels, error)) {
        png_image_free(&image);
        return false;
    }
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = std::string("bad PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    out.width = width;
    out.height = height;
    out.maxval = 255;
    out.samples.assign(pixels.begin(), pixels.end());
    return true;
}

// libjpeg reports errors through this manager: a fatal one jumps back to
// readJpeg, a warning (a truncated file, corrupt data) is kept and turns
// the read into an error too, so that no half-grey picture is decoded.
struct JpegErrors {
    // Has to stay the first member: libjpeg hands back only a pointer to this part, and the
    // callbacks cast it to the whole JpegErrors.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    std::string first;
};

void jpegMessage(j_common_ptr info, std::string& to) {
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    // Only the first message is kept, so a later error does not hide the warning that came before
    // it.
    if (to.empty()) to = text;
}

// Stands in for libjpeg's default handler, which ends the process. It must not return, and the
// jump is valid only while jpegDecode is still running.
void jpegFail(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegErrors*>(info->err);
    jpegMessage(info, e->first);
    std::longjmp(e->jump, 1);
}

void jpegWarn(j_common_ptr info, int level) {
    // Warnings have a negative level; trace messages, from 0 up, are dropped. Decoding goes on
    // after a warning, and jpegDecode turns it into a failure at the end.
    if (level < 0) jpegMessage(info, reinterpret_cast<JpegErrors*>(info->err)->first);
}

enum class JpegRead { Done, Failed, TooLarge };

// The part of a JPEG read that libjpeg may leave by longjmp: no object
// with a destructor is made here (they would be skipped), and the caller
// words the errors. libjpeg converts colour images to their luminance.
JpegRead jpegDecode(jpeg_decompress_struct& info, JpegErrors& errors, const std::uint8_t* data, std::size_t size,
                    long maxPixels, ImageSamples& out, std::vector<JSAMPLE>& row) {
    // Armed before the first libjpeg call, since creating the decompressor can already fail and
    // jump.
    if (setjmp(errors.jump) != 0) return JpegRead::Failed;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header sets the default output colour space, so this choice has to come after it
    // and before jpeg_start_decompress.
    info.out_color_space = JCS_GRAYSCALE;
    out.width = static_cast<long>(info.image_width);
    out.height = static_cast<long>(info.image_height);
    if (out.width <= 0 || out.height <= 0 || out.width > maxPixels / out.height) return JpegRead::TooLarge;
    jpeg_start_decompress(&info);
    out.maxval = 255;
    out.samples.assign(static_cast<std::size_t>(out.width * out.height), 0);
    row.assign(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components), 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        const auto y = static_cast<std::size_t>(info.output_scanline);
        // Running out of input without an error raised leaves no message, which the caller then
        // words as "unreadable".
        if (jpeg_read_scanlines(&info, rows, 1) != 1) return JpegRead::Failed;
        std::copy_n(row.begin(), out.width,
                    out.samples.begin() + static_cast<std::ptrdiff_t>(y * static_cast<std::size_t>(out.width)));
    }
    jpeg_finish_decompress(&info);
    return errors.first.empty() ? JpegRead::Done : JpegRead::Failed;
}

// Reads a JPEG held in memory as grey. Everything libjpeg allocates lives
// in `info` and is freed by jpeg_destroy_decompress on every path; a
// warning (a truncated file, corrupt data) fails the read too, so that no
// half-grey picture is decoded.
bool readJpegBytes(const std::uint8_t* data, std::size_t size, long maxPixels, ImageSamples& out, std::string& error) {
    if (size == 0 || size > 0xFFFFFFFFu) {
        error = "bad JPEG: empty";
        return false;
    }
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpegFail;
    errors.mgr.emit_message = jpegWarn;
    std::vector<JSAMPLE> row;
    // The row buffer and the error text belong to this function, so they are destroyed normally
    // even when jpegDecode is left by a jump.
    const JpegRead r = jpegDecode(info, errors, data, size, maxPixels, out, row);
    jpeg_destroy_decompress(&info);
    // The same limits were just exceeded in jpegDecode, so this call returns false and is made for
    // its message.
    if (r == JpegRead::TooLarge) return sizeFits(out.width, out.height, maxPixels, error);
    if (r == JpegRead::Failed) {
        error = "bad JPEG: " + (errors.first.empty() ? std::string("unreadable") : errors.first);
        return false;
    }
    return true;
}

// Goes by content, not by file extension. A file shorter than two bytes fails the read and ends at
// the last message.
bool readImage(const std::string& path, long maxPixels, ImageSamples& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    char magic[2] = {};
    in.read(magic, 2);
    if (in && magic[0] == 'P' && (magic[1] == '2' || magic[1] == '5')) {
        // readPgm reads the two magic bytes again, so the stream goes back to the start.
        in.seekg(0);
        return readPgm(in, maxPixels, out, error);
    }
    if (in && static_cast<unsigned char>(magic[0]) == 0x89 && magic[1] == 'P') {
        in.close();
        return readPng(path, maxPixels, out, error);
    }
    if (in && static_cast<unsigned char>(magic[0]) == 0xFF && static_cast<unsigned char>(magic[1]) == 0xD8) {
        in.seekg(0);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return readJpegBytes(bytes.data(), bytes.size(), maxPixels, out, error);
    }
    error = "neither a PGM, a PNG nor a JPEG image";
    return false;
}

}  // namespace

// Commas count as blanks, so "500, 510" gives two samples, and so does "500,,510". A '#' makes a
// comment only as the first thing on the line; after a sample it is an error. On failure, out
// keeps the samples parsed so far.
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
        // A number must end at a blank or at the end of the line; otherwise "12.5" would be taken
        // as 12 followed by rubbish.
        if (i < text.size() && !blank(text[i])) {
            error = "samples are numbers from 0 to 1023";
            return false;
        }
        while (i < text.size() && blank(text[i])) ++i;
    }
    return true;
}

// Reads the whole image even for one row, so the pixel limit covers all of it and a damaged later
// row fails the call too. On failure out is left as it was.
bool ReadImageRow(const std::string& path, long row, std::vector<std::uint16_t>& out, std::string& error) {
    ImageSamples image;
    if (!readImage(path, kMaxImagePixels, image, error)) return false;
    if (row < 0 || row >= image.height) {
        error = "row " + std::to_string(row) + " outside the image (" + std::to_string(image.height) + " rows)";
        return false;
    }
    if (static_cast<unsigned long>(image.width) > kMaxSamples) {
        error = "image wider than " + std::to_string(kMaxSamples) + " samples";
        return false;
    }
    out.clear();
    const auto first = static_cast<std::size_t>(row * image.width);
    for (long x = 0; x < image.width; ++x) out.push_back(scale10(image.samples[first + static_cast<std::size_t>(x)], image.maxval));
    return true;
}

namespace {

void toGrey(const ImageSamples& image, GreyImage& out) {
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(image.samples.size());
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        // Rounds to nearest as scale10 does: 7 of 15 becomes (1785 + 7) / 15 = 119.
        out.pixels[i] = static_cast<std::uint8_t>((image.samples[i] * 255u + image.maxval / 2) / image.maxval);
    }
}

}  // namespace

bool ReadGreyImage(const std::string& path, GreyImage& out, std::string& error, long maxPixels) {
    ImageSamples image;
    if (!readImage(path, maxPixels, image, error)) return false;
    toGrey(image, out);
    return true;
}

bool ReadJpeg(const std::uint8_t* data, std::size_t size, GreyImage& out, std::string& error, long maxPixels) {
    ImageSamples image;
    if (!readJpegBytes(data, size, maxPixels, image, error)) return false;
    toGrey(image, out);
    return true;
}

int ReduceToFrame(GreyImage& image, long maxWidth, long maxHeight) {
    if (image.width <= maxWidth && image.height <= maxHeight) return 1;
    // Both quotients are rounded up and the larger wins, so that both sides fit. For 1300 x 700
    // into 640 x 480 they are 3 and 2; factor 3 gives 433 x 233, dropping one column and one row.
    // Both limits must be above 0.
    const long factor = std::max((image.width + maxWidth - 1) / maxWidth, (image.height + maxHeight - 1) / maxHeight);
    const long width = image.width / factor, height = image.height / factor;
    std::vector<std::uint8_t> reduced(static_cast<std::size_t>(width * height));
    const long area = factor * factor;
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            long sum = 0;
            for (long dy = 0; dy < factor; ++dy) {
                const std::uint8_t* p = image.pixels.data() + (y * factor + dy) * image.width + x * factor;
                for (long dx = 0; dx < factor; ++dx) sum += p[dx];
            }
            // Half the area is added to round the average: with factor 3, a sum of 1000 gives
            // (1000 + 4) / 9 = 111.
            reduced[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>((sum + area / 2) / area);
        }
    }
    // The size changes only after the last block is read, because the loops address the old pixels
    // by the old width.
    image.width = width;
    image.height = height;
    image.pixels = std::move(reduced);
    return static_cast<int>(factor);
}

}  // namespace qdxdecode

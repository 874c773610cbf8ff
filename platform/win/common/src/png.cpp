/*
 * Writes pixels to a PNG file and reads one back as tightly packed 8-bit RGB, using libpng.
 * writePng and readPng check the input, own the file and word the error; writeRows and readRows
 * make the libpng calls and only report success or failure. What must outlive a libpng error jump,
 * such as the row pointers, therefore belongs to the public functions.
 */
#include "tvr/win/png.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace tvr::win {
namespace {

struct File {
    // Owned: closed on every return path, so a copy of this struct would close it twice.
    std::FILE* f;
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
};

void fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// libpng reports a failure by a long jump back to its setjmp: these two
// hold no C++ object across the jump.
bool writeRows(std::FILE* f, const Pixels& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // A null info skips setjmp and goes straight to the cleanup. Any later libpng error lands here
    // a second time, with setjmp returning nonzero.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The stride may exceed width * 3, and the extra bytes of a row are not written. The cast
    // keeps y * stride from overflowing int in a large picture.
    for (int y = 0; y < p.height; ++y) png_write_row(png, p.bits + static_cast<std::ptrdiff_t>(y) * p.stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Bounds the pixel buffer at 16384 * 16384 * 3 = 805306368 bytes.
constexpr png_uint_32 kMaxSide = 16384;

bool readRows(std::FILE* f, Image* image, std::vector<png_bytep>* rows, bool* tooLarge) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
        *tooLarge = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Together these turn palette, gray, 16-bit and alpha pictures into 3 bytes per pixel, which
    // the buffer size and row offsets below rely on. They have to be set before
    // png_read_update_info, which puts them into effect.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image->width = static_cast<int>(w);
    image->height = static_cast<int>(h);
    image->rgb.resize(static_cast<std::size_t>(w) * h * 3);
    rows->resize(h);
    // The pointers lead into image->rgb, so it must not be resized between here and the end of the
    // read.
    for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = image->rgb.data() + static_cast<std::size_t>(y) * w * 3;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

bool writePng(const std::string& path, const Pixels& pixels, std::string* error) {
    if (pixels.bits == nullptr || pixels.width <= 0 || pixels.height <= 0 || pixels.stride < pixels.width * 3) {
        fail(error, "no picture to write to " + path);
        return false;
    }
    File file{std::fopen(path.c_str(), "wb")};
    if (file.f == nullptr) {
        fail(error, "cannot create " + path);
        return false;
    }
    // Buffered bytes may reach the disk only at the flush, and the destructor ignores the result
    // of fclose, so a full disk has to be noticed here.
    if (!writeRows(file.f, pixels) || std::fflush(file.f) != 0) {
        fail(error, "cannot write " + path);
        return false;
    }
    return true;
}

std::optional<Image> readPng(const std::string& path, std::string* error) {
    File file{std::fopen(path.c_str(), "rb")};
    if (file.f == nullptr) {
        fail(error, "cannot open " + path);
        return std::nullopt;
    }
    Image image;
    std::vector<png_bytep> rows;
    bool tooLarge = false;
    if (!readRows(file.f, &image, &rows, &tooLarge)) {
        fail(error, tooLarge ? path + " is larger than 16384 x 16384" : path + " is no readable PNG");
        return std::nullopt;
    }
    return image;
}

}  // namespace tvr::win

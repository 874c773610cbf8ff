// TVR_ImageSpecToJpeg over the IJG library: an input module that feeds the
// image record's rows as RGB (8-bit pixels through the grey curve, 24-bit
// pixels from BGR), the compressor set up for one grey component, and a
// destination that writes 4096-byte blocks to an ImageStream. A fatal library
// error leaves through the error manager's jump back to compress().
#include "jpeg_export.h"

#include "byte_order.h"
#include "image_stream.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace k7p {
namespace {

// Turns a raw image record, held in memory or in a file, into a greyscale JPEG in memory or in a
// file. imageSpecToJpeg opens both streams and puts all working state into one Compression, and
// compress drives the library over it. startInput must run before jpeg_start_compress, because it
// supplies the dimensions and may request a virtual array, which the library makes usable at the
// start. After that nextRgbRow supplies one row per pass, while the destination callbacks drain
// the compressed bytes. Failures inside the library and in the callbacks take the same jump, so
// one place releases the library's memory.
constexpr int kFirstAddon = 1000;
constexpr int kLastAddon = 1004;
// The library finds an added message by its code minus kFirstAddon, so 1002 picks entry 2. The
// position of a text is therefore part of its code, and the null entries hold their places.
const char* const kAddonMessages[] = {
    nullptr,
    "Only 8- and 24-bit BMP files are supported",
    "%ux%u 24-bit TVR image",
    "%ux%u 8-bit colormapped TVR image",
    nullptr,
};
// The library is told the last code but not the length of the table. Five entries must match 1004
// - 1000 + 1, or a lookup could run past the end.
static_assert(sizeof(kAddonMessages) / sizeof(kAddonMessages[0]) == kLastAddon - kFirstAddon + 1);

constexpr std::size_t kOutputBlock = 4096;

// Must keep pub as its first member: the library stores a pointer to pub, and errorExit casts that
// pointer back to the whole struct to reach the jump buffer.
struct ExportError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// The library requires that a fatal error handler does not return, since its callers carry on as
// if the error could not have happened. ERREXIT has already stored msg_code by now, and compress
// reads it after the jump.
void errorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ExportError*>(cinfo->err)->jump, 1);
}
// Warnings and traces are not shown anywhere.
void outputMessage(j_common_ptr) {}

// ---- Input module.

struct ImageInput {
    // Borrowed from imageSpecToJpeg, which keeps the stream open until compress has returned.
    ImageStream* stream;
    std::uint32_t width = 0, height = 0;
    unsigned bytesPerPixel = 0;
    // Counts the header too and is raised to at least kImageRecordHeader before compress runs;
    // startInput subtracts the header size from it without a further check.
    std::uint64_t sourceSize = 0;
    // 8-bit images: red, green and blue of each of the 256 entries.
    JSAMPLE colourMap[3][256];
    // A memory source: the first row, read in place.
    const std::uint8_t* rows = nullptr;
    // A file source: the whole image, read on the first row.
    jvirt_sarray_ptr whole = nullptr;
    // Set once every row is in the virtual array, so that the stream is read through a single
    // time.
    bool loaded = false;
    JSAMPARRAY rgbRow = nullptr;
    std::uint32_t nextRow = 0;
};

// Reads the header, settles the pixel format and gives the library its dimensions. The library is
// told of three RGB components for both depths, because nextRgbRow widens 8-bit pixels before
// handing them over.
void startInput(j_compress_ptr cinfo, ImageInput& in) {
    std::uint8_t header[kImageRecordHeader];
    if (in.stream->read(header, sizeof header) != sizeof header) ERREXIT(cinfo, JERR_INPUT_EOF);
    in.width = le32(header + 4);
    in.height = le32(header + 8);
    // The depth is a little-endian 16-bit field at offset 12: bytes 18 00 (hex) give 24.
    const unsigned bits = unsigned(header[12]) | unsigned(header[13]) << 8;
    if (bits == 8) {
        in.bytesPerPixel = 1;
        const auto& curve = greyCurve();
        // Equal red, green and blue make every entry a neutral grey, so the later conversion to
        // one grey component keeps the curve's value.
        for (int v = 0; v < 256; ++v) in.colourMap[0][v] = in.colourMap[1][v] = in.colourMap[2][v] = curve[v];
        TRACEMS2(cinfo, 1, TVR_JPEG_T_8BIT, in.width, in.height);
    } else if (bits == 24) {
        in.bytesPerPixel = 3;
        TRACEMS2(cinfo, 1, TVR_JPEG_T_24BIT, in.width, in.height);
    } else {
        ERREXIT(cinfo, TVR_JPEG_E_BIT_DEPTH);
    }
    // The rows must lie within the source: checked once, in 64 bits, before
    // any row is taken or any room is set aside for them.
    const std::uint64_t pixelBytes = std::uint64_t(in.width) * in.height * in.bytesPerPixel;
    // A 640x480 image of 24 bits needs 921600 bytes of pixels, so its source must hold at least
    // 921628 bytes with the header.
    if (pixelBytes > in.sourceSize - kImageRecordHeader) ERREXIT(cinfo, JERR_INPUT_EOF);

    cinfo->image_width = in.width;
    cinfo->image_height = in.height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    cinfo->data_precision = 8;

    if (in.stream->kind() == ImageStream::Kind::Memory) {
        // The header has just been consumed, so this points at the first pixel row. Nothing is
        // copied, and the caller's block must stay in place until the compression ends.
        in.rows = in.stream->here();
    } else if (in.width > 0 && in.height > 0 && in.width <= JPEG_MAX_DIMENSION && in.height <= JPEG_MAX_DIMENSION) {
        // Larger or empty images end in the library's own size check.
        in.whole = (*cinfo->mem->request_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, FALSE,
                                                      in.width * in.bytesPerPixel, in.height, 1);
    }
}

// Fills the virtual array from the file. It can run only after jpeg_start_compress, which is when
// the library gives requested arrays their storage; that is why nextRgbRow calls it and startInput
// does not.
void loadWholeImage(j_compress_ptr cinfo, ImageInput& in) {
    const JDIMENSION rowBytes = in.width * in.bytesPerPixel;
    // Rows are written from the top down without gaps: the library refuses write access to a row
    // that lies beyond the first one not yet written.
    for (std::uint32_t y = 0; y < in.height; ++y) {
        JSAMPARRAY row =
            (*cinfo->mem->access_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo), in.whole, y, 1, TRUE);
        for (JDIMENSION x = 0; x < rowBytes; ++x) {
            const int b = in.stream->readByte();
            // A file that ends in the middle of a row abandons the whole export; no partial image
            // is compressed.
            if (b < 0) ERREXIT(cinfo, JERR_INPUT_EOF);
            row[0][x] = JSAMPLE(b);
        }
    }
    in.loaded = true;
}

// The next row as RGB samples.
JSAMPARRAY nextRgbRow(j_compress_ptr cinfo, ImageInput& in) {
    // Allocated on the first row and reused for the rest, so the returned row is valid until the
    // next call. It belongs to the image pool, and the library frees it.
    if (in.rgbRow == nullptr)
        in.rgbRow = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, in.width * 3, 1);
    const std::uint64_t rowBytes = std::uint64_t(in.width) * in.bytesPerPixel;
    const std::uint8_t* row = nullptr;
    if (in.rows != nullptr) {
        // Offsets count from the start of the record, while rows starts after the header. With
        // 8-bit rows of 100 bytes, row 2 ends at 28 + 100 x 3 = 328.
        const std::uint64_t end = kImageRecordHeader + rowBytes * (std::uint64_t(in.nextRow) + 1);
        if (end > in.sourceSize) ERREXIT(cinfo, JERR_INPUT_EOF);
        row = in.rows + rowBytes * in.nextRow;
    } else {
        // The array is absent when startInput found dimensions outside the library's range. Those
        // normally fail in jpeg_start_compress, and this keeps a null array from being accessed
        // here.
        if (in.whole == nullptr) ERREXIT(cinfo, JERR_INPUT_EOF);
        if (!in.loaded) loadWholeImage(cinfo, in);
        row = (*cinfo->mem->access_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo), in.whole, in.nextRow, 1,
                                                FALSE)[0];
    }
    JSAMPLE* out = in.rgbRow[0];
    if (in.bytesPerPixel == 1) {
        const JSAMPLE* red = in.colourMap[0];
        const JSAMPLE* green = in.colourMap[1];
        const JSAMPLE* blue = in.colourMap[2];
        for (std::uint32_t x = 0; x < in.width; ++x, out += 3) {
            const std::uint8_t v = row[x];
            out[0] = red[v];
            out[1] = green[v];
            out[2] = blue[v];
        }
    } else {
        // Source pixels are stored blue, green, red, so the outer two bytes change places. The
        // rows are taken as width x 3 bytes with no padding between them.
        for (std::uint32_t x = 0; x < in.width; ++x, out += 3, row += 3) {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
        }
    }
    // Stays level with the library's next_scanline because compress writes exactly one row for
    // each call.
    ++in.nextRow;
    return in.rgbRow;
}

// ---- Destination through a stream.

struct StreamDestination {
    // Must stay first: cinfo->dest points at this member, and the callbacks cast it back to
    // StreamDestination.
    jpeg_destination_mgr pub;
    ImageStream* stream;
    JOCTET* buffer;
};

// Called by the library from jpeg_start_compress. The buffer comes from the image pool, so it goes
// away with the compression and needs no release here, even after an error jump.
void initDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StreamDestination*>(cinfo->dest);
    d->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kOutputBlock));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutputBlock;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StreamDestination*>(cinfo->dest);
    // The library calls this with the buffer full and expects all of it to be written, whatever
    // free_in_buffer says at that moment.
    if (d->stream->write(d->buffer, kOutputBlock) != kOutputBlock) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutputBlock;
    // TRUE tells the library that there is room again; FALSE would suspend the compression, which
    // the loop in compress does not handle.
    return TRUE;
}

// Called from jpeg_finish_compress, and not when an error ends the compression, so the last
// partial block is written on success alone. With 3096 bytes still free, 4096 - 3096 = 1000 bytes
// remain to be written.
void termDestination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<StreamDestination*>(cinfo->dest);
    const std::size_t left = kOutputBlock - d->pub.free_in_buffer;
    if (left > 0 && d->stream->write(d->buffer, left) != left) ERREXIT(cinfo, JERR_FILE_WRITE);
    if (!d->stream->flush()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Everything the compression touches, kept in the caller's frame so that
// nothing with a destructor lies between the jump and its target.
struct Compression {
    jpeg_compress_struct cinfo;
    ExportError error;
    ImageInput input;
    StreamDestination destination;
};

// Returns TVR_JPEG_OK or the code of the failure. Both ways out destroy the compressor, which also
// frees the row, the virtual array and the output buffer.
int compress(Compression& c, int quality) {
    jpeg_compress_struct& cinfo = c.cinfo;
    // jpeg_std_error fills in the whole error manager, including the handlers and the added
    // message table, so the replacements below must follow it.
    cinfo.err = jpeg_std_error(&c.error.pub);
    c.error.pub.error_exit = errorExit;
    c.error.pub.output_message = outputMessage;
    c.error.pub.addon_message_table = kAddonMessages;
    c.error.pub.first_addon_message = kFirstAddon;
    c.error.pub.last_addon_message = kLastAddon;
    // Armed before jpeg_create_compress, since creation can already fail. A second return arrives
    // here from errorExit with a nonzero value.
    if (setjmp(c.error.jump) != 0) {
        const int code = c.error.pub.msg_code;
        jpeg_destroy_compress(&cinfo);
        return code != 0 ? code : TVR_JPEG_E_LIBRARY;
    }
    jpeg_create_compress(&cinfo);
    // jpeg_set_defaults derives its settings from the input colour space, so that must be set
    // first.
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, FALSE);

    startInput(&cinfo, c.input);

    jpeg_default_colorspace(&cinfo);
    c.error.pub.trace_level = 0;
    // Three components still go in, but one comes out: the library computes luminance from each
    // RGB sample. This must follow jpeg_default_colorspace, which would choose YCbCr for RGB
    // input.
    jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, quality, FALSE);

    c.destination.pub.init_destination = initDestination;
    c.destination.pub.empty_output_buffer = emptyOutputBuffer;
    c.destination.pub.term_destination = termDestination;
    cinfo.dest = &c.destination.pub;

    // TRUE writes all the tables, so the result is a complete JPEG that can be decoded by itself.
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPARRAY row = nextRgbRow(&cinfo, c.input);
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return TVR_JPEG_OK;
}

}  // namespace

// Built on the first call and shared afterwards; the language makes that initialisation safe
// between threads. The ends stay at 0 and 255 while dark values are lifted: 64 becomes 137.
const std::array<std::uint8_t, 256>& greyCurve() {
    static const std::array<std::uint8_t, 256> curve = [] {
        std::array<std::uint8_t, 256> c{};
        for (int v = 0; v < 256; ++v) c[v] = std::uint8_t(std::lround(255.0 * std::pow(v / 255.0, 0.45)));
        return c;
    }();
    return curve;
}

int imageSpecToJpeg(const void* source, DWORD sourceSize, void* target, DWORD* targetSize, DWORD flags,
                    int quality) {
    std::size_t capacity = 0;
    const bool capacityGiven = targetSize != nullptr;
    if (capacityGiven) {
        // The capacity is taken before the count is cleared, because both use the same variable.
        // Every failure from here on leaves 0 in it.
        capacity = *targetSize;
        *targetSize = 0;
    }
    if (source == nullptr) return TVR_JPEG_E_NULL_SOURCE;
    const bool memorySource = (flags & TVR_JPEG_SOURCE_MEMORY) != 0;
    std::unique_ptr<ImageStream> in = ImageStream::open(source, memorySource ? "mm" : "rb");
    if (in == nullptr) return TVR_JPEG_E_SOURCE_OPEN;
    // A bare pointer carries no length, so the caller's size becomes the limit of the stream.
    if (memorySource) in->setMemorySize(sourceSize);
    if (target == nullptr) return TVR_JPEG_E_NULL_TARGET;
    const bool memoryTarget = (flags & TVR_JPEG_TARGET_MEMORY) != 0;
    // A memory block without its capacity would be written without an end.
    if (memoryTarget && !capacityGiven) return TVR_JPEG_E_TARGET_OPEN;
    std::unique_ptr<ImageStream> out = ImageStream::open(target, memoryTarget ? "mm" : "wb");
    if (out == nullptr) return TVR_JPEG_E_TARGET_OPEN;
    if (memoryTarget) out->setMemorySize(capacity);

    // Value-initialised, so the compressor starts as zeros and can be destroyed even if its
    // creation fails. It holds plain pointers to both streams, which were declared earlier and so
    // outlive it.
    auto c = std::make_unique<Compression>();
    c->input.stream = in.get();
    c->input.sourceSize = in->size();
    // Keeps the unsigned subtraction in startInput from wrapping for a source shorter than a
    // header.
    if (c->input.sourceSize < kImageRecordHeader) c->input.sourceSize = kImageRecordHeader;
    c->destination.stream = out.get();
    const int result = compress(*c, quality);
    if (result == TVR_JPEG_OK && capacityGiven) *targetSize = DWORD(out->position());
    return result;
}

}  // namespace k7p

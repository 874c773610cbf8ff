// Raw linear-imager lines for qdxdecode: samples written as text, one scan
// per line, or a row of a grey image (PGM or PNG) taken as one scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdxdecode {

// Longest --raw text line worth reading: the most samples a scan takes
// (8192), each of up to 31 characters and a blank.
inline constexpr std::size_t kMaxRawLineBytes = 8192 * 32;

// Parses one text line of samples (decimal, 0 to 1023, separated by
// blanks). Blank lines and lines starting with '#' give no samples.
bool ParseSampleLine(std::string_view text, std::vector<std::uint16_t>& out, std::string& error);

// Reads row `row` (0 = top) of a PGM (P2 or P5) or PNG image as samples
// scaled to 10 bits; colour images are reduced to their grey level.
bool ReadImageRow(const std::string& path, long row, std::vector<std::uint16_t>& out, std::string& error);

// A whole grey image, 8 bits per pixel, row by row.
struct GreyImage {
    long width = 0;
    long height = 0;
    std::vector<std::uint8_t> pixels;
};

// Reads a PGM (P2 or P5), PNG or JPEG image as 8-bit grey; colour images
// are reduced to their grey level. Images above `maxPixels` pixels are
// refused before their data are read; a truncated or corrupt JPEG is an
// error, not a partly grey picture.
bool ReadGreyImage(const std::string& path, GreyImage& out, std::string& error, long maxPixels = 1L << 26);

// A JPEG held in memory, as ReadGreyImage reads a JPEG file.
bool ReadJpeg(const std::uint8_t* data, std::size_t size, GreyImage& out, std::string& error, long maxPixels = 1L << 26);

// Reduces an image larger than maxWidth x maxHeight by the smallest whole
// factor that makes it fit, each pixel the average of its factor x factor
// block (columns and rows left over at the right and bottom are dropped).
// Returns the factor, 1 when the image already fits.
int ReduceToFrame(GreyImage& image, long maxWidth, long maxHeight);

}  // namespace qdxdecode

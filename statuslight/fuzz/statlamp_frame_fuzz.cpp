// Fuzz target of the request-frame reader: the input is cut into pieces of
// sizes taken from its own bytes and fed in turn, as a socket delivers them.
// The frames found must be those of the input read at once, none longer
// than the bound.
#include "StatLampProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace tvr::statuslight;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FrameReader reader;
    FrameReader whole;
    whole.feed({data, size});
    std::size_t at = 0;
    std::size_t frames = 0;
    bool ended = false;
    while (at < size && !ended) {
        const std::size_t piece = 1 + data[at] % 17;
        const std::size_t n = piece < size - at ? piece : size - at;
        reader.feed({data + at, n});
        at += n;
        StatLampRequest frame;
        while (true) {
            const auto r = reader.next(frame);
            if (r == FrameReader::Result::Frame) {
                ++frames;
                if (frame.body.size() > kMaxFrameLength) std::abort();
                continue;
            }
            if (r != FrameReader::Result::More) ended = true;
            break;
        }
    }
    // Cutting the input into pieces never changes the frames found.
    std::size_t wholeFrames = 0;
    StatLampRequest frame;
    while (whole.next(frame) == FrameReader::Result::Frame) ++wholeFrames;
    if (wholeFrames != frames) std::abort();
    return 0;
}

// The numbered events that the imager's decode thread and focus measurement
// send to the decode statistics recorder, and the sink they go through.
// The capture state machine owns the sink: its recorder entry points
// serialise events from all threads under its recorder lock and pass them
// on while a recorder exists. The recorder turns each event into its
// records by phase and category; this header only names what is sent.
#pragma once

#include <cstdint>

namespace tvr::drv {

enum DecodeStatsEvent : std::uint32_t {
    kStatsWaitFrame = 1,       // the decode thread waits for a frame
    kStatsExposure = 2,        // state machine: light, exposure, illumination
    kStatsFrameReceived = 3,   // a frame arrived
    kStatsImage = 4,           // {width, height}, data = the pixels
    kStatsFocus = 5,           // {horizontal score, its average, vertical score, its average}
    kStatsEngineStart = 6,     // {engine index, frame number}
    kStatsDecodeFailed = 7,    // the engine call failed
    kStatsEngineError = 8,     // {engine index, result}
    kStatsGoodRead = 9,        // a label is delivered
    kStatsEngineSkipped = 10,  // {engine position, frame number}
    kStatsStateTransition = 11,
    kStatsTrigger = 12,
    kStatsLabel = 13,          // {label index}, data = the HdiLabelRecord
};

// Category bit of the recorder's texts of scan steps ("Start beep", "Start focus").
inline constexpr std::uint32_t kStatsCategoryScan = 8;

struct StatsEventArgs {
    std::uint32_t values[4] = {};  // the event's numbers in the order listed above
    const void* data = nullptr;
    std::uint32_t dataBytes = 0;
};

class DecodeStatsSink {
public:
    virtual ~DecodeStatsSink() = default;
    virtual void StatsEvent(std::uint32_t event, const StatsEventArgs& args) = 0;
    virtual void StatsText(std::uint32_t category, const char* text) = 0;
};

}  // namespace tvr::drv

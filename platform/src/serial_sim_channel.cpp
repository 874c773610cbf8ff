// Records and paths of the serial ports' side channel to simulated devices.
#include "tvr/platform/serial_sim_channel.h"

#include "tvr/platform/device_root.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

namespace tvr::plat::serialsim {
namespace {

// Packs a record into four little-endian 32-bit words, the kind first, and unpacks it after
// checking its size and kind. The path functions name files in one directory below the runtime
// directory, which each call creates if it is not there.
void putU32(std::uint8_t* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

DWORD getU32(const std::uint8_t* p) {
    return DWORD{p[0]} | (DWORD{p[1]} << 8) | (DWORD{p[2]} << 16) | (DWORD{p[3]} << 24);
}

std::filesystem::path serialDir() {
    const auto dir = runtimeDir() / "serial";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

}  // namespace

std::array<std::uint8_t, kRecordSize> encode(const Record& record) {
    std::array<std::uint8_t, kRecordSize> out{};
    putU32(out.data(), static_cast<DWORD>(record.kind));
    putU32(out.data() + 4, record.a);
    putU32(out.data() + 8, record.b);
    putU32(out.data() + 12, record.c);
    return out;
}

// The caller's record is written only after both checks pass, so a false return leaves it as it
// was.
bool decode(const std::uint8_t* bytes, std::size_t size, Record& record) {
    if (size != kRecordSize) return false;
    const DWORD kind = getU32(bytes);
    if (kind < static_cast<DWORD>(Kind::Line) || kind > static_cast<DWORD>(Kind::Event)) return false;
    record = Record{static_cast<Kind>(kind), getU32(bytes + 4), getU32(bytes + 8), getU32(bytes + 12)};
    return true;
}

std::filesystem::path channelPath(std::string_view ttyPath) {
    std::string name(ttyPath);
    // A slash would split the name into directories: /dev/ttyS0 has to become the single file name
    // _dev_ttyS0.ctl.
    for (char& c : name)
        if (c == '/') c = '_';
    return serialDir() / (name + ".ctl");
}

std::filesystem::path portSettingPath(int comNumber) {
    return serialDir() / ("COM" + std::to_string(comNumber));
}

}  // namespace tvr::plat::serialsim

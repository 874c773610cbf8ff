// The TVR_HDI control codes that both stream drivers answer and their
// clients send, with the byte layouts of their records. Every record is
// little-endian and read or written field by field (GetU32/PutU32 of
// HdiLabelRecord.h); the offsets below are the layouts.
#pragma once

#include "HdiLabelRecord.h"

#include "tvr/platform/types.h"

#include <cstddef>
#include <cstdint>

namespace tvr::hdi {

// Device type 0x8101, buffered, any access: 0x81010000 + 4 x function.
constexpr DWORD HdiCode(DWORD function) { return 0x81010000u + 4u * function; }

inline constexpr DWORD TVR_HDI_GET_ENGINE_INFO = 0x81010004;
inline constexpr DWORD TVR_HDI_GET_IMAGE = 0x81010008;
inline constexpr DWORD TVR_HDI_SET_IMAGE_TIMEOUT = 0x8101000C;
inline constexpr DWORD TVR_HDI_SOFT_TRIGGER_ON = 0x81010010;
inline constexpr DWORD TVR_HDI_SOFT_TRIGGER_OFF = 0x81010014;
inline constexpr DWORD TVR_HDI_SET_CONFIG = 0x81010018;
inline constexpr DWORD TVR_HDI_GET_CONFIG = 0x8101001C;
inline constexpr DWORD TVR_HDI_GET_LABEL_COUNT = 0x81010020;
inline constexpr DWORD TVR_HDI_SET_CENTERING_WINDOW = 0x81010024;
inline constexpr DWORD TVR_HDI_CANCEL_IMAGE_WAIT = 0x81010028;
inline constexpr DWORD TVR_HDI_START_IMAGE_CAPTURE = 0x8101002C;
inline constexpr DWORD TVR_HDI_STOP_IMAGE_CAPTURE = 0x81010030;
inline constexpr DWORD TVR_HDI_SET_TRIGGER_ENABLE = 0x81010034;
inline constexpr DWORD TVR_HDI_GET_SIGNATURE_IMAGE = 0x81010038;
inline constexpr DWORD TVR_HDI_SET_AIMER_DURATION = 0x8101003C;
inline constexpr DWORD TVR_HDI_GET_AIMER_DURATION = 0x81010040;
inline constexpr DWORD TVR_HDI_GET_CENTERING_WINDOW = 0x81010044;
inline constexpr DWORD TVR_HDI_SET_DECODER_ROUTE = 0x81010048;
inline constexpr DWORD TVR_HDI_GET_DECODER_ROUTE = 0x8101004C;
inline constexpr DWORD TVR_HDI_CLAIM_DRIVER = 0x810100E4;
inline constexpr DWORD TVR_HDI_SAVE_ORIG_SIG_BMP = 0x81010178;
inline constexpr DWORD TVR_HDI_SET_ILLUM_PWM = 0x8101017C;
inline constexpr DWORD TVR_HDI_SET_AIMER = 0x81010180;
inline constexpr DWORD TVR_HDI_SET_ILLUMINATION = 0x81010184;
inline constexpr DWORD TVR_HDI_GET_AGC_STATUS = 0x81010188;
inline constexpr DWORD TVR_HDI_GET_DECODE_STATISTICS = 0x8101018C;
inline constexpr DWORD TVR_HDI_SET_LIGHTINGMODE = 0x8101019C;
inline constexpr DWORD TVR_HDI_GET_LIGHTINGMODE = 0x810101A0;
inline constexpr DWORD TVR_HDI_SET_LIGHT_GOAL = 0x810101A4;
inline constexpr DWORD TVR_HDI_GET_LIGHT_GOAL = 0x810101A8;
inline constexpr DWORD TVR_HDI_SET_AIMER_MODE = 0x810101AC;
inline constexpr DWORD TVR_HDI_GET_AIMER_MODE = 0x810101B0;
inline constexpr DWORD TVR_HDI_SET_FOCUS_MODE = 0x810101B4;
inline constexpr DWORD TVR_HDI_GET_FOCUS_MODE = 0x810101B8;
inline constexpr DWORD TVR_HDI_SET_TEST_BLOCK = 0x810101BC;
inline constexpr DWORD TVR_HDI_GET_TEST_BLOCK = 0x810101C0;
inline constexpr DWORD TVR_HDI_SET_AIMER_STICKY_DURATION = 0x810101C8;
inline constexpr DWORD TVR_HDI_GET_AIMER_STICKY_DURATION = 0x810101CC;
inline constexpr DWORD TVR_HDI_SET_FOCUS_PARAMS = 0x810101D0;
inline constexpr DWORD TVR_HDI_GET_FOCUS_PARAMS = 0x810101D4;
inline constexpr DWORD TVR_HDI_SET_SIGCAP_PARAMS = 0x810101D8;
inline constexpr DWORD TVR_HDI_GET_SIGCAP_PARAMS = 0x810101DC;
inline constexpr DWORD TVR_HDI_SET_IMAGING_MODE = 0x810101E0;
inline constexpr DWORD TVR_HDI_GET_IMAGING_MODE = 0x810101E4;
inline constexpr DWORD TVR_HDI_SET_TRIGGER_MODE = 0x810101F4;
inline constexpr DWORD TVR_HDI_GET_TRIGGER_MODE = 0x810101F8;
inline constexpr DWORD TVR_HDI_SET_SCANNER_MODE = 0x810101FC;
inline constexpr DWORD TVR_HDI_GET_SCANNER_MODE = 0x81010200;
inline constexpr DWORD TVR_HDI_SET_ENGINE_MODE = 0x81010204;
inline constexpr DWORD TVR_HDI_GET_ENGINE_MODE = 0x81010208;
inline constexpr DWORD TVR_HDI_SET_SENSOR_PARAM = 0x8101020C;
inline constexpr DWORD TVR_HDI_GET_SENSOR_PARAM = 0x81010210;
inline constexpr DWORD TVR_HDI_SET_ENABLE = 0x81010214;
inline constexpr DWORD TVR_HDI_GET_ENABLE = 0x81010218;
inline constexpr DWORD TVR_HDI_STATS_CONTROL = 0x8101021C;
static_assert(HdiCode(1) == TVR_HDI_GET_ENGINE_INFO && HdiCode(0x87) == TVR_HDI_STATS_CONTROL);

// TVR_IMAGE_SPEC: the header of TVR_HDI_GET_IMAGE; the pixels follow it.
namespace image_spec {
inline constexpr std::size_t kHeaderSize = 0;  // 32, set by the caller
inline constexpr std::size_t kWidth = 4;
inline constexpr std::size_t kHeight = 8;
inline constexpr std::size_t kBitsPerPixel = 12;  // u16, 8
inline constexpr std::size_t kFour = 16;          // u32, 4
inline constexpr std::size_t kPixelBytes = 20;
inline constexpr std::size_t kCapacity = 24;  // set by the caller
inline constexpr std::size_t kPixels = 28;
inline constexpr std::uint32_t kHeaderValue = 32;
// The byte count returned for an image: pixels + 31.
inline constexpr std::uint32_t kReturnedExtra = 31;
}  // namespace image_spec

// The 564-byte engine information record.
namespace engine_info {
inline constexpr std::size_t kRecordVersion = 0;  // 2
inline constexpr std::size_t kFpgaVersion = 4;    // imager; 0 on the laser
inline constexpr std::size_t kName = 8;           // UTF-16, zero-terminated
inline constexpr std::size_t kNameBytes = 520;
inline constexpr std::size_t kTwentyOne = 528;  // imager only
inline constexpr std::size_t kSize = 564;
static_assert(kTwentyOne == kName + kNameBytes && kSize == kTwentyOne + 4 + 32);
inline constexpr char16_t kImagerName[] = u"IC MEDIA ICM105A";
inline constexpr char16_t kLaserName[] = u"SE900(HS)";
}  // namespace engine_info

// Centering window: i32 left, top, right, bottom.
namespace window {
inline constexpr std::size_t kLeft = 0, kTop = 4, kRight = 8, kBottom = 12, kSize = 16;
}
// AGC status: u32 light of the last measured frame, light of the last
// frame decoded, sensor gain, exposure, PWM level.
namespace agc_status {
inline constexpr std::size_t kLastLight = 0, kDecodedLight = 4, kGain = 8, kExposure = 12, kPwm = 16, kSize = 20;
}
// Focus parameters: six u32 (the last two stored as bytes).
namespace focus_params {
inline constexpr std::size_t kMinH = 0, kMinV = 4, kMaxH = 8, kMaxV = 12, kDepthH = 16, kDepthV = 20, kSize = 24;
}
// Signature-capture parameters: u32 bits per pixel, u32 gain.
namespace sigcap_params {
inline constexpr std::size_t kBitsPerPixel = 0, kGain = 4, kSize = 8;
}
// Decoder route: request {group, engine, enable}, reply {group, engine, found}.
namespace route {
inline constexpr std::size_t kGroup = 0, kEngine = 1, kFlag = 2, kSize = 3;
}
// ScmPortInfo, the enable request: u32 enable flag, u32 port, u32 device
// type, 20 UTF-16 characters of COM port name.
namespace scm_port_info {
inline constexpr std::size_t kEnable = 0, kPort = 4, kDeviceType = 8, kComPort = 12, kComPortChars = 20;
inline constexpr std::size_t kSize = 52;
static_assert(kSize == kComPort + 2 * kComPortChars);
}  // namespace scm_port_info
// Sensor parameter request: u16 selector, the value from byte 2.
namespace sensor_param {
inline constexpr std::size_t kSelector = 0, kValue = 2;
}
inline constexpr std::size_t kTestBlockBytes = 1024;
inline constexpr std::size_t kSignatureRequestBytes = 36;

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace tvr::hdi

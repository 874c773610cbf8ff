// KWALFrame: the on-board handler's processor of KWAL setup requests, of the
// commands of configuration bar codes and of the replay after an enable.
// Most items pass unchanged to the engines behind the stream driver
// (TVR_HDI_SET_CONFIG, TVR_HDI_GET_CONFIG); the message-format, trigger and
// imager items map onto the handler's own state or other control codes.
// Every item a setup write accepts is kept in the port's settings store.
//
// Items are {group, function, value}: the function's top two bits give the
// value length (none, one byte, two bytes, or a big-endian u16 N and N
// bytes). Responses begin {0x00, request code}.
//
// The frame holds no lock of its own: callers hold lock() around every use,
// also around anything that reads the code marks or the message format.
#pragma once

#include "CodeMark.h"
#include "DhPlatform.h"
#include "MsgFormat.h"
#include "OnboardDecodeDH.h"
#include "StreamDriverAccess.h"

#include <mutex>
#include <string>
#include <vector>

namespace onboard {

enum KwalSetupArea : DWORD {
    KWAL_SA_SYMBOLOGY = 0,
    KWAL_SA_GROUP_72 = 1,
    KWAL_SA_MESSAGE_FORMAT = 2,
    KWAL_SA_TRIGGER_SETTINGS = 3,
    KWAL_SA_IMAGER_SETTINGS = 4,
    KWAL_SA_GROUP_71 = 5,
    KWAL_SA_ZELMORA = 6,
    KWAL_SA_UNSUPPORTED = 7,
};

inline constexpr BYTE KWAL_ID_SYMB = 0x40;
inline constexpr BYTE KWAL_FID_PREAMBLE = 0xC0;
inline constexpr BYTE KWAL_FID_POSTAMBLE = 0xC1;
inline constexpr DWORD KWAL_AMBLE_HEADER_SIZE = 4;
inline constexpr BYTE KWAL_FID_IMG_RECT_LEFT = 0x80;
inline constexpr BYTE KWAL_FID_IMG_RECT_RIGHT = 0x81;
inline constexpr BYTE KWAL_FID_IMG_RECT_TOP = 0x82;
inline constexpr BYTE KWAL_FID_IMG_RECT_BOTTOM = 0x83;
inline constexpr DWORD kConfigLabelBuffer = 1024;
inline constexpr DWORD kReplayBuffer = 2048;

class KWALFrame {
public:
    KWALFrame(CCodeMark* codeMarks, devicelib::CMsgFormat* format, devicelib::CReadIndicator* indicator);
    KWALFrame(const KWALFrame&) = delete;
    KWALFrame& operator=(const KWALFrame&) = delete;

    void SetTriggerControl(CTriggerControl* trigger) { trigger_ = trigger; }
    // DevConfig path of the port (CKwalRegHelper::BuildDevConfigPath).
    void SetSettingsStore(const std::u16string& path) { store_ = path; }
    void SetDriver(DriverRef driver) { driver_ = std::move(driver); }
    const DriverRef& Driver() const { return driver_; }
    // True once Initialize gave the frame its trigger control and store.
    bool Ready() const { return trigger_ != nullptr && !store_.empty(); }
    std::mutex& lock() { return lock_; }

    // 0 or 0xC1610008; E_UNEXPECTED before the frame is ready.
    HRESULT ProcessMessage(WORD sequence, const BYTE* message, DWORD length, BYTE* response, DWORD capacity,
                           DWORD* bytes);
    // The length of the first item, 0 when none is left; the area it is in.
    static DWORD GetCurItemLen(const BYTE* items, DWORD left, bool write, KwalSetupArea* area);
    static DWORD CheckForReadAll(const BYTE* item, DWORD left, const BYTE** list, DWORD* listLength);
    DWORD HandleSetupRead(const BYTE* items, DWORD length, BYTE* response, DWORD capacity, DWORD* bytes);
    DWORD HandleSetupWrite(const BYTE* items, DWORD length, BYTE* response, DWORD capacity, DWORD* bytes,
                           bool store);
    // Bytes the engines answered (never more than capacity); 0 without a driver.
    DWORD SendGetConfig(const BYTE* items, DWORD length, BYTE* output, DWORD capacity);
    // FALSE without a driver or when the engines refuse the items.
    BOOL SendSetConfig(const BYTE* items, DWORD length);
    void HandleConfigLabel(const BYTE* data, DWORD length);
    DWORD ApplyConfigItems(const BYTE* items, DWORD length);

private:
    // A control code to the current driver; FALSE without one.
    BOOL control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
    void storeItem(const BYTE* item, DWORD length);
    // ApplyConfigItems without the store: the whole items walked are added
    // to toStore, for the caller to keep in one go.
    void applyConfigItems(const BYTE* items, DWORD length, std::vector<BYTE>& toStore);
    void secondEngineBookkeeping(const BYTE* item, DWORD length);

    CCodeMark* codeMarks_;
    devicelib::CMsgFormat* format_;
    CTriggerControl* trigger_ = nullptr;
    std::u16string store_;
    devicelib::CReadIndicator* indicator_;
    DriverRef driver_;
    std::mutex lock_;
};

}  // namespace onboard

// Bringing the serial scanner into service on enable (open, autobaud, the
// fixed line, code marks, ambles, identifier mode and the replay of every
// stored setting), taking it out on disable, and the scanner-enable
// (hardware-trigger) setting that switches label delivery.
#include "K7PRequestEngine.h"

#include "KwalRegHelper.h"

#include "TVREventLog.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/debug.h"
#include "tvr/platform/serial.h"
#include "tvr/platform/sync.h"

#include <cstdio>

namespace k7pdh {

using k7p::kInfoText;

// Sends one ready-made command in a set of its own, so it goes out before this returns instead of
// waiting to share a packet with others.
void K7PRequestEngine::sendOne(const BYTE* command, DWORD length) {
    k7p::CK7PCmdSet commands(writer_, maxBytes_, delay_);
    commands.AddAndProcess({command, length});
    commands.Send();
}

void K7PRequestEngine::setReadEvent(bool set) {
    if (trigger_ == nullptr || trigger_->readEvent == nullptr) return;
    if (set) SetEvent(trigger_->readEvent);
    else ResetEvent(trigger_->readEvent);
}

void K7PRequestEngine::DisableGoodReadBeep() { sendOne(kGoodReadBeepOff, sizeof kGoodReadBeepOff); }

// Goes through the engine's own setup read and write, so that a stored beep setting is sent just
// as a setup write would send it. A stored 72 41 of 2 ends as the command 45 4A 01.
void K7PRequestEngine::EnableGoodReadBeep() {
    const BYTE read[2] = {0x72, 0x41};
    BYTE answer[10];
    DWORD bytes = 0;
    HandleSetupRead(read, 2, answer, sizeof answer, &bytes);
    TVRLogString(kInfoText, "K7PDH::EnableGoodReadBeep:dwBytesReturned:%d", bytes);
    // Five bytes are a two-byte answer head and one three-byte record; any other count is taken as
    // not stored.
    if (bytes == 5) {
        TVRLogString(kInfoText, "K7PDH::EnableGoodReadBeep: Setting is in registry");
        BYTE scratch[16];
        DWORD n = 0;
        // Skips the head, since the setup write takes bare records of group, item and value.
        HandleSetupWrite(answer + 2, 3, scratch, sizeof scratch, &n);
    } else {
        TVRLogString(kInfoText, "K7PDH::EnableGoodReadBeep: Setting is NOT in registry");
        sendOne(kGoodReadBeepDefault, sizeof kGoodReadBeepDefault);
    }
}

// Replays the stored one-byte items as a single setup write. An empty or unreadable store sends
// nothing, and the result is 0 in either case.
DWORD K7PRequestEngine::SendOffLineConfig() {
    const DWORD started = GetTickCount();
    SendOffLineFlag = 1;
    BYTE items[kKwalValueMax];
    DWORD length = 0;
    if (CKwalRegHelper::GetAllOneByteItems(storePath_.c_str(), items, sizeof items, &length) == 0 && length > 0) {
        sequenceByte_ = 1;
        BYTE scratch[kKwalValueMax];
        DWORD bytes = 0;
        // Rounds down to whole three-byte records: 8 bytes give 6.
        HandleSetupWrite(items, length / 3 * 3, scratch, sizeof scratch, &bytes);
    }
    SendOffLineFlag = 0;
    const DWORD used = GetTickCount() - started;
    TVRLogString(kInfoText, "K7PDH::SendOffLineConfig Exit. Used %ld ms to finish OffLineConfig\r\n", used);
    char text[96];
    std::snprintf(text, sizeof text, "K7PDH::SendOffLineConfig Exit. Used %lu ms to finish OffLineConfig\r\n",
                  static_cast<unsigned long>(used));
    OutputDebugStringA(text);
    return 0;
}

// Needs trigger_ to be set, as it is dereferenced before any test.
DWORD K7PRequestEngine::HandleHwTriggerForDeviceEnable(DWORD enable) {
    TVRLogString(kInfoText, "K7PDH::HandleHwTriggerForDeviceEnable Entry");
    devicelib::DecodedTethTrigger& t = *trigger_;
    DWORD status = 0;
    if (!enable) {
        TVRLogString(kInfoText, "K7PDH::HandleHwTriggerForDeviceEnable. SetEvent");
        // The flags change before the event is set, so that a reader woken by it finds the port
        // already disabled. The port closes last.
        m_fOnline = 0;
        t.portEnabled = 0;
        t.readingSuspended = 0;
        setReadEvent(true);
        TVRLogString(kInfoText, "K7PDH::HandleHwTriggerForDeviceEnable. Close comx");
        link_.ClosePort(false);
    } else {
        TVRLogString(kInfoText, "HandleHwTriggerForDeviceEnable::fPortEnable=TRUE");
        status = link_.OpenAndConfigure(false);
        if (static_cast<LONG>(status) >= 0) {
            // Records the line as 9600 baud, 7 data bits, even parity, 2 stop bits and no flow
            // control.
            comm_->UpdateCommState(9600, 7, 2, 2, 0);
            // Set ahead of the replay, because setup writes are sent to the scanner only while
            // on-line.
            m_fOnline = 1;
            customIds_->SendCustomSymIds();
            // This status is the one returned; the replay and the port enable follow whatever its
            // value.
            status = msgFormat_->SendAll();
            Sleep(200);
            SendOffLineConfig();
            if (t.hwTriggerEnabled) {
                EnableGoodReadBeep();
                t.portEnabled = 1;
                t.readingSuspended = 0;
                setReadEvent(true);
            } else {
                t.portEnabled = 1;
                t.readingSuspended = 1;
                setReadEvent(false);
                DisableGoodReadBeep();
            }
        }
    }
    TVRLogString(kInfoText, "K7PDH::HandleHwTriggerForDeviceEnable Exit. m_fOnline:%d", m_fOnline);
    return status;
}

// Saves the setting in every case, but sends beep commands only when the port is enabled. With the
// port disabled, delivery is decided at the next device enable from hwTriggerEnabled.
DWORD K7PRequestEngine::HandleHwTrigger(DWORD enable) {
    TVRLogString(kInfoText, "K7PDH::HandleHwTrigger Entry. fEnable:%d, m_fOnline:%d", enable, m_fOnline);
    devicelib::DecodedTethTrigger& t = *trigger_;
    DWORD status = 0;
    if (!enable) {
        m_fOnline = 0;
        setReadEvent(false);
        t.readingSuspended = 1;
        if (t.portEnabled) {
            status = static_cast<DWORD>(t.SaveHwTrigger(0));
            // Only delivery stops here; the engine stays on-line so that settings still reach the
            // scanner.
            m_fOnline = 1;
            DisableGoodReadBeep();
        } else {
            t.SaveHwTrigger(0);
            m_fOnline = 0;
        }
    } else if (t.portEnabled) {
        status = static_cast<DWORD>(t.SaveHwTrigger(1));
        // A failed save leaves m_fOnline, the beep and delivery as they were.
        if (static_cast<LONG>(status) >= 0) {
            m_fOnline = 1;
            EnableGoodReadBeep();
            // Labels scanned while delivery was off are not delivered now.
            if (link_.handle() != INVALID_HANDLE_VALUE) PurgeComm(link_.handle(), PURGE_RXCLEAR);
            // Comes after the purge and before the event, so that a woken reader finds neither old
            // bytes nor the suspended flag.
            t.readingSuspended = 0;
            setReadEvent(true);
        }
    } else {
        setReadEvent(false);
        t.SaveHwTrigger(1);
        t.readingSuspended = 0;
        m_fOnline = 0;
    }
    TVRLogString(kInfoText, "K7PDH::HandleHwTrigger Exit. m_fOnline:%d", m_fOnline);
    return status;
}

}  // namespace k7pdh

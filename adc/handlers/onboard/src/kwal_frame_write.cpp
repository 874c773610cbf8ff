// KWALFrame: setup writes, configuration bar codes and the items read back
// after them.
#include "KwalFrame.h"

#include "KwalRegHelper.h"
#include "TvrHdi.h"

#include "TVREventLog.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace onboard {

using namespace tvr::hdi;

namespace {

// Takes setup items packed back to back in one buffer, cuts them apart with GetCurItemLen and
// hands each to whatever looks after its area: the engines through SendSetConfig, the driver
// through control, or the codeMarks_ and format_ tables on the host. HandleSetupWrite answers with
// the items that were refused. HandleConfigLabel goes the other way: it asks the engines for their
// settings, and applyConfigItems brings the host tables in line with the answer. Accepted items
// also go to storeItem, so engines, tables and store have to be kept in step.
WORD cappedLogCount(DWORD n) { return WORD(n > 0xFFFF ? 0xFFFF : n); }
std::string ambleText(const BYTE* p, DWORD n) { return std::string(reinterpret_cast<const char*>(p), n); }
// The value sits in bytes 2 and 3, high byte first: 01 F4 gives 1 * 256 + 244 = 500. The item
// needs at least four bytes.
DWORD bigEndian16(const BYTE* item) { return DWORD(item[2]) << 8 | item[3]; }

}  // namespace

// Runs after the engine has taken the item. The value is recorded as the application's choice in
// either case; a nonzero one is also the row's transmit mode. For 0 the engine gets the same item
// again with 1, which leaves the application state at 0 and the transmit mode at 1.
void KWALFrame::secondEngineBookkeeping(const BYTE* item, DWORD length) {
    DWORD row = 0;
    if (length < 3 || !codeMarks_->IsZelmoraSymbologyTransmitCmd(item, length, &row)) return;
    const DWORD value = item[2];
    codeMarks_->SetZelmoraAppXmitIDState(row, value);
    if (value != 0) {
        codeMarks_->SetZelmoraRowTransmitMode(row, value);
        return;
    }
    // The engine keeps sending its identifier; the handler takes it off the
    // label as the application mode 0 asks.
    BYTE keep[3] = {item[0], item[1], 1};
    // After a refusal the row keeps the mode it had.
    if (SendSetConfig(keep, 3)) codeMarks_->SetZelmoraRowTransmitMode(row, 1);
}

// Walks the items in order; keep passes an accepted one to the store, reject copies a refused one
// into the response. The response opens with two fixed bytes, so bytesOut is 2 when nothing came
// back and 5 after one refused three-byte item. The return value is 1 on each path, so refusals
// show only in the response. Window edges are gathered during the walk and sent once after it.
DWORD KWALFrame::HandleSetupWrite(const BYTE* items, DWORD length, BYTE* response, DWORD capacity, DWORD* bytesOut,
                                  bool store) {
    TVRLogString(kLogInfo, "KWALFrame::HandleSetupWrite Starting, size = %d", length);
    if (bytesOut != nullptr) *bytesOut = 0;
    if (response == nullptr || capacity < 2) return 1;
    response[0] = 0x00;
    response[1] = 0x41;
    DWORD space = capacity - 2;
    if (items == nullptr) length = 0;
    // The count is capped and not just cast: 70000 cut to 16 bits would log 4464 bytes, while the
    // cap gives 65535.
    TVRLogBinary(kLogInfo, cappedLogCount(length), 1, items, "KWAL Write");

    bool windowRead = false;
    BYTE window[window::kSize] = {};
    // -1 marks an edge that no item has set. A value from an item is built from two bytes and lies
    // in 0 to 65535, so it can't be mistaken for the mark.
    std::int32_t edges[4] = {-1, -1, -1, -1};  // left, top, right, bottom

    // With capacity 10, space starts at 8; a refused three-byte item lands at offset 2 and leaves
    // space 5. An item that does not fit is left out whole, and a shorter one after it can still
    // go in.
    const auto reject = [&](const BYTE* item, DWORD n) {
        if (n <= space) {
            std::memcpy(response + (capacity - space), item, n);
            space -= n;
        }
    };
    // Replay passes store as false, since its items come from the store or are fixed defaults and
    // need no second write.
    const auto keep = [&](const BYTE* item, DWORD n) {
        if (store) storeItem(item, n);
    };

    const BYTE* in = items;
    DWORD left = length;
    while (left > 0) {
        KwalSetupArea area = KWAL_SA_UNSUPPORTED;
        const DWORD n = GetCurItemLen(in, left, true, &area);
        // A length of 0 would leave in where it is and the loop would never end, so it stops the
        // walk.
        if (n == 0) break;
        // The left < 2 test also protects the read of item[1] below: a single last byte has no
        // function.
        if (n > left || left < 2) {
            // A cut last item: nothing of it is applied, it comes back.
            reject(in, left);
            left = 0;
            break;
        }
        const BYTE* item = in;
        const BYTE function = item[1];
        switch (area) {
        case KWAL_SA_SYMBOLOGY:
            if (SendSetConfig(item, n)) {
                TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite eArea=KWAL_SA_SYMBOLOGY");
                // The updates are tried in turn, and the first that claims the item ends the
                // chain: the symbology's enable, the code mark table, then the GS1 flag for
                // exactly 43 58 with one value byte. They wait for the engine's consent so that
                // the tables do not run ahead of it.
                if (!codeMarks_->SetSymbologyEnable(item, n) && !codeMarks_->UpdateTableFromItem(item, left) &&
                    n == 3 && item[0] == 0x43 && item[1] == 0x58)
                    codeMarks_->SetGs1IdentifierFlag(item[2]);
                keep(item, n);
            } else {
                TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupWrite KWAL_SA_SYMBOLOGY Failed");
                reject(item, n);
            }
            break;
        case KWAL_SA_GROUP_72:
        case KWAL_SA_GROUP_71:
            if (SendSetConfig(item, n)) {
                TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite eArea=%d", area);
                keep(item, n);
            } else {
                TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupWrite Failed");
                reject(item, n);
            }
            break;
        case KWAL_SA_MESSAGE_FORMAT:
            TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite KWAL_SA_MESSAGE_FORMAT, FID = 0x%x", function);
            if (function == KWAL_ID_SYMB) {
                const DWORD v = item[2];
                codeMarks_->SetApplicationMode(v);
                // Mode 0 is recorded as the application's choice, but the engine and the transmit
                // mode get 2 in its place; 1 stays 1 and 3 stays 3.
                BYTE built[3] = {item[0], KWAL_ID_SYMB, BYTE(v == 0 ? 2 : v)};
                codeMarks_->SetTransmitMode(built[2]);
                if (SendSetConfig(built, n)) {
                    TVRLogString(kLogSuccess, "OBD::KWALFrame::HandleSetupWrite KWAL_ID_SYMB Success");
                    // The item is stored as it was sent, with 0 and not the 2 from built, so that
                    // a replay makes the same translation again.
                    keep(item, n);
                } else {
                    TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupWrite KWAL_ID_SYMB");
                    codeMarks_->SetApplicationModeUnchecked(3);
                    reject(item, n);
                }
            } else if (function == KWAL_FID_PREAMBLE || function == KWAL_FID_POSTAMBLE) {
                const bool pre = function == KWAL_FID_PREAMBLE;
                const DWORD size = n - KWAL_AMBLE_HEADER_SIZE;
                TVRLogString(kLogInfo,
                             pre ? "OBD::KWALFrame::HandleSetupWrite SetPreAmble. Size1 = %d Size2 is %d, amble is %s"
                                 : "OBD::KWALFrame::HandleSetupWrite SetPostAmble. Size1 = %d Size2 is %d, amble is %s",
                             item[2], item[3], ambleText(item + 4, size).c_str());
                if (!pre)
                    TVRLogString(kLogInfo,
                                 "OBD::KWALFrame::HandleSetupWrite SetPostAmble. nBuffSize = %d KWAL_AMBLE_HEADER_SIZE is %d",
                                 n, KWAL_AMBLE_HEADER_SIZE);
                const bool taken = size <= devicelib::kAmbleMax;
                if (pre) format_->SetPreAmble(item + 4, size);
                else format_->SetPostAmble(item + 4, size);
                TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite Updated amble is %s",
                             pre ? ambleText(format_->preamble(), format_->preambleSize()).c_str()
                                 : ambleText(format_->postamble(), format_->postambleSize()).c_str());
                // One the message format could not take is not kept.
                if (taken) keep(item, n);
                else reject(item, n);
            } else {
                TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite failed");
                reject(item, n);
            }
            break;
        case KWAL_SA_TRIGGER_SETTINGS: {
            TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite Found KWAL_SA_TRIGGER_SETTINGS command");
            if (function == 0x81) {
                BYTE value[4];
                const DWORD d = bigEndian16(item);
                PutU32(value, d);
                TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite duration = %d &duration = 0x%x", d, 0);
                if (control(TVR_HDI_SET_AIMER_DURATION, value, 4, nullptr, 0, nullptr)) {
                    TVRLogString(kLogSuccess,
                                 "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_AIMER_DURATION IOCTL Succeeded!");
                    keep(item, n);
                } else {
                    TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_AIMER_DURATION IOCTL Err: 0x%08x!",
                                 GetLastError());
                    reject(item, n);
                }
            } else if (function == 0x82) {
                BYTE value[4];
                const DWORD d = bigEndian16(item);
                PutU32(value, d);
                // Two driver calls stand behind this item, the duration first and then the mode,
                // and both have to succeed for it to be kept.
                if (!control(TVR_HDI_SET_AIMER_STICKY_DURATION, value, 4, nullptr, 0, nullptr)) {
                    TVRLogString(kLogError,
                                 "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_AIMER_STICKY_DURATION IOCTL Failed!");
                    reject(item, n);
                    // Leaves the switch and not the loop, so in and left still move past the item.
                    break;
                }
                TVRLogString(kLogInfo,
                             "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_AIMER_STICKY_DURATION IOCTL Succeeded!");
                // The mode follows from the duration: 0 selects mode 0, and any other value, such
                // as 5, mode 2.
                BYTE mode = d != 0 ? 2 : 0;
                if (control(TVR_HDI_SET_AIMER_MODE, &mode, 1, nullptr, 0, nullptr)) {
                    TVRLogString(kLogSuccess, "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_AIMER_MODE IOCTL Succeeded!");
                    keep(item, n);
                } else {
                    TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_AIMER_MODE IOCTL Failed!");
                    reject(item, n);
                }
            } else if (function == 0x40 || function == 0x46) {
                // The value travels in the size argument.
                const bool trigger = function == 0x40;
                // item[2] is at most 255, so 256 zero bytes back any size the call can name.
                BYTE sized[256] = {};
                if (control(trigger ? TVR_HDI_SET_TRIGGER_MODE : TVR_HDI_SET_SCANNER_MODE, sized, item[2], nullptr, 0,
                            nullptr)) {
                    TVRLogString(kLogInfo, trigger
                                               ? "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_TRIGGER_MODE IOCTL Succeeded!"
                                               : "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_SCANNER_MODE IOCTL Succeeded!");
                    keep(item, n);
                } else {
                    TVRLogString(kLogError, trigger
                                                ? "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_TRIGGER_MODE IOCTL Failed!"
                                                : "OBD::KWALFrame::HandleSetupWrite TVR_HDI_SET_SCANNER_MODE IOCTL Failed!");
                    reject(item, n);
                }
            } else if (function == 0x41) {
                // Just 1 enables the scanner; 0, 2 and 255 all disable it.
                trigger_->SetScannerEnable(item[2] == 1 ? 1 : 0);
                keep(item, n);
            } else {
                keep(item, n);
            }
            break;
        }
        case KWAL_SA_IMAGER_SETTINGS:
            TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite Found KWAL_SA_IMAGER_SETTINGS command");
            if (function == 0x40) {
                if (SendSetConfig(item, n)) {
                    TVRLogString(kLogSuccess, "OBD::KWALFrame::HandleSetupWrite KWAL_SA_IMAGER_SETTINGS");
                    keep(item, n);
                } else {
                    TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupWrite KWAL_SA_IMAGER_SETTINGS Failed");
                    reject(item, n);
                }
            } else if (function == 0x41 || function == 0x42) {
                TVRLogString(kLogInfo,
                             function == 0x41 ? "OBD::KWALFrame::HandleSetupWrite Lighting Mode = %d"
                                              : "OBD::KWALFrame::HandleSetupWrite Lighting Goal = %d",
                             item[2]);
                BYTE value = item[2];
                if (control(function == 0x41 ? TVR_HDI_SET_LIGHTINGMODE : TVR_HDI_SET_LIGHT_GOAL, &value, 1, nullptr,
                            0, nullptr))
                    keep(item, n);
                else
                    reject(item, n);
            } else {
                // The current window is read once, at the first item that needs it, and serves the
                // rest of the call. After a failed read windowRead stays false, so the next such
                // item tries again.
                if (!windowRead) {
                    DWORD got = 0;
                    if (!control(TVR_HDI_GET_CENTERING_WINDOW, nullptr, 0, window, window::kSize, &got)) {
                        TVRLogString(kLogError, "OBD::KWALFrame::HandleSetupWrite TVR_HDI_GET_CENTERING_WINDOW Failed, "
                                                "not returning imager window commands!\r\n");
                        reject(item, n);
                        break;
                    }
                    windowRead = true;
                    TVRLogString(kLogInfo,
                                 "OBD::KWALFrame::HandleSetupWrite TVR_HDI_GET_CENTERING_WINDOW success, left = %d, "
                                 "top = %d, right = %d, bottom = %d\r\n",
                                 GetU32(window + window::kLeft), GetU32(window + window::kTop),
                                 GetU32(window + window::kRight), GetU32(window + window::kBottom));
                }
                // Only the window edges (four-byte items) carry a value here.
                const std::int32_t v = n >= 4 ? std::int32_t(bigEndian16(item)) : 0;
                const char* text = nullptr;
                std::size_t at = 0;
                switch (function) {
                case KWAL_FID_IMG_RECT_TOP:
                    text = "OBD::KWALFrame::HandleSetupWrite Setting Top Value, current = %d, new = %d, pCurLoc[2] = %d, "
                           "pCurLoc[3] = %d\r\n";
                    at = window::kTop;
                    // Noted here and sent after the loop, so that a new top and bottom reach the
                    // driver together.
                    edges[1] = v;
                    keep(item, n);
                    break;
                case KWAL_FID_IMG_RECT_BOTTOM:
                    text = "OBD::KWALFrame::HandleSetupWrite Setting Bottom Value, current = %d, new = %d, pCurLoc[2] = "
                           "%d, pCurLoc[3] = %d\r\n";
                    at = window::kBottom;
                    edges[3] = v;
                    keep(item, n);
                    break;
                case KWAL_FID_IMG_RECT_LEFT:
                case KWAL_FID_IMG_RECT_RIGHT:
                    // The imager takes only the top and bottom from KWAL items.
                    text = function == KWAL_FID_IMG_RECT_LEFT
                               ? "OBD::KWALFrame::HandleSetupWrite Setting Left Value, current = %d, new = %d, pCurLoc[2] "
                                 "= %d, pCurLoc[3] = %d\r\n"
                               : "OBD::KWALFrame::HandleSetupWrite Setting Right Value, current = %d, new = %d, "
                                 "pCurLoc[2] = %d, pCurLoc[3] = %d\r\n";
                    at = function == KWAL_FID_IMG_RECT_LEFT ? window::kLeft : window::kRight;
                    // The edge is left at -1, so the write after the loop keeps the window's
                    // present left and right.
                    reject(item, n);
                    break;
                default: keep(item, n); break;
                }
                if (text != nullptr && n >= 4)
                    TVRLogString(kLogInfo, text, GetU32(window + at), v, item[2], item[3]);
            }
            break;
        case KWAL_SA_ZELMORA:
            if (SendSetConfig(item, n)) {
                TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite eArea=KWAL_SA_ZELMORA");
                secondEngineBookkeeping(item, n);
                keep(item, n);
            } else {
                TVRLogString(kLogInfo, "OBD::KWALFrame::HandleSetupWrite KWAL_SA_ZELMORA");
                reject(item, n);
            }
            break;
        case KWAL_SA_UNSUPPORTED:
            TVRLogString(kLogError, "OBD::KWALFrame::SetConfig Found Unsupported Command, SG = 0x%x\r\n", item[0]);
            reject(item, n);
            break;
        }
        in += n;
        left -= n;
        TVRLogString(kLogInfo, "OBD::KWALFrame::SetConfig Proccessed Command, bytesLeft = %d \r\n", left);
    }

    if (windowRead) {
        const std::size_t at[4] = {window::kLeft, window::kTop, window::kRight, window::kBottom};
        DWORD changes = 0;
        for (int i = 0; i < 4; ++i) {
            // For a window of left 0, top 50, right 640, bottom 430 and one item with top 100, the
            // edges become 0, 100, 640, 430. If no edge was set, changes stays 0 and the driver is
            // not called.
            if (edges[i] == -1) edges[i] = std::int32_t(GetU32(window + at[i]));
            else changes = 1;
        }
        TVRLogString(kLogInfo, "OBD::KWALFrame::SetConfig changes = %d", changes);
        if (changes) {
            TVRLogString(kLogInfo, "OBD::KWALFrame::SetConfig Updating Rect, left = %d, right = %d, top = %d, bottom = %d!",
                         edges[0], edges[2], edges[1], edges[3]);
            BYTE rect[window::kSize];
            for (int i = 0; i < 4; ++i) PutU32(rect + at[i], std::uint32_t(edges[i]));
            if (control(TVR_HDI_SET_CENTERING_WINDOW, rect, sizeof rect, nullptr, 0, nullptr))
                TVRLogString(kLogInfo, "OBD::KWALFrame::SetConfig TVR_HDI_SET_CENTERING_WINDOW IOCTL Succeeded!");
            else
                TVRLogString(kLogError, "OBD::KWALFrame::SetConfig TVR_HDI_SET_CENTERING_WINDOW IOCTL Failed!");
        }
    }
    TVRLogString(kLogInfo, "OBD::KWALFrame::SetConfig All Finished, bytesLeft = %d, fStatusReturn = %d", left, 1);
    if (bytesOut != nullptr) *bytesOut = capacity - space;
    return 1;
}

// Handles a scanned label that starts with 40 80 or 40 81. The first names the items to ask for;
// the second asks for the groups 0 to 254 in turn. The answers are applied and stored, and the
// beep tells the outcome. Anything else, including null data or fewer than four bytes, gets the
// bad read beep.
void KWALFrame::HandleConfigLabel(const BYTE* data, DWORD length) {
    TVRLogBinary(kLogInfo, cappedLogCount(data != nullptr ? length : 0), 1, data, "BC KWAL bytes");
    std::array<BYTE, kConfigLabelBuffer> buffer{};
    if (data != nullptr && length >= 4 && data[0] == 0x40 && data[1] == 0x80) {
        const DWORD n = SendGetConfig(data + 2, length - 2, buffer.data(), DWORD(buffer.size()));
        if (n == 0) {
            indicator_->BadReadBeep();
            return;
        }
        ApplyConfigItems(buffer.data(), n);
        indicator_->ConfigChangeBeep();
        return;
    }
    if (data != nullptr && length >= 4 && data[0] == 0x40 && data[1] == 0x81) {
        bool answered = false;
        // What every group answers is kept in the store in one go at the end.
        std::vector<BYTE> toStore;
        for (DWORD g = 0; g <= 254; ++g) {
            const BYTE pair[2] = {BYTE(g), BYTE(g == 0x60 ? 0x40 : 0x00)};
            const DWORD n = SendGetConfig(pair, 2, buffer.data(), DWORD(buffer.size()));
            // A group without an answer is passed over; the bad read beep comes only if none of
            // the 255 gave one.
            if (n == 0) continue;
            answered = true;
            // Has to happen before the next request, which reuses buffer; what is to be stored is
            // copied into toStore.
            applyConfigItems(buffer.data(), n, toStore);
        }
        storeItem(toStore.data(), DWORD(toStore.size()));
        if (answered) indicator_->ConfigChangeBeep();
        else indicator_->BadReadBeep();
        return;
    }
    indicator_->BadReadBeep();
}

// Applies one answer and stores it in a single write. For many answers HandleConfigLabel calls the
// variant with toStore itself, so that one write covers them all.
DWORD KWALFrame::ApplyConfigItems(const BYTE* items, DWORD length) {
    std::vector<BYTE> toStore;
    applyConfigItems(items, length, toStore);
    storeItem(toStore.data(), DWORD(toStore.size()));
    return 1;
}

// Brings the host in line with what the engines report. Unlike HandleSetupWrite it has no response
// to put refused items in, and it sends the engines just two corrections: for a KWAL_ID_SYMB value
// of 0 and for ambles, both of which the host takes over. The walk ends at the first item that is
// cut or has length 0.
void KWALFrame::applyConfigItems(const BYTE* items, DWORD length, std::vector<BYTE>& toStore) {
    const BYTE* in = items;
    DWORD left = items != nullptr ? length : 0;
    while (left >= 2) {
        KwalSetupArea area = KWAL_SA_UNSUPPORTED;
        const DWORD n = GetCurItemLen(in, left, true, &area);
        if (n == 0 || n > left) break;  // never past the engines' answer
        const BYTE* item = in;
        // Copied before the corrections below, so the store gets the mode and the amble as the
        // engine reported them, not the replacements.
        toStore.insert(toStore.end(), item, item + n);
        if (area == KWAL_SA_SYMBOLOGY) {
            if (!codeMarks_->SetSymbologyEnable(item, n) && !codeMarks_->UpdateTableFromItem(item, left) && n == 3 &&
                item[0] == 0x43 && item[1] == 0x58)
                codeMarks_->SetGs1IdentifierFlag(item[2]);
        } else if (area == KWAL_SA_MESSAGE_FORMAT && item[1] == KWAL_ID_SYMB && n == 3) {
            const DWORD v = item[2];
            codeMarks_->SetApplicationMode(v);
            if (v == 0) {
                // The engine is switched to 2 and the transmit mode follows, while the application
                // mode stays 0.
                const BYTE aim[3] = {0x60, 0x40, 2};
                SendSetConfig(aim, 3);
            }
            codeMarks_->SetTransmitMode(v == 0 ? 2 : v);
        } else if (area == KWAL_SA_MESSAGE_FORMAT && (item[1] == KWAL_FID_PREAMBLE || item[1] == KWAL_FID_POSTAMBLE)) {
            const DWORD L = n - KWAL_AMBLE_HEADER_SIZE;
            if (item[1] == KWAL_FID_PREAMBLE) format_->SetPreAmble(item + 4, L);
            else format_->SetPostAmble(item + 4, L);
            // A header with length 0: the engine's own amble is emptied once format_ has been
            // given the text, so it is not held in both places.
            const BYTE none[4] = {0x60, item[1], 0, 0};
            SendSetConfig(none, 4);
        }
        in += n;
        left -= n;
    }
}

}  // namespace onboard

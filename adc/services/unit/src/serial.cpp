// The serial port's settings, kept under the port's registry key: twelve
// numbers, five single bytes in the control-character text form, and the
// interface column as a placeholder.
#include "ControlText.h"
#include "UnitGroups.h"
#include "UnitHandlers.h"
#include "UnitSupport.h"

#include "tvr/platform/strings.h"

#include <cstring>

namespace {

// The longest OCTET STRING a byte setting takes in.
constexpr std::size_t kMaxByteOctets = 96;
// The limit given to WideText for a byte setting's text. It is separate from the limit on the raw
// octets, which is checked first.
constexpr std::size_t kKeptSerialCharacters = 30;

// The cast is unchecked, so the handlers in this group must be called with an access object that
// really is a CSerialAccess.
CSerialAccess& serial(CUnitSubAgentAccess& access) { return static_cast<CSerialAccess&>(access); }

// ---- The twelve numbers -------------------------------------------------

struct NumberSetting {
    // The handler's name as it appears in the log lines that the settings share.
    const char* handler;
    const char16_t* value;
    // Judges the manager's value after its conversion to DWORD. Each of the tests has an upper
    // bound or names exact values, so a negative input is refused too: -1 arrives as 4294967295.
    bool (*accepts)(DWORD);
    // The status for a value that accepts turns down: kGenErr for data bits and protocol,
    // kWrongValue for the other settings.
    tvr_SnmpStatus refused;
    const char* getFailed;       // null: nothing of its own
    const char* setReadFailed;   // null: nothing of its own
    const char* refusedText;     // takes the value, except the two below
    // When this is true, refusedText is used as the format itself and must hold exactly one
    // conversion for the value. When both flags are false, it is printed as plain text.
    bool refusedTextTakesValue;
    bool refusedTextTakesZero;   // "EXCEPTION hr: 0x%x" with 0
};

// Both ends are included.
bool between(DWORD v, DWORD low, DWORD high) { return v >= low && v <= high; }

// The address of this object also matters: numberSetting and logWriteFailed compare against it to
// choose baud's own log lines. A copy of the entry would lose them.
const NumberSetting kBaud{"tvrSerialBaudRate", u"Baud", [](DWORD v) { return between(v, 3, 10); }, kWrongValue,
                          "tvrSerialBaudRate - Get ERROR unable to read from reg\r\n",
                          "tvrSerialBaudRate - Set ERROR unable to read from reg\r\n",
                          "tvrSerialBaudRate - Set ERROR invalid input: %d\r\n", true, false};
const NumberSetting kParity{"tvrSerialParity", u"Parity", [](DWORD v) { return v <= 2; }, kWrongValue,
                            "tvrSerialParity - Get ERROR unable to read from reg\r\n",
                            "tvrSerialParity - Set ERROR unable to read from reg\r\n",
                            "tvrSerialParity - Set ERROR invalid input: %d\r\n", true, false};
const NumberSetting kDataBits{"tvrSerialDataBits", u"DataBits", [](DWORD v) { return v == 7 || v == 8; }, kGenErr,
                              nullptr, "tvrSerialDataBits - Set ERROR unable to read from reg\r\n",
                              "tvrSerialDataBits - ERROR input invalid databits: %d\r\n", true, false};
const NumberSetting kStopBits{"tvrSerialStopBits", u"StopBits", [](DWORD v) { return v == 1 || v == 2; }, kWrongValue,
                              nullptr, "tvrSerialStopBits - Set ERROR unable to read from reg\r\n",
                              "tvrSerialStopBits - Set ERROR invalid input: %d\r\n", true, false};
const NumberSetting kFlowControl{"tvrSerialFlowControl", u"FlowControl", [](DWORD v) { return v <= 5; }, kWrongValue,
                                 nullptr, "tvrSerialFlowControl - Set ERROR unable to read from reg\r\n",
                                 "tvrSerialFlowControl - Invalid flow control spec\r\n", false, false};
// Accepts 257 to 65534 inclusive, so 256 and 65535 are both refused. The transmit buffer has the
// same limits.
const NumberSetting kRxBuffer{"tvrSerialRecieveBuffer", u"RxBuffer", [](DWORD v) { return between(v, 257, 65534); },
                              kWrongValue, nullptr, "tvrSerialRecieveBuffer - Set ERROR unable to read from reg\r\n",
                              "tvrSerialRecieveBuffer - Set ERROR invalid input: %d\r\n", true, false};
const NumberSetting kTxBuffer{"tvrSerialTransmitBuffer", u"TxBuffer", [](DWORD v) { return between(v, 257, 65534); },
                              kWrongValue, nullptr, "tvrSerialTransmitBuffer - Set ERROR unable to read from reg\r\n",
                              "tvrSerialTransmitBuffer - Set ERROR invalid input: %d\r\n", true, false};
const NumberSetting kProtocol{"tvrSerialProtocol", u"Protocol", [](DWORD v) { return v == 0 || v == 12; }, kGenErr,
                              nullptr, "tvrSerialProtocol - Set ERROR unable to read from reg\r\n",
                              "tvrSerialProtocol - Invalid protocol spec\r\n", false, false};
const NumberSetting kRdrCmd{"tvrSerialRdrCmd", u"ReaderCmd", [](DWORD v) { return v <= 2; }, kWrongValue, nullptr,
                            "tvrSerialRdrCmd - Set ERROR unable to read from reg\r\n",
                            "tvrSerialRdrCmd - ERROR invalid input: 0x%x\r\n", true, false};
// The one entry whose refusal text is given a fixed 0 instead of the input: a value of 2 is logged
// as "hr: 0x0" and answered with kWrongValue.
const NumberSetting kLrc{"tvrSerialLrc", u"LRC", [](DWORD v) { return v <= 1; }, kWrongValue, nullptr,
                         "tvrSerialLrc - Set ERROR unable to read from reg\r\n", "tvrSerialLrc - EXCEPTION hr: 0x%x\r\n",
                         false, true};
// Like kBaud, this entry is recognised by its address, here for an extra log line on a get.
const NumberSetting kHandshake{"tvrSerialHandshaking", u"Handshake", [](DWORD v) { return v == 0 || v == 6; },
                               kWrongValue, "tvrSerialHandshaking - Get ERROR unable to read from reg\r\n",
                               "tvrSerialHandshaking - ERROR Set reading Handshaking from reg\r\n",
                               "tvrSerialHandshaking - Set ERROR invalid input: %d\r\n", true, false};
// Both read-failure texts are null, so a failed registry read is answered with
// kResourceUnavailable and logs nothing of its own.
const NumberSetting kTimeout{"tvrSerialTimeout", u"Timeout", [](DWORD v) { return v <= 7; }, kWrongValue, nullptr,
                             nullptr, "tvrSerialTimeout - Set ERROR invalid input: %d\r\n", true, false};

// The text goes through "%s" so that a percent sign in it would not be taken as a format. Null
// logs nothing.
void logFixed(CUnitSubAgentAccess& access, const char* text) {
    if (text != nullptr) UnitLog(&access, "%s", text);
}

// Serves both the set and the undo. Baud has its own wording and goes through UnitLog; the other
// settings share one line, logged as kUnitError.
void logWriteFailed(CUnitSubAgentAccess& access, const NumberSetting& s, DWORD value) {
    if (&s == &kBaud) UnitLog(&access, "tvrSerialBaudRate - ERROR setting baud: %d\r\n", static_cast<int>(value));
    else UnitSubAgentLog(&access, kUnitError, "%s - ERROR setting value: %d\r\n", s.handler, static_cast<int>(value));
}

// Runs all twelve numeric settings from their table entry. A set goes through a fixed order: read
// the old value, check the type, check the range, write, and only then keep the undo record. A
// failure at one of these steps returns before the later ones, so no record exists for a value
// that was not written.
tvr_SnmpStatus numberSetting(const NumberSetting& s, CUnitSubAgentAccess& access, int op, tvr_SnmpVarBind& vb,
                             const tvr_SnmpOID& instance, tvr_SnmpCleanupType type) {
    // The key is worked out from the varbind on every call, cleanup included, so an undo writes
    // under the key that the cleanup's own varbind gives.
    const std::u16string key = serial(access).PortKey(vb);
    switch (op) {
    case SNMP_OP_GET: {
        DWORD value = 0;
        // The stored number is answered as it stands; the range test applies only to values coming
        // from the manager.
        if (RegGetDword(key.c_str(), s.value, &value) != 0) {
            logFixed(access, s.getFailed);
            return kResourceUnavailable;
        }
        if (&s == &kHandshake)
            UnitLog(&access, "tvrSerialHandshaking - Get cur_setting:%d\r\n", static_cast<int>(value));
        vb.bindInt32(static_cast<LONG>(value));
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        // A setting that cannot be read cannot be set either, since there would be no old value to
        // go back to. This is found before the type of the new value is checked.
        DWORD before = 0;
        if (RegGetDword(key.c_str(), s.value, &before) != 0) {
            logFixed(access, s.setReadFailed);
            return kResourceUnavailable;
        }
        UnitLog(&access, "%s - Set cur_setting: %d\r\n", s.handler, static_cast<int>(before));
        LONG input = 0;
        if (!IntegerValue(vb, input)) return kWrongType;
        const DWORD value = static_cast<DWORD>(input);
        if (&s != &kBaud) UnitLog(&access, "%s - Set input: %d\r\n", s.handler, static_cast<int>(input));
        if (!s.accepts(value)) {
            // Chooses how to fill refusedText: with the value, with 0, or with nothing. The value
            // is passed only to texts that have a conversion for it.
            if (s.refusedTextTakesValue) UnitSubAgentLog(&access, kUnitError, s.refusedText, value);
            else if (s.refusedTextTakesZero) UnitSubAgentLog(&access, kUnitError, s.refusedText, 0u);
            else UnitSubAgentLog(&access, kUnitError, "%s", s.refusedText);
            return s.refused;
        }
        if (&s == &kBaud) UnitLog(&access, "tvrSerialBaudRate - Set new_setting: %d\r\n", static_cast<int>(value));
        if (RegSetDword(key.c_str(), s.value, value) != 0) {
            logWriteFailed(access, s, value);
            return kResourceUnavailable;
        }
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        // The old value is written back without going through accepts, so whatever number was
        // stored before the set returns unchanged.
        if (record && type == CLEANUP_UNDO && RegSetDword(key.c_str(), s.value, record->value) != 0) {
            logWriteFailed(access, s, record->value);
            return kResourceUnavailable;
        }
        return kNoError;
    }
    default:
        UnitSubAgentLog(&access, kUnitError, "%s - Request not recognized\r\n", s.handler);
        return kGenErr;
    }
}

// ---- The five bytes -----------------------------------------------------

enum class Byte { EOM1, EOM2, SOM, XON, XOFF };

// Describes one byte setting for byteSetting: which registry value it is, which bytes it may hold,
// which other settings it must differ from, and the statuses that vary between the five.
struct ByteSetting {
    const char* handler;
    Byte which;
    // SOM, EOM1 and EOM2: 255 is allowed, 17 and 19 are not, and 0xFF reads
    // as the empty text.
    bool messageByte;
    // Only the first otherCount slots count. The slots left out of an initialiser become the
    // enum's zero value, EOM1, so a loop over all four would compare EOM1 with itself.
    Byte others[4];
    int otherCount;
    // Answered when the new byte equals one held by another setting: kResourceUnavailable for SOM,
    // kWrongValue for the other four.
    tvr_SnmpStatus equalStatus;
    // Answered when an undo cannot write the old byte back: kResourceUnavailable for EOM1,
    // kUndoFailed for the other four.
    tvr_SnmpStatus undoStatus;
};

const ByteSetting kSom{"tvrSerialSOM", Byte::SOM, true, {Byte::EOM1, Byte::EOM2}, 2, kResourceUnavailable, kUndoFailed};
const ByteSetting kEom1{"tvrSerialEOM1", Byte::EOM1, true, {Byte::EOM2, Byte::SOM}, 2, kWrongValue, kResourceUnavailable};
const ByteSetting kEom2{"tvrSerialEOM2", Byte::EOM2, true, {Byte::EOM1, Byte::SOM}, 2, kWrongValue, kUndoFailed};
// XON and XOFF are compared with all four other bytes, while the message bytes are compared only
// with each other. The order of the list decides which clash or read failure is reported first.
const ByteSetting kXon{"tvrSerialXON", Byte::XON, false, {Byte::EOM2, Byte::EOM1, Byte::SOM, Byte::XOFF}, 4, kWrongValue,
                       kUndoFailed};
const ByteSetting kXoff{"tvrSerialXOFF", Byte::XOFF, false, {Byte::EOM2, Byte::EOM1, Byte::SOM, Byte::XON}, 4,
                        kWrongValue, kUndoFailed};

// The value names come from the access object and not from the table, which is why the entries
// carry an enum in place of a name.
const char16_t* registryName(const CSerialAccess& access, Byte b) {
    switch (b) {
    case Byte::EOM1: return access.m_eom1Name;
    case Byte::EOM2: return access.m_eom2Name;
    case Byte::SOM: return access.m_somName;
    case Byte::XON: return access.m_xonName;
    case Byte::XOFF: return access.m_xoffName;
    }
    return u"";
}

std::string narrowName(const CSerialAccess& access, Byte b) { return tvr::str::toUtf8(registryName(access, b)); }

// Applies the rules that need no registry access. Values 0 to 127 are allowed except for the
// listed ones, and message bytes also lose 17 and 19 but gain 255. So 17 is accepted for XON and
// refused for SOM, while 255 is accepted for SOM and refused for XON.
bool refusedByte(const ByteSetting& s, BYTE b) {
    if (b > 127 && !(s.messageByte && b == 255)) return true;
    for (const BYTE never : {4, 5, 6, 16, 21, 28, 29})
        if (b == never) return true;
    return s.messageByte && (b == 17 || b == 19);
}

// The text a get answers for the byte.
std::u16string byteText(const ByteSetting& s, BYTE b) {
    if (b == 0 || (s.messageByte && b == 0xFF)) return {};
    // The byte is turned into a one-character Windows-1252 text first, because the escaping works
    // on text and not on raw bytes.
    const char raw = static_cast<char>(b);
    return EscapeControlText(tvr::str::fromCp1252(std::string_view(&raw, 1)));
}

// Runs all five byte settings. A get turns the stored byte into escaped text; a set reverses that,
// checks the byte by itself, compares it with the other settings in the registry, and only then
// writes it. The undo record is kept last, so a set refused along the way leaves the registry and
// the undo records as they were.
tvr_SnmpStatus byteSetting(const ByteSetting& s, CUnitSubAgentAccess& base, int op, tvr_SnmpVarBind& vb,
                           const tvr_SnmpOID& instance, tvr_SnmpCleanupType type) {
    CSerialAccess& access = serial(base);
    const std::u16string key = access.PortKey(vb);
    const char16_t* name = registryName(access, s.which);
    const std::string own = narrowName(access, s.which);
    switch (op) {
    case SNMP_OP_GET: {
        BYTE current = 0;
        if (const tvr_SnmpStatus status = RegGetByte(key.c_str(), name, &current, 1); status != 0) {
            if (s.messageByte)
                UnitLog(&access, "%s - ERROR reading value from reg. err: 0x%x\r\n", s.handler,
                        static_cast<unsigned>(status));
            else UnitLog(&access, "%s - ERROR reading %s from reg\r\n", s.handler, own.c_str());
            return kResourceUnavailable;
        }
        if (s.messageByte) UnitLog(&access, "%s - Get cur_reg_setting: 0x%x\r\n", s.handler, current);
        const std::u16string text = byteText(s, current);
        if (s.which != Byte::SOM) UnitLog(&access, "%s - Get cur_setting: %s\r\n", s.handler, LogPrefix(text).c_str());
        BindText(vb, text);
        return kNoError;
    }
    case SNMP_OP_QUERY: return kNoError;
    case SNMP_OP_SET: {
        BYTE before = 0;
        // Reads the old byte before the new text is examined. It is both the proof that the
        // setting is readable and the value that an undo will need.
        if (RegGetByte(key.c_str(), name, &before, 1) != 0) {
            UnitLog(&access, "%s - ERROR Set reading %s from reg\r\n", s.handler, own.c_str());
            return kResourceUnavailable;
        }
        std::string octets;
        if (!OctetValue(vb, octets)) return kWrongType;
        // The raw octets are measured before any conversion, so 97 octets are refused as a wrong
        // length however few characters they would become.
        if (octets.size() > kMaxByteOctets) return kWrongLength;
        const std::u16string text = WideText(octets, kKeptSerialCharacters);
        UnitLog(&access, "%s - Set cur_setting_str: %s\r\n", s.handler, LogPrefix(text).c_str());
        // Escapes are resolved before the conversion to Windows-1252, so that a control character
        // written in its text form ends up as a single byte.
        const std::string ansi = tvr::str::toCp1252(UnescapeControlText(text));
        // Only the first byte counts: "A" and "AB" both give 65. A text that converts to nothing
        // gives 0, which refusedByte lets through.
        const BYTE wanted = ansi.empty() ? 0 : static_cast<BYTE>(ansi[0]);
        if (refusedByte(s, wanted)) {
            if (s.which == Byte::SOM || s.which == Byte::EOM2)
                UnitLog(&access, "%s - Set ERROR invalid input: %d\r\n", s.handler, wanted);
            else UnitLog(&access, "%s - Set ERROR invalid input: 0x%x\r\n", s.handler, wanted);
            return kWrongValue;
        }
        // Each of the other settings is read afresh from the same port's key, so the comparison
        // uses what is stored now. The first failure ends the set before anything is written.
        for (int i = 0; i < s.otherCount; ++i) {
            const Byte other = s.others[i];
            const std::string otherName = narrowName(access, other);
            BYTE held = 0;
            if (RegGetByte(key.c_str(), registryName(access, other), &held, 1) != 0) {
                // Only XOFF uses the shorter wording, and only when EOM1 or EOM2 cannot be read.
                const bool shortText = s.which == Byte::XOFF && (other == Byte::EOM2 || other == Byte::EOM1);
                UnitLog(&access, shortText ? "%s - ERROR Cannot read %s from reg for validation\r\n"
                                           : "%s - ERROR Cannot read %s from reg for validation purposes\r\n",
                        s.handler, otherName.c_str());
                // The status follows a different split from the wording. For XOFF, an unreadable
                // EOM1 or SOM gives kWrongValue, while EOM2 or XON gives kResourceUnavailable, as
                // does every unreadable byte for the other settings.
                const bool refusedKind = s.which == Byte::XOFF && (other == Byte::EOM1 || other == Byte::SOM);
                return refusedKind ? kWrongValue : kResourceUnavailable;
            }
            if (held == wanted) {
                UnitLog(&access, "%s - ERROR %s cannot equal %s\r\n", s.handler, own.c_str(), otherName.c_str());
                return s.equalStatus;
            }
        }
        if (s.messageByte) UnitLog(&access, "%s - Set new_setting_byte: 0x%x\r\n", s.handler, wanted);
        else UnitLog(&access, "%s - Set new_setting: 0x%x\r\n", s.handler, wanted);
        // Reached only when the byte has passed its own rules and differs from all the listed
        // settings.
        if (RegSetByte(key.c_str(), name, &wanted, 1) != 0) {
            UnitLog(&access, "%s - ERROR Setting %s in reg\r\n", s.handler, own.c_str());
            return kResourceUnavailable;
        }
        access.KeepUndoRecord(instance, CUnitSubAgentAccess::NewUndoRecord(before));
        return kNoError;
    }
    case SNMP_OP_CLEANUP: {
        const auto record = access.TakeUndoRecord(instance);
        if (!record || type != CLEANUP_UNDO) return kNoError;
        // The record's value began as a single byte in the set, so narrowing it again loses
        // nothing.
        const BYTE saved = static_cast<BYTE>(record->value);
        // The old byte goes back without the checks of a set, so a stored value that a manager
        // could not send is still restored.
        if (RegSetByte(key.c_str(), name, &saved, 1) != 0) {
            const bool plain = s.which == Byte::SOM || s.which == Byte::EOM1;
            UnitLog(&access, plain ? "%s - ERROR Rollback setting %s in reg\r\n" : "%s - ERROR Rollback %s in reg\r\n",
                    s.handler, own.c_str());
            return s.undoStatus;
        }
        return kNoError;
    }
    default: UnitLog(&access, "%s - Request not recognized\r\n", s.handler); return kGenErr;
    }
}

}  // namespace

// Defines a whole handler that passes its table entry on by reference, which keeps the address
// comparisons in numberSetting valid. The casts to void mark the two handler parameters that the
// shared routine does not need.
#define NUMBER_HANDLER(name, setting)                                       \
    UNIT_HANDLER(name) {                                                    \
        (void)msg, (void)id;                                                \
        return numberSetting(setting, access, op, vb, instance, type);      \
    }
// The same for the byte settings. The handler must be called with a serial access object, because
// byteSetting casts it to one.
#define BYTE_HANDLER(name, setting)                                         \
    UNIT_HANDLER(name) {                                                    \
        (void)msg, (void)id;                                                \
        return byteSetting(setting, access, op, vb, instance, type);        \
    }

// Each handler has to be paired with its own entry: the name is what gets registered as a
// function, while the entry decides the registry value, the limits and the name shown in the log.
NUMBER_HANDLER(tvrSerialBaudRate, kBaud)
NUMBER_HANDLER(tvrSerialParity, kParity)
NUMBER_HANDLER(tvrSerialDataBits, kDataBits)
NUMBER_HANDLER(tvrSerialStopBits, kStopBits)
NUMBER_HANDLER(tvrSerialFlowControl, kFlowControl)
NUMBER_HANDLER(tvrSerialRecieveBuffer, kRxBuffer)
NUMBER_HANDLER(tvrSerialTransmitBuffer, kTxBuffer)
NUMBER_HANDLER(tvrSerialProtocol, kProtocol)
NUMBER_HANDLER(tvrSerialRdrCmd, kRdrCmd)
NUMBER_HANDLER(tvrSerialLrc, kLrc)
NUMBER_HANDLER(tvrSerialHandshaking, kHandshake)
NUMBER_HANDLER(tvrSerialTimeout, kTimeout)
BYTE_HANDLER(tvrSerialEOM1, kEom1)
BYTE_HANDLER(tvrSerialEOM2, kEom2)
BYTE_HANDLER(tvrSerialSOM, kSom)
BYTE_HANDLER(tvrSerialXON, kXon)
BYTE_HANDLER(tvrSerialXOFF, kXoff)

UNIT_HANDLER(tvrSerialInterface) {
    (void)msg, (void)instance, (void)id, (void)type;
    UnitLog(&access, "tvrSerialInterface - Function entry");
    // Nothing is read from the port's key here; the placeholder handler gets the operation and the
    // varbind and decides the answer.
    return CSubAgentAccess::TemporaryOidHandler(op, vb, "tvrSerialInterface - Not implemented");
}

// K7PRequestEngine: the K7P handler's interpreter of KWAL settings. Setup
// reads are answered from the port's settings store (port key\DevConfig);
// setup writes become Maprola commands for the serial scanner while every
// accepted item is stored. The engine also brings the scanner into service
// on enable (autobaud, fixed line, code marks, ambles, identifier mode and
// the replay of every stored item) and switches label delivery with the
// hardware-trigger setting.
#pragma once

#include "CodeMark.h"
#include "CommContainer.h"
#include "CustomIdMgr.h"
#include "DhPlatform.h"
#include "K7PCmdSet.h"
#include "K7PMsgFormat.h"
#include "K7PProtocol.h"

#include "tvr/platform/types.h"

#include <array>
#include <memory>
#include <string>

namespace k7pdh {

// Statuses of the engine (facility 0x14C).
inline constexpr DWORD kStatusLengthValue = 0xC14C0030;   // a length value outside its range
inline constexpr DWORD kStatusUnknownCode = 0xC14C0031;   // the KWAL message is no setup read or write
inline constexpr DWORD kStatusResponseSmall = 0xC14C0037; // the read list does not fit the response
inline constexpr DWORD kStatusNoConverter = 0xC14C0039;   // a collected group has no converter
inline constexpr DWORD kStatusNoGroup = 0xC14C003A;       // a collected group is not in the group table
inline constexpr DWORD kWarningNoItemList = 0x814C000A;   // function 0 of a group without an item list

inline constexpr char16_t kHandlerKey[] = u"Software\\Travenor\\DH\\K7PDeviceHandler";
inline constexpr DWORD kReadListMax = 512;
inline constexpr DWORD kPassListMax = 200;

// Item kinds by group byte.
enum ItemKind : DWORD {
    kKindSymbology = 0,  // 0x40 to 0x4D
    kKindBeeper = 1,     // 0x72
    kKindMsgFormat = 2,  // 0x60
    kKindTrigger = 3,    // 0x70
    kKindComm = 4,       // 0x63
    kKindUnsupported = 5,
};

enum class Conversion : BYTE { Command, Symbology, Length, Character };

struct MaprolaCmd {
    BYTE length = 0;
    BYTE bytes[4] = {};
};

// One supported item: its range, default and conversion; the command of
// each in-range value (Command), or the command prefix in commands[0]
// (Character).
struct ItemRow {
    BYTE group, function;
    Conversion conversion;
    BYTE minimum, maximum, defaultValue;
    std::array<MaprolaCmd, 5> commands;
};
inline constexpr std::size_t kItemRows = 104;
extern const std::array<ItemRow, kItemRows> kItemTable;
const ItemRow* FindItem(BYTE group, BYTE function);

class K7PRequestEngine;

// A group converter of the group pass: consumes the 3-byte records of its
// group, adds their commands, writes the others to passThrough.
using GroupConverter = DWORD (*)(K7PRequestEngine& engine, const BYTE* items, DWORD length,
                                 k7p::CK7PCmdSet& commands, BYTE* passThrough, DWORD* passLength);

struct GroupRow {
    BYTE group;
    GroupConverter converter;  // null: the group has none
    const BYTE* functions;     // the items a setup read of function 0 stands for
    DWORD count;
};
inline constexpr std::size_t kGroupRows = 14;
extern const std::array<GroupRow, kGroupRows> kGroupTable;
const GroupRow* FindGroup(BYTE group);

// The converters and their helpers.
struct ValueRange {
    WORD low, high;
};
DWORD ValidateItem(ValueRange range, DWORD value);
// values: P, Q, R; count 1 or 3. 0 or kStatusLengthValue (nothing sent).
DWORD BuildLengthCommand(ValueRange range, DWORD mode, const BYTE* values, DWORD count, const BYTE* command,
                         DWORD commandLength, k7p::CK7PCmdSet& commands);
DWORD ConvertCodabar(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertCode93(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertCode39(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertCode128(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertI2of5(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertMatrix2of5(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertMsi(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertPlessey(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertS2of5(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertTelepen(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertCode11(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD ConvertEanUpc(K7PRequestEngine&, const BYTE*, DWORD, k7p::CK7PCmdSet&, BYTE*, DWORD*);
DWORD FixedCodabarConc(K7PRequestEngine& engine, k7p::CK7PCmdSet& commands);

// The 15 combinations of the four EAN/UPC enables with at least one set:
// {E43, E42, E41, E40} and the command.
struct EanUpcRow {
    BYTE enables[4];
    BYTE length;
    BYTE command[10];
};
extern const std::array<EanUpcRow, 15> kEanUpcTable;

// Good-read beep commands.
inline constexpr BYTE kGoodReadBeepOff[3] = {0x45, 0x49, 0x00};
inline constexpr BYTE kGoodReadBeepDefault[3] = {0x45, 0x4A, 0x00};

class K7PRequestEngine {
public:
    // Reads K7PMaxNumByte and K7PDelay from kHandlerKey; a missing key or
    // value raises the registry's exception. Commands go to writer when
    // given (tests), else to the link.
    K7PRequestEngine(LPCWSTR portKey, k7p::CK7PProtocol& link, k7p::PacketWriter* writer = nullptr);
    ~K7PRequestEngine();
    K7PRequestEngine(const K7PRequestEngine&) = delete;
    K7PRequestEngine& operator=(const K7PRequestEngine&) = delete;

    void SetTrigger(devicelib::DecodedTethTrigger* trigger) { trigger_ = trigger; }

    DWORD ProcessRequest(DWORD sequence, const BYTE* message, DWORD length, BYTE* response, DWORD size,
                         DWORD* bytes);
    static bool IsSetupWrite(const BYTE* message, DWORD length) { return length >= 2 && message[1] == 0x41; }
    static DWORD GetCurItemLen(const BYTE* records, DWORD left, bool withValue, DWORD* kind);
    bool CommandValid(const BYTE* record) const;
    // record is 3 bytes; its value may be replaced by the default during a
    // replay. Always 0.
    DWORD ToMaprolaCmd(BYTE* record, DWORD length, k7p::CK7PCmdSet& commands, BYTE* symList, DWORD* symLength,
                       BYTE* lenList, DWORD* lenLength, BYTE* response, DWORD space, DWORD* bytes);
    DWORD GroupPass(const BYTE* items, DWORD length, k7p::CK7PCmdSet& commands);
    DWORD HandleSetupRead(const BYTE* records, DWORD length, BYTE* response, DWORD size, DWORD* bytes);
    DWORD HandleSetupWrite(const BYTE* records, DWORD length, BYTE* response, DWORD size, DWORD* bytes);

    // Enable and disable of the device, the scanner-enable setting.
    DWORD HandleHwTriggerForDeviceEnable(DWORD enable);
    DWORD HandleHwTrigger(DWORD enable);
    DWORD SendOffLineConfig();
    void EnableGoodReadBeep();
    void DisableGoodReadBeep();

    LPCWSTR storePath() const { return storePath_.c_str(); }
    DWORD maxPacketBytes() const { return maxBytes_; }
    DWORD delay() const { return delay_; }
    k7p::PacketWriter& writer() { return writer_; }
    CMsgFormat& msgFormat() { return *msgFormat_; }
    CCodeMark& codeMarks() { return *codeMarks_; }
    k7p::CCommContainer& comm() { return *comm_; }
    k7p::CCustomIdMgr& customIds() { return *customIds_; }
    devicelib::DecodedTethTrigger* trigger() const { return trigger_; }
    BYTE sequenceByte() const { return sequenceByte_; }

    DWORD m_fOnline = 0;
    DWORD SendOffLineFlag = 0;

private:
    void sendOne(const BYTE* command, DWORD length);
    void setReadEvent(bool set);

    std::u16string portKey_, storePath_;
    BYTE sequenceByte_ = 1;
    DWORD maxBytes_ = 0, delay_ = 0;
    k7p::CK7PProtocol& link_;
    k7p::PacketWriter& writer_;
    std::unique_ptr<CCodeMark> codeMarks_;
    std::unique_ptr<k7p::CCommContainer> comm_;
    std::unique_ptr<k7p::CCustomIdMgr> customIds_;
    std::unique_ptr<CMsgFormat> msgFormat_;
    devicelib::DecodedTethTrigger* trigger_ = nullptr;
};

}  // namespace k7pdh

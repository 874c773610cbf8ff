// Reader-configuration scripts: once per start of the services host, the
// files named by the search patterns of Software\Travenor\SRConfigCommands
// (SRSearchStrings) are read and their tagged blocks applied: every
// <TVRRC>...</TVRRC> block to the reader-command interpreter, then every
// <TVROIDC> block (its <OID>, <TYPE> and <VALUE> in any order) to the
// settings router as an SNMP set.
#pragma once

#include "IApplyMan.h"
#include "IReaderCommand.h"

#include "tvr/platform/types.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

inline constexpr DWORD RCS_E_READER_COMMAND = 0xC15E0000;
inline constexpr DWORD RCS_E_ROUTER = 0xC15E0001;
inline constexpr DWORD RCS_E_NO_MEMORY = 0xC15E0002;
inline constexpr std::size_t RCS_PATTERN_BYTES = 8192;
inline constexpr std::size_t RCS_PATH_MAX = 260;
inline constexpr char16_t RCS_REGISTRY_KEY[] = u"Software\\Travenor\\SRConfigCommands";

// The first block open...close within [from, end) of text, the search ending
// at a NUL byte too: true with the text's start and stop (the close tag's
// start).
bool FindBlock(const char* text, std::size_t from, std::size_t end, const char* open, const char* close,
               std::size_t* start, std::size_t* stop);

// One setting block's elements, each absent when its tags are missing.
struct ScriptSetting {
    std::optional<std::string> oid;
    std::optional<std::string> type;
    std::optional<std::string> value;
};

// The blocks of one file's bytes: every reader-command block in order, then
// every setting block in order.
void ParseScript(const char* text, std::size_t length, const std::function<void(const char*, std::size_t)>& command,
                 const std::function<void(const ScriptSetting&)>& setting);

// Where the run takes its two objects from (the tests give recording ones).
struct ScriptObjects {
    virtual ~ScriptObjects() = default;
    // A new reference, or null with the failure in *hr.
    virtual IReaderCommand* createReaderCommand(HRESULT* hr);
    virtual IApplyMan* createApplyMan(HRESULT* hr);
};

// The run; never lets an exception out. waitMs is the pause before the
// search (2000 in the host).
void RunReaderConfigScripts(ScriptObjects& objects, DWORD waitMs = 2000);
void RunReaderConfigScripts();

// State of the simulated device's peripherals, shared by every process of a
// device root: a small key=value store and per-peripheral journals under
// <root>/sim. The peripherals keep their settings here so that the status
// light manager, the platform library and the tools see one device; tests
// read the journals to see what a driver was asked to do.
#pragma once

#include "tvr/platform/types.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tvr::sim {

// <root>/sim, created on first use.
std::filesystem::path simDir();

using StateMap = std::map<std::string, std::string>;

// One read or read-modify-write of the store under its lock.
StateMap readState();
void updateState(const std::function<void(StateMap&)>& change);
std::optional<std::string> stateValue(const std::string& key);
void setStateValue(const std::string& key, const std::string& value);
// A number from the store, or fallback when missing or malformed.
long long stateNumber(const std::string& key, long long fallback);

// Journals: one text line per driver call, oldest first.
void appendJournal(const std::string& journal, const std::string& line);
std::vector<std::string> readJournal(const std::string& journal);
void clearJournal(const std::string& journal);

// Driver faults for tests: while set, the named driver call ("WAV_LowBeep",
// "ExtEscape", "NLedSetDevice", "GetSystemPowerStatusEx2", ...) fails with
// the given system error. Returns the error set for a call, 0 when none.
void setFault(const std::string& call, DWORD error);
void clearFault(const std::string& call);
void clearFaults();
DWORD faultFor(const std::string& call);

}  // namespace tvr::sim

// The device root: one host directory per simulated device. It holds the
// registry hive, the device's files, the named-object namespace and the
// runtime sockets. All processes of one device share it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tvr::plat {

// TVR_DEVICE_ROOT, or $XDG_STATE_HOME/tvrdevice (default
// ~/.local/state/tvrdevice, else $XDG_RUNTIME_DIR/tvrdevice). The root and
// its fs, registry, run and run/objects are created with mode 0700 on first
// use; one that others may only read is tightened to 0700. A root (or one
// of those directories) that is a symbolic link, belongs to another user
// or that group or others can write is refused: deviceRootProblem() says
// why (and the refusal is printed once on stderr); nothing of the platform
// then writes beneath it.
const std::filesystem::path& deviceRoot();

// Empty when the device root is usable, else a message naming the path
// that was refused.
const std::string& deviceRootProblem();

// For programs that act on the root: when it is refused, prints
// "<program>: <why>" on stderr and returns true (the program then fails).
bool reportRefusedRoot(const char* program);

// Forget the cached root so that a changed TVR_DEVICE_ROOT takes effect
// (tests that switch roots inside one process).
void resetDeviceRootCache();

// The root deviceRoot() uses, without creating anything.
std::filesystem::path locateDeviceRoot();

// Moves on with every resetDeviceRootCache: state kept per root (the device
// clock's mapping) compares it to know that the root may have changed.
std::uint32_t deviceRootGeneration();

// The host directory for named objects and sockets: <root>/run, 0700.
std::filesystem::path runtimeDir();

// The rule for every file a program creates or writes in the device root:
// opens `path` (a path under deviceRoot(), or one relative to it) with
// open(2) flags and mode, walking down from the root one component at a
// time without following a symbolic link anywhere, its last component
// included, and never leaving the root. With O_CREAT, missing directories
// on the way are made (0700). Returns the descriptor (close-on-exec), or
// -1 with errno: EACCES for a refused root or a path outside it, ELOOP for
// a link.
int openBeneathRoot(const std::filesystem::path& path, int flags, unsigned mode = 0600);
// The directories of `path` made beneath the root in the same way; false
// with errno.
bool createDirectoriesBeneathRoot(const std::filesystem::path& path);

// Device path (drive-less Windows form: "\Windows\x.dll", "/Flash File Store/y",
// "relative\path") to a host path under <root>/fs. Components are matched to
// existing entries without regard to case; missing components keep the
// spelling given. ".." never leaves the device file system. A host path
// already under the root passes through unchanged.
std::filesystem::path toHostPath(std::u16string_view devicePath);

// Host path under <root>/fs back to the device form ("\Windows\x.dll").
// A path outside the device file system comes back as its host spelling.
std::u16string toDevicePath(const std::filesystem::path& hostPath);

// Directory of the installed programs and libraries: TVR_INSTALL_DIR, or the
// parent of the directory holding the running executable. Libraries are in
// <install>/lib, programs in <install>/bin.
const std::filesystem::path& installDir();

}  // namespace tvr::plat

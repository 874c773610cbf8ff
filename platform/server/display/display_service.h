// The display service of tvrplatd: what the device's windowing shares
// between processes and nothing else - the top-level windows (owner, class,
// title, rectangle, style, z-order with topmost, the foreground window),
// the handle blocks, the registered messages, the clipboard's data, the
// notification icons, the keyboard (modifiers, Caps Lock, keypad type) and
// the idle pages of the GUI processes. It routes input to the process of
// the foreground window (a tap: of the window under the point) without
// waiting: a process that has fallen too far behind gets no more and the
// sender hears ERROR_BUSY. Messages between processes never pass here.
//
// The service starts with the first request of any client; from then on
// it stands in for the keyboard driver: the driver's event
// "KeypadTypeEvent" exists and is listened to.
#pragma once

#include "clipboard_store.h"
#include "service.h"

#include "tvr/win/display_wire.h"
#include "tvr/win/keyboard_state.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tvr::plat::server::display {

struct DisplayClient;

class DisplayService : public Service {
public:
    // keypadType reads HKLM\HARDWARE\DEVICEMAP\KEYBD Type from the registry
    // of this process; nextBlockFile keeps the handle counter across servers.
    DisplayService(std::function<std::optional<DWORD>()> keypadType, std::filesystem::path nextBlockFile);
    ~DisplayService() override;

    std::uint16_t id() const override;
    const char* name() const override { return "display"; }
    void handle(Client& client, Request& request, Reply& reply) override;
    void clientDisconnected(Client& client) override;
    void shutdown() override;

private:
    struct Top {
        win::wire::WindowInfo info;
        std::uint64_t client = 0;
        std::shared_ptr<UniqueFd> surface;  // its pixels, once its process handed them
    };
    void start();
    DisplayClient* registered(Client& client);
    void put(DisplayClient& dc, Client& client, win::wire::WindowInfo info, Reply& reply);
    void gone(std::uint32_t hwnd, bool moveOn);
    void raise(std::uint32_t hwnd, std::uint32_t after);
    // Makes hwnd the foreground window; records for the processes it
    // concerns, except those of callerClient's thread callerTid, which
    // does its own (the answer says whether the old one was its).
    bool setForeground(std::uint32_t hwnd, std::uint16_t how, std::uint64_t callerClient, std::uint32_t callerTid,
                       bool* callerDeactivates);
    DWORD forward(std::uint64_t clientId, win::wire::InputRecord record, std::span<const std::uint32_t> chars = {});
    DWORD routeKey(UINT vk, bool up, win::wire::InputAnswer& answer);
    DWORD routeChars(std::span<const std::uint32_t> chars, win::wire::InputAnswer& answer);
    DWORD routeTap(std::uint32_t kind, int x, int y, win::wire::InputAnswer& answer);
    void journalForeground();
    void dropped(const std::string& what);
    std::uint32_t keypadType() const;
    win::wire::StatusInfo status() const;
    win::wire::InputRecord record(win::wire::InputKind kind, std::uint32_t hwnd);
    std::uint32_t tidOf(std::uint32_t hwnd) const;

    std::function<std::optional<DWORD>()> keypadType_;
    std::filesystem::path nextBlockFile_;
    bool started_ = false;
    std::unordered_map<std::uint64_t, DisplayClient*> clients_;
    std::map<std::uint32_t, Top> windows_;
    std::vector<std::uint32_t> zorder_;  // top first; topmost ones before the others
    std::uint32_t foreground_ = 0;
    std::map<std::uint32_t, std::uint64_t> blocks_;  // base -> client id
    std::uint32_t nextBlock_ = win::wire::kFirstBlock;
    std::map<std::u16string, std::uint32_t> atoms_;
    std::uint32_t nextAtom_ = win::wire::kFirstAtom;
    win::KeyboardState keys_;
    std::uint32_t seq_ = 0;
    std::uint32_t lastInputTick_ = 0;
    std::int32_t cursorX_ = 0, cursorY_ = 0;
    ClipboardStore clipboard_;
    void clipboardRequest(Client& client, win::wire::Op op, win::wire::WireReader& in, Reply& reply);
    struct Icon {
        std::uint64_t client = 0;
        std::uint32_t pid = 0;
        std::vector<std::uint8_t> record;
    };
    std::map<std::pair<std::uint32_t, std::uint32_t>, Icon> icons_;
    struct Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace tvr::plat::server::display

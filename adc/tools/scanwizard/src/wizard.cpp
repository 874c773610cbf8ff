// The wizard's dialog: its states, keys and the apply step.
#include "TVRScanWizard.h"

#include "IADCConnection.h"
#include "TVRComServer.h"

#include "tvr/platform/com.h"
#include "tvr/platform/resources.h"
#include "tvr/platform/strings.h"

#include <cstring>

namespace scanwizard {
namespace {

constexpr char16_t kIdentify[] = u"Identify new scanner";
constexpr char16_t kWorking[] = u"Working";
constexpr char16_t kFinished[] = u"Finished";
constexpr char16_t kFailed[] = u"Operation failed";
constexpr char16_t kError[] = u"Error";
constexpr char16_t kExit[] = u"Exit [Esc]";
constexpr char16_t kApply[] = u"Apply [Enter]";
constexpr char16_t kOk[] = u"OK [Enter]";
constexpr char16_t kSelectOne[] = u"You must select a scanner.";

// Lives on the stack of run() for as long as the dialog is open. start() fills in the fonts and
// arguments, and run() deletes the fonts.
struct Wizard {
    Arguments args;
    State state = State::Choose;
    HFONT bold = nullptr;
    HFONT regular = nullptr;
};
// How the dialog's functions reach the data of run(), which passes no parameter to the dialog
// procedure. They are set only while run() is active, and one pair per thread keeps dialogs on
// different threads apart.
thread_local Wizard* g_wizard = nullptr;
thread_local const std::u16string* g_commandLine = nullptr;

void show(HWND dialog, int id, bool visible) { ShowWindow(GetDlgItem(dialog, id), visible ? SW_SHOW : SW_HIDE); }

// The one place that changes the state, so that the stored state and the visible controls agree.
// It does not touch the status text; callers set that first, while the line may still be hidden.
void enter(HWND dialog, State state) {
    g_wizard->state = state;
    struct Row {
        const char16_t* title;
        const char16_t* left;
        const char16_t* right;
        bool status;
        bool list;
    };
    // Indexed by the value of State, so the rows must keep the order of the enum. A null key text
    // hides that key: Working shows neither, Finished only the right one.
    static const Row rows[] = {
        {kIdentify, kExit, kApply, false, true}, {kWorking, nullptr, nullptr, true, false},
        {kFinished, nullptr, kOk, true, false},  {kFailed, kExit, kOk, true, false},
        {kError, nullptr, kOk, true, false},
    };
    const Row& r = rows[static_cast<int>(state)];
    SetDlgItemTextW(dialog, kTitle, r.title);
    show(dialog, kLeftKey, r.left != nullptr);
    if (r.left != nullptr) SetDlgItemTextW(dialog, kLeftKey, r.left);
    show(dialog, kRightKey, r.right != nullptr);
    if (r.right != nullptr) SetDlgItemTextW(dialog, kRightKey, r.right);
    show(dialog, kStatus, r.status);
    show(dialog, kList, r.list);
    // The list loses its use as a focus target while hidden. Coming back from Failed, it needs the
    // focus again for the arrow keys to reach it.
    if (r.list) SetFocus(GetDlgItem(dialog, kList));
}

void status(HWND dialog, const std::u16string& text) { SetDlgItemTextW(dialog, kStatus, text.c_str()); }

std::u16string withName(const char16_t* format, const std::u16string& name) {
    return tvr::str::format(format, name.c_str());
}

// Without a port or a name it returns before any change, so the dialog stays in Choose. Otherwise
// it ends in Error when the connection object cannot be created, and in Failed or Finished after
// the port calls.
void apply(HWND dialog, const std::u16string& name) {
    const DWORD port = g_wizard->args.port;
    if (port == 0 || name.empty()) return;
    CLSID clsid{};
    IADCConnection* connection = nullptr;
    HRESULT hr = CLSIDFromProgID(u"Travenor.ADCConnection", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IADCConnection,
                              reinterpret_cast<void**>(&connection));
    if (FAILED(hr) || connection == nullptr) {
        // An unregistered class, for instance, shows as 800401F3.
        status(dialog, tvr::str::format(u"Internal error %08X occurred. The wizard will exit.",
                                        static_cast<unsigned>(hr)));
        enter(dialog, State::Error);
        return;
    }
    connection->Initialize();
    status(dialog, withName(u"Activating %ls...", name));
    enter(dialog, State::Working);
    // The calls below block this thread, and no messages are handled until they return. Painting
    // now is what makes the Working screen visible.
    UpdateWindow(dialog);
    // The order matters: the port is enabled only once its device type has been accepted. A
    // failure of either call gives the same message.
    if (FAILED(connection->SetPortDeviceType(port, name.c_str())) ||
        FAILED(connection->SetPortState(port, PORT_ENABLED))) {
        status(dialog, withName(u"The %ls was not found.", name));
        enter(dialog, State::Failed);
    } else {
        status(dialog, withName(u"The %ls is ready to use.", name));
        enter(dialog, State::Finished);
    }
    connection->Release();
}

// What Enter does depends on the state: it applies the selection, goes back to the choice or
// closes the dialog.
void onEnter(HWND dialog) {
    switch (g_wizard->state) {
    case State::Choose: {
        const LRESULT row = SendDlgItemMessageW(dialog, kList, LB_GETCURSEL, 0, 0);
        // No selection comes back as LB_ERR. A valid row is used directly as an index into
        // args.list, which works only while the list box keeps the order in which start() added
        // the names.
        if (row == LB_ERR || row < 0 || static_cast<std::size_t>(row) >= g_wizard->args.list.size()) {
            status(dialog, kSelectOne);
            enter(dialog, State::Failed);
            return;
        }
        (apply)(dialog, g_wizard->args.list[static_cast<std::size_t>(row)]);
        return;
    }
    // The arguments and the list rows are kept, so another scanner can be tried at once.
    case State::Failed: enter(dialog, State::Choose); return;
    case State::Finished:
    case State::Error: EndDialog(dialog, IDOK); return;
    case State::Working: return;
    }
}

void start(HWND dialog) {
    // Characters 11 pixels high (rows of 13 pixels), as the template's 8
    // points are at 96 dpi.
    LOGFONTW face{.lfHeight = -11, .lfWeight = FW_BOLD, .lfFaceName = u"Viridarov Sans Serif"};
    g_wizard->bold = CreateFontIndirectW(&face);
    face.lfWeight = FW_NORMAL;
    g_wizard->regular = CreateFontIndirectW(&face);
    SendDlgItemMessageW(dialog, kTitle, WM_SETFONT, reinterpret_cast<WPARAM>(g_wizard->bold), TRUE);
    for (int id : {kList, kLeftKey, kRightKey, kStatus})
        SendDlgItemMessageW(dialog, id, WM_SETFONT, reinterpret_cast<WPARAM>(g_wizard->regular), TRUE);
    // Parsed here, before the rows are added, and kept because onEnter and apply read the list and
    // port later.
    g_wizard->args = parseCommandLine(*g_commandLine);
    for (const std::u16string& name : g_wizard->args.list)
        SendDlgItemMessageW(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SetFocus(GetDlgItem(dialog, kList));
    enter(dialog, State::Choose);
}

INT_PTR dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: start(dialog); return FALSE;  // the list has the focus
    case WM_COMMAND:
        // Enter and Esc reach a dialog as IDOK and IDCANCEL. Esc closes it in whatever state it
        // is, even where the Exit label is hidden.
        if (wParam == IDOK) onEnter(dialog);
        else if (wParam == IDCANCEL) EndDialog(dialog, IDCANCEL);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

// Splits the line into tokens first, then walks them with a flag that tells whether plain tokens
// are list entries.
Arguments parseCommandLine(const std::u16string& line) {
    std::vector<std::u16string> tokens;
    std::u16string token;
    for (char16_t c : line) {
        if (c <= u' ') {
            if (!token.empty()) tokens.push_back(std::move(token));
            // A moved-from string has no guaranteed content, so it is emptied explicitly before
            // the next token.
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    Arguments a;
    bool listing = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == u"-port") {
            listing = false;
            // The next token is consumed whatever it is: -port -list A gives port 0 and an empty
            // list. A -port at the very end changes nothing.
            if (++i >= tokens.size()) break;
            std::uint64_t value = 0;
            bool digits = !tokens[i].empty();
            for (char16_t c : tokens[i]) {
                // Checked before each multiplication, so value * 10 + 9 cannot overflow 64 bits
                // however long the number is. 4294967296 passes the limit only with its last digit
                // and is caught after the loop.
                if (c < u'0' || c > u'9' || value > 0xFFFFFFFFull) {
                    digits = false;
                    break;
                }
                value = value * 10 + static_cast<unsigned>(c - u'0');
            }
            // A bad number also clears an earlier port: -port 3 -port x gives 0.
            a.port = digits && value <= 0xFFFFFFFFull ? static_cast<DWORD>(value) : 0;
        } else if (tokens[i] == u"-list") {
            listing = true;
        } else if (listing) {
            a.list.push_back(tokens[i]);
        }
    }
    return a;
}

INT_PTR run(const std::u16string& commandLine) {
    Wizard wizard;
    g_wizard = &wizard;
    g_commandLine = &commandLine;
    // Returns only after EndDialog. The pointers must be set before it, because start() already
    // uses them while the dialog is being created, and the fonts stay alive until the controls are
    // gone.
    const INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(kDialogTemplate), nullptr, dialogProc, 0);
    DeleteObject(wizard.bold);
    DeleteObject(wizard.regular);
    g_wizard = nullptr;
    g_commandLine = nullptr;
    return result;
}

}  // namespace scanwizard

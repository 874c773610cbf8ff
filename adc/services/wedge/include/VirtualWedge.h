// The keyboard wedge: one port per reader port, each reading labels on its
// own thread with a READ_SOLO reader (so that an application's own reader
// takes precedence) and typing them into the focus window wrapped in the
// configured preamble and postamble. The settings live under
// Software\Travenor\VirtualWedge and apply to every port alike.
#pragma once

#include "IADC.h"

#include "tvr/platform/types.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Raised status codes of the wedge (facility 0x102).
inline constexpr DWORD VW_E_READER_NOT_OPENED = 0xC1020003;
inline constexpr DWORD VW_E_OUTPUT_NOT_WRITABLE = 0xC1020006;
inline constexpr DWORD VW_E_INPUT_NOT_READABLE = 0xC1020007;
inline constexpr DWORD VW_E_TOO_LONG = 0xC1020008;
inline constexpr DWORD VW_E_NO_CODE_PAGES = 0xC1020009;
inline constexpr DWORD VW_E_NOT_CONVERTIBLE = 0xC102000A;
inline constexpr DWORD VW_E_THREAD = 0xC102000E;
inline constexpr DWORD VW_E_FILTER_REFUSED = 0xC1020013;

inline constexpr DWORD VW_LOG = 0x41020000;
inline constexpr DWORD VW_LOG_EVENT_PORT = 0x01020000;
inline constexpr DWORD VW_LOG_WARNING = 0x81020000;

inline constexpr std::size_t VW_LABEL_MAX = 5420;
inline constexpr std::size_t VW_AMBLE_MAX = 31;
inline constexpr std::size_t VW_FILTER_MAX = 250;
inline constexpr DWORD VW_DEFAULT_CODE_PAGE = 1252;
inline constexpr DWORD TVR_DHDEVFLAG_READ_SOLO = 4;

inline constexpr char16_t VW_REGISTRY_KEY[] = u"Software\\Travenor\\VirtualWedge";
inline constexpr char16_t VW_MUTEX_NAME[] = u"TVR_KBWEDGE_MUTEX";

// The registry values. Texts are binary UTF-16 without a terminator; a value
// of another type, an odd size or a text beyond its limit reads as absent.
class VirtualWedgeSettings {
public:
    static DWORD GetCodePage();     // default 1252
    static DWORD GetEnableStatus(); // default 1
    static std::u16string GetPreamble();
    static std::u16string GetPostamble();
    static std::u16string GetFilter();
    static void SetCodePage(DWORD value);
    static void SetEnableStatus(DWORD value);
    // An empty text deletes the value. Raise 0xC1020006 when the key or
    // value cannot be written.
    static void SetPreamble(const std::u16string& text);
    static void SetPostamble(const std::u16string& text);
    static void SetFilter(const std::u16string& text);
};

class CVirtualWedge;

class CVirtualWedgePort {
public:
    CVirtualWedgePort();
    virtual ~CVirtualWedgePort();
    CVirtualWedgePort(const CVirtualWedgePort&) = delete;
    CVirtualWedgePort& operator=(const CVirtualWedgePort&) = delete;

    virtual void Init(CVirtualWedge* wedge, DWORD port);
    virtual void SetEnable(bool enable);
    virtual bool GetEnable();
    // Raise 0xC1020008 (text too long) or 0xC1020013 (the reader refused it).
    virtual void SetFilter(const char16_t* text, std::size_t length);
    // The filter into buffer; raises 0xC1020008 when capacity is too small.
    virtual std::size_t GetFilter(char16_t* buffer, std::size_t capacity);
    // One read and, when it gave a label, its typing.
    virtual void ReadLabel();
    // The escapes of text resolved, appended to the character buffer;
    // raises 0xC1020008 beyond VW_LABEL_MAX characters.
    virtual void AppendEscapedText(const char16_t* text, std::size_t length);
    virtual void ReadLoop();
    virtual void Open();
    virtual void Close();

    // Raise 0xC1020008 (over 31 characters) or 0xC1020007 (null text with a length).
    void SetPreamble(const char16_t* text, std::size_t length);
    void SetPostamble(const char16_t* text, std::size_t length);
    std::u16string GetPreamble();
    std::u16string GetPostamble();
    DWORD GetCodePage();
    void SetCodePage(DWORD page);
    DWORD port() const { return port_; }

    // Typing one label: the keystroke table built from preamble, label and
    // postamble (under TVR_KBWEDGE_MUTEX), then sent. Raises the wedge codes.
    void TypeLabel(const BYTE* label, std::size_t count);
    // The keystroke table's characters of the last label.
    const std::u32string& keystrokes() const { return chars32_; }
    // Whether a read thread runs.
    bool reading() const { return thread_.joinable(); }

    CVirtualWedgePort* next = nullptr;

private:
    void BuildKeystrokes(const BYTE* label, std::size_t count);
    void SendKeystrokes();
    void setAmble(std::u16string& target, const char16_t* text, std::size_t length);

    CVirtualWedge* wedge_ = nullptr;
    DWORD port_ = 0;
    IADC* reader_ = nullptr;
    std::thread thread_;
    HANDLE kbMutex_ = nullptr;

    std::mutex lock_;  // enabled, code page, preamble, postamble, filter
    bool enabled_ = false;
    DWORD codePage_ = VW_DEFAULT_CODE_PAGE;
    std::u16string preamble_;
    std::u16string postamble_;
    std::u16string filter_;

    std::vector<BYTE> label_;  // the raw label, with room for the reader's packet header
    std::u16string chars16_;
    std::u32string chars32_;
    HRESULT lastRead_ = 0;

    std::mutex doneLock_;
    std::condition_variable doneSignal_;
    bool threadDone_ = false;
};

class CVirtualWedge {
public:
    CVirtualWedge() = default;
    // Closes every open port and deletes every port.
    ~CVirtualWedge();
    CVirtualWedge(const CVirtualWedge&) = delete;
    CVirtualWedge& operator=(const CVirtualWedge&) = delete;

    // One port per port of the ADC connection.
    void StartVirtualWedge();
    void AddDevice(DWORD port);

    // Applied to every port, then written to the registry.
    void SetCodePage(DWORD value);
    void SetPreamble(const std::u16string& text);
    void SetPostamble(const std::u16string& text);
    void SetFilter(const std::u16string& text);
    void SetEnableStatus(DWORD value);
    // Read from the registry.
    DWORD GetCodePage() const { return VirtualWedgeSettings::GetCodePage(); }
    DWORD GetEnableStatus() const { return VirtualWedgeSettings::GetEnableStatus(); }
    std::u16string GetPreamble() const { return VirtualWedgeSettings::GetPreamble(); }
    std::u16string GetPostamble() const { return VirtualWedgeSettings::GetPostamble(); }
    std::u16string GetFilter() const { return VirtualWedgeSettings::GetFilter(); }

    // The ports, newest first.
    std::vector<CVirtualWedgePort*> ports() const;

private:
    mutable std::mutex lock_;
    CVirtualWedgePort* head_ = nullptr;
    std::size_t count_ = 0;
};

// The host's keyboard wedge, which the Virtual Wedge sub-agent serves; null
// until the host names it.
CVirtualWedge* GetVirtualWedge();
void SetVirtualWedge(CVirtualWedge* wedge);

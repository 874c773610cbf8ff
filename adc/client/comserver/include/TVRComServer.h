// TVRComServer: the in-process server of the client-side ADC classes. The
// class ids of its six classes and the interfaces they expose.
#pragma once

#include "tvr/platform/com.h"

// {8C791845-57EC-11D2-BD5D-00608CC9B7E0} "Travenor.ReaderCommand"
inline constexpr CLSID CLSID_ReaderCommand = {0x8C791845, 0x57EC, 0x11D2, {0xBD, 0x5D, 0x00, 0x60, 0x8C, 0xC9, 0xB7, 0xE0}};
// {04569293-5A4E-11D2-BDDE-0060970791B6} "Travenor.BufferService"
inline constexpr CLSID CLSID_BufferService = {0x04569293, 0x5A4E, 0x11D2, {0xBD, 0xDE, 0x00, 0x60, 0x97, 0x07, 0x91, 0xB6}};
// {D82B51F0-DE17-11D1-A3A7-00C04F9637BF} "Travenor.IPC"
inline constexpr CLSID CLSID_IPC = {0xD82B51F0, 0xDE17, 0x11D1, {0xA3, 0xA7, 0x00, 0xC0, 0x4F, 0x96, 0x37, 0xBF}};
// {9BFDF5D1-8215-461F-A2B2-F2FF1917BE6F} "Travenor.LabelBrokerAPI"
inline constexpr CLSID CLSID_LabelBrokerAPI = {0x9BFDF5D1, 0x8215, 0x461F, {0xA2, 0xB2, 0xF2, 0xFF, 0x19, 0x17, 0xBE, 0x6F}};
// {6D693A1E-A7FA-430B-B10E-B73A9E77E74F} "Travenor.ADCConnection"
inline constexpr CLSID CLSID_ADCConnection = {0x6D693A1E, 0xA7FA, 0x430B, {0xB1, 0x0E, 0xB7, 0x3A, 0x9E, 0x77, 0xE7, 0x4F}};
// {7F6FD277-9960-49C1-B9AE-83030A52F4CF} "Travenor.ConfigProperty"
inline constexpr CLSID CLSID_ConfigProperty = {0x7F6FD277, 0x9960, 0x49C1, {0xB9, 0xAE, 0x83, 0x03, 0x0A, 0x52, 0xF4, 0xCF}};

// {5BC80DE4-D333-40B8-9AB8-DCD19958CE14}
inline constexpr IID IID_IConfigProperty = {0x5BC80DE4, 0xD333, 0x40B8, {0x9A, 0xB8, 0xDC, 0xD1, 0x99, 0x58, 0xCE, 0x14}};

// Settings under HKEY_LOCAL_MACHINE\Software\Travenor, read through link
// keys: a key whose default value is text names another key (relative to
// Software\Travenor) that stands for it. Key paths are relative to
// Software\Travenor as well.
struct IConfigProperty : IUnknown {
    // The REG_SZ value name of the settings key that key leads to, in task
    // memory that the caller frees with CoTaskMemFree. E_FAIL when a key on
    // the way is missing, the chain is longer than 16 links (or loops), or
    // the value is not text; the registry wrapper's status (0xC12E000C)
    // when the value is missing.
    virtual HRESULT GetProperty(LPCWSTR key, LPCWSTR name, LPWSTR* value) = 0;
    // Makes key (created when missing) a link to target.
    virtual HRESULT SetPropertyLink(LPCWSTR target, LPCWSTR key) = 0;

protected:
    ~IConfigProperty() = default;
};

// IAdcFilterGrid: the data-grid class ADCDataGrids. A grid text holds
// grids separated by unescaped ";", each an optional symbology-identifier
// tag "<]Xy>", a POSIX extended pattern and an optional "=>" output
// format; "<FILE>path" names a file holding such text. The first grid
// that accepts a label packet decides its output.
#pragma once

#include "tvr/platform/com.h"

// {86D88226-CF74-4AA6-82AF-C88D6CCB780E} "Travenor.ADCDataGrids.1", "Travenor.ADCDataGrids"
inline constexpr CLSID CLSID_ADCDataGrids = {
    0x86D88226, 0xCF74, 0x4AA6, {0x82, 0xAF, 0xC8, 0x8D, 0x6C, 0xCB, 0x78, 0x0E}};
// {A316C8D8-BA5D-47BF-87D5-529BA02F8DD0}
inline constexpr IID IID_IAdcFilterGrids = {
    0xA316C8D8, 0xBA5D, 0x47BF, {0x87, 0xD5, 0x52, 0x9B, 0xA0, 0x2F, 0x8D, 0xD0}};

// The output buffer is too small; the output length then holds the size
// needed.
inline constexpr HRESULT ADCGRID_E_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xC104001B);

struct IAdcFilterGrids : IUnknown {
    // Runs the label packet input[0, inputLength) through the grids. On
    // entry *outputLength is the size of output in bytes, which must be at
    // least 4 x inputLength; on success it is the length of the output
    // packet: the input's header with its lengths rebuilt, the preamble,
    // the new text and the postamble. A data-type-2 label stays UTF-16.
    // Failures: ADCGRID_E_BUFFER_TOO_SMALL (needed size in *outputLength),
    // E_FAIL for a packet whose lengths disagree with inputLength, or the
    // last grid's failure when no grid accepts the label. An object
    // without grids passes the label unchanged.
    virtual HRESULT MatchGrids(const BYTE* input, DWORD inputLength, BYTE* output, DWORD* outputLength) = 0;
    // Replaces all grids. The status of the last grid compiled (S_OK when
    // there was none); a failing grid stops the walk and keeps the grids
    // before it. "<FILE>" with a missing, empty, binary or oversized file
    // (or a device name) gives E_FAIL and no grids.
    virtual HRESULT CompileGrids(LPCWSTR gridText) = 0;

protected:
    ~IAdcFilterGrids() = default;
};

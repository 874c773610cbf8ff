/*
 * Compiles one grid into a COM expression object and runs label texts through it. The base class
 * splits off the output format, hands the pattern to the object and later either formats the match
 * or copies the text unchanged. The derived class strips the tag before compiling and compares it
 * with the label's identifier before matching. A grid must be compiled before it can accept a
 * label.
 */
#include "data_grid.h"
#include "grid_text.h"

#include "tvr/platform/debug.h"
#include "tvr/platform/strings.h"

namespace datagrid {

CADCDataGrid::~CADCDataGrid() { releaseExpression(); }

// Clearing the pointer keeps a later compile or the destructor from releasing the same object
// twice.
void CADCDataGrid::releaseExpression() {
    if (rx_ != nullptr) rx_->Release();
    rx_ = nullptr;
}

HRESULT CADCDataGrid::compile(std::u16string_view text) {
    releaseExpression();
    const GridParts parts = parseUntagged(text);
    format_ = parts.format;
    const HRESULT created =
        CoCreateInstance(CLSID_Rxg, nullptr, CLSCTX_INPROC_SERVER, IID_IRxg, reinterpret_cast<void**>(&rx_));
    if (FAILED(created)) {
        rx_ = nullptr;
        return created;
    }
    return rx_->Compile(parts.pattern.c_str());
}

HRESULT CADCDataGrid::match(const GridInput& in, DWORD* written) {
    // A grid without an expression object never matches.
    if (rx_ == nullptr) return E_FAIL;
    const HRESULT matched = rx_->Match(in.text.data(), static_cast<DWORD>(in.text.size()));
    // Success codes other than S_OK become E_FAIL, since the engine takes only S_OK as acceptance.
    if (matched != S_OK) return FAILED(matched) ? matched : E_FAIL;
    // An empty format, as in "abc=>", is still a format and goes this way; only a grid without
    // "=>" copies the text.
    if (format_) return rx_->FormatOutputString(in.text.data(), format_->c_str(), in.out, in.capacity, written);
    // A text of exactly capacity characters fits, because the area has one more for the
    // terminator.
    if (in.text.size() > in.capacity) return E_OUTOFMEMORY;
    in.text.copy(in.out, in.text.size());
    in.out[in.text.size()] = 0;
    *written = static_cast<DWORD>(in.text.size());
    return S_OK;
}

HRESULT CADCBcDataGrid::compile(std::u16string_view text) {
    std::u16string rest;
    tag_ = parseGrid(text, &rest).tag;
    const std::u16string whole(text);
    OutputDebugStringW(tvr::str::format(u"Grid DD Compile: %ls\n\rStatus = %0X\r\n", whole.c_str(), 0u).c_str());
    const HRESULT status = CADCDataGrid::compile(rest);
    OutputDebugStringW(tvr::str::format(u"Grid DI Compile: %ls\n\rStatus = %0X\r\n", rest.c_str(),
                                        static_cast<unsigned>(status))
                           .c_str());
    return status;
}

HRESULT CADCBcDataGrid::match(const GridInput& in, DWORD* written) {
    // The tag is a prefix: "]C" takes "]C0" and "]C1" alike, while a label without an identifier
    // fails every tagged grid.
    if (!tag_.empty() && !in.identifier.starts_with(tag_)) return E_FAIL;
    return CADCDataGrid::match(in, written);
}

}  // namespace datagrid

// libFuzzer target for resource blobs: the bytes are walked as a .res blob,
// every RT_DIALOG entry is parsed as a dialog template and every RT_STRING
// entry read as a string block (each from a heap copy of exactly its size,
// so that AddressSanitizer sees any read past it); the whole input is also
// parsed as one template. Whatever the bytes, every answer is a refusal
// with a reason or a result that lies within the bytes. Each template is
// also handed to CreateDialogIndirectParamW with its size: the dialog is
// made (and destroyed) or refused with an error, never read past.
#include "dialog_template.h"

#include "tvr/platform/dialog.h"
#include "tvr/platform/resources.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

INT_PTR fuzzDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

void checkTemplate(const std::vector<std::uint8_t>& bytes) {
    std::string error;
    const auto t = tvr::win::dlg::parseDialogTemplate(bytes.data(), bytes.size(), &error);
    if (!t) {
        if (error.empty()) std::abort();
        return;
    }
    // Each item takes at least 18 bytes.
    if (t->items.size() * 18 > bytes.size()) std::abort();
    SetLastError(0);
    HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                             fuzzDialogProc, 0, bytes.size());
    if (dialog == nullptr) {
        if (GetLastError() == 0) std::abort();
        return;
    }
    DestroyWindow(dialog);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> blob(data, size);
    checkTemplate({blob.begin(), blob.end()});
    std::string error;
    const auto entries = tvr::plat::parseResources(blob, &error);
    if (!entries) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const auto& e : *entries) {
        if (e.data.data() < data || e.data.data() + e.data.size() > data + size) std::abort();
        if (!e.type.isId) continue;
        const std::vector<std::uint8_t> copy(e.data.begin(), e.data.end());
        if (e.type.id == 5) checkTemplate(copy);
        if (e.type.id == 6) {
            const auto strings = tvr::plat::parseStringBlock(copy);
            if (strings && strings->size() != 16) std::abort();
        }
    }
    return 0;
}

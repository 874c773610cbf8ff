#include "grid_file.h"

#include "tvr/platform/errors.h"
#include "tvr/platform/file.h"
#include "tvr/platform/handle.h"
#include "tvr/platform/strings.h"

#include <algorithm>
#include <vector>

namespace datagrid {

HRESULT readGridFile(std::u16string_view path, std::u16string* text) {
    // The path is a device path beneath the device root; a name with a
    // colon would reach a serial port or stream driver instead of a file.
    if (path.empty() || path.find(u':') != std::u16string_view::npos) return E_FAIL;
    const std::u16string name(path);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return E_FAIL;
    HRESULT status = E_FAIL;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    if (size != INVALID_FILE_SIZE && high == 0 && size != 0 && size <= kMaxGridFileSize) {
        std::vector<char> bytes(size);
        DWORD read = 0;
        if (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size &&
            std::find(bytes.begin(), bytes.end(), '\0') == bytes.end()) {
            *text = tvr::str::fromCp1252(std::string_view(bytes.data(), bytes.size()));
            status = S_OK;
        }
    }
    CloseHandle(file);
    return status;
}

}  // namespace datagrid

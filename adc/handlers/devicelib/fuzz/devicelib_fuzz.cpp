// DeviceLib's parsers over any input: label identification with any table
// state, the walk over KWAL item runs, and label records formatted into
// packets of any size, each packet checked as a reader checks it.
#include "AdcDataPacket.h"
#include "CodeMark.h"
#include "KwalRegHelper.h"
#include "MsgFormat.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const BYTE modes = data[0], wide = data[1] & 1, start = data[1] >> 1, bufferSize = data[2];
    const BYTE* rest = data + 3;
    const DWORD length = DWORD(size - 3);

    // The KWAL walk: every step stays inside the run.
    for (DWORD at = 0; at < length;) {
        const DWORD n = CKwalRegHelper::GetItemLength(rest + at, length - at, true);
        if (n == 0 || n > length - at) break;
        DWORD kind = 0;
        CKwalRegHelper::GetItemValueKind(rest + at, length - at, &kind);
        if (kind > 3) std::abort();
        at += n;
    }

    CCodeMark marks;
    marks.SetTransmitMode(modes & 3);
    marks.SetApplicationMode((modes >> 2) & 3);
    marks.SetGs1IdentifierFlag((modes >> 4) & 3);
    // Every row active, a custom mark from the input on the first rows.
    for (const SymbologyRow& r : kSymbologyTable) {
        const BYTE item[3] = {r.group, r.enableFunction, 1};
        marks.SetSymbologyEnable(item, 3);
    }
    if (modes & 0x40) marks.UpdateTable(0x40, 0xC0, rest, length < 2 ? length : 2);
    if (modes & 0x80) marks.UpdateTable(0x41, 0xC0, rest, length < 4 ? length : 4);
    LabelIdentity id;
    marks.IdentifyLabel(rest, length, start, wide != 0, id);
    if (id.consumed > length || id.markLength > 7) std::abort();

    // The input as a label record's data, formatted into a small packet.
    std::vector<BYTE> record(12 + length + 16);
    devicelib::writeLe32(record.data() + 4, wide ? 2 : 1);
    devicelib::writeLe32(record.data() + 8, length);
    std::copy(rest, rest + length, record.begin() + 12);
    devicelib::HdiLabelView view;
    if (!devicelib::parseHdiLabelRecord(record.data(), DWORD(record.size()), view)) std::abort();
    devicelib::CMsgFormat format(&marks);
    format.SetPreAmble(rest, length < 3 ? length : 3);
    std::vector<BYTE> packet(96 + bufferSize);
    devicelib::AdcPacket p(packet.data(), DWORD(packet.size()));
    p.initialise();
    const DWORD body = format.FormatMessage(p, view);
    DWORD returned = 0;
    const HRESULT hr = devicelib::CompleteLabelRead(p, body, format.MeasureMessage(view), &returned);
    if (hr == 0 && devicelib::checkAdcPacket(packet, returned) != nullptr) std::abort();
    if (hr != 0 && returned <= packet.size()) std::abort();  // the size asked for must be larger
    // A truncated record is refused.
    if (devicelib::parseHdiLabelRecord(record.data(), DWORD(record.size() - 1), view)) std::abort();
    return 0;
}

// The action procedures of the configuration commands: the index rules,
// the scanner modes (stored inverted) and the DHCP switch.
#include "reader_command.h"

#include "TVREventLog.h"

#include <cstring>
#include <string>

namespace tvrcom {
namespace {

using namespace rc;
// Value type codes for packageAndSendData: the scanner modes and the DHCP switch go out as
// kInteger, the address as kIpAddress.
constexpr std::uint32_t kInteger = 1;
constexpr std::uint32_t kIpAddress = 13;

// A query runs the procedure with this context; sets and reader commands
// with 2.
constexpr DWORD kQueryContext = 1;

}  // namespace

// The index rules extend the OID text built so far, so running a second rule adds its suffix
// behind the first.
DWORD ReaderCommand::APAppendRdrEngIdx() {
    appendOid(portSuffix_);
    TVRLogString(kInfo, "APAppendRdrEngIdx - OID: %s\r\n", currentOidText_.get());
    return 0;
}

// Gives the same OID as APAppendRdrEngIdx, which does the appending; a second append here would
// double the port suffix.
DWORD ReaderCommand::APAppendRdrScanEngIdx() {
    APAppendRdrEngIdx();
    TVRLogString(kInfo, "APAppendRdrScanEngIdx - OID: %s\r\n", currentOidText_.get());
    return 0;
}

// In SNMP an object outside a table is addressed as instance 0, hence the suffix.
DWORD ReaderCommand::APMakeScalar() {
    appendOid(".0");
    TVRLogString(kInfo, "APMakeScalar - OID: %s\r\n", currentOidText_.get());
    return 0;
}

DWORD ReaderCommand::APAddDotOne() {
    appendOid(".1");
    TVRLogString(kInfo, "APAddDotOne - OID: %s\r\n", currentOidText_.get());
    return 0;
}

DWORD ReaderCommand::APAddDotTwo() {
    appendOid(".2");
    TVRLogString(kInfo, "APAddDotTwo - OID: %s\r\n", currentOidText_.get());
    return 0;
}

DWORD ReaderCommand::APNoIndexAdded() {
    TVRLogString(kInfo, "APNoIndexAdded - NO IMPL\r\n");
    return 0;
}

// Shared body of the two scanner mode procedures; name serves the log lines alone. Both directions
// invert, so a caller who sets 1 has 0 stored and reads 1 back.
DWORD ReaderCommand::scannerMode(const char* name) {
    if (actionContext_ == kQueryContext) {
        // A query only reads: the stored value comes back inverted, as the
        // caller set it.
        appendOid(portSuffix_);
        const DWORD appended = getAndUnpackageData(0, true);
        // The answer is flipped in place just before the cursor, and only if it is a single '0' or
        // '1'; other answers stay as they came.
        if (appended == 1 && (outputCursor_[-1] == '0' || outputCursor_[-1] == '1'))
            outputCursor_[-1] = outputCursor_[-1] == '0' ? '1' : '0';
        return u(RC_S_COMPLETE);
    }
    const DWORD status = APRunCfgProgGetParams();
    // The status is an HRESULT held in an unsigned DWORD, so without the cast the test for a
    // negative value could not succeed.
    if (static_cast<HRESULT>(status) < 0) {
        TVRLogString(kError, "%s - ERROR Invalid command param Raise Exception. hr: 0x%x\r\n", name, status);
        raise(status);
    }
    // Only the first character is inverted: "1" is sent as "0", and "0" as "1".
    paramBuffer_[0] = paramBuffer_[0] == '1' ? '0' : '1';
    TVRLogString(kInfo, "%s - Adjusted value: 0x%x\r\n", name, static_cast<unsigned>(paramBuffer_[0]));
    appendOid(portSuffix_);
    packageAndSendData(kInteger);
    return u(RC_S_COMPLETE);
}

DWORD ReaderCommand::APScannerMode() { return scannerMode("APScannerMode"); }
DWORD ReaderCommand::APScannerTriggerMode() { return scannerMode("APScannerTriggerMode"); }

DWORD ReaderCommand::APDHCPEnableIPSet() {
    // A query of the DHCP switch answers nothing and never sets.
    if (actionContext_ == kQueryContext) return u(RC_S_COMPLETE);
    // A set without a parameter is logged and counts as complete, so nothing is sent and nothing
    // raised.
    if (APRunProgGetParameters() == u(RC_W_NO_PARAM)) {
        TVRLogString(kInfo, "APDHCPEnableIPSet - Could not parse params\r\n");
        return u(RC_S_COMPLETE);
    }
    if (paramLength_ > kMaxAddress) {
        TVRLogString(kError, "APDHCPEnableIPSet - Address too long: %d\r\n", static_cast<int>(paramLength_));
        raise(u(RC_E_NOT_COMMAND));
    }
    // Keeps the address apart from the parameter buffer, because setParam puts the switch value
    // there before the address is sent.
    const std::string address(paramBuffer_, paramLength_);
    TVRLogString(kInfo, "APDHCPEnableIpSet - ipaddr: %s\r\n", address.c_str());
    const std::string base = row().oid;
    // Starts again from the row's OID each time. Without the reset the second target would become
    // base.1.2.2.2 instead of base.2.2.
    auto setOid = [&](const char* suffix) {
        currentOidLength_ = 0;
        appendOid(base);
        appendOid(suffix);
    };
    if (address == "0.0.0.0") {
        TVRLogString(kInfo, "APDHCPEnableIPSet - DHCP enable\r\n");
        setOid(".1.2");
        setParam("1");
        packageAndSendData(kInteger);
    } else {
        TVRLogString(kInfo, "APDHCPEnableIPSet - DHCP disable\r\n");
        setOid(".1.2");
        setParam("0");
        packageAndSendData(kInteger);
        // The fixed address follows in a second send, after DHCP has been switched off.
        setOid(".2.2");
        setParam(address);
        packageAndSendData(kIpAddress);
    }
    return u(RC_S_COMPLETE);
}

}  // namespace tvrcom

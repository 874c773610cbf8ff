#include "snmp_codec_netsnmp.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace netsnmpbench {

bool parse(const std::uint8_t* packet, std::size_t length) {
    u_char community[256];
    size_t communityLength = sizeof community;
    long version = -1;
    size_t left = length;
    u_char* data = snmp_comstr_parse(const_cast<u_char*>(packet), &left, community, &communityLength, &version);
    if (data == nullptr) return false;
    netsnmp_pdu* pdu = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
    pdu->version = version;
    const int rc = snmp_pdu_parse(pdu, data, &left);
    snmp_free_pdu(pdu);
    return rc == 0;
}

struct Builder::State {
    netsnmp_session session;
    netsnmp_pdu* pdu = nullptr;
    u_char* buffer = nullptr;
    size_t size = 0;
    size_t offset = 0;
};

Builder::Builder(int bindings) : state_(new State) {
    snmp_sess_init(&state_->session);
    state_->session.version = SNMP_VERSION_1;
    static u_char community[] = "public";
    state_->session.community = community;
    state_->session.community_len = 6;
    state_->pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    state_->pdu->version = SNMP_VERSION_1;
    state_->pdu->reqid = 5;
    state_->pdu->community = static_cast<u_char*>(std::malloc(6));
    std::memcpy(state_->pdu->community, "public", 6);
    state_->pdu->community_len = 6;
    for (int i = 1; i <= bindings; ++i) {
        const oid name[] = {1, 3, 6, 1, 4, 1, 32473, 15, 3, 3, 1, 1, 7, static_cast<oid>(i)};
        const u_long ticks = 100u * static_cast<u_long>(i);
        snmp_pdu_add_variable(state_->pdu, name, sizeof name / sizeof name[0], ASN_TIMETICKS, &ticks, sizeof ticks);
    }
    state_->size = 4096;
    state_->buffer = static_cast<u_char*>(std::malloc(state_->size));
}

Builder::~Builder() {
    snmp_free_pdu(state_->pdu);
    std::free(state_->buffer);
    delete state_;
}

std::size_t Builder::build() {
    state_->offset = 0;
    size_t size = state_->size;
    if (snmp_build(&state_->buffer, &size, &state_->offset, &state_->session, state_->pdu) != 0) return 0;
    state_->size = size;
    return state_->offset;
}

std::vector<std::uint8_t> Builder::packet() const {
#ifdef NETSNMP_USE_REVERSE_ASNENCODING
    // Built from the end of the buffer backwards.
    const u_char* start = state_->buffer + state_->size - state_->offset;
#else
    const u_char* start = state_->buffer;
#endif
    return std::vector<std::uint8_t>(start, start + state_->offset);
}

}  // namespace netsnmpbench

namespace netsnmpbench {

Session::Session(int port) {
    static const bool initialised = [] {
        init_snmp("tvrbench");
        return true;
    }();
    (void)initialised;
    netsnmp_session session;
    snmp_sess_init(&session);
    const std::string peer = "udp:127.0.0.1:" + std::to_string(port);
    session.peername = const_cast<char*>(peer.c_str());
    session.version = SNMP_VERSION_1;
    static u_char community[] = "public";
    session.community = community;
    session.community_len = 6;
    session.retries = 1;
    session.timeout = 1000000;
    handle_ = snmp_sess_open(&session);
}

Session::~Session() {
    if (handle_ != nullptr) snmp_sess_close(handle_);
}

bool Session::get() {
    static const oid upTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, upTime, sizeof upTime / sizeof upTime[0]);
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(handle_, pdu, &response);
    const bool ok = status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR;
    if (response != nullptr) snmp_free_pdu(response);
    return ok;
}

}  // namespace netsnmpbench

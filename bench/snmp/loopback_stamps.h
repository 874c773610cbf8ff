// The agent's own share of a round trip on the loopback, from the kernel's
// software time stamps of the client's socket: the request's transmit stamp
// (taken as the datagram enters the loopback device, just before the
// kernel queues it to the agent's socket) and the answer's receive stamp
// (taken as the agent's answer enters the loopback device, inside the
// agent's send call). Their difference is the time from the request
// reaching the agent's socket to the answer leaving it, without the
// client's system calls and wake-up; the same points a packet capture on
// "lo" stamps.
#pragma once

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace tvr::bench {

// Asks the kernel for both stamps on `socket`; false when it refuses (the
// server-side figures are then left out).
inline bool enableLoopbackStamps(int socket) {
    const unsigned flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                           SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
    return ::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

inline std::int64_t stampNs(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The software stamp in a message's control data, or -1.
inline std::int64_t stampOf(msghdr& m) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPING &&
            c->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
            scm_timestamping t;
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            return stampNs(t.ts[0]);
        }
    }
    return -1;
}

// Takes one transmit stamp from the error queue: its send counter (the
// socket's sends numbered from 0) and time; false when none is queued.
inline bool takeTransmitStamp(int socket, std::uint32_t& counter, std::int64_t& ns) {
    alignas(cmsghdr) char control[512];
    char data[64];
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(socket, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    ns = -1;
    bool haveId = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPING &&
            c->cmsg_len >= CMSG_LEN(sizeof(scm_timestamping))) {
            scm_timestamping t;
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            ns = stampNs(t.ts[0]);
        } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                   (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            sock_extended_err e;
            std::memcpy(&e, CMSG_DATA(c), sizeof e);
            if (e.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) {
                counter = e.ee_data;
                haveId = true;
            }
        }
    }
    return haveId && ns >= 0;
}

// Receives one datagram with its receive stamp (-1 when it carries none);
// the byte count, or -1 as recv gives it.
inline ssize_t receiveStamped(int socket, std::uint8_t* buffer, std::size_t size, std::int64_t& ns) {
    alignas(cmsghdr) char control[256];
    iovec io{buffer, size};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &m, MSG_DONTWAIT);
    ns = n >= 0 ? stampOf(m) : -1;
    return n;
}

}  // namespace tvr::bench

// Named communication endpoints between processes of the device. A local
// mailbox is a message queue over a shared-memory byte ring: one process
// creates it and is its owner (the only reader), any number of others open
// it as users and write to it. Failures are logged through the event log and
// raised as tvr::plat::StructuredException with the codes below.
#pragma once

#include "tvr/platform/types.h"

#include <chrono>
#include <cstdint>
#include <memory>

#ifndef TVR_IPC_API
#define TVR_IPC_API __attribute__((visibility("default")))
#endif

// Codes of the exceptions the mailboxes raise (facility 0x197). Those that
// follow a failed platform call carry its error as the one parameter.
inline constexpr DWORD TVRIPC_E_EVENT_CREATE = 0xC1970001;
inline constexpr DWORD TVRIPC_E_EVENT_SET = 0xC1970002;
inline constexpr DWORD TVRIPC_E_EVENT_RESET = 0xC1970003;
inline constexpr DWORD TVRIPC_E_WAIT = 0xC1970004;
inline constexpr DWORD TVRIPC_E_MUTEX_CREATE = 0xC1970005;
inline constexpr DWORD TVRIPC_E_MUTEX_RELEASE = 0xC1970006;
inline constexpr DWORD TVRIPC_E_NAME_CONVERT = 0xC1970008;
inline constexpr DWORD TVRIPC_E_MAPPING_CREATE = 0xC1970009;
inline constexpr DWORD TVRIPC_E_MAP_VIEW = 0xC197000A;
inline constexpr DWORD TVRIPC_E_STATE = 0xC197000B;
inline constexpr DWORD TVRIPC_E_INVALID_ARG = 0xC197000C;
inline constexpr DWORD TVRIPC_E_NULL_POINTER = 0xC197000D;
inline constexpr DWORD TVRIPC_E_RING = 0xC197000E;
inline constexpr DWORD TVRIPC_E_BUFFER_TOO_SMALL = 0xC197000F;
inline constexpr DWORD TVRIPC_E_TOO_BIG = 0xC1970010;

// Base code of the mailboxes' trace lines.
inline constexpr DWORD TVRIPC_LOG_CODE = 0x01970000;

class TVR_IPC_API tvr_IPC {
public:
    enum Type : std::uint32_t {
        LOCAL_MAILBOX = 0,
    };

    enum Status : int {
        SUCCESS = 0,
        NOT_FOUND = 2,       // open: the mailbox does not exist
        ALREADY_EXISTS = 3,  // create: some process owns it
        FULL = 4,            // write: not enough free space, nothing queued
        TIMEOUT = 6,         // read: no message arrived
        NOTHING_TO_DO = 7,   // create on an owner, open on a user
        CLOSED = 9,          // write: the owner has closed the mailbox
    };

    // Longest name kept (the buffer holds one more character and the NUL).
    static constexpr int kMaxNameKept = 126;
    static constexpr int kNameBuffer = 128;

    tvr_IPC(const char* name, Type type, bool local);
    tvr_IPC(const tvr_IPC& other);
    tvr_IPC& operator=(const tvr_IPC& other);
    virtual ~tvr_IPC();

    const char* getName() const { return name_; }
    Type getType() const { return type_; }
    bool isLocal() const { return local_; }

    virtual Status create() = 0;
    virtual Status open() = 0;
    virtual Status close() = 0;
    virtual Status read(unsigned char* data, int size, int* bytesRead, int timeout) = 0;
    virtual Status write(const unsigned char* data, int length) = 0;
    virtual int getMsgCount() const = 0;
    virtual int getMaxMsgSize() const = 0;
    virtual int getMaxMsgs() const = 0;

private:
    Type type_;
    bool local_;
    char name_[kNameBuffer];
};

class TVR_IPC_API tvr_LocalMailbox : public tvr_IPC {
public:
    static constexpr int kDefaultMaxMsgSize = 1024;
    static constexpr int kDefaultMaxMsgs = 5;

    explicit tvr_LocalMailbox(const char* name);
    tvr_LocalMailbox(const char* name, int maxMsgSize, int maxMsgs);
    // Copies share the one set of kernel objects and the view; it is
    // released when the last copy that holds it closes or goes.
    tvr_LocalMailbox(const tvr_LocalMailbox& other);
    tvr_LocalMailbox& operator=(const tvr_LocalMailbox& other);
    ~tvr_LocalMailbox() override;

    Status create() override;
    // For a new owner of a mailbox whose owner ended without closing it
    // (its users still hold it): becomes the owner of the existing objects
    // with the ring emptied and open again. NOT_FOUND when there is none.
    // Only for a caller that knows the old owner is gone.
    Status takeOver();
    Status open() override;
    Status close() override;
    // timeout in milliseconds; -1 (0xFFFFFFFF) or any negative waits without limit.
    Status read(unsigned char* data, int size, int* bytesRead, int timeout) override;
    Status write(const unsigned char* data, int length) override;
    int getMsgCount() const override;
    int getMaxMsgSize() const override;
    int getMaxMsgs() const override;

    // Handles and view of one mailbox as a process holds them.
    struct Objects;

private:
    enum : std::uint32_t { STATE_NONE = 0, STATE_USER = 1, STATE_OWNER = 2 };

    void cleanup();

    std::uint32_t state_;
    int maxMsgSize_;
    int maxMsgs_;
    std::shared_ptr<Objects> objects_;  // mapping, view, event and mutex
};

namespace tvr::ipc {

// How long a reader that has just handled a message looks for the next one
// before it goes to sleep: about one hop of a request and its answer
// between two processes of the device.
inline constexpr std::chrono::microseconds kFollowUpLook{60};

// The oldest message as read() with time-out 0 takes it, looked for again,
// with the processor yielded in between, until `look` has passed; TIMEOUT
// when none came by then. A writer that finds its reader looking needs no
// system call to wake it, and the reader no wake-up on an idle processor,
// which costs more than the looks. The look ends early, as a single read,
// where it cannot pay: with one processor for the process, or once a yield
// finds the processor taken by other work. Raises as read() does.
TVR_IPC_API tvr_IPC::Status lookForMessage(tvr_IPC& mailbox, unsigned char* data, int size, int* bytesRead,
                                           std::chrono::microseconds look);

}  // namespace tvr::ipc

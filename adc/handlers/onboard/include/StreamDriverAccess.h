// The three ways the on-board handler reaches its stream driver ("IMD1:",
// "LDD1:"): by name as the device host already offers it, by loading the
// driver library itself and calling its entry points, or by activating the
// driver from its device-manager key first. All offer the same five
// operations; the handler holds the one in use and never knows which.
//
// Interrupt ends what a blocked ReadFile waits in (the open context is
// closed) without unloading anything, so that another thread can close the
// access safely while a read is still returning; CloseHandle then releases
// the rest. Every operation may run beside Interrupt on another thread.
#pragma once

#include "tvr/platform/stream_driver.h"
#include "tvr/platform/types.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

class CStreamDriverAccess {
public:
    virtual BOOL CreateFile(LPCWSTR name) = 0;
    virtual BOOL ReadFile(void* buffer, DWORD size, DWORD* read) = 0;
    virtual BOOL WriteFile(const void* buffer, DWORD size, DWORD* written) = 0;
    virtual BOOL DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;
    virtual BOOL CloseHandle() = 0;
    virtual void Interrupt() = 0;
    // What the handler's logs and tests call the access.
    virtual const char* Kind() const = 0;

protected:
    ~CStreamDriverAccess() = default;
};

class CNativeDriver : public CStreamDriverAccess {
public:
    CNativeDriver() = default;
    virtual ~CNativeDriver();
    CNativeDriver(const CNativeDriver&) = delete;
    CNativeDriver& operator=(const CNativeDriver&) = delete;

    BOOL CreateFile(LPCWSTR name) override;
    BOOL ReadFile(void* buffer, DWORD size, DWORD* read) override;
    BOOL WriteFile(const void* buffer, DWORD size, DWORD* written) override;
    BOOL DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;
    BOOL CloseHandle() override;
    void Interrupt() override;
    const char* Kind() const override { return "native"; }
    bool IsOpen() const;

private:
    HANDLE handle() const;
    mutable std::mutex lock_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

class CActivateDeviceDriver final : public CNativeDriver {
public:
    CActivateDeviceDriver() = default;
    ~CActivateDeviceDriver() override;

    BOOL CreateFile(LPCWSTR name) override;
    BOOL CloseHandle() override;
    const char* Kind() const override { return "activated"; }
    bool HoldsActivation() const { return activation_ != nullptr; }

private:
    HANDLE activation_ = nullptr;
};

// Entry points in the table's order.
enum StreamEntry { kEntryInit, kEntryClose, kEntryDeinit, kEntryIOControl, kEntryOpen, kEntryRead, kEntryWrite,
                   kEntryCount };

struct StreamEntryPoint {
    StreamEntry slot;
    const char* nameTemplate;  // "xxx_Init": the first three characters become the prefix
};
extern const std::array<StreamEntryPoint, kEntryCount> kStreamEntryPoints;

class CDirectAccessDriver final : public CStreamDriverAccess {
public:
    CDirectAccessDriver() = default;
    ~CDirectAccessDriver();
    CDirectAccessDriver(const CDirectAccessDriver&) = delete;
    CDirectAccessDriver& operator=(const CDirectAccessDriver&) = delete;

    BOOL CreateFile(LPCWSTR name) override;
    BOOL ReadFile(void* buffer, DWORD size, DWORD* read) override;
    BOOL WriteFile(const void* buffer, DWORD size, DWORD* written) override;
    BOOL DeviceIoControl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;
    BOOL CloseHandle() override;
    void Interrupt() override;
    const char* Kind() const override { return "direct"; }
    bool Loaded() const { return module_ != nullptr; }
    bool AnySlotSet() const;

private:
    void unload();
    HMODULE module_ = nullptr;
    std::array<void*, kEntryCount> slots_{};
    DRIVER_CONTEXT device_ = 0;
    std::atomic<DRIVER_CONTEXT> open_{0};
    std::mutex closeLock_;
};

// The access in use, shared by every thread that calls through it; the last
// holder's release closes it (CloseHandle) and frees it.
using DriverRef = std::shared_ptr<CStreamDriverAccess>;

// The access that opens name, trying by name, then direct load, then
// activation; none when all three fail.
DriverRef OpenDevice(LPCWSTR name);
// The device as the device host serves it, and nothing else (no driver
// loaded into this process): null while no host has it.
DriverRef OpenHostedDevice(LPCWSTR name);

// One scanner device on one port: its device handler behind IADCDevice,
// its own host thread, its reader thread and the state machine that brings
// the handler up, enables and disables it, passes client requests to it and
// takes it down.
#pragma once

#include "Hsm.h"
#include "HostThread.h"
#include "IADCDevice.h"
#include "ScannerRegistry.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDevice;
class CDeviceReaderClient;

// Device events.
extern const EventDescriptor kDeviceEnabled, kDeviceDisabled, kDeviceTerminated, kDeviceActivate,
    kDeviceDeactivate, kDeviceOpen, kDeviceClose, kDeviceWrite, kDeviceSetAttribute, kDeviceQueryAttribute,
    kDeviceThreadStarted, kDeviceThreadStopped, kDeviceTerminate;

inline constexpr DWORD LB_E_NOT_READY_DEVICE = 0x81600102;  // a request in a state that cannot take it

enum class DeviceReport : DWORD { None = 0, Enabled = 1, Disabled = 2, Terminated = 3 };
// Desired state and pending command share one numbering.
enum class DeviceWant : DWORD { None = 0, Enable = 1, Disable = 2, Stop = 3 };

// Told about every report of the device, with the state-machine lock held.
class DeviceListener {
public:
    virtual void DeviceReported(const EventDescriptor* report, CDevice* device) = 0;

protected:
    ~DeviceListener() = default;
};

// The argument of OPEN to QUERYATTRIBUTE, owned by the poster; completed by
// posting completionEvent with the request to completionMachine.
struct DeviceRequest {
    HRESULT status = 0;
    const EventDescriptor* completionEvent = nullptr;
    CHsm* completionMachine = nullptr;
    WORD sequence = 0;
    DWORD clientHandle = 0xFFFFFFFF;
    DWORD openFlags = 0;
    DWORD attribute = 0;
    const BYTE* data = nullptr;
    DWORD dataLength = 0;
    BYTE* response = nullptr;
    DWORD responseSize = 0;
    DWORD bytesReturned = 0;
};

// Reads labels while the device is enabled and offers each to the normal
// clients in the order they attached, or, when there are none, to the solo
// clients; a label that nobody takes sounds the bad-read beep.
class CDeviceReader {
public:
    ~CDeviceReader();
    void SetName(const std::u16string& name) { name_ = name; }
    void Start(IADCDevice* handler, DWORD bufferSize);
    void RequestStop() { stop_ = true; }
    // Waits for the thread; call without the state-machine lock.
    void Stop();
    // With the lock held.
    void AddClient(CDeviceReaderClient* client, bool solo);
    void RemoveClient(CDeviceReaderClient* client);
    // Told whether the device still counts as enabled when the thread ends.
    std::atomic<bool> enabled{false};
    CLSID filter{};
    // The grid output, shared by the device's clients (under the lock).
    std::vector<BYTE> gridOutput;

private:
    void Thread(IADCDevice* handler, DWORD bufferSize);
    void Offer(const BYTE* data, DWORD length, WORD seq, DWORD client, DWORD dataClass);
    std::u16string name_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<CDeviceReaderClient*> normal_, solo_;
};

class CDevice : public CHsm {
public:
    CDevice(DWORD port, DWORD exclusions, DWORD type, CHostThread* global);
    ~CDevice() override;

    // Names the machine, its host and its reader; attaches to "Global" and starts.
    HRESULT Initialize(std::u16string_view name, std::u16string_view deviceKey, std::u16string_view comm);

    void AddListener(DeviceListener* l) { listeners_.push_back(l); }
    void RemoveListener(DeviceListener* l);

    // 1, 2, ..., 65535, 1, ...: never 0.
    WORD NextSequence();

    // Fields the device list reads and writes under the lock.
    DeviceReport reported = DeviceReport::None;
    DeviceWant desired = DeviceWant::None;
    DeviceWant pending = DeviceWant::None;
    const DWORD port;
    const DWORD type;
    const DWORD exclusions;

    const std::u16string& createdName() const { return createdName_; }
    void Rename(std::u16string_view name) { createdName_ = std::u16string(name.substr(0, kDeviceNameChars - 1)); }
    const std::u16string& deviceKey() const { return deviceKey_; }

    // The state handlers' work (public for the state table).
    HRESULT CreateIADCDevice();
    HRESULT CallInitialize();
    HRESULT CallEnable(bool enable);
    void CallRequest(DWORD event, DeviceRequest* request);
    void CallRelease();
    void Report(DeviceReport report);
    void StartOwnThread();
    void StopOwnThread();
    void JoinOwnThread();
    void StartReader();
    void StopReader();

    CHostThread* global() const { return global_; }
    CDeviceReader& reader() { return reader_; }

private:
    std::u16string createdName_, deviceKey_, comm_;
    CHostThread* global_;
    CHostThread host_;
    CDeviceReader reader_;
    IADCDevice* handler_ = nullptr;
    DWORD bufferSize_ = 0;
    DWORD readPriority_ = 3, writePriority_ = 3;
    std::vector<DeviceListener*> listeners_;
    WORD sequence_ = 0;
};

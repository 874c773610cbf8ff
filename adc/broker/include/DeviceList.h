// The device list: creates the devices from the registry, settles which of
// them are enabled, keeps the shared port table, answers the general
// mailbox and tells its listeners (client agents) about every device report.
#pragma once

#include "BatchLedger.h"
#include "Device.h"
#include "MailboxServer.h"
#include "ScanMgrMonitor.h"
#include "ScannerRegistry.h"
#include "TVRComServer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

extern const EventDescriptor kListDeviceEnabled, kListDeviceDisabled, kListDeviceTerminated,
    kListDevicesAreSettled, kListDeviceTerminate, kListDeviceAssignment;

inline constexpr DWORD LB_E_NOT_AVAILABLE = 0x81600102;  // refused while shutting down
inline constexpr DWORD kPortTableBytes = 412;
inline constexpr DWORD kPortRecords = 6;

// Told about DEVICE_ENABLED, DEVICE_DISABLED, DEVICE_TERMINATED and
// DEVICES_ARE_SETTLED (device null), in list order, with the lock held.
class DeviceListListener {
public:
    virtual void ListReported(const EventDescriptor* event, CDevice* device) = 0;

protected:
    ~DeviceListListener() = default;
};

// The table clients read: u32 count of configured ports, then 6 records
// {u32 state; wide name[32]} indexed by port number (record 0 stays empty).
class PortTable {
public:
    DWORD count = 0;
    struct Record {
        DWORD state = 0;
        std::u16string name;
    };
    std::array<Record, kPortRecords> records;
    std::array<std::uint8_t, kPortTableBytes> Encode() const;
};

struct SetPortResult {
    DWORD status = 0;
    CDevice* device = nullptr;  // whose report is awaited, or none
    const EventDescriptor* awaited = nullptr;
};

class CDeviceList final : public CHsm {
public:
    CDeviceList(CDSBufferServer* buffers, CHostThread* global);
    ~CDeviceList() override;

    DWORD CreateDevice(std::u16string_view name, DWORD port, bool append, CDevice** device);
    SetPortResult SetPortState(DWORD port, DWORD state, const char16_t* name);
    CDevice* RepresentativeDevice(DWORD port) const;
    void UpdatePortRecord(CDevice* device);
    void Broadcast(const EventDescriptor* event, CDevice* device);
    void Settle();

    void AddListener(DeviceListListener* l) { listeners_.push_back(l); }
    void RemoveListener(DeviceListListener* l);

    // The state handlers' work.
    void ReadPortsAndCreate();
    void CreateInitSequence();
    void StartScannerMonitor();
    void OpenCommunication();
    void CloseCommunication();
    void ServeGeneralMailbox(bool refuse);
    void StopAllDevices();
    void RemoveDevice(CDevice* device);
    void ReleasePortTable();
    bool empty() const { return entries_.empty(); }
    bool anyStillReporting() const;
    void PublishTable();
    CHostThread* global() const { return global_; }
    CDSBufferServer* buffers() const { return buffers_; }
    CBatchLedger* ledger() { return &ledger_; }
    const PortTable& table() const { return table_; }
    // The devices in list order.
    std::vector<CDevice*> devices() const;

private:
    struct Entry final : DeviceListener {
        CDeviceList* list;
        CDevice* device;
        void DeviceReported(const EventDescriptor* report, CDevice* d) override;
    };
    Entry* find(const CDevice* device) const;

    CDSBufferServer* buffers_;
    CBatchLedger ledger_;
    CHostThread* global_;
    std::vector<std::unique_ptr<Entry>> entries_;  // priority order, first highest
    std::unique_ptr<CDSMailboxServer> general_;
    HANDLE ready_ = nullptr;
    PortTable table_;
    DWORD tablePool_ = kNoMailbox, tableHandle_ = kNoMailbox;
    IBufferPool* tableBuffer_ = nullptr;
    IConfigProperty* config_ = nullptr;
    std::vector<DeviceListListener*> listeners_;
    std::unique_ptr<CScanMgrMonitor> monitor_;
};

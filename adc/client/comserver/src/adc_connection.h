// ADCConnection: the port table read from its shared buffer, changes sent
// to the broker over a connection mailbox opened on first need, the
// device types in the registry, and a notification thread per subscribed
// object.
#pragma once

#include "com_object_base.h"

#include "IADCConnection.h"
#include "LabelBrokerProtocol.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tvrcom {

class ADCConnection final : public ComObjectBase, public Delegating<IADCConnection> {
public:
    static HRESULT create(IUnknown* outer, ComObjectBase** object);

    HRESULT Initialize() override;
    HRESULT GetPortCount(DWORD* count) override;
    HRESULT GetFirstPort(DWORD* port) override;
    HRESULT GetNextPort(DWORD* port) override;
    HRESULT GetPortState(DWORD port, DWORD* state) override;
    HRESULT SetPortState(DWORD port, DWORD state) override;
    HRESULT GetPortDeviceType(DWORD port, LPWSTR buffer, DWORD size) override;
    HRESULT SetPortDeviceType(DWORD port, LPCWSTR device) override;
    HRESULT GetPortDescription(DWORD port, LPWSTR buffer, DWORD size) override;
    HRESULT GetFirstDeviceType(DWORD port, LPWSTR buffer, DWORD size) override;
    HRESULT GetNextDeviceType(DWORD port, LPWSTR buffer, DWORD size) override;
    HRESULT Subscribe(IADCPortSink* sink) override;
    HRESULT Unsubscribe(IADCPortSink* sink) override;
    HRESULT OpenDevice(REFIID iid, DWORD port, LPCWSTR device, DWORD flags, void** object) override;

    // The last Release stops the notification thread before destruction;
    // made on that thread (inside Notify), it leaves the destruction to
    // the thread's end.
    void PinForDestroy() override;
    void DestroySelf(unsigned flags) override;

    // Longest device name SetPortDeviceType takes, and device string
    // OpenDevice builds.
    static constexpr std::size_t kMaxDeviceName = 31;
    static constexpr std::size_t kMaxDeviceString = 35;

private:
    explicit ADCConnection(IUnknown* outer);
    ~ADCConnection() override;

    IUnknown* findInterface(REFIID iid) override;

    DWORD ensureInitialized();
    DWORD refresh();                 // under lock_
    DWORD refreshedPort(DWORD port);  // refresh, then 0 or ADCCON_E_NO_PORT; under lock_
    // The lowest configured port from `from` on; S_FALSE when none.
    DWORD portFrom(DWORD from, DWORD* port, const char* method);
    DWORD connect();                 // under lock_
    DWORD setPort(DWORD port, DWORD state, LPCWSTR device);
    DWORD nextDeviceType(DWORD port, LPWSTR buffer, DWORD size, const char* method);
    // Stops the thread: joins it unless called on it.
    void stopThread(std::unique_lock<std::recursive_mutex>& held);
    void notifyLoop(unsigned generation, HANDLE event);

    CDSBufferServer buffers_;
    CDSMailboxClient mailbox_;
    PortTable table_;
    ConnectReply reply_;
    std::uint32_t portsPool_ = kNoMailbox;
    std::uint32_t portsHandle_ = kNoMailbox;
    IBufferPool* portsBufferPool_ = nullptr;
    bool initialized_ = false;
    bool connected_ = false;
    std::recursive_mutex lock_;
    DWORD timeout_;
    DWORD deviceIndex_ = 0;
    DWORD aliasIndex_ = 0;
    std::thread thread_;
    std::vector<std::thread> retired_;  // stopped from inside their own Notify
    std::atomic<std::thread::id> threadId_{};
    // Each thread runs while the generation it was started with is
    // current; stopping moves the generation on.
    std::atomic<unsigned> generation_{0};
    std::atomic<bool> destroyOnExit_{false};
    HANDLE changeEvent_ = nullptr;
    IADCPortSink* sink_ = nullptr;
};

}  // namespace tvrcom

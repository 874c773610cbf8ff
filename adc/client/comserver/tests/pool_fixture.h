// A registered TVRComServer with one BufferService of service id 0, and a
// raw view of a pool's shared memory read at the offsets of the layout.
#pragma once

#include "comserver_fixture.h"

#include "tvr/platform/mapping.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tvr::comserver::test {

// Gives the pool tests two ways to a pool: PoolFixture creates and uses it through the COM
// interfaces, while RawPool opens the same shared memory by name and reads or changes its fields
// at fixed offsets. A test can so check what the interface calls left in memory, or alter it and
// see how they react. The pool id links the two, by way of poolObjectName.
inline std::u16string poolObjectName(const char* prefix, DWORD poolId) {
    char text[48];
    // The id becomes eight upper-case hex digits: "TVRBufferPool" with id 0x1A gives
    // "TVRBufferPool0000001A". Text beyond 47 characters would be cut.
    std::snprintf(text, sizeof(text), "%s%08X", prefix, static_cast<unsigned>(poolId));
    return str::fromUtf8(text);
}

// The whole mapping of a pool, mapped read/write by the test itself.
class RawPool {
public:
    // A pool that does not exist leaves base_ null and is no error here. Ask exists() before
    // calling an accessor, as these read through base_ unchecked.
    explicit RawPool(DWORD poolId) {
        mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, poolObjectName("TVRBufferPool", poolId).c_str());
        if (mapping_ == nullptr) return;
        size_ = plat::mappingSize(mapping_);
        base_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    }
    ~RawPool() {
        if (base_ != nullptr) UnmapViewOfFile(base_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
    }
    // The destructor unmaps the view and closes the handle, so a copy would do both twice.
    RawPool(const RawPool&) = delete;
    RawPool& operator=(const RawPool&) = delete;

    bool exists() const { return base_ != nullptr; }
    std::uint64_t size() const { return size_; }
    // Puts the value together from little-endian bytes, highest first, so the offset needs no
    // alignment: 8C 03 00 00 gives 0x38C, 908. All four bytes must lie within size().
    std::uint32_t u32(std::size_t at) const {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | base_[at + i];
        return v;
    }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(base_[at] | (base_[at + 1] << 8)); }
    // Writes straight into the live shared memory, byte by byte and without taking a lock, so a
    // process using the pool at that moment may see a half-written value.
    void set32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) base_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void set16(std::size_t at, std::uint16_t v) {
        base_[at] = static_cast<std::uint8_t>(v);
        base_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }

    std::uint16_t blockCount() const { return u16(0); }
    std::uint32_t blockSize() const { return u32(4); }
    std::uint32_t queue() const { return u32(12); }
    // Follows an offset: the field at 12 says where the queue starts, and the count lies 12 bytes
    // into it.
    std::uint16_t freeCount() const { return u16(queue() + 12); }
    std::uint32_t waiters() const { return u32(16); }
    // The records are 4 bytes each from 908 on, so index 2 is read at 916. The index is not
    // checked against blockCount().
    std::uint32_t record(std::uint32_t index) const { return u32(908 + 4 * index); }

private:
    HANDLE mapping_ = nullptr;
    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
};

class PoolFixture : public ComServerFixture {
protected:
    void SetUp() override {
        ComServerFixture::SetUp();
        // Comes before createService(), which finds the class through its registration.
        ASSERT_EQ(registerServer(), S_OK);
        service_ = createService();
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so service_ may still
        // be null.
        if (service_ != nullptr) service_->Release();
        ComServerFixture::TearDown();
    }

    static IBufferService* createService(WORD serviceId = 0) {
        IBufferService* service = nullptr;
        if (CoCreateInstance(CLSID_BufferService, nullptr, CLSCTX_INPROC_SERVER, IID_IBufferService,
                             reinterpret_cast<void**>(&service)) != S_OK)
            return nullptr;
        if (service->Initialize(serviceId) != S_OK) {
            service->Release();
            return nullptr;
        }
        return service;
    }
    // The caller owns the returned reference and must release it. A failed creation is recorded as
    // a test failure but does not stop the test.
    IBufferPool* createPool(WORD n, DWORD b, const char16_t* event = nullptr, WORD high = 0, WORD low = 0) {
        IBufferPool* pool = nullptr;
        EXPECT_EQ(service_->CreateBufferPool(n, b, &pool, event, high, low), S_OK);
        return pool;
    }
    static DWORD poolId(IBufferPool* pool) {
        DWORD id = 0xFFFFFFFF;
        pool->GetPoolId(&id);
        return id;
    }
    static HRESULT allocate(IBufferPool* pool, DWORD size, DWORD* handle, DWORD timeout = 0) {
        return pool->AllocateBuffer(size, handle, timeout);
    }
    static std::vector<BYTE> pattern(std::size_t n, int seed) {
        std::vector<BYTE> v(n);
        // The sum is cut to a byte: seed 5 at i = 9 gives 284, stored as 28. As 31 is odd, 256
        // bytes in a row are all different, which shows up shifted data.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 31 + seed);
        return v;
    }

    IBufferService* service_ = nullptr;
};

}  // namespace tvr::comserver::test

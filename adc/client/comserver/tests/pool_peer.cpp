// A peer process of the buffer pool tests. It uses the pools through
// TVRComServer found in the registry, prints what it did line by line and
// exits.
//   tvr_pool_peer wait POOLID SIZE TIMEOUT   allocate (waiting), keep the buffer
//   tvr_pool_peer hold POOLID                take the pool mutex and sleep
//   tvr_pool_peer stress POOLID MS SEED      random allocate, write, read, release
//   tvr_pool_peer bufserver POOLID           open the pool, then CreateBuffer(100)
#include "CDSBufferServer.h"
#include "TVRComServer.h"

#include "tvr/platform/clock.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/sync.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Does one job on an existing pool, chosen by the first argument, and reports through stdout and
// the exit code. The wait and stress jobs reach the pool through service() and openPool(), which
// end the process with code 1 on failure, so their callers use the result unchecked. The bufserver
// job goes through CDSBufferServer instead, and hold opens the pool's named mutex directly,
// without any interface of the server.
IBufferService* service() {
    IBufferService* s = nullptr;
    const HRESULT hr =
        CoCreateInstance(CLSID_BufferService, nullptr, CLSCTX_INPROC_SERVER, IID_IBufferService, reinterpret_cast<void**>(&s));
    if (hr != S_OK || s->Initialize(0) != S_OK) {
        std::printf("service=0x%08X\n", static_cast<unsigned>(hr));
        std::exit(1);
    }
    return s;
}

IBufferPool* openPool(IBufferService* s, DWORD id) {
    IBufferPool* pool = nullptr;
    const HRESULT hr = s->GetBufferPool(id, &pool);
    if (hr != S_OK) {
        std::printf("open=0x%08X\n", static_cast<unsigned>(hr));
        std::exit(1);
    }
    return pool;
}

// This is 32-bit FNV-1a: XOR the byte in, then multiply, modulo 2^32. The order of the bytes
// counts, so swapped data is noticed as well as changed data.
std::uint32_t checksum(const std::vector<BYTE>& data) {
    std::uint32_t sum = 2166136261u;
    for (BYTE b : data) sum = (sum ^ b) * 16777619u;
    return sum;
}

// Each buffer carries its length, a seed and a checksum of its bytes, so a
// reader finds any overlap with another process's buffer.
int stress(DWORD id, long ms, unsigned seed) {
    IBufferService* s = service();
    IBufferPool* pool = openPool(s, id);
    std::mt19937 random(seed);
    // The expected bytes stay in this process; the pool's buffer holds just the random data, with
    // no header. A foreign write therefore shows as a difference between the two checksums.
    struct Held {
        DWORD handle;
        std::vector<BYTE> data;
    };
    std::vector<Held> held;
    long operations = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ++operations;
        // At most four buffers are held. With none held the job must allocate, which also keeps
        // held.size() above zero for the modulo in the other branch.
        if (held.size() < 4 && (held.empty() || random() % 2 == 0)) {
            const DWORD size = 1 + random() % 1200;
            DWORD handle = 0;
            const HRESULT hr = pool->AllocateBuffer(size, &handle, 50);
            // A full pool is normal while other peers compete for it. The round still counts as an
            // operation, and the next one may release something.
            if (hr == BUFSVC_E_NO_SPACE) continue;
            if (hr != S_OK) {
                std::printf("fail allocate 0x%08X\n", static_cast<unsigned>(hr));
                return 1;
            }
            std::vector<BYTE> data(size);
            for (BYTE& b : data) b = static_cast<BYTE>(random());
            if (const HRESULT w = pool->WriteBuffer(handle, data.data(), size); w != S_OK) {
                std::printf("fail write 0x%08X\n", static_cast<unsigned>(w));
                return 1;
            }
            held.push_back({handle, std::move(data)});
        } else {
            const std::size_t pick = random() % held.size();
            // The entry is moved out before the erase, which would otherwise destroy the handle
            // and bytes still needed below.
            Held h = std::move(held[pick]);
            held.erase(held.begin() + static_cast<long>(pick));
            std::vector<BYTE> out(h.data.size());
            DWORD read = 0;
            const HRESULT r = pool->ReadBuffer(out.data(), static_cast<DWORD>(out.size()), h.handle, &read);
            // A short read fails too, even if the bytes that did arrive are right.
            if (r != S_OK || read != out.size() || checksum(out) != checksum(h.data)) {
                std::printf("fail read 0x%08X %u\n", static_cast<unsigned>(r), static_cast<unsigned>(read));
                return 1;
            }
            // Released after the read, since from here on another process may be given the same
            // space.
            if (const HRESULT rel = pool->ReleaseBuffer(h.handle); rel != S_OK) {
                std::printf("fail release 0x%08X\n", static_cast<unsigned>(rel));
                return 1;
            }
        }
    }
    // Up to four buffers can still be held when time runs out; they go back so that a finished run
    // leaves none of its own in the pool.
    for (const Held& h : held) pool->ReleaseBuffer(h.handle);
    pool->Release();
    s->Release();
    std::printf("ok %ld\n", operations);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Unbuffered, because stdout to a pipe would otherwise hold "ready" or "held" back while the
    // process blocks in the next call.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "wait" && argc == 5) {
        IBufferService* s = service();
        // Base 0 takes the id as decimal or, with 0x in front, as hex: 26 and 0x1A name the same
        // pool.
        IBufferPool* pool = openPool(s, std::strtoul(argv[2], nullptr, 0));
        // Printed before the call that may block, so a reader of this line knows the pool is open
        // and the allocation comes next.
        std::printf("ready\n");
        DWORD handle = 0;
        const HRESULT hr = pool->AllocateBuffer(std::strtoul(argv[3], nullptr, 0), &handle,
                                                std::strtoul(argv[4], nullptr, 0));
        std::printf("alloc=0x%08X handle=%u\n", static_cast<unsigned>(hr), static_cast<unsigned>(handle));
        // Drops the pool reference but does not call ReleaseBuffer, so the process exits with the
        // buffer still allocated.
        pool->Release();
        s->Release();
        return 0;
    }
    if (verb == "hold" && argc == 3) {
        char name[48];
        std::snprintf(name, sizeof(name), "TVRBufferPoolMutex%08X", static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)));
        HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, tvr::str::fromUtf8(name).c_str());
        if (mutex == nullptr || WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) {
            std::printf("nomutex\n");
            return 1;
        }
        std::printf("held\n");
        // There is no ReleaseMutex: the mutex stays owned for the full minute, or until the
        // process is ended, and is still owned when it goes.
        Sleep(60000);
        return 0;
    }
    if (verb == "bufserver" && argc == 3) {
        CDSBufferServer server;
        DWORD result = server.Initialize();
        IBufferPool* pool = nullptr;
        // Each step runs if the one before returned 0, so the line printed below carries the first
        // failure.
        if (result == 0) result = server.GetBufferPool(std::strtoul(argv[2], nullptr, 0), &pool);
        DWORD poolId = 0xFFFFFFFF, handle = 0xFFFFFFFF;
        const BYTE data[100] = {1, 2, 3};
        // CreateBuffer is not told which pool to use; poolId reports the one it took, and stays
        // 0xFFFFFFFF if this step was not reached.
        if (result == 0) result = server.CreateBuffer(100, &poolId, &handle, data);
        std::printf("created=0x%08X pool=%u\n", static_cast<unsigned>(result), static_cast<unsigned>(poolId));
        return 0;
    }
    if (verb == "stress" && argc == 5)
        return stress(std::strtoul(argv[2], nullptr, 0), std::strtol(argv[3], nullptr, 0),
                      static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0)));
    std::fputs("usage: tvr_pool_peer wait|hold|stress ...\n", stderr);
    // Reached for an unknown verb and also for a known one with the wrong number of arguments; 64
    // keeps this apart from the 1 of a failed job.
    return 64;
}

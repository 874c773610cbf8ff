// The block pool behind the SNMP objects: blocks come back for their size
// class, survive being freed on another thread, and values made on one
// thread and dropped on another stay whole.
#include "tvr_SnmpPool.h"
#include "tvr_SnmpPDU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(SnmpPool, BlocksHoldTheirSizeAndComeBackForTheirClass) {
    for (std::size_t size : {1u, 15u, 16u, 17u, 200u, 256u, 257u, 512u, 513u, 5000u}) {
        auto* p = static_cast<unsigned char*>(tvr::snmp::pool::allocate(size));
        std::memset(p, 0xA5, size);  // the whole size is usable
        tvr::snmp::pool::deallocate(p, size);
        void* again = tvr::snmp::pool::allocate(size);
        ASSERT_NE(again, nullptr);
        tvr::snmp::pool::deallocate(again, size);
    }
    tvr::snmp::pool::deallocate(nullptr, 16);
}

// Blocks of a Local (the thread's lists looked up once) and of the plain
// calls are one pool: either side frees what the other made, and a block
// handed out again is not handed out twice.
TEST(SnmpPool, LocalListsShareTheThreadsBlocks) {
    constexpr std::size_t kSize = 96;
    std::vector<unsigned char*> blocks;
    {
        tvr::snmp::pool::Local local;
        for (int i = 0; i < 64; ++i) {
            void* p = i % 2 ? local.allocate(kSize) : tvr::snmp::pool::allocate(kSize);
            std::memset(p, i, kSize);
            blocks.push_back(static_cast<unsigned char*>(p));
        }
        for (std::size_t i = 0; i < blocks.size(); i += 2) local.deallocate(blocks[i], kSize);
        for (std::size_t i = 1; i < blocks.size(); i += 2) tvr::snmp::pool::deallocate(blocks[i], kSize);
        local.deallocate(nullptr, kSize);
    }
    tvr::snmp::pool::Local local;
    std::vector<unsigned char*> again;
    for (int i = 0; i < 64; ++i) {
        auto* p = static_cast<unsigned char*>(i % 2 ? tvr::snmp::pool::allocate(kSize) : local.allocate(kSize));
        std::memset(p, 0x5A, kSize);
        again.push_back(p);
    }
    std::sort(again.begin(), again.end());
    EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end());
    for (unsigned char* p : again) local.deallocate(p, kSize);

    // Bindings dropped through a PDU's list go back through a Local.
    tvr_SnmpRRPDU pdu;
    for (ULONG i = 0; i < 100; ++i) {
        auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.2"));
        b->bindCounter(i);
        pdu.addVarBind(std::move(b));
    }
    EXPECT_EQ(pdu.getVarBindCount(), 100);
}

TEST(SnmpPool, ObjectsMadeOnOneThreadAreFreedOnAnother) {
    // Bindings made here are dropped by a thread that then ends (its lists
    // drain), and the blocks made there are used here.
    std::vector<std::unique_ptr<tvr_SnmpVarBind>> made;
    for (ULONG i = 0; i < 2000; ++i) {
        const ULONG arcs[] = {1, 3, 6, 1, 4, 1, i};
        auto name = std::make_unique<tvr_SnmpOID>();
        name->setValue(7, arcs);
        auto b = std::make_unique<tvr_SnmpVarBind>(std::move(name));
        b->bindCounter(i);
        made.push_back(std::move(b));
    }
    std::vector<std::unique_ptr<tvr_SnmpVarBind>> theirs;
    std::thread([&] {
        made.clear();
        for (ULONG i = 0; i < 2000; ++i) {
            auto b = std::make_unique<tvr_SnmpVarBind>(std::make_unique<tvr_SnmpOID>(u"1.3.6.1.2"));
            b->bindGauge(i);
            theirs.push_back(std::move(b));
        }
    }).join();
    for (ULONG i = 0; i < 2000; ++i) {
        ASSERT_EQ(theirs[i]->getOID()->countSubIDs(), 5);
        ASSERT_EQ(static_cast<const tvr_SnmpInt32*>(theirs[i]->getVar())->getValue(), static_cast<LONG>(i));
    }
    theirs.clear();
}

}  // namespace

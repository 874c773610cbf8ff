// A ReaderCommand in a fresh device root with TVRComServer and the
// recording fake router registered; the router's journal and control file
// live in the root.
#pragma once

#include "comserver_fixture.h"
#include "lbstub_fixture.h"

#include "IApplyMan.h"
#include "IReaderCommand.h"
#include "LabelBrokerProtocol.h"

#include "tvr/platform/device_root.h"

#include <fstream>
#include <string>
#include <vector>

namespace tvr::comserver::test {

template <typename Base>
class ReaderCommandFixtureOn : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        ASSERT_EQ(this->registerServer(), S_OK);
        router_ = LoadLibraryW(u"TvrFakeApplyMan.dll");
        ASSERT_NE(router_, nullptr);
        ASSERT_EQ(com::test::callExport(router_, "DllRegisterServer"), S_OK);
        // Without a label broker the ADC connection gives up at once.
        ASSERT_EQ(this->setDword(HKEY_LOCAL_MACHINE, kLabelBrokerKey, kLabelBrokerTimeoutValue, 1), ERROR_SUCCESS);
    }
    void TearDown() override {
        if (router_ != nullptr) {
            EXPECT_EQ(com::debugLiveObjects(router_), 0);
            FreeLibrary(router_);
        }
        Base::TearDown();
    }

    static std::filesystem::path rootFile(const char* name) { return plat::deviceRoot() / name; }

    // Replaces the router's control file (read when a router is created).
    static void control(const std::string& text) { std::ofstream(rootFile("applyman-control.txt")) << text; }
    static void clearJournal() { std::ofstream(rootFile("applyman-journal.txt"), std::ios::trunc); }
    static std::vector<std::string> journal() {
        std::vector<std::string> lines;
        std::ifstream in(rootFile("applyman-journal.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static IReaderCommand* create(const IID& iid = IID_IReaderCommand3) {
        IReaderCommand* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_ReaderCommand, nullptr, CLSCTX_INPROC_SERVER, iid,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        return object;
    }
    // Created and initialised for origin and port (none: Initialize).
    static IReaderCommand* initialized(DWORD origin, int port = 3) {
        IReaderCommand* object = create();
        if (object == nullptr) return nullptr;
        const HRESULT status = port < 0 ? object->Initialize(origin, 0, 0)
                                        : object->InitializeForPort(origin, 0, 0, static_cast<DWORD>(port));
        EXPECT_EQ(status, S_OK);
        return object;
    }

    static std::vector<BYTE> bytes(const std::string& text) { return {text.begin(), text.end()}; }

    HMODULE router_ = nullptr;
};

using ReaderCommandFixture = ReaderCommandFixtureOn<ComServerFixture>;

}  // namespace tvr::comserver::test

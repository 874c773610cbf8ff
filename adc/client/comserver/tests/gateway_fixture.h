// A ReaderCommand fixture with the recording fake agent registered too:
// its journal and control file live in the device root.
#pragma once

#include "reader_command_fixture.h"

#include "IReaderCommandAgent.h"

namespace tvr::comserver::test {

class GatewayFixture : public ReaderCommandFixture {
protected:
    void SetUp() override {
        ReaderCommandFixture::SetUp();
        agentModule_ = LoadLibraryW(u"TvrFakeReaderAgent.dll");
        ASSERT_NE(agentModule_, nullptr);
        ASSERT_EQ(com::test::callExport(agentModule_, "DllRegisterServer"), S_OK);
    }
    void TearDown() override {
        if (agentModule_ != nullptr) {
            EXPECT_EQ(com::debugLiveObjects(agentModule_), 0);
            FreeLibrary(agentModule_);
        }
        ReaderCommandFixture::TearDown();
    }

    // Replaces the agent's control file (read when an agent is created).
    static void agentControl(const std::string& text) { std::ofstream(rootFile("agent-control.txt")) << text; }
    static void clearAgentJournal() { std::ofstream(rootFile("agent-journal.txt"), std::ios::trunc); }
    static std::vector<std::string> agentJournal() {
        std::vector<std::string> lines;
        std::ifstream in(rootFile("agent-journal.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    static IUnknown* createAgent() {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"Travenor.FakeReaderAgent", &clsid), S_OK);
        IUnknown* agent = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&agent)),
                  S_OK);
        return agent;
    }
    static IReaderCommandGateway* gatewayOf(IReaderCommand* object) {
        IReaderCommandGateway* gateway = nullptr;
        EXPECT_EQ(object->QueryInterface(IID_IReaderCommandGateway, reinterpret_cast<void**>(&gateway)), S_OK);
        return gateway;
    }
    // A new object with a new fake agent attached (the object keeps the
    // only reference to the agent).
    static IReaderCommandGateway* attached() {
        IReaderCommand* object = create();
        if (object == nullptr) return nullptr;
        IReaderCommandGateway* gateway = gatewayOf(object);
        object->Release();
        IUnknown* agent = createAgent();
        if (gateway == nullptr || agent == nullptr) return nullptr;
        EXPECT_EQ(gateway->AttachAgent(agent, 0, 7), S_OK);
        agent->Release();
        return gateway;
    }

    HMODULE agentModule_ = nullptr;
};

}  // namespace tvr::comserver::test

// The six rows.
#include "class_table.h"

#include "buffer_service.h"
#include "config_property.h"
#include "adc_connection.h"
#include "ipc.h"
#include "label_broker_api.h"
#include "reader_command.h"

#include "TVRComServer.h"

namespace tvrcom {
// Each row pairs a class id with its create function and registry strings. ClassFactory keeps a
// reference to its row, so rows must outlive the factories. CDSBufferServer finds its service by
// the text "Travenor.BufferService", so changing that string here means changing it there as well.
const std::array<ClassTableEntry, 6> kClassTable = {{
    {&CLSID_ReaderCommand, ReaderCommand::create, u"Reader Command / SNMP Gateway", u"Travenor.ReaderCommand.1",
     u"Travenor.ReaderCommand"},
    {&CLSID_BufferService, BufferService::create, u"Buffer Services", u"Travenor.BufferService.1", u"Travenor.BufferService"},
    {&CLSID_IPC, Ipc::create, u"Travenor TVRIPC", u"Travenor.IPC.1", u"Travenor.IPC"},
    {&CLSID_LabelBrokerAPI, LabelBrokerAPI::create, u"Label Broker API", u"Travenor.LabelBrokerAPI.1", u"Travenor.LabelBrokerAPI"},
    {&CLSID_ADCConnection, ADCConnection::create, u"ADCConnection API", u"Travenor.ADCConnection.1", u"Travenor.ADCConnection"},
    {&CLSID_ConfigProperty, ConfigProperty::create, u"IConfigProperty API", u"Travenor.ConfigProperty.1",
     u"Travenor.ConfigProperty"},
}};

}  // namespace tvrcom

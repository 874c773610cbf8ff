// tvrxmldom: the in-process server of the system XML DOM.
#include "xml_dom.h"

namespace {

// Declared ahead to break a circle: createDocument needs g_server for its object count, g_server
// is built from kClasses, and kClasses names createDocument.
extern tvr::com::ServerModule g_server;

HRESULT createDocument(IUnknown* outer, IUnknown** object) {
    // The DOM object cannot be part of an outer object.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return tvr::xml::createDocument(g_server.objects(), object);
}

constexpr tvr::com::ServerClass kClasses[] = {
    {&CLSID_XMLDOMDocument, createDocument, u"XML DOM Document", u"Travenor.XMLDOMDocument.1", u"Travenor.XMLDOMDocument",
     u"Both", nullptr},
};

tvr::com::ServerModule g_server(kClasses, &kClasses);

}  // namespace

TVR_COM_SERVER_EXPORTS(g_server)

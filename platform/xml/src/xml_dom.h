// The document class of the DOM module.
#pragma once

#include "tvr/platform/com_server.h"
#include "tvr/platform/xmldom.h"

namespace tvr::xml {

// A new empty document with its creation reference, counted in count.
HRESULT createDocument(com::ObjectCount& count, IUnknown** object);

}  // namespace tvr::xml

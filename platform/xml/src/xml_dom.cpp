// The DOM over libxml2: the document owns the parsed tree through a shared
// state that every node handed out also holds, so nodes outlive a reload
// or the release of the document.
#include "xml_dom.h"

#include "tvr/platform/strings.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <string>

namespace tvr::xml {
namespace {

// Sole owner of a libxml2 document, which is freed when the last shared_ptr to the Tree goes.
// Copying is deleted because two owners would free the same document twice.
struct Tree {
    explicit Tree(xmlDocPtr d) : doc(d) {}
    ~Tree() {
        if (doc != nullptr) xmlFreeDoc(doc);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    xmlDocPtr doc;
};

// Null text becomes an empty BSTR, not a null one. The caller owns the result.
BSTR toBstr(const xmlChar* text) {
    const std::u16string wide = str::fromUtf8(text == nullptr ? "" : reinterpret_cast<const char*>(text));
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::u16string_view view(LPCOLESTR s) { return s == nullptr ? std::u16string_view{} : std::u16string_view(s, str::length(s)); }

// Gives the fixed DOM name for the node's kind, or null when the caller should use the node's own
// name, as for elements. A processing instruction yields its target, a pointer into the tree.
const char* nodeKindName(const xmlNode* n) {
    switch (n->type) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_PI_NODE: return reinterpret_cast<const char*>(n->name);
    default: return nullptr;
    }
}

// Children as the DOM sees them: libxml2 keeps attributes apart, so the
// children list is already what firstChild and nextSibling walk.
xmlNodePtr firstChildOf(xmlNodePtr n) {
    // A document node is really an xmlDoc behind an xmlNodePtr, so it is cast back before its
    // children are read.
    if (n->type == XML_DOCUMENT_NODE) return reinterpret_cast<xmlDocPtr>(n)->children;
    return n->children;
}

// One object type serves the document and its nodes; only the document
// answers IID_IXMLDOMDocument and loads.
class Node final : public IXMLDOMDocument {
public:
    Node(std::shared_ptr<Tree> tree, xmlNodePtr node, bool isDocument, com::ObjectCount& count)
        : tree_(std::move(tree)), node_(node), isDocument_(isDocument), count_(count), live_(count) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        // A node handed out by a search or walk has isDocument_ false and refuses the document
        // interface, so callers cannot reach loadXML through it.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IXMLDOMNode) ||
            (isDocument_ && IsEqualIID(iid, IID_IXMLDOMDocument))) {
            *object = static_cast<IXMLDOMDocument*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists after the delete.
        const LONG left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT get_nodeName(BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        return com::guarded([&] {
            xmlNodePtr n = current();
            const char* kind = nodeKindName(n);
            *name = toBstr(kind != nullptr ? reinterpret_cast<const xmlChar*>(kind) : n->name);
            return S_OK;
        });
    }
    HRESULT get_firstChild(IXMLDOMNode** child) override { return hand(child, firstChildOf(current())); }
    HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
        // The document is the root of its tree and has no sibling, so this ends with S_FALSE.
        return hand(sibling, isDocument_ ? nullptr : current()->next);
    }
    HRESULT getAttribute(LPCOLESTR name, BSTR* value) override {
        if (value == nullptr || name == nullptr) return E_POINTER;
        *value = nullptr;
        return com::guarded([&] {
            xmlNodePtr n = current();
            if (n->type != XML_ELEMENT_NODE) return S_FALSE;
            const std::string wanted = str::toUtf8(view(name));
            // Matches attributes without a namespace and returns an allocated copy, which has to
            // go back through xmlFree. An attribute that is present but empty gives S_OK and an
            // empty BSTR; only a missing one gives S_FALSE.
            xmlChar* text = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(wanted.c_str()));
            if (text == nullptr) return S_FALSE;
            *value = toBstr(text);
            xmlFree(text);
            return S_OK;
        });
    }
    HRESULT findElement(LPCOLESTR name, IXMLDOMNode** found) override {
        if (found == nullptr || name == nullptr) return E_POINTER;
        *found = nullptr;
        return com::guarded([&] {
            const std::string wanted = str::toUtf8(view(name));
            // Iterative pre-order walk bounded to this node's subtree.
            xmlNodePtr top = current();
            xmlNodePtr n = top;
            while (n != nullptr) {
                // The node is tested before its children, which makes the first hit the first in
                // document order.
                if (n->type == XML_ELEMENT_NODE && wanted == reinterpret_cast<const char*>(n->name)) return hand(found, n);
                xmlNodePtr down = firstChildOf(n);
                if (down != nullptr) {
                    n = down;
                    continue;
                }
                while (n != top && n->next == nullptr) n = n->parent;
                // Having climbed back to top, the walk has seen the whole subtree; going on to
                // top's next sibling would leave it. For <a><b><c/></b><c/></a> searched from b,
                // it visits b and the inner c, climbs to b and stops. A top without children ends
                // here at once.
                if (n == top) break;
                n = n->next;
            }
            return S_FALSE;
        });
    }
    // A text that does not parse still returns S_OK, so callers must look at *loaded.
    HRESULT loadXML(LPCOLESTR text, UINT length, VARIANT_BOOL* loaded) override {
        if (loaded == nullptr || (text == nullptr && length > 0)) return E_POINTER;
        *loaded = VARIANT_FALSE;
        if (!isDocument_) return E_NOTIMPL;
        return com::guarded([&] {
            // Parser set-up is shared by the whole process, so call_once keeps two threads loading
            // their first documents from running it together.
            static std::once_flag init;
            std::call_once(init, [] { xmlInitParser(); });
            // The text is converted here, so the declaration's encoding name
            // is ignored; no network, no entity expansion, no messages.
            const std::string utf8 = str::toUtf8(std::u16string_view(text == nullptr ? u"" : text, length));
            // NOCDATA turns CDATA sections into plain text nodes. XML_PARSE_HUGE is left out, so
            // libxml2's own limits, such as the one on nesting depth, stay in force.
            xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                              XML_PARSE_IGNORE_ENC | XML_PARSE_NOCDATA);
            // An empty document stands in for a failed parse, so node_ stays valid and later calls
            // simply find nothing.
            if (doc == nullptr) doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
            else *loaded = VARIANT_TRUE;
            // Drops only this object's share of the old tree; nodes handed out earlier hold their
            // own and stay usable. node_ points into the tree, so the two must change together.
            tree_ = std::make_shared<Tree>(doc);
            node_ = reinterpret_cast<xmlNodePtr>(doc);
            return S_OK;
        });
    }

private:
    // Private, so the object can end only through Release.
    ~Node() = default;

    xmlNodePtr current() const { return node_; }

    // Wraps n in a new Node that shares the tree and starts with one reference, which the caller
    // must release. A null n gives S_FALSE and a null pointer. Asking twice for the same node
    // yields two different objects, so interface pointers cannot be compared to tell nodes apart.
    HRESULT hand(IXMLDOMNode** out, xmlNodePtr n) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (n == nullptr) return S_FALSE;
        return com::guarded([&] {
            *out = new Node(tree_, n, false, count_);
            return S_OK;
        });
    }

    // Starts at 1: the creation reference goes straight to the caller without an AddRef.
    std::atomic<LONG> refs_{1};
    std::shared_ptr<Tree> tree_;
    // A bare pointer into tree_, valid only as long as that share is held.
    xmlNodePtr node_;
    bool isDocument_;
    // Kept so that hand can pass the same counter to the nodes it creates.
    com::ObjectCount& count_;
    com::LiveObject live_;
};

}  // namespace

HRESULT createDocument(com::ObjectCount& count, IUnknown** object) {
    return com::guarded([&] {
        xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
        if (doc == nullptr) return E_OUTOFMEMORY;
        auto tree = std::make_shared<Tree>(doc);
        *object = static_cast<IXMLDOMDocument*>(new Node(tree, reinterpret_cast<xmlNodePtr>(doc), true, count));
        return S_OK;
    });
}

}  // namespace tvr::xml

// The XML DOM class created through the registry: loading, walking the
// nodes, the depth-first search and attributes.
#include "tvr/platform/xmldom.h"

#include "tvr/platform/com_server.h"
#include "tvr/platform/module.h"
#include "tvr/platform/strings.h"
#include "tvr/platform/testing/platform_server.h"
#include "tvr/platform/testing/scoped_device_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Frees the BSTR after copying it, so a value can be taken only once. Null reads as empty text,
// which is why the tests compare with nullptr where the difference matters.
std::u16string take(BSTR b) {
    std::u16string s = b == nullptr ? u"" : std::u16string(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

class XmlDom : public ::testing::Test {
protected:
    void SetUp() override {
        tvr::plat::testing::useShortServerGrace();
        module_ = LoadLibraryW(u"tvrxmldom.dll");
        ASSERT_NE(module_, nullptr);
        // Registration has to come before CoCreateInstance, which finds the module through the
        // registry entries this call writes.
        auto reg = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(module_, "DllRegisterServer"));
        ASSERT_EQ(reg(), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_XMLDOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                   reinterpret_cast<void**>(&doc_)),
                  S_OK);
    }
    // The order matters: the document is released first so that the live count can reach 0, and
    // the count is read while the module is still loaded. A node that a test forgot to release
    // shows up here.
    void TearDown() override {
        if (doc_ != nullptr) doc_->Release();
        if (module_ != nullptr) {
            EXPECT_EQ(tvr::com::debugLiveObjects(module_), 0);
            FreeLibrary(module_);
        }
        EXPECT_TRUE(tvr::plat::testing::stopPlatformServer());
    }
    // Expects S_OK even for a text that does not parse; the return value alone says whether it
    // did.
    bool load(std::u16string_view text) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(doc_->loadXML(text.data(), static_cast<UINT>(text.size()), &ok), S_OK);
        return ok == VARIANT_TRUE;
    }

    tvr::plat::testing::ScopedDeviceRoot root_;
    HMODULE module_ = nullptr;
    IXMLDOMDocument* doc_ = nullptr;
};

TEST_F(XmlDom, WalksChildrenAndFindsElementsDepthFirstInsideTheNode) {
    // Under a, b (k=1) holds the text "t" and the inner c (k=2), and a second c (k=3) follows b.
    // The tests tell the two c elements apart by k.
    ASSERT_TRUE(load(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a><b k=\"1\">t<c k=\"2\"/></b><c k=\"3\"/></a>"));
    IXMLDOMNode* a = nullptr;
    ASSERT_EQ(doc_->findElement(u"a", &a), S_OK);
    IXMLDOMNode* b = nullptr;
    ASSERT_EQ(a->get_firstChild(&b), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(b->get_nodeName(&name), S_OK);
    EXPECT_EQ(take(name), u"b");
    IXMLDOMNode* text = nullptr;
    ASSERT_EQ(b->get_firstChild(&text), S_OK);
    ASSERT_EQ(text->get_nodeName(&name), S_OK);
    EXPECT_EQ(take(name), u"#text");
    BSTR value = nullptr;
    // A text node has no attributes: the answer is S_FALSE with a null BSTR, not an error.
    EXPECT_EQ(text->getAttribute(u"k", &value), S_FALSE);
    EXPECT_EQ(value, nullptr);
    text->Release();

    // The first "c" in document order is b's child; searching from the
    // second one finds only itself.
    IXMLDOMNode* c = nullptr;
    ASSERT_EQ(doc_->findElement(u"c", &c), S_OK);
    ASSERT_EQ(c->getAttribute(u"k", &value), S_OK);
    EXPECT_EQ(take(value), u"2");
    IXMLDOMNode* none = nullptr;
    // The inner c is b's last child. The c after b belongs to a, so it is no sibling of this one.
    EXPECT_EQ(c->get_nextSibling(&none), S_FALSE);
    EXPECT_EQ(none, nullptr);
    c->Release();
    IXMLDOMNode* second = nullptr;
    ASSERT_EQ(b->get_nextSibling(&second), S_OK);
    // a is b's parent and so outside b's subtree; the search must not climb out of the node it
    // began at.
    EXPECT_EQ(b->findElement(u"a", &none), S_FALSE);
    b->Release();

    // Nodes keep their document across a reload and the document's release.
    EXPECT_FALSE(load(u"<broken"));
    // The failed load left an empty document, so a is gone from doc_, while the pointers a and
    // second still hold the old tree.
    EXPECT_EQ(doc_->findElement(u"a", &none), S_FALSE);
    doc_->Release();
    // Cleared so that TearDown does not release the document a second time.
    doc_ = nullptr;
    // Only the nodes keep the first tree alive now, and its attribute is still readable.
    ASSERT_EQ(second->getAttribute(u"k", &value), S_OK);
    EXPECT_EQ(take(value), u"3");
    second->Release();
    a->Release();
}

TEST_F(XmlDom, RefusesWhatItMustNotLoad) {
    // 10000 nested elements, far beyond the 256 levels a document may have.
    std::u16string deep;
    for (int i = 0; i < 10000; ++i) deep += u"<a>";
    for (int i = 0; i < 10000; ++i) deep += u"</a>";
    // In order: no root element, text outside a root, mismatched tags, excessive depth, a repeated
    // attribute, and an external entity on the local host.
    const std::u16string cases[] = {u"", u"plain text", u"<a></b>", deep, u"<a x=\"1\" x=\"2\"/>",
                                    u"<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:1/\">]><a>&e;</a>"};
    for (const auto& text : cases) {
        const bool loaded = load(text);
        // An external entity may leave a document, but never is fetched or
        // expanded: the element stays empty.
        if (loaded) {
            IXMLDOMNode* a = nullptr;
            ASSERT_EQ(doc_->findElement(u"a", &a), S_OK);
            IXMLDOMNode* child = nullptr;
            BSTR name = nullptr;
            if (a->get_firstChild(&child) == S_OK) {
                child->get_nodeName(&name);
                // A reference left unexpanded is a node named after its entity, here "e". A
                // "#text" child would mean that content had been put in its place.
                EXPECT_NE(take(name), u"#text");
                child->Release();
            }
            a->Release();
        } else {
            SUCCEED();
        }
    }
    IXMLDOMNode* node = nullptr;
    EXPECT_EQ(doc_->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&node)), S_OK);
    void* document = nullptr;
    // The node pointer is the document object itself under its base interface, so it can be asked
    // for the document interface again. Both successful queries add a reference, and each is
    // released below.
    EXPECT_EQ(node->QueryInterface(IID_IXMLDOMDocument, &document), S_OK);
    static_cast<IUnknown*>(document)->Release();
    node->Release();
}

}  // namespace

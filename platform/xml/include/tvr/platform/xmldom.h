// The system XML DOM: an in-process COM class that loads a UTF-16 XML text
// synchronously and offers its nodes, a depth-first element search and the
// attributes of elements. Only what its users need so far; the console,
// provisioning and the settings manager add members at the end of the
// interfaces as they need them.
//
// The parser never fetches from the network and never expands external
// entities; documents nested deeper than 256 elements do not load.
#pragma once

#include "tvr/platform/com.h"
#include "tvr/platform/oleauto.h"

inline constexpr CLSID CLSID_XMLDOMDocument = {
    0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMDocument = {
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMNode = {
    0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// One node of a loaded document. Element nodes are named by their tag,
// text nodes "#text", comments "#comment", the document "#document".
// A node keeps its document alive.
struct IXMLDOMNode : IUnknown {
    virtual HRESULT get_nodeName(BSTR* name) = 0;
    // S_FALSE and null when there is none.
    virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
    virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
    // The attribute's text; S_FALSE and a null BSTR when the node is not an
    // element or has no such attribute.
    virtual HRESULT getAttribute(LPCOLESTR name, BSTR* value) = 0;
    // The first element named name in document order, this node included;
    // S_FALSE and null when there is none.
    virtual HRESULT findElement(LPCOLESTR name, IXMLDOMNode** found) = 0;

protected:
    ~IXMLDOMNode() = default;
};

// The document; as a node it is the document node. Loading replaces what
// an earlier load left.
struct IXMLDOMDocument : IXMLDOMNode {
    // text: UTF-16 in the device's byte order, length in characters (a
    // declaration naming UTF-16 is accepted). *loaded says whether it
    // parsed; a text that does not parse leaves an empty document.
    virtual HRESULT loadXML(LPCOLESTR text, UINT length, VARIANT_BOOL* loaded) = 0;

protected:
    ~IXMLDOMDocument() = default;
};

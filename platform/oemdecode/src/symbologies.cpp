// The kit's numbering of the symbologies zbar reads, with the code letter
// each reports and its AIM identifier. The code letters are those the
// system's HHP engine wrapper turns into its own symbology ids; EAN-8 and
// UPC-E share the letters of EAN-13 and UPC-A.
#include "kit_state.h"

namespace oem {
namespace {

constexpr KitSymbology kTable[] = {
    {2, ZBAR_CODABAR, u'a', u'F', u'0'},   {4, ZBAR_CODE128, u'j', u'C', u'0'},
    {5, ZBAR_CODE39, u'b', u'A', u'0'},    {7, ZBAR_CODE93, u'i', u'G', u'0'},
    {10, ZBAR_EAN13, u'd', u'E', u'0'},    {11, ZBAR_EAN8, u'd', u'E', u'4'},
    {12, ZBAR_I25, u'e', u'I', u'0'},      {16, ZBAR_PDF417, u'r', u'L', u'2'},
    {18, ZBAR_QRCODE, u's', u'Q', u'1'},   {19, ZBAR_DATABAR, u'y', u'e', u'0'},
    {19, ZBAR_DATABAR_EXP, u'y', u'e', u'0'}, {20, ZBAR_UPCA, u'c', u'E', u'0'},
    {21, ZBAR_UPCE, u'c', u'E', u'0'},     {22, ZBAR_ISBN13, u'd', u'E', u'0'},
};

}  // namespace

const KitSymbology* FindKitSymbology(zbar_symbol_type_t type) {
    for (const KitSymbology& k : kTable)
        if (k.zbarType == type) return &k;
    return nullptr;
}

const KitSymbology* KitSymbologies(std::size_t* count) {
    *count = sizeof kTable / sizeof kTable[0];
    return kTable;
}

}  // namespace oem

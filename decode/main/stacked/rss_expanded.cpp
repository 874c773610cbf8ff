#include "stacked/rss.h"
namespace qdx {
void RssExpReset() {}
std::uint16_t CodeRssExpandedDecode(CharBuffer&) { LinearDecodeError = 1; return 0; }
void RssResetMultiScan() { CodeRssReset(); RssExpReset(); }
}

/*
 * Gives a ConfigValue its text form, chosen by the kind it holds.
 */
#include "RegPath.h"

#include "tvr/platform/strings.h"

std::u16string ConfigValue::textForm() const {
    switch (kind_) {
    case Kind::Dword: return tvr::str::format(u"%u", number_);
    case Kind::Text: return text_;
    case Kind::None: break;
    }
    return {};
}

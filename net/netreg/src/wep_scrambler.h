// The scrambler's constants. WEP keys stored by a build with other values
// cannot be read back: they are fixed for good.
#pragma once

namespace tvr::netreg {

// The built-in key text (12 characters); the setting WEPScramblerKey of
// HKEY_LOCAL_MACHINE\Software\Travenor\Network replaces it.
inline constexpr char16_t kBuiltInScramblerKey[] = u"Tvr802.11Key";
inline constexpr unsigned kScramblerKeyChars = 12;
// The code of the character for the 6-bit group 0 ('0'); group 63 is 'o'.
inline constexpr char16_t kScramblerBase = 0x30;

inline constexpr char16_t kScramblerKeyKey[] = u"Software\\Travenor\\Network";
inline constexpr char16_t kScramblerKeyValue[] = u"WEPScramblerKey";

}  // namespace tvr::netreg

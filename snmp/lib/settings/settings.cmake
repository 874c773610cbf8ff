# The build-time SNMP settings header (tvr_SnmpSettings.h): the shared
# secrets and the cipher's constants, one place for every deliverable.
set(TVR_SNMP_CIPHER_DEFAULT_KEY "BLOMF" CACHE STRING "Key of the SNMP payload cipher when none is given")
set(TVR_SNMP_COMMUNITY_STORAGE_KEY "QZVK" CACHE STRING "Cipher key of the community strings kept in the registry")
set(TVR_SNMP_READ_COMMUNITY "rovame" CACHE STRING "The agent's read community until another is configured")
set(TVR_SNMP_WRITE_COMMUNITY "gulbest" CACHE STRING "The agent's write community until another is configured")
set(TVR_SNMP_CIPHER_MASK_A "0x64000" CACHE STRING "Feedback mask of the cipher's 19-bit register")
set(TVR_SNMP_CIPHER_MASK_B "0x1900" CACHE STRING "Feedback mask of the cipher's 13-bit register")
set(TVR_SNMP_CIPHER_MASK_C "0x40" CACHE STRING "Feedback mask of the cipher's 7-bit register")
set(TVR_SNMP_CIPHER_FILL_A "0x5A5A5" CACHE STRING "Start value of the 19-bit register for a zero key part")
set(TVR_SNMP_CIPHER_FILL_B "0x1A5A" CACHE STRING "Start value of the 13-bit register for a zero key part")
set(TVR_SNMP_CIPHER_FILL_C "0x5A" CACHE STRING "Start value of the 7-bit register for a zero key part")

foreach(text TVR_SNMP_CIPHER_DEFAULT_KEY TVR_SNMP_COMMUNITY_STORAGE_KEY TVR_SNMP_READ_COMMUNITY TVR_SNMP_WRITE_COMMUNITY)
  if(NOT "${${text}}" MATCHES "^[A-Za-z0-9_.-]+$")
    message(FATAL_ERROR "${text} must be 1 or more letters, digits, '_', '.' or '-'")
  endif()
endforeach()
foreach(number TVR_SNMP_CIPHER_MASK_A TVR_SNMP_CIPHER_MASK_B TVR_SNMP_CIPHER_MASK_C
               TVR_SNMP_CIPHER_FILL_A TVR_SNMP_CIPHER_FILL_B TVR_SNMP_CIPHER_FILL_C)
  if(NOT "${${number}}" MATCHES "^0x[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${number} must be a hexadecimal number (0x...)")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/tvr_SnmpSettings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/tvr_SnmpSettings.h @ONLY)

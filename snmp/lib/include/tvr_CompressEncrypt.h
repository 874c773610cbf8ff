// The payload cipher of the device's own SNMP traffic and of the stored
// community strings (SnmpClient): an alternating-step keystream of three
// shift registers (19, 13 and 7 bits) seeded from 5 key bytes, exclusive-
// ored onto the bytes. Enciphering and deciphering are the same transform,
// and the output has the input's length (nothing is compressed).
//
// This is obfuscation, not protection: about 39 key bits, and the same
// keystream for every packet under one key. It stays because every end of
// the device's management traffic speaks it.
//
// The registers live in each call, so calls may run on any number of
// threads at once. The constants and the default key come from the build's
// SNMP settings (tvr_SnmpSettings.h).
#pragma once

#include "SnmpClientApi.h"
#include "tvr_buffer.h"

#include "tvr/platform/types.h"

#include <cstdint>
#include <memory>

class TVR_SNMPCLIENT_API tvr_CompressEncrypt {
public:
    // The transform selector; 1 is the only one.
    enum EncryptionType { LFSR_TRANSFORM = 1 };

    // The keystream state of one call.
    struct Registers {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::uint32_t c = 0;
    };

    // A new buffer of `length` bytes: the bytes transformed under `key`
    // (an empty key: the default key). Null for a type other than 1.
    static std::unique_ptr<tvr_buffer> encrypt(const BYTE* bytes, int length, const tvr_buffer& key, int type);
    static std::unique_ptr<tvr_buffer> decrypt(const BYTE* bytes, int length, const tvr_buffer& key, int type);
    // The same transform over the bytes in place; false (nothing changed)
    // for a type other than 1.
    static bool transformInPlace(BYTE* bytes, int length, const tvr_buffer& key, int type);

    // The registers seeded from the first 5 key bytes (a shorter key
    // repeated, an empty one replaced by the default key); a register left
    // at zero takes its fixed fill.
    static Registers LFSRsetKey(const tvr_buffer& key);
    static Registers LFSRsetKey(const BYTE* key, int length);
    // The byte exclusive-ored with the next keystream byte (its first bit
    // the most significant).
    static BYTE LFSRtransformByte(Registers& registers, BYTE byte);
    // Each byte in turn; a length of 0 or less changes nothing.
    static void LFSRtransformBlock(Registers& registers, BYTE* bytes, int length);
};

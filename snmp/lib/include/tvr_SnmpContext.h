// Message contexts: the abstract context and the community context, whose
// octets are the community string of a request (and, in the sub-agent
// framework, a context name).
#pragma once

#include "tvr_SmallVector.h"
#include "tvr_SnmpPool.h"

#include "tvr_SnmpVar.h"

#include <memory>
#include <vector>

class TVR_SNMPTYPES_API tvr_SnmpContext {
public:
    TVR_SNMP_POOLED
    virtual ~tvr_SnmpContext();
    // New copy of the octets (getLength() bytes, no terminator); the length
    // is stored through `length` when it is not null.
    virtual std::unique_ptr<BYTE[]> getValue(int* length) const = 0;
    virtual unsigned int getLength() const = 0;
    virtual std::unique_ptr<tvr_SnmpContext> clone() const = 0;

protected:
    tvr_SnmpContext() = default;
    tvr_SnmpContext(const tvr_SnmpContext&) = default;
    tvr_SnmpContext& operator=(const tvr_SnmpContext&) = default;
};

class TVR_SNMPTYPES_API tvr_SnmpCommunityContext : public tvr_SnmpContext {
public:
    tvr_SnmpCommunityContext();
    // Text converted to Windows-1252, one octet per character.
    explicit tvr_SnmpCommunityContext(const char16_t* community);
    // A negative length counts as 0.
    tvr_SnmpCommunityContext(const BYTE* bytes, int length);
    tvr_SnmpCommunityContext(const tvr_SnmpCommunityContext& other);
    tvr_SnmpCommunityContext& operator=(const tvr_SnmpCommunityContext& other);
    ~tvr_SnmpCommunityContext() override;

    // A value not longer than the current one reuses its buffer.
    void setCommunityName(const char16_t* community);
    void setValue(const BYTE* bytes, unsigned int length);

    std::unique_ptr<BYTE[]> getValue(int* length) const override;
    unsigned int getLength() const override { return static_cast<unsigned int>(bytes_.size()); }
    // The octets without a copy.
    const BYTE* data() const { return bytes_.data(); }
    std::unique_ptr<tvr_SnmpContext> clone() const override;

private:
    // Up to 24 octets in the object itself.
    tvr::snmp::SmallVector<BYTE, 24> bytes_;
};

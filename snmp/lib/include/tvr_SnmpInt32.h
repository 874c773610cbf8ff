// INTEGER and the three unsigned 32-bit types built on it. Each holds one
// 32-bit value: tvr_SnmpInt32::getValue reads it signed, the subclasses'
// getValue unsigned. INTEGER prints signed ("%d"); Counter, Gauge and
// TimeTicks print unsigned, so 4294967295 reads as itself.
#pragma once

#include "tvr_SnmpVar.h"

#include <memory>

class TVR_SNMPTYPES_API tvr_SnmpInt32 : public tvr_SnmpVar {
public:
    // Characters of the text buffer of toString.
    static const int m_ciINT32_STR_LEN;

    tvr_SnmpInt32() : tvr_SnmpInt32(0) {}
    explicit tvr_SnmpInt32(LONG value) : tvr_SnmpVar(SNMP_TYPE_INTEGER), value_(static_cast<ULONG>(value)) {}
    tvr_SnmpInt32(const tvr_SnmpInt32& other) = default;
    ~tvr_SnmpInt32() override;

    LONG getValue() const { return static_cast<LONG>(value_); }
    void setValue(LONG value) { value_ = static_cast<ULONG>(value); }

    std::unique_ptr<char16_t[]> toString() const override;
    // A copy of the same class: a Counter's clone is a Counter.
    std::unique_ptr<tvr_SnmpInt32> clone() const { return std::unique_ptr<tvr_SnmpInt32>(cloneVar()); }

protected:
    tvr_SnmpInt32(BYTE type, ULONG value) : tvr_SnmpVar(type), value_(value) {}
    tvr_SnmpInt32* cloneVar() const override;
    ULONG rawValue() const { return value_; }
    // The value as unsigned decimal text.
    std::unique_ptr<char16_t[]> unsignedText() const;

private:
    ULONG value_;
};

class TVR_SNMPTYPES_API tvr_SnmpCounter : public tvr_SnmpInt32 {
public:
    tvr_SnmpCounter() : tvr_SnmpCounter(0u) {}
    explicit tvr_SnmpCounter(ULONG value) : tvr_SnmpInt32(SNMP_TYPE_COUNTER, value) {}
    tvr_SnmpCounter(const tvr_SnmpCounter& other) = default;
    ~tvr_SnmpCounter() override;

    ULONG getValue() const { return rawValue(); }
    std::unique_ptr<char16_t[]> toString() const override;
    std::unique_ptr<tvr_SnmpCounter> clone() const { return std::unique_ptr<tvr_SnmpCounter>(cloneVar()); }

protected:
    tvr_SnmpCounter* cloneVar() const override;
};

class TVR_SNMPTYPES_API tvr_SnmpGauge : public tvr_SnmpInt32 {
public:
    tvr_SnmpGauge() : tvr_SnmpGauge(0u) {}
    explicit tvr_SnmpGauge(ULONG value) : tvr_SnmpInt32(SNMP_TYPE_GAUGE, value) {}
    tvr_SnmpGauge(const tvr_SnmpGauge& other) = default;
    ~tvr_SnmpGauge() override;

    ULONG getValue() const { return rawValue(); }
    std::unique_ptr<char16_t[]> toString() const override;
    std::unique_ptr<tvr_SnmpGauge> clone() const { return std::unique_ptr<tvr_SnmpGauge>(cloneVar()); }

protected:
    tvr_SnmpGauge* cloneVar() const override;
};

// Hundredths of a second. Text: days, hours, minutes and seconds joined by
// ":" without leading zeros, then "." and the hundredths in two digits
// (9876543 is "1:3:26:5.43", 5 is "0:0:0:0.05").
class TVR_SNMPTYPES_API tvr_SnmpTimeTicks : public tvr_SnmpInt32 {
public:
    tvr_SnmpTimeTicks() : tvr_SnmpTimeTicks(0u) {}
    explicit tvr_SnmpTimeTicks(ULONG value) : tvr_SnmpInt32(SNMP_TYPE_TIMETICKS, value) {}
    tvr_SnmpTimeTicks(const tvr_SnmpTimeTicks& other) = default;
    ~tvr_SnmpTimeTicks() override;

    ULONG getValue() const { return rawValue(); }
    std::unique_ptr<char16_t[]> toString() const override;
    std::unique_ptr<tvr_SnmpTimeTicks> clone() const { return std::unique_ptr<tvr_SnmpTimeTicks>(cloneVar()); }

protected:
    tvr_SnmpTimeTicks* cloneVar() const override;
};

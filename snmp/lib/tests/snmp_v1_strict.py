#!/usr/bin/env python3
"""Reads SNMPv1 messages given as hex arguments with pyasn1's BER decoder
against the SNMPv1 message syntax, and checks that each is DER: the DER
encoder writes the decoded value back to exactly the same octets. Prints
one line per message; exits 1 at the first one that fails. Its value types
serve the v2c reader of the engine's tests as well."""
import sys

from pyasn1.codec.ber import decoder
from pyasn1.codec.der import encoder
from pyasn1.type import constraint, namedtype, tag, univ


def app(n):
    return tag.Tag(tag.tagClassApplication, tag.tagFormatSimple, n)


class IpAddress(univ.OctetString):
    tagSet = univ.OctetString.tagSet.tagImplicitly(app(0))
    subtypeSpec = univ.OctetString.subtypeSpec + constraint.ValueSizeConstraint(4, 4)


class Unsigned32(univ.Integer):
    subtypeSpec = univ.Integer.subtypeSpec + constraint.ValueRangeConstraint(0, 4294967295)


class Counter(Unsigned32):
    tagSet = univ.Integer.tagSet.tagImplicitly(app(1))


class Gauge(Unsigned32):
    tagSet = univ.Integer.tagSet.tagImplicitly(app(2))


class TimeTicks(Unsigned32):
    tagSet = univ.Integer.tagSet.tagImplicitly(app(3))


class Integer32(univ.Integer):
    subtypeSpec = univ.Integer.subtypeSpec + constraint.ValueRangeConstraint(-2147483648, 2147483647)


class ObjectSyntax(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('number', Integer32()),
        namedtype.NamedType('string', univ.OctetString()),
        namedtype.NamedType('object', univ.ObjectIdentifier()),
        namedtype.NamedType('empty', univ.Null()),
        namedtype.NamedType('address', IpAddress()),
        namedtype.NamedType('counter', Counter()),
        namedtype.NamedType('gauge', Gauge()),
        namedtype.NamedType('ticks', TimeTicks()))


class VarBind(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('name', univ.ObjectIdentifier()),
        namedtype.NamedType('value', ObjectSyntax()))


class VarBindList(univ.SequenceOf):
    componentType = VarBind()


def pdu(number):
    class Pdu(univ.Sequence):
        tagSet = univ.Sequence.tagSet.tagImplicitly(
            tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, number))
        componentType = namedtype.NamedTypes(
            namedtype.NamedType('request-id', Integer32()),
            namedtype.NamedType('error-status', Integer32()),
            namedtype.NamedType('error-index', Integer32()),
            namedtype.NamedType('variable-bindings', VarBindList()))
    return Pdu


class TrapPdu(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 4))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('enterprise', univ.ObjectIdentifier()),
        namedtype.NamedType('agent-addr', IpAddress()),
        namedtype.NamedType('generic-trap', Integer32()),
        namedtype.NamedType('specific-trap', Integer32()),
        namedtype.NamedType('time-stamp', TimeTicks()),
        namedtype.NamedType('variable-bindings', VarBindList()))


class Pdus(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('get-request', pdu(0)()),
        namedtype.NamedType('get-next-request', pdu(1)()),
        namedtype.NamedType('get-response', pdu(2)()),
        namedtype.NamedType('set-request', pdu(3)()),
        namedtype.NamedType('trap', TrapPdu()))


class Message(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('version', univ.Integer()),
        namedtype.NamedType('community', univ.OctetString()),
        namedtype.NamedType('data', Pdus()))


def main():
    for text in sys.argv[1:]:
        octets = bytes.fromhex(text)
        value, rest = decoder.decode(octets, asn1Spec=Message())
        if rest:
            sys.exit('octets left over after the message: ' + rest.hex())
        if encoder.encode(value) != octets:
            sys.exit('not DER: ' + text)
        print('ok', value['data'].getName(), len(value['data'].getComponent()['variable-bindings']))


if __name__ == '__main__':
    main()

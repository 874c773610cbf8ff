#!/usr/bin/env python3
"""Reads SNMPv1/v2c Response messages given as hex arguments with pyasn1's
BER decoder against the RFC 1157 / RFC 3416 message syntax (Counter64,
Opaque and the three exceptions included), and checks that each is DER:
the DER encoder writes the decoded value back to exactly the same octets.
Prints one line per message; exits 1 at the first one that fails."""
import os
import sys

from pyasn1.codec.ber import decoder
from pyasn1.codec.der import encoder
from pyasn1.type import constraint, namedtype, tag, univ

# The v1 value types are those of the manager library's strict reader.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'snmp', 'lib', 'tests'))
from snmp_v1_strict import Counter as Counter32, Gauge as Gauge32, Integer32, IpAddress, TimeTicks, app  # noqa: E402


def ctx(n):
    return tag.Tag(tag.tagClassContext, tag.tagFormatSimple, n)


class Opaque(univ.OctetString):
    tagSet = univ.OctetString.tagSet.tagImplicitly(app(4))


class Counter64(univ.Integer):
    tagSet = univ.Integer.tagSet.tagImplicitly(app(6))
    subtypeSpec = univ.Integer.subtypeSpec + constraint.ValueRangeConstraint(0, 18446744073709551615)


def exception(n):
    class Exception(univ.Null):
        tagSet = univ.Null.tagSet.tagImplicitly(ctx(n))
    return Exception


class Value(univ.Choice):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('number', Integer32()),
        namedtype.NamedType('string', univ.OctetString()),
        namedtype.NamedType('object', univ.ObjectIdentifier()),
        namedtype.NamedType('unSpecified', univ.Null()),
        namedtype.NamedType('address', IpAddress()),
        namedtype.NamedType('counter', Counter32()),
        namedtype.NamedType('gauge', Gauge32()),
        namedtype.NamedType('ticks', TimeTicks()),
        namedtype.NamedType('arbitrary', Opaque()),
        namedtype.NamedType('big-counter', Counter64()),
        namedtype.NamedType('noSuchObject', exception(0)()),
        namedtype.NamedType('noSuchInstance', exception(1)()),
        namedtype.NamedType('endOfMibView', exception(2)()))


class VarBind(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('name', univ.ObjectIdentifier()),
        namedtype.NamedType('value', Value()))


class VarBindList(univ.SequenceOf):
    componentType = VarBind()


class Response(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(tag.Tag(tag.tagClassContext, tag.tagFormatConstructed, 2))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('request-id', Integer32()),
        namedtype.NamedType('error-status', univ.Integer().subtype(subtypeSpec=constraint.ValueRangeConstraint(0, 18))),
        namedtype.NamedType('error-index', univ.Integer().subtype(subtypeSpec=constraint.ValueRangeConstraint(0, 2147483647))),
        namedtype.NamedType('variable-bindings', VarBindList()))


class Message(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('version', univ.Integer().subtype(subtypeSpec=constraint.ValueRangeConstraint(0, 1))),
        namedtype.NamedType('community', univ.OctetString()),
        namedtype.NamedType('data', Response()))


for text in sys.argv[1:]:
    octets = bytes.fromhex(text)
    value, rest = decoder.decode(octets, asn1Spec=Message())
    if rest:
        sys.exit('octets left over after the message: ' + rest.hex())
    if encoder.encode(value) != octets:
        sys.exit('not DER: ' + text)
    version = int(value['version'])
    for vb in value['data']['variable-bindings']:
        kind = vb['value'].getName()
        if version == 0 and kind in ('big-counter', 'noSuchObject', 'noSuchInstance', 'endOfMibView'):
            sys.exit('a v2 type in a v1 response: ' + text)
    print('ok', version, len(value['data']['variable-bindings']))

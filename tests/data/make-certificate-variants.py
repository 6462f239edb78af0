"""Writes variants of rsa2048.der whose PEM text the OpenSSL command line
does not take from the input's own bytes: it copies the to-be-signed part
and encodes the outer header, the signature algorithm and the signature
anew. Each variant is still a certificate the command line converts.

  trailing-data.der      two bytes after the certificate
  long-length.der        the outer length in six bytes where four do
  indefinite-length.der  the outer length in the indefinite form
  boolean-parameter.der  the signature algorithm's parameter a BOOLEAN,
                         which libcrypto writes back as it stands
  long-null-parameter.der  the parameter NULL with its length in the long
                         form, which libcrypto writes in the short one
  unused-bits.der        the signature's last bit set though marked unused
  absent-parameter.der   the signature algorithm without its NULL
"""
import sys


def header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    body = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(body)]) + body


def read(data, at):
    """The tag, the content's start and the end of the element at at."""
    tag, first = data[at], data[at + 1]
    if first < 0x80:
        return tag, at + 2, at + 2 + first
    count = first & 0x7F
    length = int.from_bytes(data[at + 2:at + 2 + count], "big")
    return tag, at + 2 + count, at + 2 + count + length


def parts(der):
    _, start, end = read(der, 0)
    elements = []
    at = start
    while at < end:
        _, _, stop = read(der, at)
        elements.append(der[at:stop])
        at = stop
    return elements


def main(folder):
    der = open(f"{folder}/rsa2048.der", "rb").read()
    to_be_signed, algorithm, signature = parts(der)
    content = to_be_signed + algorithm + signature
    identifier = parts(algorithm)[0]
    variants = {
        "trailing-data": der + b"\x00\x00",
        "long-length": bytes([0x30, 0x84]) + len(content).to_bytes(4, "big") + content,
        "indefinite-length": b"\x30\x80" + content + b"\x00\x00",
    }
    for name, parameter in (("boolean-parameter", b"\x01\x01\x01"), ("long-null-parameter", b"\x05\x81\x00"),
                            ("absent-parameter", b"")):
        changed = header(0x30, len(identifier + parameter)) + identifier + parameter
        body = to_be_signed + changed + signature
        variants[name] = header(0x30, len(body)) + body
    bits = bytearray(signature)
    _, start, _ = read(signature, 0)
    bits[start] = 1
    bits[-1] |= 1
    body = to_be_signed + algorithm + bytes(bits)
    variants["unused-bits"] = header(0x30, len(body)) + body
    for name, data in variants.items():
        open(f"{folder}/{name}.der", "wb").write(data)


main(sys.argv[1] if len(sys.argv) > 1 else ".")

#!/usr/bin/env python3
"""Writes a C++ source that holds a file's bytes as constant data.

  embed.py text  NAMESPACE NAME INPUT OUTPUT   std::string_view NAME (the file's UTF-8 text)
  embed.py bytes NAMESPACE NAME INPUT OUTPUT   std::span<const uint8_t> NAME
  embed.py rgba  NAMESPACE NAME INPUT OUTPUT [W H]
                                               uint8_t NAME[]: the pixels of an 8-bit RGBA
                                               PNG (checked to be W x H when given)

Only the standard library, so the build needs nothing beyond python3. The output depends
on the input bytes alone.
"""
import struct
import sys
import zlib


def decode_png_rgba(data):
    """Decodes a non-interlaced 8-bit RGBA PNG (our own icons) to (width, height, bytes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG file")
    pos, width, height, idat = 8, None, None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            raise SystemExit("PNG chunk checksum mismatch")
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or color != 6 or interlace != 0:
                raise SystemExit("only 8-bit RGBA, non-interlaced PNG files are supported")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        ftype, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
            elif ftype != 0:
                raise SystemExit("bad PNG filter type")
        out += line
        prev = line
    return width, height, bytes(out)


def byte_rows(data, char_literals=False):
    form = "'\\x%02x'" if char_literals else "0x%02x"
    rows = []
    for i in range(0, len(data), 16):
        rows.append("  " + ", ".join(form % b for b in data[i:i + 16]) + ",")
    return "\n".join(rows)


def main():
    kind, ns, name, src, dst = sys.argv[1:6]
    with open(src, "rb") as f:
        data = f.read()
    lines = ["// Generated from %s by context/tools/embed.py. Do not edit." % src.rsplit("/", 1)[-1],
             "#include <cstdint>", "#include <span>", "#include <string_view>", "",
             "namespace %s {" % ns, ""]
    if kind == "text":
        data.decode("utf-8")  # refuse anything that is not UTF-8
        lines += ["alignas(8) static constexpr char k_data[] = {", byte_rows(data + b"\0", char_literals=True), "};",
                  "extern const std::string_view %s;" % name,
                  "const std::string_view %s{k_data, %d};" % (name, len(data))]
    elif kind == "bytes":
        lines += ["alignas(8) static constexpr uint8_t k_data[] = {", byte_rows(data), "};",
                  "extern const std::span<const uint8_t> %s;" % name,
                  "const std::span<const uint8_t> %s{k_data, %d};" % (name, len(data))]
    elif kind == "rgba":
        width, height, pixels = decode_png_rgba(data)
        if len(sys.argv) > 7 and (width, height) != (int(sys.argv[6]), int(sys.argv[7])):
            raise SystemExit("%s is %dx%d, expected %sx%s" % (src, width, height, sys.argv[6], sys.argv[7]))
        lines += ["extern const uint8_t %s[%d];" % (name, len(pixels)),
                  "alignas(8) const uint8_t %s[%d] = {" % (name, len(pixels)), byte_rows(pixels), "};"]
    else:
        raise SystemExit("unknown kind " + kind)
    lines += ["", "}  // namespace %s" % ns, ""]
    with open(dst, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()

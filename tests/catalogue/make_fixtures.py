#!/usr/bin/env python3
"""Writes the zip archives and catalogues that the zip reader and catalogue tests read.

usage: make_fixtures.py <messages.tsv> <out dir> [<zip tool>]

Every archive is made by Python's zipfile (or the zip tool, when one is given), so the tests
compare the reader against an independent writer. manifest.tsv lists each archive's members:
  archive, member name as hex bytes, uncompressed size, compressed size, CRC-32 (hex),
  method, content file
and contents/<n> holds each member's bytes.
"""
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "catalogue"))
import gen_catalogue  # noqa: E402

# A member name that is patched to hold the raw bytes 0xE9 0xFF after writing (zipfile would
# encode such a name as UTF-8); both names have the same length.
HIGH_PLACEHOLDER = b"name_@~.txt"
HIGH_NAME = b"name_\xe9\xff.txt"


def members():
    rng = random.Random(7)
    return [
        (b"hello.txt", b"Hello, zip reader!\n" * 100),
        (b"big.bin", bytes(rng.getrandbits(8) for _ in range(200000))),
        (b"text.txt", b"".join(b"line %d of a longer text\n" % i for i in range(5000))),
        (b"empty.txt", b""),
        (b"de/schedule.msg", b"German catalogue stand-in"),
        (b"dir\\back.txt", b"stored with a backslash"),
        (HIGH_PLACEHOLDER, b"high bytes in the name"),
    ]


def write_zip(members_list, compression, comment=b""):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, content in members_list:
            info = zipfile.ZipInfo(name.decode("latin-1"), date_time=gen_catalogue.MEMBER_TIME)
            info.compress_type = compression
            info.create_system = 3
            info.external_attr = 0o644 << 16
            archive.writestr(info, content)
        archive.comment = comment
    data = out.getvalue()
    assert data.count(HIGH_PLACEHOLDER) in (0, 2)
    return data.replace(HIGH_PLACEHOLDER, HIGH_NAME)


def elf_with_section(payload, is64, padding=70000):
    """A minimal relocatable ELF file with the sections .shstrtab and .zip; the section header
    table lies more than 64 KiB behind the .zip section, so that only the ELF path finds the
    archive."""
    strtab = b"\0.shstrtab\0.zip\0"
    ehsize = 64 if is64 else 52
    shentsize = 64 if is64 else 40
    zip_offset = ehsize
    str_offset = zip_offset + len(payload) + padding
    shoff = (str_offset + len(strtab) + 7) & ~7
    body = bytearray(shoff + 3 * shentsize)
    ident = b"\x7fELF" + bytes([2 if is64 else 1, 1, 1]) + bytes(9)
    if is64:
        header = ident + struct.pack("<HHIQQQIHHHHHH", 1, 62, 1, 0, 0, shoff, 0, ehsize, 0, 0,
                                     shentsize, 3, 1)
    else:
        header = ident + struct.pack("<HHIIIIIHHHHHH", 1, 3, 1, 0, 0, shoff, 0, ehsize, 0, 0,
                                     shentsize, 3, 1)
    body[0:len(header)] = header
    body[zip_offset:zip_offset + len(payload)] = payload
    body[str_offset:str_offset + len(strtab)] = strtab

    def section(name, kind, offset, size):
        if is64:
            return struct.pack("<IIQQQQIIQQ", name, kind, 0, 0, offset, size, 0, 0, 1, 0)
        return struct.pack("<IIIIIIIIII", name, kind, 0, 0, offset, size, 0, 0, 1, 0)

    headers = bytes(shentsize) + section(1, 3, str_offset, len(strtab)) + \
        section(11, 1, zip_offset, len(payload))
    body[shoff:shoff + len(headers)] = headers
    return bytes(body)


def catalogue_texts(tsv, prefix=""):
    return {slot: prefix + text for slot, _, text in gen_catalogue.read_table(tsv)}


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tool_archives(tool, work, contents):
    """Archives written by the zip tool: stored, deflated, and streamed through a pipe (sizes
    and CRC in a data descriptor)."""
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    for name, content in contents:
        write(os.path.join(src, name), content)
    names = [name for name, _ in contents]
    out = {}
    for label, level in (("tool_stored.zip", "-0"), ("tool_deflated.zip", "-9")):
        target = os.path.join(work, label)
        subprocess.run([tool, "-q", "-X", level, target] + names, cwd=src, check=True)
        with open(target, "rb") as f:
            out[label] = f.read()
    piped = subprocess.run([tool, "-q", "-X", "-fz-", "-", "-"], input=contents[0][1],
                           stdout=subprocess.PIPE, check=True).stdout
    out["tool_piped.zip"] = piped
    return out


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    tsv, out_dir = argv[1], argv[2]
    tool = argv[3] if len(argv) == 4 and argv[3] else None
    os.makedirs(os.path.join(out_dir, "contents"), exist_ok=True)
    archives = {}
    plain = members()
    archives["stored.zip"] = write_zip(plain, zipfile.ZIP_STORED)
    archives["deflated.zip"] = write_zip(plain, zipfile.ZIP_DEFLATED)
    archives["commented.zip"] = write_zip(plain, zipfile.ZIP_DEFLATED, comment=b"c" * 1000)
    archives["prepended.zip"] = bytes(range(256)) * 12 + archives["deflated.zip"]
    small = [(b"one.txt", b"the only member\n")]
    archives["small.zip"] = write_zip(small, zipfile.ZIP_DEFLATED)
    archives["elf64.bin"] = elf_with_section(archives["small.zip"], True)
    archives["elf32.bin"] = elf_with_section(archives["small.zip"], False)
    if tool:
        with tempfile.TemporaryDirectory() as work:
            archives.update(tool_archives(tool, work, [("tool.txt", b"written by the zip tool\n" * 50),
                                                       ("second.txt", b"second member\n")]))

    # Catalogue archives: English at the top, other languages in folders.
    english = gen_catalogue.build_image(catalogue_texts(tsv))

    def localized(lang):
        return gen_catalogue.build_image(catalogue_texts(tsv, "[%s] " % lang))

    archives["lang.zip"] = gen_catalogue.build_zip(
        [("schedule.msg", english)] + [(lang + "/schedule.msg", localized(lang))
                                       for lang in ("de", "zh", "es_ES", "es_MX", "pt", "fr")])
    archives["english_only.zip"] = gen_catalogue.build_zip([("schedule.msg", english)])
    bad_size = bytearray(english)
    struct.pack_into("<I", bad_size, 0, len(english) + 1)
    archives["bad_size.zip"] = gen_catalogue.build_zip([("schedule.msg", bytes(bad_size))])
    bad_id = bytearray(english)
    struct.pack_into("<I", bad_id, 4, 308)
    archives["bad_id.zip"] = gen_catalogue.build_zip([("schedule.msg", bytes(bad_id))])
    archives["no_member.zip"] = gen_catalogue.build_zip([("other.msg", english)])
    # The last text (slot 302, "last") lacks its terminating zero unit; the slots without a
    # text point at the image's end.
    texts = catalogue_texts(tsv)
    texts[302] = "last"
    unterminated = bytearray(gen_catalogue.build_image(texts)[:-4])
    struct.pack_into("<I", unterminated, 0, len(unterminated))
    archives["unterminated.zip"] = gen_catalogue.build_zip([("schedule.msg", bytes(unterminated))])
    # A stored catalogue whose data are damaged after writing: the CRC no longer matches.
    bad_crc = bytearray(gen_catalogue.build_zip([("schedule.msg", english)], zipfile.ZIP_STORED))
    text_at = bad_crc.find("Morvane".encode("utf-16-le"))
    bad_crc[text_at] ^= 0x20
    archives["bad_crc.zip"] = bytes(bad_crc)
    archives["not_a_zip.dat"] = b"this is no zip archive at all\n" * 10

    manifest = []
    content_index = 0
    for label, data in sorted(archives.items()):
        write(os.path.join(out_dir, label), data)
        if not label.endswith(".zip") or label == "bad_crc.zip":
            continue
        with zipfile.ZipFile(os.path.join(out_dir, label)) as archive:
            for info in archive.infolist():
                content = archive.read(info)
                assert zlib.crc32(content) == info.CRC
                path = "contents/%d" % content_index
                write(os.path.join(out_dir, path), content)
                content_index += 1
                raw = info.orig_filename.encode("cp437" if not info.flag_bits & 0x800 else "utf-8")
                manifest.append("%s\t%s\t%d\t%d\t%08x\t%d\t%s" % (
                    label, raw.hex(), info.file_size, info.compress_size, info.CRC,
                    info.compress_type, path))
    write(os.path.join(out_dir, "manifest.tsv"), ("\n".join(manifest) + "\n").encode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

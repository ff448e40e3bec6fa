#!/usr/bin/env python3
"""Generates the message catalogue and its identifiers from the slot table messages.tsv.

usage:
  gen_catalogue.py ids <messages.tsv> <out.h>      the C++ slot constants
  gen_catalogue.py msg <messages.tsv> <out.msg>    the catalogue image "schedule.msg"
  gen_catalogue.py zip <messages.tsv> <out.zip>    the resource archive (member "schedule.msg", deflated)
  gen_catalogue.py all <messages.tsv> <out.h> <out.msg> <out.zip>
  gen_catalogue.py errors <messages.tsv> <error_codes.tsv> <errors.md.in> <out.md>
                                                   the error table of the documentation

Catalogue image (all numbers little-endian):
  u32 total size, u32 catalogue id, SLOTS u32 entries, then the texts.
  Entry i lies at 8 + 4*i and holds the offset of slot i's text counted from the entry itself.
  Texts are UTF-16LE, each ended by one zero unit. The first text starts right behind the
  entry table; slots without a text share one empty text at the end.

Outputs are rewritten only when their contents change, so that an unchanged table does not
relink the library.
"""
import io
import os
import re
import struct
import sys
import zipfile

SLOTS = 303
CATALOGUE_ID = 307
MEMBER = "schedule.msg"
# A fixed member time keeps the archive byte-identical from build to build.
MEMBER_TIME = (1980, 1, 1, 0, 0, 0)
IDENTIFIER = re.compile(r"^k[A-Z][A-Za-z0-9]*$")


def read_table(path):
    """Rows (slot, identifier, text) of the table, checked, in slot order."""
    rows = []
    seen_slots = {}
    seen_names = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t", 2)
            if len(parts) != 3:
                raise SystemExit(f"{path}:{number}: expected slot, identifier and text")
            slot_text, name, text = parts
            try:
                slot = int(slot_text)
            except ValueError:
                raise SystemExit(f"{path}:{number}: slot {slot_text!r} is not a number")
            if not 0 <= slot < SLOTS:
                raise SystemExit(f"{path}:{number}: slot {slot} outside 0..{SLOTS - 1}")
            if not IDENTIFIER.match(name):
                raise SystemExit(f"{path}:{number}: identifier {name!r} is not of the form kName")
            if slot in seen_slots:
                raise SystemExit(f"{path}:{number}: slot {slot} already given on line {seen_slots[slot]}")
            if name in seen_names:
                raise SystemExit(f"{path}:{number}: identifier {name} already given on line {seen_names[name]}")
            if "\0" in text or "\t" in text:
                raise SystemExit(f"{path}:{number}: text holds a NUL or a tab")
            seen_slots[slot] = number
            seen_names[name] = number
            rows.append((slot, name, text))
    rows.sort()
    return rows


def build_image(texts, catalogue_id=CATALOGUE_ID, slots=SLOTS):
    """The catalogue image for a mapping slot -> text (str)."""
    table_end = 8 + 4 * slots
    body = bytearray()
    positions = {}
    for slot in sorted(texts):
        positions[slot] = table_end + len(body)
        body += texts[slot].encode("utf-16-le") + b"\0\0"
    empty = table_end + len(body)
    body += b"\0\0"
    size = table_end + len(body)
    image = bytearray(struct.pack("<II", size, catalogue_id))
    for slot in range(slots):
        entry = 8 + 4 * slot
        image += struct.pack("<I", positions.get(slot, empty) - entry)
    image += body
    assert len(image) == size
    return bytes(image)


def build_zip(members, compression=zipfile.ZIP_DEFLATED):
    """A zip archive of the given (name, bytes) members, byte-identical for the same input."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=MEMBER_TIME)
            info.compress_type = compression
            info.external_attr = 0o644 << 16
            info.create_system = 3
            archive.writestr(info, data)
    return out.getvalue()


def ids_source(rows):
    lines = [
        "// Generated from tools/catalogue/messages.tsv; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace Common {",
        "",
        "using MessageId = uint32_t;",
        f"constexpr uint32_t CatalogueId = {CATALOGUE_ID};",
        f"constexpr uint32_t kMessageSlotCount = {SLOTS};",
        "",
        "namespace Msg {",
    ]
    for slot, name, text in rows:
        lines.append(f"constexpr MessageId {name} = {slot};  // {text}")
    lines += ["}  // namespace Msg", "", "}  // namespace Common", ""]
    return "\n".join(lines).encode("utf-8")


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def catalogue_of(rows):
    return build_image({slot: text for slot, _, text in rows})


def read_error_codes(path, identifiers):
    """Rows (code, identifier or None, when) of the error-code table, checked, in code order."""
    rows = []
    seen = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 3:
                raise SystemExit(f"{path}:{number}: expected code, identifier and when it is raised")
            code_text, name, when = parts
            try:
                code = int(code_text, 16)
            except ValueError:
                raise SystemExit(f"{path}:{number}: code {code_text!r} is not a hexadecimal number")
            if code in seen:
                raise SystemExit(f"{path}:{number}: code {code_text} already given on line {seen[code]}")
            if name != "-" and name not in identifiers:
                raise SystemExit(f"{path}:{number}: {name} is no identifier of the catalogue")
            seen[code] = number
            rows.append((code, None if name == "-" else name, when))
    rows.sort()
    return rows


def error_table(rows, texts):
    """The Markdown table of the error codes: code, decimal code, catalogue text, when raised."""
    def cell(text):
        return text.replace("|", "\\|")
    lines = ["| code | decimal | text | raised when |", "|---|---|---|---|"]
    for code, name, when in rows:
        text = f'"{cell(texts[name])}"' if name is not None else "(no catalogue text)"
        lines.append(f"| 0x{code:X} | {code} | {text} | {cell(when)} |")
    return "\n".join(lines)


def errors_document(messages, codes, template):
    rows = read_table(messages)
    texts = {name: text for _, name, text in rows}
    table = error_table(read_error_codes(codes, texts), texts)
    with open(template, encoding="utf-8") as f:
        document = f.read()
    if document.count("@ERROR_TABLE@") != 1:
        raise SystemExit(f"{template}: expected one line @ERROR_TABLE@")
    return document.replace("@ERROR_TABLE@", table).encode("utf-8")


def main(argv):
    if len(argv) == 4 and argv[1] in ("ids", "msg", "zip"):
        rows = read_table(argv[2])
        if argv[1] == "ids":
            write_if_changed(argv[3], ids_source(rows))
        elif argv[1] == "msg":
            write_if_changed(argv[3], catalogue_of(rows))
        else:
            write_if_changed(argv[3], build_zip([(MEMBER, catalogue_of(rows))]))
        return 0
    if len(argv) == 6 and argv[1] == "all":
        rows = read_table(argv[2])
        image = catalogue_of(rows)
        write_if_changed(argv[3], ids_source(rows))
        write_if_changed(argv[4], image)
        write_if_changed(argv[5], build_zip([(MEMBER, image)]))
        return 0
    if len(argv) == 6 and argv[1] == "errors":
        write_if_changed(argv[5], errors_document(argv[2], argv[3], argv[4]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

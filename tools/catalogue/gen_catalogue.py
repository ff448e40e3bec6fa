#!/usr/bin/env python3
"""Generates the message identifiers header from the slot table messages.tsv.

usage: gen_catalogue.py ids <messages.tsv> <out.h>
"""
import sys

SLOTS = 303
CATALOGUE_ID = 307


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            slot, name, text = line.split("\t", 2)
            slot = int(slot)
            if not 0 <= slot < SLOTS:
                raise SystemExit(f"slot {slot} outside 0..{SLOTS - 1}")
            rows.append((slot, name, text))
    return rows


def write_ids(rows, out):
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
    data = "\n".join(lines)
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(out, "w", encoding="utf-8") as f:
        f.write(data)


def main(argv):
    if len(argv) == 4 and argv[1] == "ids":
        write_ids(read_table(argv[2]), argv[3])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

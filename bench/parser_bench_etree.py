#!/usr/bin/env python3
"""Times Python's xml.etree.ElementTree reading the same bytes as parser_bench:
the bank's 43-currency document and that document's currencies repeated up to
4 MiB. Standard library only. Usage: parser_bench_etree.py [FIXTURE]"""
import os
import sys
import timeit
import xml.etree.ElementTree as ET

LIMIT = 4 * 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "testdata", "cbr", "daily-2024-11-09.xml")


def large(doc: bytes) -> bytes:
    first = doc.index(b"<Valute")
    end = doc.rindex(b"</ValCurs>")
    head, body, tail = doc[:first], doc[first:end], b"</ValCurs>"
    out = bytearray(head)
    while len(out) + len(body) + len(tail) <= LIMIT:
        out += body
    out += tail
    return bytes(out)


def measure(name: str, data: bytes) -> None:
    root = ET.fromstring(data)
    assert root.tag == "ValCurs" and len(root.findall("Valute")) > 0
    timer = timeit.Timer(lambda: ET.fromstring(data))
    number, _ = timer.autorange()
    best = min(timer.repeat(repeat=5, number=number)) / number
    print(f"{name:<24} {len(data):>9} bytes  {best * 1e6:>12.1f} us  {len(data) / best / 1e6:>8.1f} MB/s")


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else FIXTURE
    with open(path, "rb") as f:
        doc = f.read()
    measure("etree_Real43", doc)
    measure("etree_4MiB", large(doc))


if __name__ == "__main__":
    main()

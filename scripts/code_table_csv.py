"""What the code-table generators share: reading a code-table CSV, checking a code word's
spellings against each other and writing a generated table into venc/mbenc.

The generators import it from their own folder (Python puts a script's folder on the path).
"""
import csv
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def rows(folder, name):
    with open(os.path.join(folder, name), newline="") as f:
        return list(csv.DictReader(f))


def checked_code(row):
    """The code word's length and value, once its binary and hex spellings agree."""
    length = int(row["length"])
    value = int(row["code_hex"], 16)
    assert len(row["code_bin"]) == length and int(row["code_bin"], 2) == value, row
    return length, value


def write_table(name, header, lines):
    """Writes venc/mbenc/<name>: the header, then one line each."""
    path = os.path.join(ROOT, "venc", "mbenc", name)
    with open(path, "w") as f:
        f.write(header)
        for line in lines:
            f.write(line + "\n")

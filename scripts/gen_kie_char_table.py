#!/usr/bin/env python3
"""Writes operator_engine/algorithms/kie_char_table.cpp, the key-information
extractor's character dictionary (the index of a code point is its token id),
and operator_engine/business_steps/biz_text_dicts.cpp, the seven dictionaries
of the text encoding step (class index to code point).

The level-1 Chinese characters come from decoding GB 2312 rows B0-D7 with the
C library's converter (the iconv command); nothing is downloaded. Ids after
the four listed traditional forms belong to the deployed model's vocabulary,
which is not at hand: they hold distinct private-use code points so that the
ids keep their places.

Usage: scripts/gen_kie_char_table.py [kie output path [dictionaries output path]]
"""
import os
import subprocess
import sys

TABLE_SIZE = 5570
PUNCTUATION = [0x2E, 0x2C, 0x3A, 0x3B, 0x21, 0x3F, 0x27, 0x5F, 0x22, 0x28, 0x29,
               0x7B, 0x7D, 0x5B, 0x5D, 0x3C, 0x3E, 0x7C, 0x26, 0x7E, 0x2B, 0x2D,
               0x2A, 0x2F, 0x3D, 0x5C, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x60]
AFTER_LEVEL1 = [0x7116, 0x6771, 0x8299, 0x5457, 0x9806]
PRIVATE_USE_FIRST = 0xE000


def level1_characters():
    raw = bytearray()
    for row in range(0xB0, 0xD8):
        for col in range(0xA1, 0xFF):
            if row == 0xD7 and col > 0xF9:  # the row's last five places are empty
                continue
            raw += bytes([row, col])
    out = subprocess.run(["iconv", "-f", "GB2312", "-t", "UTF-32BE"], input=bytes(raw),
                         stdout=subprocess.PIPE, check=True).stdout
    return [int.from_bytes(out[i:i + 4], "big") for i in range(0, len(out), 4)]


def build_table():
    table = list(range(0x30, 0x3A)) + list(range(0x41, 0x5B)) + list(range(0x61, 0x7B))
    table += PUNCTUATION
    level1 = level1_characters()
    assert len(level1) == 3755 and level1[0] == 0x554A and level1[-1] == 0x5EA7
    table += level1 + AFTER_LEVEL1
    table += [PRIVATE_USE_FIRST + i for i in range(TABLE_SIZE - len(table))]
    assert len(table) == TABLE_SIZE and len(set(table)) == TABLE_SIZE
    return table


# The text encoding step's dictionaries. Entries the deployed recognisers'
# class lists define but that are not at hand are private-use stand-ins, each
# distinct within its dictionary: dictionaries 2 and 4 share theirs up to
# entry 5532 (BMP private use from U+E000); dictionaries 1, 6 and 7 are too
# long for the BMP block and take plane 15 (from U+F0000).
ASCII_RUN = list(range(0x30, 0x3A)) + list(range(0x41, 0x5B)) + list(range(0x61, 0x7B)) + PUNCTUATION
SPACE = 0x20
PLANE15_FIRST = 0xF0000


def codes(text):
    return [ord(c) for c in text]


class StandIns:
    def __init__(self, first):
        self.next = first

    def take(self, count):
        out = list(range(self.next, self.next + count))
        self.next += count
        return out


def dict1():
    symbols = codes("\u3002\uff0c\u3001\uff1b\uff1a\uff1f\uff01")
    frequent = codes("\u7684\u4e00\u56fd\u5728\u4eba\u4e86\u6709\u4e2d\u662f\u5e74\u548c\u5927")
    pool = StandIns(PLANE15_FIRST)
    table = ASCII_RUN + symbols + pool.take(134 - len(symbols))
    table += frequent + pool.take(7459 - len(frequent))
    return table


def dicts2and4():
    kie = build_table()
    head = kie[:94 + 3755 + len(AFTER_LEVEL1)] + codes("\u6f62\u99a8\u81e8")
    pool = StandIns(PRIVATE_USE_FIRST)
    shared = head + pool.take(5533 - len(head))
    d2 = shared + pool.take(5570 - len(shared))
    d4 = shared + pool.take(8079 - len(shared))
    return d2, d4


DICT3 = "0123456789-:/\u5e74\u6708\u65e5.\u661f\u671f\u4e00\u4e8c\u4e09\u56db\u4e94\u516d"
LABEL_WORDS = ("\u5e74\u6708\u65e5\u59d3\u540d\u751f\u4ea7\u6709\u6548\u622a\u81f3\u6b62"
               "\u4fdd\u8d28\u671f\u5408\u683c\u5e8f\u5217\u53f7\u51c0\u91cd\u542b\u91cf"
               "\u8303\u56f4\u54c1\u6279\u89c4\u8bb8\u53ef\u9650\u516c\u53f8\u5343\u7c73"
               "\u514b\u5428\u65a4\u4e24\u78c5\u5b89\u74e6\u4f0f\u5347\u6beb\u8f7d\u4e00"
               "\u767e\u4e07\u4ebf\u5143\u5e73\u65b9\u5146\u4e5d\u4e8c\u4e09\u56db\u4e94"
               "\u516d\u4e03\u516b\u5341\u5929\u7126\u80fd\u86cb\u767d\u8102\u80aa\u78b3"
               "\u6c34\u5316\u7269\u7eb3\u94be\u9499\u6807\u51c6\u90ae\u7f16\u7535\u8bdd"
               "\u4f20\u771f\u8eab\u4efd\u8bc1\u51fa\u8d27")


def dict5():
    return ASCII_RUN[:-1] + codes("\u300a\u300b\u3010\u3011") + codes(LABEL_WORDS)


def dict6():
    head = codes("'\u7597\u7eda\u8bda\u5a07\u6e9c\u9898\u8d3f\u8005\u5ed6\u66f4\u7eb3"
                 "\u52a0\u5949\u516c\u4e00\u5c31")
    return [SPACE] + head + StandIns(PLANE15_FIRST).take(6623 - len(head)) + [SPACE]


def dict7():
    head = codes("\u4e00\u4e59\u4e8c\u5341\u4e01\u5382\u4e03\u535c\u516b\u4eba\u5165\u513f")
    tail = list(range(0xFF21, 0xFF3B)) + list(range(0xFF41, 0xFF5B))
    middle = StandIns(PLANE15_FIRST).take(16423 - len(head) - len(tail))
    return [SPACE, SPACE] + head + middle + tail + [SPACE] * (18385 - 16425)


def build_dicts():
    d2, d4 = dicts2and4()
    tables = [dict1(), d2, codes(DICT3), d4, dict5(), dict6(), dict7()]
    sizes = [7687, 5570, 25, 8079, 188, 6625, 18385]
    assert [len(t) for t in tables] == sizes
    assert len(LABEL_WORDS) == 91 and len(DICT3) == 25
    return tables


def write_dicts(path):
    lines = ["// Generated by scripts/gen_kie_char_table.py; do not edit.",
             "// The text encoding step's dictionaries, class index to code point.",
             "// Private-use entries stand in for the deployed recognisers' further",
             "// characters: a deployment regenerates this file from its models' lists.",
             '#include "business_steps/biz_text_dicts.h"',
             "",
             "namespace {"]
    tables = build_dicts()
    for n, table in enumerate(tables, 1):
        lines.append("")
        lines.append("const uint32_t kBizTextDict%d[%d] = {" % (n, len(table)))
        for i in range(0, len(table), 8):
            lines.append("    " + " ".join("0x%04X," % c for c in table[i:i + 8]))
        lines.append("};")
    lines += ["", "}  // namespace", "",
              "const BizTextDict kBizTextDicts[kBizTextDictCount] = {"]
    for n in range(1, len(tables) + 1):
        lines.append("    {kBizTextDict%d, sizeof(kBizTextDict%d) / sizeof(kBizTextDict%d[0])}," % (n, n, n))
    lines.append("};")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "operator_engine", "algorithms", "kie_char_table.cpp")
    table = build_table()
    lines = ["// Generated by scripts/gen_kie_char_table.py; do not edit.",
             "// The key-information extractor's character dictionary: the index of a",
             "// code point is its token id. Ids 94-3848 are GB 2312 rows B0-D7 in their",
             "// order; ids from 3854 on are private-use stand-ins that keep the places",
             "// of the deployed model's further characters.",
             '#include "algorithms/kie_char_table.h"',
             "",
             "const uint32_t kie_char_table[kKieCharTableSize] = {"]
    for i in range(0, len(table), 8):
        lines.append("    " + " ".join("0x%04X," % c for c in table[i:i + 8]))
    lines.append("};")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    write_dicts(sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        here, "..", "operator_engine", "business_steps", "biz_text_dicts.cpp"))


if __name__ == "__main__":
    main()

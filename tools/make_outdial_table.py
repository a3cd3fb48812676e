#!/usr/bin/env python3
"""Write src/outdial/outdial_table.inc, the outdial exchange table.

The keys, the order of their entries, the city codes and the length of every
list are fixed, and so are the rows and overlaps that are known (see
src/outdial/TABLE.md). Every other exchange is a placeholder: drawn here,
deterministically, so that the lists keep exactly those lengths, overlaps and
known rows. The build never runs this script; it compiles the committed file.

    python3 tools/make_outdial_table.py [output]   (default: the file above)

Python 3 standard library only. Once a placeholder list has been replaced by
a real one in the data file, do not run this script again: it would put the
placeholder back.
"""

import hashlib
import itertools
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_OUTPUT = ROOT / "src" / "outdial" / "outdial_table.inc"

EXCHANGES = range(200, 1000)

# Keys ascending; under each, its city codes in the order they are tried and
# the number of exchanges in each list.
TABLE = [
    (201, [("NJNEW", 338)]),
    (202, [("DCWAS", 643)]),
    (203, [("CTHAR", 111)]),
    (206, [("WASEA", 234)]),
    (212, [("NYNYO", 611)]),
    (213, [("CALAN", 566), ("CAGLE", 250), ("CASAN", 18)]),
    (214, [("TXDAL", 392)]),
    (215, [("PAPHI", 341)]),
    (216, [("OHCLE", 195)]),
    (301, [("DCWAS301-", 207)]),
    (303, [("CODEN", 275)]),
    (305, [("FLMIA", 251)]),
    (312, [("ILCHI1708", 742)]),
    (313, [("MIAAR", 42), ("MIDET", 189)]),
    (314, [("MOSLO", 190)]),
    (317, [("ININD", 187)]),
    (404, [("GAATL", 384)]),
    (407, [("FLORL", 126)]),
    (408, [("CASJO", 179)]),
    (412, [("PAPIT", 182)]),
    (414, [("WIMIL", 176)]),
    (415, [("CAPAL", 131), ("CAOAK", 299), ("CASJO1415", 28), ("CASFA", 308)]),
    (503, [("ORPOR", 141)]),
    (512, [("TXAUS", 106)]),
    (516, [("NYHEM", 199), ("NYNYO1516", 187)]),
    (601, [("TNMEM", 5)]),
    (602, [("AZPHO", 272), ("AZPHO1602", 23)]),
    (612, [("MNMIN", 287)]),
    (614, [("OHCOL", 146)]),
    (617, [("MABOS", 321)]),
    (618, [("MOSLO1618", 8)]),
    (619, [("CASDI", 222)]),
    (703, [("DCWAS703-", 195)]),
    (708, [("ILCHI1708", 406)]),
    (713, [("TXHOU", 472)]),
    (714, [("CASAN", 289), ("CACOL", 76)]),
    (718, [("NYNYO", 357)]),
    (801, [("UTSLC", 109)]),
    (813, [("FLTAM", 114)]),
    (815, [("ILCHI", 24)]),
    (816, [("MOKCI", 116)]),
    (817, [("TXDAL817-", 52)]),
    (818, [("CAGLE", 183), ("CALAN", 63)]),
    (901, [("TNMEM", 124)]),
    (908, [("NJNBR1908", 104), ("NJNEW", 60)]),
    (913, [("MOKCI", 58)]),
    (914, [("NYNYO1914", 99)]),
    (916, [("CASAC", 170)]),
    (919, [("NCRTP", 96)]),
]

# Lists known in full, in their stored order.
GIVEN_LISTS = {
    (601, "TNMEM"): [342, 349, 393, 781, 851],
    (618, "MOSLO1618"): [271, 274, 337, 451, 452, 482, 583, 797],
    (602, "AZPHO1602"): [566, 583, 584, 546, 492, 561, 581, 582, 780, 569, 586, 471,
                         837, 373, 380, 983, 982, 984, 986, 983, 671, 987, 988],
    (213, "CASAN"): [430, 431, 433, 434, 438, 439, 493, 494, 498, 592, 594, 596, 597,
                     598, 797, 799, 985, 987],
}


def region(entries, size, pins=(), fixed=(), between=(200, 999)):
    """A set of exchanges held by exactly the given entries of a key.

    pins and fixed are known members; the rest are drawn from between."""
    return {"entries": frozenset(entries), "size": size, "pins": list(pins),
            "fixed": list(fixed), "between": between}


def single(size, pins=(), between=(200, 999)):
    return [region({0}, size, pins, between=between)]


# How each key's exchanges fall into regions held by the same entries. A key
# not named here has one entry whose list is all placeholder.
REGIONS = {
    # Given first and last four; nothing else below 217 or above 992.
    201: single(338, pins=[200, 207, 216, 217, 992, 994, 997, 998], between=(218, 991)),
    # 212-200 dials through NYNYO.
    212: single(611, pins=[200]),
    # All of CAGLE also in CALAN (201 among them); CASAN given, apart.
    213: [region({0, 1}, 250, pins=[201]),
          region({0}, 566 - 250),
          region({2}, 18, fixed=GIVEN_LISTS[(213, "CASAN")])],
    # Runs from 200 to 998.
    312: single(742, pins=[200, 998], between=(201, 997)),
    313: [region({0}, 42), region({1}, 189)],
    # CAPAL holds all of CASJO1415 and meets CAOAK and CASFA; CAOAK and CASFA
    # share most of theirs; no exchange in three lists. 415-276 is CAPAL,
    # 415-200 CAOAK, 415-221 CASFA.
    415: [region({0}, 131 - 22 - 28 - 23, pins=[276]),
          region({0, 1}, 22),
          region({0, 2}, 28),
          region({0, 3}, 23),
          region({1, 3}, 197),
          region({1}, 299 - 22 - 197, pins=[200]),
          region({3}, 308 - 23 - 197, pins=[221])],
    # All of NYNYO1516 also in NYHEM.
    516: [region({0, 1}, 187), region({0}, 199 - 187)],
    601: [region({0}, 5, fixed=GIVEN_LISTS[(601, "TNMEM")])],
    # AZPHO1602 given; of it AZPHO holds 986 only.
    602: [region({0, 1}, 1, fixed=[986]),
          region({1}, 21, fixed=sorted(set(GIVEN_LISTS[(602, "AZPHO1602")]) - {986})),
          region({0}, 272 - 1)],
    618: [region({0}, 8, fixed=GIVEN_LISTS[(618, "MOSLO1618")])],
    714: [region({0}, 289), region({1}, 76)],
    # 815-254 dials through ILCHI.
    815: single(24, pins=[254]),
    # 39 shared; 818-200 is CAGLE, 818-805 CALAN.
    818: [region({0, 1}, 39),
          region({0}, 183 - 39, pins=[200]),
          region({1}, 63 - 39, pins=[805])],
    # Shared exchanges known; 908-200 is NJNEW.
    908: [region({0, 1}, 5, fixed=[602, 634, 636, 750, 855]),
          region({0}, 104 - 5),
          region({1}, 60 - 5, pins=[200])],
    # 919-248 dials through NCRTP.
    919: single(96, pins=[248]),
}

# What the comment of each block says beyond "given" or "placeholder".
NOTES = {
    (201, "NJNEW"): "placeholder; given: the first four and the last four",
    (212, "NYNYO"): "placeholder; known to hold 200",
    (213, "CALAN"): "placeholder; known to hold 201",
    (213, "CAGLE"): "placeholder; every exchange also in CALAN above (201 known)",
    (312, "ILCHI1708"): "placeholder; given: runs from 200 to 998",
    (313, "MIDET"): "placeholder; shares nothing with MIAAR",
    (415, "CAPAL"): "placeholder; known to hold 276",
    (415, "CAOAK"): "placeholder; known to hold 200, not in CAPAL",
    (415, "CASJO1415"): "placeholder; every exchange also in CAPAL above",
    (415, "CASFA"): "placeholder; known to hold 221, not in CAPAL or CAOAK",
    (516, "NYNYO1516"): "placeholder; every exchange also in NYHEM above",
    (602, "AZPHO"): "placeholder; known to hold 986 and no other AZPHO1602 exchange",
    (602, "AZPHO1602"): "given, in stored order (983 twice)",
    (714, "CACOL"): "placeholder; shares nothing with CASAN",
    (815, "ILCHI"): "placeholder; known to hold 254",
    (818, "CAGLE"): "placeholder; known to hold 200",
    (818, "CALAN"): "placeholder; known to hold 805, not in CAGLE",
    (908, "NJNBR1908"): "placeholder; given: 602 634 636 750 855, shared with NJNEW",
    (908, "NJNEW"): "placeholder; given: 602 634 636 750 855; known to hold 200",
    (919, "NCRTP"): "placeholder; known to hold 248",
}

# Exchanges held by two lists of one key: (key, earlier, later) -> count.
OVERLAPS = {
    (213, "CALAN", "CAGLE"): 250,
    (415, "CAPAL", "CAOAK"): 22,
    (415, "CAPAL", "CASJO1415"): 28,
    (415, "CAPAL", "CASFA"): 23,
    (415, "CAOAK", "CASFA"): 197,
    (516, "NYHEM", "NYNYO1516"): 187,
    (602, "AZPHO", "AZPHO1602"): 1,
    (818, "CAGLE", "CALAN"): 39,
    (908, "NJNBR1908", "NJNEW"): 5,
}


def shuffled(label, pool):
    """The pool in an order fixed by label alone (no seeded RNG to drift)."""
    return sorted(pool, key=lambda x: hashlib.sha256(f"{label}/{x}".encode()).digest())


def build_key(key, entries):
    regions = REGIONS.get(key) or single(entries[0][1])
    taken = set()
    for r in regions:
        known = set(r["pins"]) | set(r["fixed"])
        assert not known & taken, f"{key}: known exchange in two regions"
        taken |= known
    lists = [set() for _ in entries]
    for number, r in enumerate(regions):
        members = set(r["pins"]) | set(r["fixed"])
        lo, hi = r["between"]
        pool = [x for x in EXCHANGES if lo <= x <= hi and x not in taken]
        need = r["size"] - len(members)
        assert 0 <= need <= len(pool), f"{key}: region {number} cannot be filled"
        drawn = shuffled(f"{key}/{number}", pool)[:need]
        members |= set(drawn)
        taken |= members
        for e in r["entries"]:
            assert not lists[e] & members
            lists[e] |= members
    out = []
    for e, (city, count) in enumerate(entries):
        given = GIVEN_LISTS.get((key, city))
        if given is not None:
            assert set(given) == lists[e], f"{key} {city}: given row lost"
            values = list(given)
        else:
            values = sorted(lists[e])
        assert len(values) == count, f"{key} {city}: {len(values)} != {count}"
        out.append((city, values))
    return out


def build():
    table = [(key, build_key(key, entries)) for key, entries in TABLE]
    check(table)
    return table


def check(table):
    keys = [key for key, _ in table]
    assert keys == sorted(set(keys)) and len(keys) == 49
    assert sum(len(e) for _, e in table) == 60
    assert len({city for _, e in table for city, _ in e}) == 52
    assert sum(len(v) for _, e in table for _, v in e) == 12679
    assert sum(len(set().union(*(set(v) for _, v in e))) for _, e in table) == 11926
    for key, entries in table:
        for city, values in entries:
            assert all(200 <= x <= 999 for x in values)
            if (key, city) != (602, "AZPHO1602"):
                assert all(a < b for a, b in zip(values, values[1:])), (key, city)
        for (a, va), (b, vb) in itertools.combinations(entries, 2):
            shared = len(set(va) & set(vb))
            assert shared == OVERLAPS.get((key, a, b), 0), (key, a, b, shared)
        for trio in itertools.combinations(entries, 3):
            assert not set.intersection(*(set(v) for _, v in trio)), (key, "three lists")
    njnew = dict(table)[201][0][1]
    assert njnew[:4] == [200, 207, 216, 217] and njnew[-4:] == [992, 994, 997, 998]
    ilchi = dict(table)[312][0][1]
    assert ilchi[0] == 200 and ilchi[-1] == 998


def note(key, city):
    if (key, city) in NOTES:
        return NOTES[(key, city)]
    return "given" if (key, city) in GIVEN_LISTS else "placeholder"


HEADER = """\
// The outdial exchange table, one block per entry:
//
//     OUTDIAL_ENTRY(area code, "city code",
//         exchange, exchange, ...)
//
// Keys ascending, the entries of one key together and in the order they are
// tried: the first list that holds an exchange names the city. Exchanges are
// 200 to 999, ascending within a list (a repeat or another order changes no
// answer). The comment above a block says whether its list is given or a
// placeholder; see TABLE.md before editing. The build checks this file and
// compiles it in; nothing reads it at run time.
//
// First written by tools/make_outdial_table.py.
"""


def render(table):
    lines = [HEADER]
    for key, entries in table:
        for city, values in entries:
            lines.append(f'// {key} "{city}", {len(values)} exchanges: {note(key, city)}')
            lines.append(f'OUTDIAL_ENTRY({key}, "{city}",')
            rows = [values[i:i + 10] for i in range(0, len(values), 10)]
            for n, row in enumerate(rows):
                tail = ")" if n == len(rows) - 1 else ","
                lines.append("    " + ", ".join(str(x) for x in row) + tail)
            lines.append("")
    return "\n".join(lines)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make_outdial_table.py [output]\n")
        return 2
    output = pathlib.Path(argv[1]) if len(argv) == 2 else DEFAULT_OUTPUT
    output.write_text(render(build()), encoding="ascii", newline="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

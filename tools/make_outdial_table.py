#!/usr/bin/env python3
"""Write the outdial exchange tables from the dated lists in data/.

    python3 tools/make_outdial_table.py           write every output below
    python3 tools/make_outdial_table.py --check   compare them with what is
                                                  committed; exit 1 on drift

Outputs:
  src/outdial/outdial_table.inc   the built-in table (60 lists, from the
                                  January 1992 list; see src/outdial/TABLE.md)
  data/outdial-1992-01.table      every block of each dated list, in the
  data/outdial-1988-11.table      format that morvex --table reads
  data/outdial-1988-02.table

Every fact the program relies on is checked here; a broken one stops the
script with a message and writes nothing. Python 3 standard library only.
"""

import itertools
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "data"
BUILT_IN = ROOT / "src" / "outdial" / "outdial_table.inc"
SOURCES = ["outdial-1992-01", "outdial-1988-11", "outdial-1988-02"]
NEWEST, NOVEMBER_1988 = SOURCES[0], SOURCES[1]


class Broken(Exception):
    """A fact of the table does not hold."""


def require(condition, message):
    if not condition:
        raise Broken(message)


# The built-in table: keys ascending; under each, its city codes in the order
# they are tried and the number of exchanges in each list.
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

# Exchanges held by two lists of one key: (key, earlier, later) -> count.
# Every other pair of lists of a key shares none.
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

# Lists known exchange by exchange, in stored order.
GIVEN_ROWS = {
    (601, "TNMEM"): [342, 349, 393, 781, 851],
    (618, "MOSLO1618"): [271, 274, 337, 451, 452, 482, 583, 797],
    (602, "AZPHO1602"): [566, 583, 584, 546, 492, 561, 581, 582, 780, 569, 586, 471,
                         837, 373, 380, 983, 982, 984, 986, 983, 671, 987, 988],
    (213, "CASAN"): [430, 431, 433, 434, 438, 439, 493, 494, 498, 592, 594, 596, 597,
                     598, 797, 799, 985, 987],
}

# Answers the lookup must give: (area code, exchange) -> city code.
ANSWERS = {
    (212, 200): "NYNYO", (919, 248): "NCRTP", (312, 200): "ILCHI1708",
    (815, 254): "ILCHI", (601, 851): "TNMEM", (213, 201): "CALAN",
    (213, 430): "CASAN", (818, 200): "CAGLE", (818, 805): "CALAN",
    (908, 602): "NJNBR1908", (908, 200): "NJNEW", (415, 276): "CAPAL",
    (415, 200): "CAOAK", (415, 221): "CASFA", (602, 986): "AZPHO",
    (602, 983): "AZPHO1602", (602, 373): "AZPHO1602",
}

# The 43 cities of the progress screen's tally.
SCREEN_CITIES = set("""
    AZPHO CACOL CAGLE CALAN CAOAK CAPAL CASAC CASAN CASDI CASFA CASJO CODEN CTHAR
    DCWAS FLMIA FLORL FLTAM GAATL ILCHI ININD MABOS MIAAR MIDET MNMIN MOKCI MOSLO
    NCRTP NJNBR NJNEW NYHEM NYNYO OHCLE OHCOL ORPOR PAPHI PAPIT TNMEM TXAUS TXDAL
    TXHOU UTSLC WASEA WIMIL""".split())

BLOCK = re.compile(r"([A-Z]{5}) (-----|1-\d{3}|-\d{3}-) (\d{3}): (\d{3}(?: \d{3})*)")


def read_blocks(name):
    """The blocks of one dated list: (city, prefix, area code, exchanges)."""
    path = DATA / f"{name}.txt"
    blocks, header = [], []
    for number, line in enumerate(path.read_text(encoding="ascii").splitlines(), 1):
        if line.startswith("#"):
            if not blocks:
                header.append(line)
            continue
        if not line.strip():
            continue
        match = BLOCK.fullmatch(line)
        require(match, f"{path.name}:{number}: not a block line")
        city, prefix, area, exchanges = match.groups()
        values = [int(x) for x in exchanges.split()]
        require(all(200 <= x <= 999 for x in values), f"{path.name}:{number}: exchange out of range")
        blocks.append((city, prefix, int(area), values))
    require(blocks, f"{path.name}: no blocks")
    return header, blocks


def suffix_of(prefix):
    """A block's dialling prefix as it ends a city code: "1-602" -> "1602"."""
    return "" if prefix == "-----" else prefix.replace("-", "")


def feeds(blocks):
    """For each block, the (key, city code) of the built-in list it feeds, or None.

    A block feeds the list under its own area code whose city code begins
    with the block's five letters; where there are several such blocks or
    lists, their dialling prefixes pair them."""
    lists = {(key, city) for key, entries in TABLE for city, _ in entries}
    fed = [None] * len(blocks)
    claimed = set()
    # First the pairs whose prefix and city code agree, then the sole ones.
    for exact in (True, False):
        for i, (city, prefix, area, _) in enumerate(blocks):
            if fed[i] is not None:
                continue
            candidates = [(k, c) for k, c in lists if k == area and c[:5] == city
                          and (k, c) not in claimed]
            if exact:
                candidates = [(k, c) for k, c in candidates
                              if c[5:].replace("-", "") == suffix_of(prefix)]
            if len(candidates) == 1:
                fed[i] = candidates[0]
                claimed.add(candidates[0])
    return fed


def rank(preferred):
    """Order exchanges: those in preferred first, then the lowest."""
    return lambda x: (x not in preferred, x)


def choose(pool, count, required, preferred, what):
    required = set(required)
    require(required <= set(pool), f"{what}: a required exchange is not in its 1992 block")
    rest = sorted(set(pool) - required, key=rank(preferred))
    need = count - len(required)
    require(0 <= need <= len(rest), f"{what}: cannot choose {count} exchanges")
    return sorted(required | set(rest[:need]))


def built_in_lists(blocks, fed, november):
    """(key, city code) -> exchanges, as stored in the built-in table."""
    of = {fed[i]: values for i, (_, _, _, values) in enumerate(blocks) if fed[i]}
    fed_november = feeds(november)
    nov = {fed_november[i]: set(v) for i, (_, _, _, v) in enumerate(november) if fed_november[i]}
    lists = {}
    for key, entries in TABLE:
        for city, _ in entries:
            require((key, city) in of, f"{key} {city}: no 1992 block feeds it")
            lists[(key, city)] = list(of[(key, city)])

    # Three lists are an earlier state of their 1992 blocks: subsets of the
    # sizes the program knows, chosen by the rule stated in TABLE.md.
    pal = set(lists[(415, "CAPAL")])
    oak92, sfa92 = set(of[(415, "CAOAK")]), set(of[(415, "CASFA")])
    # No exchange stands in three lists: one in CAPAL and both 1992 blocks
    # stays in CASFA alone, and 415-221 answers CASFA.
    oak_with_pal = (pal & oak92) - sfa92
    oak = choose((oak92 - pal - {221}) | oak_with_pal, 299, oak_with_pal | {200},
                 nov.get((415, "CAOAK"), set()), "415 CAOAK")
    shared = choose((sfa92 & set(oak)) - pal, 197, set(), nov.get((415, "CASFA"), set()),
                    "415 CASFA with CAOAK")
    alone = choose(sfa92 - set(oak) - pal, 308 - 197 - len(pal & sfa92), {221},
                   nov.get((415, "CASFA"), set()), "415 CASFA alone")
    lists[(415, "CAOAK")] = oak
    lists[(415, "CASFA")] = sorted(set(shared) | set(alone) | (pal & sfa92))
    lists[(916, "CASAC")] = choose(of[(916, "CASAC")], 170, set(),
                                   nov.get((916, "CASAC"), set()), "916 CASAC")
    exact = [k for k in lists if lists[k] == of[k]]
    require(len(exact) == 57 and sum(len(lists[k]) for k in exact) == 11902,
            "57 lists (11,902 exchanges) are their 1992 blocks as listed")
    return lists


def first_match(entries, exchange):
    for city, values in entries:
        if exchange in values:
            return city
    return ""


def check_built_in(lists):
    table = [(key, [(city, lists[(key, city)]) for city, _ in entries]) for key, entries in TABLE]
    keys = [key for key, _ in table]
    require(keys == sorted(set(keys)) and len(keys) == 49, "49 keys, ascending")
    require(sum(len(e) for _, e in table) == 60, "60 entries")
    require(len({c for _, e in table for c, _ in e}) == 52, "52 city codes")
    require({c[:5] for _, e in table for c, _ in e} == SCREEN_CITIES, "the 43 screen cities")
    for (key, entries), (_, sizes) in zip(table, TABLE):
        for (city, values), (_, count) in zip(entries, sizes):
            require(len(values) == count, f"{key} {city}: {len(values)} exchanges, not {count}")
            if (key, city) != (602, "AZPHO1602"):
                require(all(a < b for a, b in zip(values, values[1:])), f"{key} {city}: order")
        for (a, va), (b, vb) in itertools.combinations(entries, 2):
            both = len(set(va) & set(vb))
            want = OVERLAPS.get((key, a, b), 0)
            require(both == want, f"{key}: {a} and {b} share {both}, not {want}")
        for trio in itertools.combinations(entries, 3):
            require(not set.intersection(*(set(v) for _, v in trio)), f"{key}: three lists")
    require(sum(len(v) for _, e in table for _, v in e) == 12679, "12,679 exchanges")
    pairs = sum(len(set().union(*(set(v) for _, v in e))) for _, e in table)
    require(pairs == 11926, f"{pairs} different pairs, not 11,926")
    for (key, city), row in GIVEN_ROWS.items():
        require(lists[(key, city)] == row, f"{key} {city}: the given row")
    njnew = lists[(201, "NJNEW")]
    require(njnew[:4] == [200, 207, 216, 217] and njnew[-4:] == [992, 994, 997, 998],
            "201 NJNEW: first and last four")
    ilchi = lists[(312, "ILCHI1708")]
    require(ilchi[0] == 200 and ilchi[-1] == 998, "312 ILCHI1708: 200 to 998")
    by_key = dict(table)
    for (key, exchange), city in ANSWERS.items():
        got = first_match(by_key[key], exchange)
        require(got == city, f"{key}-{exchange} gives {got or 'nothing'}, not {city}")
    require(all(first_match(by_key[516], x) in ("", "NYHEM") for x in range(200, 1000)),
            "516: every reachable board yields NYHEM")
    return table


def dated_table(blocks, fed):
    """Every block of a list under a city code, keys ascending; under a key,
    the built-in order first, then the file's."""
    order = {(key, city): n for key, entries in TABLE for n, (city, _) in enumerate(entries)}
    rows = []
    for i, (city, prefix, area, values) in enumerate(blocks):
        code = fed[i][1] if fed[i] else city + suffix_of(prefix)
        require(len(code) in (5, 9), f"{city} {prefix} {area}: city code {code}")
        rows.append((area, order.get(fed[i], len(order)), i, code, values))
    rows.sort()
    seen = set()
    for area, _, _, code, _ in rows:
        require((area, code) not in seen, f"{area} {code}: two blocks")
        seen.add((area, code))
    return [(area, code, values) for area, _, _, code, values in rows]


def note(key, city, lists, blocks, fed):
    of = {fed[i]: v for i, (_, _, _, v) in enumerate(blocks) if fed[i]}
    if lists[(key, city)] == of[(key, city)]:
        return "January 1992"
    return f"{len(lists[(key, city)])} of the {len(of[(key, city)])} of January 1992 (TABLE.md)"


def render_built_in(table, lists, blocks, fed):
    out = [
        "// The built-in outdial exchange table, one block per entry:",
        "//",
        "//     OUTDIAL_ENTRY(area code, \"city code\",",
        "//         exchange, exchange, ...)",
        "//",
        "// Keys ascending, the entries of one key in the order they are tried.",
        "// Written by tools/make_outdial_table.py from data/outdial-1992-01.txt;",
        "// do not edit: change the data or the script and run it again.",
        "",
    ]
    for key, entries in table:
        for city, values in entries:
            out.append(f'// {key} "{city}", {len(values)} exchanges: '
                       f'{note(key, city, lists, blocks, fed)}')
            out.append(f'OUTDIAL_ENTRY({key}, "{city}",')
            rows = [values[i:i + 10] for i in range(0, len(values), 10)]
            for n, row in enumerate(rows):
                out.append("    " + ", ".join(map(str, row)) + (")" if n == len(rows) - 1 else ","))
            out.append("")
    return "\n".join(out)


def render_table(name, header, rows):
    out = [f"# morvex outdial table written by tools/make_outdial_table.py from data/{name}.txt,",
           "# whose header follows. Each line: AREA CITYCODE: EXCHANGE ...; the entries of an",
           "# area code are tried in the order they stand.", "#"]
    out += header
    out.append("")
    out += [f"{area} {code}: " + " ".join(map(str, values)) for area, code, values in rows]
    return "\n".join(out) + "\n"


def outputs():
    november = read_blocks(NOVEMBER_1988)[1]
    files = {}
    for name in SOURCES:
        header, blocks = read_blocks(name)
        fed = feeds(blocks)
        if name == NEWEST:
            lists = built_in_lists(blocks, fed, november)
            files[BUILT_IN] = render_built_in(check_built_in(lists), lists, blocks, fed)
        files[DATA / f"{name}.table"] = render_table(name, header, dated_table(blocks, fed))
    return files


def main(argv):
    if argv[1:] not in ([], ["--check"]):
        sys.stderr.write("usage: make_outdial_table.py [--check]\n")
        return 2
    try:
        files = outputs()
    except Broken as fault:
        sys.stderr.write(f"make_outdial_table.py: {fault}\n")
        return 1
    if argv[1:] == ["--check"]:
        stale = [p for p, text in files.items()
                 if not p.exists() or p.read_text(encoding="ascii") != text]
        for p in stale:
            sys.stderr.write(f"make_outdial_table.py: {p.relative_to(ROOT)} is not what "
                             "the script writes; run it again\n")
        return 1 if stale else 0
    for path, text in files.items():
        path.write_text(text, encoding="ascii", newline="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

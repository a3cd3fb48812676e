#!/usr/bin/env bash
# Soak test of the Adial mode under concurrency and kills (not a CTest: it
# takes minutes). Builds the debug preset, then:
#   - PAIRS pairs of "morvex A" started together in one folder (every other
#     pair over a BBS.DAT that holds 10 entries): both must succeed and the
#     files must hold both runs' records, each once, behind true counts;
#   - LINKS pairs of "morvex A" started together in two folders, each with
#     its own listing and a BBS.DAT that links to ../shared/BBS.DAT (every
#     other pair over one that holds 10 entries): both must succeed and the
#     shared file must hold both runs' records, each once, behind a true count;
#   - KILLS runs killed with SIGKILL at a random moment (every other one while
#     a second run waits beside it), each followed by a whole run: the files
#     must hold what the killed run counted, then the next run's records, and
#     end after the last counted record; nothing else may be left behind.
# Prints records expected against records held, and the trials that failed.
#
#     bash tools/soak.sh [PAIRS] [KILLS] [LINKS]
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${1:-200}
kills=${2:-200}
links=${3:-200}

cmake --preset default > /dev/null
cmake --build --preset default --target morvex > /dev/null
work=$(mktemp -d /tmp/morvex-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Isrc -DMORVEX_POSIX_FALLBACKS=0 -o "$work/make_listing" bench/make_listing.cpp src/outdial/*.cpp \
    src/text/*.cpp src/os/*.cpp -lpthread
# The pairs use a listing like the one of the report that found the fault;
# the kills a longer one, so that a kill falls inside the run.
"$work/make_listing" 1200 60 1 > "$work/pair.listing"
"$work/make_listing" 80000 1 2 > "$work/kill.listing"
# Two runs of this one fit in one BBS.DAT.
"$work/make_listing" 400 60 3 > "$work/link.listing"

MORVEX="$PWD/build/morvex" WORK="$work" PAIRS="$pairs" KILLS="$kills" LINKS="$links" python3 - << 'EOF'
import os, random, shutil, signal, subprocess, time

morvex, work = os.environ["MORVEX"], os.environ["WORK"]
pairs, kills = int(os.environ["PAIRS"]), int(os.environ["KILLS"])
links = int(os.environ["LINKS"])
names = ["BBS.DAT", "BBS1.DAT", "BBS2.DAT", "BBS3.DAT", "BBS4.DAT"]
old = b"".join(b"!" + (b"OLD BOARD %d" % i).ljust(26) + b"/  " + (b"NJNEW555-%04d" % i).ljust(44)
               for i in range(10))

def fresh(listing, with_old):
    d = os.path.join(work, "run")
    shutil.rmtree(d, ignore_errors=True)
    os.mkdir(d)
    shutil.copy(os.path.join(work, listing), os.path.join(d, "blt1"))
    if with_old:
        open(os.path.join(d, "BBS.DAT"), "wb").write(b"010" + old)
    return d

def start(d):
    return subprocess.Popen([morvex, "A"], cwd=d, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

def held(d, strict=True):
    """The counted records in slot order; problems found on the way."""
    records, problems = b"", []
    for n in names:
        p = os.path.join(d, n)
        if not os.path.exists(p):
            continue
        b = open(p, "rb").read()
        if not b and not strict:
            continue  # a kill came between making the file and writing its count
        count = int(b[:3]) if b[:3].isdigit() else -1
        if count < 0 or len(b) < 3 + 74 * count:
            problems.append("%s claims %d in %d bytes" % (n, count, len(b)))
            continue
        if strict and len(b) != 3 + 74 * count:
            problems.append("%s: %d bytes past its count" % (n, len(b) - 3 - 74 * count))
        records += b[3:3 + 74 * count]
    stray = sorted(set(os.listdir(d)) - set(names) - {"blt1"})
    if stray:
        problems.append("left behind: " + " ".join(stray))
    return records, problems

def whole_run(listing):
    d = fresh(listing, False)
    assert start(d).wait() == 0
    return held(d)[0]

pair_records = whole_run("pair.listing")
kill_records = whole_run("kill.listing")
began = time.monotonic()
start(fresh("kill.listing", True)).wait()
kill_span = time.monotonic() - began

def concurrent(what, trials, records_of_one, set_up):
    """Two runs at once in each trial: the records of both, behind the old."""
    expected = got = 0
    failed = []
    for t in range(trials):
        with_old = t % 2 == 1
        folders, holder, extra = set_up(with_old)
        a, b = start(folders[0]), start(folders[1])
        statuses = (a.wait(), b.wait())
        want = (old if with_old else b"") + records_of_one + records_of_one
        records, problems = held(holder)
        problems += extra()
        expected += len(want) // 74
        got += len(records) // 74
        if statuses != (0, 0) or records != want or problems:
            failed.append("%s %d: statuses %s, %d records for %d %s"
                          % (what, t, statuses, len(records) // 74, len(want) // 74, problems))
    print("%ss: %d trials, records expected %d, held %d, failed trials %d"
          % (what, trials, expected, got, len(failed)))
    return failed

def one_folder(with_old):
    d = fresh("pair.listing", with_old)
    return (d, d), d, lambda: []

failed = concurrent("pair", pairs, pair_records, one_folder)

link_records = whole_run("link.listing")
assert len(old + link_records + link_records) // 74 <= 595
def linked_folders(with_old):
    d = os.path.join(work, "linked")
    shutil.rmtree(d, ignore_errors=True)
    shared = os.path.join(d, "shared")
    os.makedirs(shared)
    # A link to a file not yet made is refused: the shared file is there.
    open(os.path.join(shared, "BBS.DAT"), "wb").write(b"010" + old if with_old else b"")
    folders = [os.path.join(d, f) for f in ("X", "Y")]
    for f in folders:
        os.mkdir(f)
        shutil.copy(os.path.join(work, "link.listing"), os.path.join(f, "blt1"))
        os.symlink("../shared/BBS.DAT", os.path.join(f, "BBS.DAT"))
    def left_in_folders():
        return ["%s holds %s" % (os.path.basename(f), sorted(os.listdir(f)))
                for f in folders if sorted(os.listdir(f)) != ["BBS.DAT", "blt1"]]
    return folders, shared, left_in_folders

lfailed = concurrent("linked pair", links, link_records, linked_folders)

kexpected = kgot = 0
kfailed = []
random.seed(12)
for t in range(kills):
    d = fresh("kill.listing", True)
    victim = start(d)
    beside = start(d) if t % 2 == 1 else None
    time.sleep(random.uniform(0, kill_span * (2 if beside else 1)))
    victim.send_signal(signal.SIGKILL)
    victim.wait()
    if beside and beside.wait() != 0:
        kfailed.append("kill %d: the run beside failed" % t)
    after_kill, problems = held(d, strict=False)
    # What the killed run's counts kept is a run of its first records, in
    # front of or behind the records of the run beside it.
    body = after_kill[len(old):]
    if beside:
        if body.startswith(kill_records) and kill_records.startswith(body[len(kill_records):]):
            body = body[len(kill_records):]
        elif body.endswith(kill_records):
            body = body[:len(body) - len(kill_records)]
        else:
            problems.append("the records of the run beside are not all there, once")
    if after_kill[:len(old)] != old or not kill_records.startswith(body):
        problems.append("the killed run's counted records are not its first ones")
    before_next = after_kill
    status = start(d).wait()
    records, more = held(d)
    want = before_next + kill_records
    kexpected += len(want) // 74
    kgot += len(records) // 74
    if status != 0 or records != want or problems or more:
        kfailed.append("kill %d: status %d, %d records for %d %s"
                       % (t, status, len(records) // 74, len(want) // 74, problems + more))
print("kills: %d trials, records expected %d, held %d, failed trials %d"
      % (kills, kexpected, kgot, len(kfailed)))
for f in (failed + lfailed + kfailed)[:20]:
    print("  " + f)
raise SystemExit(1 if failed or lfailed or kfailed else 0)
EOF

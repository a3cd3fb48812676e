#!/usr/bin/env bash
# Soak test of the Adial mode under concurrency and kills (not a CTest: it
# takes minutes). Builds the debug preset (and the bench one, for its listings), then:
#   - PAIRS pairs of "morvex A" started together in one folder (every other
#     pair over a BBS.DAT that holds 10 entries): both must succeed and the
#     files must hold both runs' records, each once, behind true counts;
#   - LINKS pairs of "morvex A" started together in two folders, each with
#     its own listing and a BBS.DAT that links to ../shared/BBS.DAT (every
#     other pair over one that holds 10 entries): both must succeed and the
#     shared file must hold both runs' records, each once, behind a true count;
#   - KILLS runs killed with SIGKILL at a random moment (every other one while
#     a second run waits beside it), each followed by a whole run: a killed
#     run counts all or nothing, so the files must hold the records of the
#     runs that finished, and of the killed one if it had, each once, behind
#     true counts; nothing else may be left behind;
#   - AKILLS runs of "morvex A" killed with SIGKILL at a random moment while
#     they write across BBS.DAT (590 entries before), BBS1.DAT and BBS2.DAT;
#     then a run over a listing without a reachable board must leave the
#     files as before the killed run or as after it, and a run over another
#     listing must add its records once behind them;
#   - LKILLS board-list runs killed likewise while they write a list that has
#     a second hard link; then a run stopped while it waits for its listing
#     must leave the list as before or as after the killed run, and a whole
#     run must leave the whole list, the same file under both names.
# Every run has a $TMPDIR of its own, which must be empty at the end.
# Prints records expected against records held, and the trials that failed.
#
#     bash tools/soak.sh [PAIRS] [KILLS] [LINKS] [AKILLS] [LKILLS]
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${1:-200}
kills=${2:-200}
links=${3:-200}
akills=${4:-200}
lkills=${5:-200}

# The listings come from the bench build's make_listing.
bash tools/deps.sh test bench > /dev/null
cmake --preset default > /dev/null
cmake --build --preset default --target morvex > /dev/null
cmake --preset bench > /dev/null
cmake --build --preset bench --target make_listing > /dev/null
work=$(mktemp -d /tmp/morvex-soak-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp build-bench/bench/make_listing "$work/make_listing"
# The pairs use a listing like the one of the report that found the fault;
# the kills a longer one, so that a kill falls inside the run.
"$work/make_listing" 1200 60 1 > "$work/pair.listing"
"$work/make_listing" 80000 1 2 > "$work/kill.listing"
# Two runs of this one fit in one BBS.DAT.
"$work/make_listing" 400 60 3 > "$work/link.listing"
# The run after a killed one over three files: other boards than it had.
"$work/make_listing" 2000 20 5 > "$work/rerun.listing"
# No board reachable: an Adial run that changes no file of its own.
"$work/make_listing" 50 0 7 > "$work/none.listing"

MORVEX="$PWD/build/morvex" WORK="$work" PAIRS="$pairs" KILLS="$kills" LINKS="$links" \
    AKILLS="$akills" LKILLS="$lkills" python3 - << 'EOF'
import collections, os, random, shutil, signal, subprocess, time

morvex, work = os.environ["MORVEX"], os.environ["WORK"]
pairs, kills = int(os.environ["PAIRS"]), int(os.environ["KILLS"])
links = int(os.environ["LINKS"])
akills, lkills = int(os.environ["AKILLS"]), int(os.environ["LKILLS"])
tmpdir = os.path.join(work, "tmpdir")
os.mkdir(tmpdir)
run_env = dict(os.environ, TMPDIR=tmpdir)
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

def start(d, args=("A",)):
    return subprocess.Popen([morvex, *args], cwd=d, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=run_env)

def left_in_tmpdir():
    left = sorted(os.listdir(tmpdir))
    for n in left:
        p = os.path.join(tmpdir, n)
        shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)
    return ["left in $TMPDIR: " + " ".join(left)] if left else []

def records_of(data):
    return [data[i:i + 74] for i in range(0, len(data), 74)]

def twice(records, want):
    """Records held more often than wanted."""
    extra = collections.Counter(records_of(records)) - collections.Counter(records_of(want))
    return sum(extra.values())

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
    status = start(d).wait()
    records, problems = held(d)
    problems += left_in_tmpdir()
    # All or nothing: the killed run's records are there whole, or not at
    # all; those of the runs that finished, once each.
    finished = 2 if beside else 1
    wants = [old + kill_records * n for n in (finished, finished + 1)]
    want = records if records in wants else wants[0]
    kexpected += len(want) // 74
    kgot += len(records) // 74
    if status != 0 or records not in wants or problems:
        kfailed.append("kill %d: status %d, %d records for %s %s"
                       % (t, status, len(records) // 74,
                          " or ".join(str(len(w) // 74) for w in wants), problems))
print("kills: %d trials, records expected %d, held %d, failed trials %d"
      % (kills, kexpected, kgot, len(kfailed)))

# Kills of "morvex A" across three files.
def fill(n):
    return b"".join(b"!" + (b"OLD BOARD %d" % i).ljust(26) + b"/  " +
                    (b"NJNEW555-%04d" % i).ljust(44) for i in range(n))
old590 = fill(590)
rerun_records = whole_run("rerun.listing")
def three_files():
    d = fresh("kill.listing", False)
    open(os.path.join(d, "BBS.DAT"), "wb").write(b"590" + old590)
    return d
d = three_files()
began = time.monotonic()
assert start(d).wait() == 0
three_span = time.monotonic() - began
assert os.path.exists(os.path.join(d, "BBS2.DAT")), "the killed runs would not reach BBS2.DAT"
aexpected = agot = 0
afailed = []
outcomes = collections.Counter()
random.seed(24)
for t in range(akills):
    d = three_files()
    victim = start(d)
    time.sleep(random.uniform(0, three_span * 1.2))
    victim.send_signal(signal.SIGKILL)
    victim.wait()
    # A run that has nothing to add puts back what the killed one left.
    shutil.copy(os.path.join(work, "none.listing"), os.path.join(d, "blt1"))
    status = start(d).wait()
    found, problems = held(d)
    if found == old590:
        outcomes["before"] += 1
        committed = b""
    elif found == old590 + kill_records:
        outcomes["after"] += 1
        committed = kill_records
    else:
        outcomes["between"] += 1
        committed = b""
        problems.append("neither as before nor as after the killed run: %d records held"
                        % (len(found) // 74))
    if status != 0:
        problems.append("the run without a reachable board: status %d" % status)
    shutil.copy(os.path.join(work, "rerun.listing"), os.path.join(d, "blt1"))
    status = start(d).wait()
    records, more = held(d)
    problems += more + left_in_tmpdir()
    want = old590 + committed + rerun_records
    aexpected += len(want) // 74
    agot += len(records) // 74
    if twice(records, want):
        problems.append("%d records twice" % twice(records, want))
    if status != 0 or records != want or problems:
        afailed.append("A kill %d: status %d, %d records for %d %s"
                       % (t, status, len(records) // 74, len(want) // 74, problems))
print("A kills across three files: %d trials (%d put back, %d kept whole, %d between), "
      "records expected %d, held %d, failed trials %d"
      % (akills, outcomes["before"], outcomes["after"], outcomes["between"], aexpected, agot,
         len(afailed)))

# Kills of a board-list run into a list with a second hard link.
old_list = b"".join(b"an old line %d of the list\r\n" % i for i in range(300))
d = fresh("kill.listing", False)
began = time.monotonic()
assert start(d, ()).wait() == 0
list_span = time.monotonic() - began
new_list = open(os.path.join(d, "mor_vex"), "rb").read()
assert new_list and new_list != old_list

def list_state(d):
    """The list's bytes and what is wrong with its links or its folder."""
    a, b = os.path.join(d, "mor_vex"), os.path.join(d, "mor_vex.link")
    problems = []
    if not os.path.exists(a) or not os.path.exists(b):
        return b"", ["a name of the list is gone"]
    if os.stat(a).st_ino != os.stat(b).st_ino:
        problems.append("mor_vex and mor_vex.link are no longer one file")
    stray = sorted(set(os.listdir(d)) - {"blt1", "mor_vex", "mor_vex.link"})
    if stray:
        problems.append("left behind: " + " ".join(stray))
    return open(a, "rb").read(), problems

def holds_open(pid, path):
    try:
        return any(os.path.realpath(os.path.join("/proc/%d/fd" % pid, f)) == path
                   for f in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False

lfailed_kills = []
loutcomes = collections.Counter()
random.seed(25)
for t in range(lkills):
    d = fresh("kill.listing", False)
    open(os.path.join(d, "mor_vex"), "wb").write(old_list)
    os.link(os.path.join(d, "mor_vex"), os.path.join(d, "mor_vex.link"))
    victim = start(d, ())
    time.sleep(random.uniform(0, list_span * 1.2))
    victim.send_signal(signal.SIGKILL)
    victim.wait()
    # A run that opens the list and then waits for a listing that never
    # comes: stopped there, it leaves what its opening found or put back.
    fifo = os.path.join(work, "waiting.listing")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR)
    waiting = start(d, (fifo, "mor_vex", "abc"))
    problems = []
    target = os.path.realpath(os.path.join(d, "mor_vex"))
    deadline = time.monotonic() + 10
    while not holds_open(waiting.pid, target) and time.monotonic() < deadline:
        time.sleep(0.005)
    if not holds_open(waiting.pid, target):
        problems.append("the waiting run never opened the list")
    time.sleep(0.05)
    waiting.send_signal(signal.SIGINT)
    waiting.wait()
    os.close(writer)
    os.unlink(fifo)
    found, more = list_state(d)
    problems += more
    if found == old_list:
        loutcomes["before"] += 1
    elif found == new_list:
        loutcomes["after"] += 1
    else:
        loutcomes["between"] += 1
        problems.append("the list is neither as before nor as after the killed run (%d bytes)"
                        % len(found))
    status = start(d, ()).wait()
    found, more = list_state(d)
    problems += more + left_in_tmpdir()
    if found != new_list:
        problems.append("the list after a whole run is not the whole list (%d bytes for %d)"
                        % (len(found), len(new_list)))
    if status != 0 or problems:
        lfailed_kills.append("list kill %d: status %d %s" % (t, status, problems))
print("list kills into a hard-linked list: %d trials (%d put back, %d kept whole, %d between), "
      "failed trials %d"
      % (lkills, loutcomes["before"], loutcomes["after"], loutcomes["between"],
         len(lfailed_kills)))

for f in (failed + lfailed + kfailed + afailed + lfailed_kills)[:20]:
    print("  " + f)
raise SystemExit(1 if failed or lfailed or kfailed or afailed or lfailed_kills else 0)
EOF

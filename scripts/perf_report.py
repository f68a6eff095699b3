#!/usr/bin/env python3
"""Turns the raw output of scripts/perf-report.sh into performance.md and a gnuplot script for
cycle-vs-speed.png, both in the output directory; the notes kept by hand (soak.md, profile.md) are
carried along from the docs directory.

    perf_report.py <raw output directory> <output directory> [<docs directory>]
"""
import math
import os
import statistics
import sys
import textwrap

raw, docs = sys.argv[1], sys.argv[2]
notes = sys.argv[3] if len(sys.argv) > 3 else docs


def lines(name):
    path = os.path.join(raw, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [l.rstrip("\n") for l in f]


def rows(name, tag):
    return [l.split()[len(tag.split()):] for l in lines(name) if l.startswith(tag + " ")]


# Goals of the program.
RATIO_GOAL = 1.02
ADAPTER_LATENCY_MS = 16.0
CPU_GOAL_PERCENT = 2.0
START_GOAL_MS = 200.0
MEMORY_GOAL_BYTES = 45_000_000
GRAPH_GOAL_MS = 0.2
CPU_PER_READ_GOAL = 0.5  # of the reference build's
START_FLOOR_GOAL = 1.2   # of the empty dialog's start
READS_PER_CYCLE = 24


def verdict(ok):
    return "met" if ok else "**not met**"


transactions = {}
for what, baud, floor, link, modbus, failures, modbus_failures in rows("transaction", "row"):
    transactions[(what, int(baud))] = (float(floor), float(link), float(modbus), int(failures), int(modbus_failures))


def median_round(entries, key):
    # The round of the median figure; of an even number of rounds the lower middle one.
    return sorted(entries, key=key)[(len(entries) - 1) // 2]


def poll_rows(name):
    # Per speed, the round of the median cycle, with the cycles of all rounds beside it.
    measured = {}
    for baud, floor, cycle, cpu_med, cpu_max, in_med, in_max, late, inputs, rss in rows(name, "row poll"):
        measured.setdefault(int(baud), []).append(
            dict(floor=float(floor), cycle=float(cycle), cpu_med=float(cpu_med), cpu_max=float(cpu_max),
                 in_med=float(in_med), in_max=float(in_max), late=int(late), inputs=int(inputs), rss=int(rss)))
    found = {}
    for baud, entries in measured.items():
        chosen = median_round(entries, lambda entry: entry["cycle"])
        found[baud] = dict(chosen, rounds=[entry["cycle"] / entry["floor"] for entry in entries])
    return found


def cost_rows(name):
    # Per speed: reads, seconds, CPU us and context switches per read, and how many rounds; a speed
    # measured in several rounds keeps the round of its median CPU time.
    measured = {}
    for baud, reads, seconds, us, *switches in rows(name, "row cost"):
        entry = (int(reads), float(seconds), float(us), float(switches[0]) if switches else float("nan"))
        measured.setdefault(int(baud), []).append(entry)
    found = {}
    for baud, entries in measured.items():
        found[baud] = median_round(entries, lambda entry: entry[2]) + (len(entries),)
    return found


poll = poll_rows("poll")
reference_poll = poll_rows("reference-poll")
cost = cost_rows("cost")
reference_cost = cost_rows("reference-cost")
instructions = {}
for l in lines("instructions"):
    label, reads, ir = l.split()
    if int(reads) > 0 and int(ir) > 0:
        instructions[label] = (int(reads), int(ir))
reference = (lines("reference") or [""])[0]
graph = None
for l in lines("graph"):
    if l.startswith('"BM_AddValuesFourSeries/'):
        fields = l.split(",")
        unit = fields[4].strip('"')
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[unit]
        graph = (fields[0].strip('"'), float(fields[2]) * scale, float(fields[3]) * scale)
        break
def start_ms(kind):
    """The start times of one kind of window ("start", "empty", "label") whose window came up."""
    times = (float(l.split()[1]) for l in lines("start") if l.startswith(kind + " "))
    return [t for t in times if not math.isnan(t)]


valid_starts, valid_empty, valid_label = start_ms("start"), start_ms("empty"), start_ms("label")
start_rss = [int(l.split()[2]) for l in lines("start") if l.startswith("start ")]
window_size = next((l.split()[3] for l in lines("start") if l.startswith("start ") and not l.endswith(" 0x0")), "?")
machine = {}
for l in lines("machine"):
    label, l1, l5, l15, busy_a, idle_a, busy_b, idle_b = l.split()
    busy = float(busy_b) - float(busy_a)
    idle = float(idle_b) - float(idle_a)
    machine[label] = (l1, l5, l15, 100.0 * busy / (busy + idle) if busy + idle else 0.0)
date = lines("date")[0]
cpu = lines("cpu")
speeds = sorted({b for (_, b) in transactions})

out = []
w = out.append
w("# Performance")
w("")
w(f"Measured {date} by `bash scripts/perf-report.sh`, all figures from one run.")
w("")
w("## How the machine was prepared")
w("")
if lines("quick"):
    w("- A quick run (`--quick`) on the plain build (`build`), short benchmarks: a check of the report,")
    w("  whose figures are not judged.")
else:
    w(f"- Release build of its own (`build-release`, `-DCMAKE_BUILD_TYPE=Release` at `-O2`, no tests).")
w(f"- Each benchmark pinned to one core with `taskset` (core {1 if int(cpu[0]) > 1 else 0} of {cpu[0]};"
  f" {cpu[1].strip() if len(cpu) > 1 else 'unknown CPU'}), so that it does not move between cores mid-run.")
w("- The relay simulator paces every byte at the line speed on a pseudo-terminal; the program uses the")
w("  default delays (read 10 ms, write 50 ms), 8N1.")
for label in ("before", "after"):
    if label in machine:
        l1, l5, l15, busy = machine[label]
        w(f"- Load {label} the run: load averages {l1} / {l5} / {l15}, all cores {busy:.0f} % busy over 5 s.")
w("- The machine is shared: the load above is other people's work, which the run could not stop. The")
w("  figures are what that load let them be; on an idle machine they can only be better.")
w("")
w("## The program against its floors: the three goals")
w("")
rounds = max((entry[4] for entry in cost.values()), default=1)
turns = (f"in {rounds} rounds at each speed, the two builds taking turns; each build's median round is"
         " shown, since the CPU time of a wake-up on this virtual machine moves with the host's load from"
         " minute to minute" if rounds > 1 else "in one round")
w(textwrap.fill(
    "Each goal as one run measured it, beside the floor it is held to. The poll cycle is the real window's"
    " worker with four sensors checked, timed on the simulator's line (below). The CPU time of one read is the"
    " program's whole CPU time (both threads, the window's timers and painting) over some seconds of polling,"
    " divided by the reads the relay saw, beside the same for the reference build"
    f" ({'commit ' + reference if reference else 'not built in this run'}), measured {turns}; the"
    " instructions of one read under callgrind do not move with the machine's load. The start is timed to the"
    " first painted window, beside an empty Qt Widgets dialog of the same size"
    f" ({window_size} pixels) started and timed the same way, and the same dialog showing one label"
    " (the word \"Температура\"), the three taking turns: the first text a window shows pays for the fonts"
    " (fontconfig's first use, loading the font, shaping, the first glyphs), which the empty dialog does not.", width=104))
w("")
w("The machine during the run: " + "; ".join(
    f"{label}, load averages {machine[label][0]} / {machine[label][1]} / {machine[label][2]} and all cores"
    f" {machine[label][3]:.0f} % busy" for label in ("before", "after") if label in machine) + ".")
w("")
w("| goal | bit/s | program | floor or reference | ratio | goal | |")
w("|---|---:|---:|---:|---:|---:|---|")
for baud in sorted(poll):
    p = poll[baud]
    ratio = p["cycle"] / p["floor"]
    w(f"| poll cycle within 2 % of the floor | {baud} | {p['cycle']:.2f} ms | {p['floor']:.2f} ms | {ratio:.3f} |"
      f" 1.02 | {verdict(ratio <= RATIO_GOAL)} |")
for baud in sorted(cost):
    reads, seconds, us, switches, _ = cost[baud]
    if baud in reference_cost:
        ref, ref_switches = reference_cost[baud][2], reference_cost[baud][3]
        ratio = us / ref if ref else float("nan")
        w(f"| CPU time of one read, half the reference's | {baud} | {us:.0f} us | {ref:.0f} us | {ratio:.2f} |"
          f" 0.50 | {verdict(ratio <= CPU_PER_READ_GOAL)} |")
        w(f"| context switches of one read (all threads) | {baud} | {switches:.1f} | {ref_switches:.1f} |"
          f" {switches / ref_switches if ref_switches else float('nan'):.2f} | | |")
    else:
        w(f"| CPU time of one read ({reads} reads in {seconds:.0f} s; {switches:.1f} context switches) | {baud} |"
          f" {us:.0f} us | | | 0.50 | no reference |")
if "program" in instructions:
    reads, ir = instructions["program"]
    per_read = ir / reads
    if "reference" in instructions:
        ref_reads, ref_ir = instructions["reference"]
        ref_per_read = ref_ir / ref_reads
        ratio = per_read / ref_per_read
        w(f"| instructions of one read (callgrind), half the reference's | 9600 | {per_read / 1000:.0f} k |"
          f" {ref_per_read / 1000:.0f} k | {ratio:.2f} | 0.50 | {verdict(ratio <= CPU_PER_READ_GOAL)} |")
    else:
        w(f"| instructions of one read (callgrind) | 9600 | {per_read / 1000:.0f} k | | | 0.50 | no reference |")
if valid_starts and valid_empty:
    program_ms = statistics.median(valid_starts)
    empty_ms = statistics.median(valid_empty)
    ratio = program_ms / empty_ms
    w(f"| first painted window within 1.2 times the empty dialog's (medians of {len(valid_starts)}) | |"
      f" {program_ms:.0f} ms | {empty_ms:.0f} ms | {ratio:.2f} | 1.2 | {verdict(ratio <= START_FLOOR_GOAL)} |")
    if valid_label:
        label_ms = statistics.median(valid_label)
        w(f"| the same empty dialog showing one label: what the first text costs (medians of {len(valid_label)}) | |"
          f" {label_ms:.0f} ms | {empty_ms:.0f} ms | {label_ms / empty_ms:.2f} | | |")
if reference_poll:
    w("")
    w("The reference build's own poll cycle in the same run: " + ", ".join(
        f"{reference_poll[b]['cycle'] / reference_poll[b]['floor']:.3f} of the floor at {b} bit/s" for b in sorted(reference_poll)) + ".")
poll_round_count = max((len(p["rounds"]) for p in poll.values()), default=1)
if poll_round_count > 1:
    w("")
    w(f"The poll cycle in {poll_round_count} rounds, the program and the reference taking turns; each one's median round"
      " is the one shown. Every round, in the order measured (cycle / floor; the median in bold):")
    w("")
    w("| bit/s | program | reference |")
    w("|---:|---|---|")
    for baud in sorted(poll):
        def cycles(found):
            if baud not in found:
                return ""
            chosen = found[baud]["cycle"] / found[baud]["floor"]
            return ", ".join(f"**{r:.3f}**" if r == chosen else f"{r:.3f}" for r in found[baud]["rounds"])
        w(f"| {baud} | {cycles(poll)} | {cycles(reference_poll)} |")
if rounds > 1:
    w("")
    w("The CPU time of one read in every round, in the order measured (us; the median in bold):")
    w("")
    w("| bit/s | program | reference |")
    w("|---:|---|---|")
    for baud in sorted(cost):
        def listed(name):
            chosen = cost_rows(name).get(baud)
            figures = [float(row[3]) for row in rows(name, "row cost") if int(row[0]) == baud]
            return ", ".join(f"**{us:.0f}**" if chosen and us == chosen[2] else f"{us:.0f}" for us in figures)
        w(f"| {baud} | {listed('cost')} | {listed('reference-cost')} |")
profile = os.path.join(notes, "profile.md")
if os.path.exists(profile):
    w("")
    with open(profile) as f:
        out.extend(f.read().rstrip("\n").split("\n"))
w("")
w("## Transactions and the poll cycle beside their floor")
w("")
w("The floor of one exchange is the longer of the request and the answer on the wire and the library's")
w("delay (which runs from the write), plus 3.5 characters of end-of-frame silence. A cycle is 24 reads")
w("(twelve fixed, three for each of four sensors). Goal: within 2 % of the floor. libmodbus's client has no")
w("read delay of its own and reads an answer by its expected length, so it waits neither the delay nor the")
w("end-of-frame silence and can come in below Kelvo's floor; it is shown for comparison and has no goal.")
w("")
w("| exchange | bit/s | floor ms | Kelvo ms | Kelvo / floor | goal | libmodbus ms | failures |")
w("|---|---:|---:|---:|---:|---|---:|---:|")
for what, title in (("read", "one read"), ("write", "one write"), ("cycle", "24 reads (library)")):
    for baud in speeds:
        floor, link, modbus, failures, _ = transactions[(what, baud)]
        ratio = link / floor
        w(f"| {title} | {baud} | {floor:.2f} | {link:.2f} | {ratio:.3f} | {verdict(ratio <= RATIO_GOAL)} |"
          f" {modbus:.2f} | {failures} |")
for baud in sorted(poll):
    p = poll[baud]
    ratio = p["cycle"] / p["floor"]
    w(f"| poll cycle (program) | {baud} | {p['floor']:.2f} | {p['cycle']:.2f} | {ratio:.3f} |"
      f" {verdict(ratio <= RATIO_GOAL)} | | |")
w("")
w("\"poll cycle (program)\" is the real window's worker, four sensors checked, timed on the simulator's line")
w("from the start of one cycle's first request to the next's.")
w("")
w("## Through a USB-RS485 adapter")
w("")
w("The same exchanges through the simulator's model of the most common adapter chip at its driver's")
w("default: what crosses the line reaches the computer in bursts, when the chip's 16 ms latency timer")
w("expires (a real FTDI adapter is switched to 1 ms by Kelvo itself; the model keeps 16 ms to show the")
w("worst case). Goal: no read fails that the relay answered, and one exchange takes at most its floor")
w("plus one latency period (a cycle: 24 of them). A failure is an exchange without its value, or with")
w("a value that is not the register's; libmodbus's client runs through the same adapter for comparison.")
w("")
w("| exchange | bit/s | floor ms | floor + 16 ms | Kelvo ms | goal | libmodbus ms | failures (Kelvo, libmodbus) |")
w("|---|---:|---:|---:|---:|---|---:|---:|")
for what, title, count in (("adapter-read", "one read", 1), ("adapter-write", "one write", 1),
                           ("adapter-cycle", "24 reads (library)", 24)):
    for baud in speeds:
        if (what, baud) not in transactions:
            continue
        floor, link, modbus, failures, modbus_failures = transactions[(what, baud)]
        bound = floor + count * ADAPTER_LATENCY_MS
        w(f"| {title} | {baud} | {floor:.2f} | {bound:.2f} | {link:.2f} |"
          f" {verdict(link <= bound and failures == 0)} | {modbus:.2f} | {failures}, {modbus_failures} |")
w("")
w("![cycle time against line speed](cycle-vs-speed.png)")
w("")
w("## The program while it polls, its start and its graph")
w("")
w("| figure | measured | goal | |")
w("|---|---:|---:|---|")
for baud in sorted(poll):
    p = poll[baud]
    w(f"| CPU share while polling at {baud} bit/s (median of 1 s samples; max {p['cpu_max']:.2f} %) |"
      f" {p['cpu_med']:.2f} % of a core | below 2 % | {verdict(p['cpu_med'] < CPU_GOAL_PERCENT)} |")
for baud in sorted(poll):
    p = poll[baud]
    mb = p["rss"] * 1024 / 1e6
    w(f"| resident memory while polling at {baud} bit/s | {mb:.1f} MB | under 45 MB |"
      f" {verdict(p['rss'] * 1024 < MEMORY_GOAL_BYTES)} |")
if valid_starts:
    med = statistics.median(valid_starts)
    w(f"| start to first painted window (median of {len(valid_starts)}, {min(valid_starts):.0f} … {max(valid_starts):.0f} ms) |"
      f" {med:.0f} ms | under 200 ms | {verdict(med < START_GOAL_MS)} |")
if start_rss and max(start_rss) > 0:
    mb = statistics.median(start_rss) * 1024 / 1e6
    w(f"| resident memory of `Kelvo` with its first window up | {mb:.1f} MB | under 45 MB |"
      f" {verdict(mb * 1e6 < MEMORY_GOAL_BYTES)} |")
if graph:
    w(f"| one graph sample, four series ({graph[0].split('/', 1)[1].replace('/', ' x ')} pixels, control 1106;"
      f" CPU time {graph[2]:.4f} ms) | {graph[1]:.4f} ms | under 0.2 ms | {verdict(graph[1] < GRAPH_GOAL_MS)} |")
for baud in sorted(poll):
    p = poll[baud]
    w(f"| UI thread's answer to input while polling at {baud} bit/s (median; max {p['in_max']:.1f} ms,"
      f" {p['late']} of {p['inputs']} over 20 ms) | {p['in_med']:.2f} ms | | |")
w("")
w("Start-up is timed from the moment before the program is started (under Xvfb, X11 platform) until the")
w("picture of its first painted window has been saved (`KELVO_SCREENSHOT_DIR`); it includes writing that")
w("picture, so it is an upper bound. Memory while polling is the resident set of the benchmark process,")
w("which holds the real window, the worker and the library (the simulator runs in a child process).")
w("")
# The long soak is run apart (scripts/soak.sh --minutes 60) and its figures kept in docs/soak.md;
# the report carries them along.
soak = os.path.join(notes, "soak.md")
if os.path.exists(soak):
    with open(soak) as f:
        out.extend(f.read().rstrip("\n").split("\n"))
    w("")
# So are the reads through the network (docs/network-reads.md) and the site simulation
# (scripts/site-sim.sh: 20 lines of 3 relays, 20 kelvo-log, Prometheus),
# kept in docs/site-sim.md.
site = os.path.join(docs, "site-sim.md")
for page in (os.path.join(docs, "network-reads.md"), site):
    if not os.path.exists(page):
        continue
    with open(page) as f:
        text = f.read().rstrip("\n").split("\n")
    # The site's page is a document of its own: its headings go one level down here.
    out.extend(("#" + l if page == site and l.startswith("#") else l) for l in text)
    w("")
w("## Raw output")
w("")
for name in ("transaction", "poll", "reference-poll", "cost", "reference-cost", "instructions", "start"):
    if not lines(name):
        continue
    w("```")
    out.extend(l for l in lines(name) if not l.startswith("row "))
    w("```")
with open(os.path.join(docs, "performance.md"), "w") as f:
    f.write("\n".join(out) + "\n")

with open(os.path.join(raw, "cycle.dat"), "w") as f:
    f.write("# bit/s floor kelvo-library libmodbus kelvo-program\n")
    for baud in speeds:
        floor, link, modbus, *_ = transactions[("cycle", baud)]
        program = poll.get(baud, {}).get("cycle", float("nan"))
        f.write(f"{baud} {floor:.3f} {link:.3f} {modbus:.3f} {program:.3f}\n")
with open(os.path.join(raw, "plot.gp"), "w") as f:
    f.write(f"""set terminal pngcairo size 800,500 font "DejaVu Sans,10"
set output "{os.path.join(docs, 'cycle-vs-speed.png')}"
set title "Poll cycle of 24 reads against line speed"
set xlabel "line speed, bit/s"
set ylabel "cycle time, ms"
set logscale x 2
set xtics ({", ".join(f'"{b}" {b}' for b in speeds)})
set key top right
set grid
plot "{os.path.join(raw, 'cycle.dat')}" using 1:2 with linespoints title "floor", \\
     "" using 1:3 with linespoints title "Kelvo library", \\
     "" using 1:5 with linespoints title "Kelvo program (worker)", \\
     "" using 1:4 with linespoints title "libmodbus client"
""")

#!/usr/bin/env python3
"""awgterm's benchmark: S and R throughput, the query rate and peak memory,
side by side with a raw loopback copy of the same file, all on loopback;
and the line editor's cost per key and per pasted byte (bench/editor_bench.cpp).

Each measurement is repeated (interleaved), and the table gives the median
and the range; the ratios awgterm / limit are taken within each repetition.
Run it through bench/run.sh, which builds what it needs."""

import argparse
import os
import pty
import threading
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MiB = 1024 * 1024


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", default="build/default", help="the build folder with awgterm and the endpoint")
    p.add_argument("--sizes", default="16777216,268435456,999999999", help="file sizes in bytes")
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--queries", type=int, default=10000)
    return p.parse_args()


class Endpoint:
    """The benchmark's fast instrument, on a free random loopback address."""

    def __init__(self, binary, mode, arg=""):
        for _ in range(50):
            self.address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(1, 254))
            self.proc = subprocess.Popen([binary, self.address, mode, str(arg)], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
            if self.proc.stdout.readline().strip() == "ready":
                return
            self.proc.wait()
        raise RuntimeError("the endpoint could not listen")

    def result(self, timeout=600):
        out, err = self.proc.communicate(timeout=timeout)
        words = dict(w.split("=", 1) for w in out.split() if "=" in w)
        if self.proc.returncode != 0:
            raise RuntimeError("endpoint failed: " + err)
        return words


def run_measured(argv, stdin_bytes, cwd, terminal=False):
    """Runs a program; returns (wall seconds, peak resident kB). The peak comes
    from /usr/bin/time, whose own small process is what the program is forked
    from (a rusage read here would count this Python's memory too). With
    terminal, the program gets a pseudo-terminal as its controlling terminal
    (standard input and output stay pipes), which shows transfer status lines."""
    master = slave_name = None
    if terminal:
        master, slave = pty.openpty()
        slave_name = os.ttyname(slave)
        os.close(slave)
        screen = threading.Thread(target=drain, args=(master,), daemon=True)
        screen.start()

    def become_session():
        os.setsid()
        os.close(os.open(slave_name, os.O_RDWR))  # the first tty opened is the controlling one

    with tempfile.NamedTemporaryFile("r") as peak_file:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file.name] + argv, input=stdin_bytes,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cwd,
                              preexec_fn=become_session if terminal else None)
        wall = time.monotonic() - start
        if master is not None:
            os.close(master)
        err = proc.stderr.decode(errors="replace")
        if proc.returncode != 0 or err:
            raise RuntimeError("%s failed (%d): %s" % (argv[0], proc.returncode, err))
        return wall, int(peak_file.read().split()[-1])


def drain(fd):
    """Reads a pseudo-terminal's screen until it closes."""
    try:
        while os.read(fd, 65536):
            pass
    except OSError:
        pass


def make_file(path, size):
    block = random.Random(size).randbytes(4 * MiB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[: min(left, len(block))])
            left -= len(block)


def main():
    args = parse_args()
    awgterm = os.path.abspath(os.path.join(args.build, "awgterm"))
    endpoint = os.path.abspath(os.path.join(args.build, "bench", "awgbench-endpoint"))
    editor_bench = os.path.abspath(os.path.join(args.build, "bench", "awgbench-editor"))
    client = os.path.abspath(os.path.join(args.build, "bench", "awgbench-client"))
    sizes = [int(s) for s in args.sizes.split(",")]
    work = tempfile.mkdtemp(prefix="awgterm-bench-")
    results = {}  # (measure, size) -> list per repetition
    memory = {}  # size -> list of peak kB (S and R)

    def record(key, value):
        results.setdefault(key, []).append(value)

    try:
        files = {}
        for size in sizes:
            files[size] = os.path.join(work, "data-%d.bin" % size)
            make_file(files[size], size)
        out = os.path.join(work, "out.bin")

        for rep in range(args.reps):
            for size in sizes:
                path = files[size]
                order = ["S", "rawS", "R", "Rover", "rawR"]
                order = order[rep % 5:] + order[: rep % 5]
                for kind in order:
                    if kind == "S":
                        ep = Endpoint(endpoint, "upload", size)
                        _, peak = run_measured([awgterm, ep.address], b"S %s up.bin\nq\n" % path.encode(), work)
                        r = ep.result()
                        assert int(r["bytes"]) == size + 1, r
                        record(("S", size), size / float(r["seconds"]) / MiB)
                        memory.setdefault(size, []).append(peak)
                    elif kind == "rawS":
                        ep = Endpoint(endpoint, "sink", size)
                        run_measured(["socat", "-u", "-b1048576", "OPEN:%s,rdonly" % path,
                                      "TCP:%s:4000" % ep.address], b"", work)
                        r = ep.result()
                        record(("rawS", size), size / float(r["seconds"]) / MiB)
                    elif kind == "R":
                        ep = Endpoint(endpoint, "download", path)
                        _, peak = run_measured([awgterm, ep.address], b"R remote out.bin\ns done\nq\n", work)
                        r = ep.result()
                        assert os.path.getsize(out) == size
                        os.remove(out)
                        record(("R", size), size / float(r["seconds"]) / MiB)
                        memory.setdefault(size, []).append(peak)
                    elif kind == "Rover":
                        # The same download over an existing file of the same size,
                        # which the finished download then replaces.
                        shutil.copyfile(path, out)
                        os.sync()
                        ep = Endpoint(endpoint, "download", path)
                        run_measured([awgterm, ep.address], b"R remote out.bin\ns done\nq\n", work)
                        r = ep.result()
                        assert os.path.getsize(out) == size
                        os.remove(out)
                        record(("Rover", size), size / float(r["seconds"]) / MiB)
                        # What the file system charges for the replace alone: a rename
                        # of a freshly written file (its data not yet on disk, as after
                        # a download) over an existing one, and to a new name.
                        for target, key in ((out, "renameOver"), (out + ".new", "renameNew")):
                            if key == "renameOver":
                                shutil.copyfile(path, out)
                            os.sync()
                            shutil.copyfile(path, out + ".fresh")
                            start = time.monotonic()
                            os.rename(out + ".fresh", target)
                            record((key, size), time.monotonic() - start)
                            os.remove(target)
                    else:
                        ep = Endpoint(endpoint, "source", path)
                        wall, _ = run_measured(["socat", "-u", "-b1048576", "TCP:%s:4000" % ep.address,
                                                "CREATE:%s" % out], b"", work)
                        ep.result()
                        assert os.path.getsize(out) == size
                        os.remove(out)
                        record(("rawR", size), size / wall / MiB)
            # The status line of a long transfer, on a terminal, against the same without one.
            size = max((s for s in sizes if s <= 256 * MiB), default=sizes[0])
            for kind in ("S", "R"):
                for on_terminal in (False, True):
                    if kind == "S":
                        ep = Endpoint(endpoint, "upload", size)
                        run_measured([awgterm, ep.address], b"S %s up.bin\nq\n" % files[size].encode(), work,
                                     on_terminal)
                    else:
                        ep = Endpoint(endpoint, "download", files[size])
                        run_measured([awgterm, ep.address], b"R remote out.bin\ns done\nq\n", work, on_terminal)
                        os.remove(out)
                    r = ep.result()
                    record((kind + ("+tty" if on_terminal else "-tty"), size), size / float(r["seconds"]) / MiB)
            # The query rate, and a plain client's of the same shape (its limit),
            # and the peak memory of such a piped session.
            queries = b"s *idn?\nl\n" * args.queries + b"q\n"
            for program, key in ((awgterm, "qps"), (client, "rawqps")):
                ep = Endpoint(endpoint, "idn")
                wall, peak = run_measured([program, ep.address], queries, work)
                r = ep.result()
                assert int(r["queries"]) == args.queries, r
                record((key, 0), args.queries / wall)
                if key == "qps":
                    record(("qpsmem", 0), peak)
            figures = subprocess.run([editor_bench], check=True, capture_output=True, text=True).stdout
            for word in figures.split():
                name, value = word.split("=", 1)
                record(("editor", name), float(value))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def summary(values, unit="", digits=1):
        return "%10.*f %s  (%.*f - %.*f)" % (digits, statistics.median(values), unit, digits, min(values), digits,
                                             max(values))

    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    print("awgterm benchmark: %d repetitions, %s, %d cores, Linux %s" % (args.reps, cpu, os.cpu_count(),
                                                                        os.uname().release))
    print("%-34s %-12s %-34s %s" % ("measure", "size", "median (min - max)", "awgterm / limit, median"))
    for size in sizes:
        for kind, limit, label in (("S", "rawS", "S upload, MiB/s"), ("R", "rawR", "R into a new file, MiB/s"),
                                   ("Rover", "rawR", "R over an existing file, MiB/s")):
            ratios = [a / b for a, b in zip(results[(kind, size)], results[(limit, size)])]
            print("%-34s %-12d %-34s %.2f (%.2f - %.2f)" % (label, size, summary(results[(kind, size)]),
                                                          statistics.median(ratios), min(ratios), max(ratios)))
            if kind != "Rover":
                print("%-34s %-12d %-34s" % ("  raw loopback copy (socat), MiB/s", size,
                                             summary(results[(limit, size)])))
    for key in sorted(k for k in results if k[0] in ("S+tty", "R+tty")):
        kind, size = key
        plain = results[(kind[0] + "-tty", size)]
        ratios = [a / b for a, b in zip(results[key], plain)]
        label = ("S" if kind[0] == "S" else "R") + " with status line, MiB/s"
        print("%-34s %-12d %-34s %.2f (%.2f - %.2f) of the same without" % (
            label, size, summary(results[key]), statistics.median(ratios), min(ratios), max(ratios)))
    for size in sizes:
        print("%-34s %-12d %-34s" % ("rename over an existing file, s", size, summary(results[("renameOver", size)], digits=3)))
        print("%-34s %-12d %-34s" % ("rename to a new name, s", size, summary(results[("renameNew", size)], digits=3)))
    for size in sizes:
        print("%-34s %-12d %-34s" % ("awgterm peak resident memory, kB", size, summary(memory[size])))
    ratios = [a / b for a, b in zip(results[("qps", 0)], results[("rawqps", 0)])]
    print("%-34s %-12s %-34s %.2f (%.2f - %.2f)" % ("query rate (s *idn? + l), per s", "-",
                                                  summary(results[("qps", 0)]), statistics.median(ratios),
                                                  min(ratios), max(ratios)))
    print("%-34s %-12s %-34s" % ("  plain client of that shape, per s", "-", summary(results[("rawqps", 0)])))
    print("%-34s %-12s %-34s" % ("peak memory of that session, kB", "-", summary(results[("qpsmem", 0)])))
    for name, label, digits in (("key_us_at_255_bytes", "editor key at a 255-byte line, us", 2),
                                ("paste_64k_1_byte_pieces_bytes_per_s", "editor 64 KiB paste, 1 B reads, B/s", 0),
                                ("paste_64k_4k_pieces_bytes_per_s", "editor 64 KiB paste, 4 KiB reads", 0),
                                ("paste_64k_bells", "editor bells for that paste", 0)):
        print("%-34s %-12s %-34s" % (label, "-", summary(results[("editor", name)], digits=digits)))


if __name__ == "__main__":
    sys.exit(main())

"""Figures of a running process read from /proc, shared by the benchmarks."""
import os


def main_thread_ns(pid):
    """The main thread's time on a processor in nanoseconds."""
    with open(f"/proc/{pid}/task/{pid}/schedstat", encoding="utf-8") as f:
        return int(f.read().split()[0])


def cpu_s(pid, task=None):
    """The user and system time in seconds of the process, or of its thread `task`."""
    path = f"/proc/{pid}/task/{task}/stat" if task else f"/proc/{pid}/stat"
    with open(path, encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rollup_kib(pid, *fields):
    """The sum of these fields of /proc/PID/smaps_rollup in KiB (0 once the process is gone)."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in fields:
                    total += int(rest.split()[0])
    except OSError:
        pass
    return total


def percentile(values, p):
    """The value at percentile `p` of `values` (nearest rank; 0 for none)."""
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))] if s else 0.0

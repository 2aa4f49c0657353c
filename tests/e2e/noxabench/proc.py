"""What /proc says about the processes under test: their tree, names and memory. Shared by
the end-to-end tests and the desktop bench."""

import os


def descendants(pid):
    """Every process below `pid` in the process tree."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, waiting = [], [pid]
    while waiting:
        for child in children.get(waiting.pop(), []):
            found.append(child)
            waiting.append(child)
    return found


def command_name(pid):
    """The process's name as the kernel keeps it (15 characters at most), or "" once it ended."""
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return ""


def proportional_set_size(pids):
    """The proportional set size in KiB of each process still alive, by (name, pid)."""
    sizes = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                size = next(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
        sizes[(command_name(pid), pid)] = size
    return sizes

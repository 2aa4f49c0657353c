"""Child processes of the bench: each in a process group of its own, its output as events.

Every process the bench starts is recorded in the run directory's pid list, so that a
later bench can end it when this one died without cleaning up (a killed test runner).
"""

import json
import os
import signal
import subprocess
import threading

from .events import EventStream, wait_until


class BenchProcess:
    """One started program. Its standard output and error are read line by line into
    event streams (`stdout`, `stderr`) when asked for, otherwise written to a log file."""

    def __init__(self, name, argv, env, run_directory, capture=("stderr",), stdin=False,
                 pass_fds=(), cwd=None):
        self.name = name
        self.argv = argv
        self.stdout = EventStream(f"{name} standard output")
        self.stderr = EventStream(f"{name} standard error")
        log_path = os.path.join(run_directory, "logs", f"{name}.log")
        os.makedirs(os.path.dirname(log_path), exist_ok=True)
        self._log = open(log_path, "ab")
        self._log_lock = threading.Lock()
        self.process = subprocess.Popen(
            argv, env=env,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE if "stdout" in capture else self._log,
            stderr=subprocess.PIPE if "stderr" in capture else self._log,
            start_new_session=True, pass_fds=pass_fds, cwd=cwd)
        self.pid = self.process.pid
        _remember_pid(run_directory, self.pid, argv[0])
        self._readers = []
        for channel in capture:
            stream = getattr(self, channel)
            source = getattr(self.process, channel)
            reader = threading.Thread(target=self._read, args=(source, stream),
                                      name=f"bench-{name}-{channel}", daemon=True)
            reader.start()
            self._readers.append(reader)

    def _read(self, source, stream):
        for raw in iter(source.readline, b""):
            with self._log_lock:
                self._log.write(raw)
                self._log.flush()
            stream.append(raw.decode("utf-8", "replace").rstrip("\n"))
        source.close()

    def log_tail(self, count):
        """The last `count` lines of the process's log file (what it wrote that no stream
        captured, and what the streams captured too)."""
        try:
            with open(self._log.name, "rb") as log:
                return [line.decode("utf-8", "replace").rstrip("\n") for line in log.readlines()[-count:]]
        except OSError:
            return []

    def write_line(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def is_running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout, what=None):
        """Waits for the process to end by itself and returns its exit status."""
        wait_until(lambda: not self.is_running(), what or f"{self.name} to exit", timeout)
        return self.process.returncode

    def signal(self, number):
        if self.is_running():
            os.kill(self.pid, number)

    def stop(self, grace=10.0):
        """Ends the whole process group: a terminate signal, then a kill after the grace."""
        if self.process.returncode is None:
            _signal_group(self.pid, signal.SIGTERM)
            try:
                self.process.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        # Helpers the program started (web processes, activated services) share its group.
        _signal_group(self.pid, signal.SIGKILL)
        if self.process.returncode is None:
            self.process.wait(grace)
        for reader in self._readers:
            reader.join(grace)
        if self.process.stdin:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        self._log.close()


def _signal_group(pid, number):
    try:
        os.killpg(pid, number)
    except (ProcessLookupError, PermissionError):
        pass


def _remember_pid(run_directory, pid, program):
    with open(os.path.join(run_directory, "pids"), "a") as pid_list:
        pid_list.write(json.dumps({"pid": pid, "program": os.path.basename(program)}) + "\n")


def end_remembered_processes(run_directory):
    """Kills what a dead bench left behind, by its recorded pids and process groups. A pid
    is only signalled when it still runs the program it was recorded for."""
    path = os.path.join(run_directory, "pids")
    if not os.path.exists(path):
        return
    signalled = []
    with open(path) as pid_list:
        for line in pid_list:
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            pid = entry["pid"]
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    argv0 = cmdline.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            if os.path.basename(argv0) == entry["program"]:
                _signal_group(pid, signal.SIGKILL)
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                signalled.append(pid)
    # A killed process may still be writing into the run directory until it is really gone.
    wait_until(lambda: not any(_is_alive(pid) for pid in signalled),
               "the left-over processes to end", 30)


def _is_alive(pid):
    """Running, as opposed to gone or a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def run(argv, env=None, timeout=60.0, check=True, input_bytes=None):
    """Runs a short helper command to its end and answers its standard output as text."""
    completed = subprocess.run(argv, env=env, input=input_bytes, capture_output=True,
                               timeout=timeout)
    if check and completed.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({completed.returncode}): "
                           f"{completed.stderr.decode(errors='replace').strip()}")
    return completed.stdout.decode(errors="replace")

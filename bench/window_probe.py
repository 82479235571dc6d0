#!/usr/bin/python3
"""Measures a desktop program as a user would see it, under an X server.

  window_probe.py startup TITLE CMD...  time from process start to the moment the
                                        window titled TITLE is mapped, and the CPU
                                        the process used until then
  window_probe.py idle PID SECONDS      CPU, wake-ups and resident memory of a
                                        running process over SECONDS

Start-up is timed by the X server's own MapNotify event (a watch on the root
window), not by polling, so it resolves milliseconds. CPU comes from each
thread's schedstat (nanoseconds on the CPU), wake-ups from its context switches.
"""
import os
import subprocess
import sys
import time

from Xlib import X, display


def threads(pid):
    return os.listdir(f"/proc/{pid}/task")


def cpu_ns(pid):
    total = 0
    for tid in threads(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def window_name(disp, window):
    try:
        name = window.get_full_text_property(disp.intern_atom("_NET_WM_NAME"))
        return name or window.get_wm_name() or ""
    except Exception:
        return ""


def startup(title, command):
    disp = display.Display()
    root = disp.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    disp.sync()
    start = time.monotonic()
    process = subprocess.Popen(command)
    deadline = start + 30
    while time.monotonic() < deadline:
        while disp.pending_events():
            event = disp.next_event()
            if event.type == X.MapNotify and title in window_name(disp, event.window):
                wall_ms = (time.monotonic() - start) * 1000
                cpu_ms = cpu_ns(process.pid) / 1e6
                print(f"{wall_ms:.0f} {cpu_ms:.0f} {process.pid}")
                sys.stdout.flush()
                return process
        time.sleep(0.0005)
    process.kill()
    sys.exit("the window never appeared")


def per_thread(pid):
    """Each thread's CPU nanoseconds and context switches."""
    sample = {}
    for tid in threads(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            sample[tid] = (cpu, switches)
        except OSError:
            pass
    return sample


def idle(pid, seconds):
    # Per thread, so that a thread that ends meanwhile takes nothing away.
    before = per_thread(pid)
    time.sleep(seconds)
    after = per_thread(pid)
    cpu = sum(c - before.get(t, (0, 0))[0] for t, (c, _) in after.items()) / 1e9
    switches = sum(s - before.get(t, (0, 0))[1] for t, (_, s) in after.items())
    print(f"{100 * cpu / seconds:.3f}% of one core, {switches / seconds:.1f} wake-ups/s, "
          f"resident {resident_kib(pid) / 1024:.1f} MiB, {len(after)} threads")


if __name__ == "__main__":
    if sys.argv[1] == "startup":
        process = startup(sys.argv[2], sys.argv[3:])
        if os.environ.get("KEEP_RUNNING") != "1":
            process.terminate()
            process.wait()
    elif sys.argv[1] == "idle":
        idle(int(sys.argv[2]), float(sys.argv[3]))

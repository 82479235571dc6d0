#!/usr/bin/python3
"""Measures a desktop program as a user would see it, under an X server.

  window_probe.py startup TITLE CMD...  time from process start to the moment the
                                        window titled TITLE is mapped, and the CPU
                                        the process used until then
  window_probe.py idle PID SECONDS      CPU, wake-ups and resident memory of a
                                        running process over SECONDS
  window_probe.py ping TITLE            pings the window titled TITLE the way a
                                        window manager does (_NET_WM_PING), one
                                        ping in flight at a time, until the window
                                        goes; prints the round trips' figures

A window answers _NET_WM_PING from its UI thread's event loop, so a round trip
longer than a few milliseconds is the time that loop was busy: a desktop greys
out a window that leaves pings unanswered.

Start-up is timed by the X server's own MapNotify event (a watch on the root
window), not by polling, so it resolves milliseconds. CPU comes from each
thread's schedstat (nanoseconds on the CPU), wake-ups from its context switches.
"""
import os
import subprocess
import sys
import time

from Xlib import X, display, error, protocol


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


def find_window(disp, title, seconds):
    """The top-level window titled TITLE that takes pings, once it is mapped."""
    ping = disp.intern_atom("_NET_WM_PING")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for window in disp.screen().root.query_tree().children:
            try:
                if (title in window_name(disp, window)
                        and window.get_attributes().map_state == X.IsViewable
                        and ping in (window.get_wm_protocols() or [])):
                    return window
            except error.XError:
                pass
        time.sleep(0.05)
    sys.exit("the window never appeared")


def ping(title, period_s=0.01, budget_ms=50.0):
    disp = display.Display()
    root = disp.screen().root
    # A client answers a ping by sending it to the root window for the window
    # manager; Qt sends it to those watching the root's structure, as this does
    # (the substructure watch sees the window go).
    root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
    window = find_window(disp, title, 120)
    protocols = disp.intern_atom("WM_PROTOCOLS")
    ping_atom = disp.intern_atom("_NET_WM_PING")
    round_trips = []
    stamp = 0
    while True:
        stamp += 1
        message = protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [ping_atom, stamp, window.id, 0, 0]))
        sent = time.monotonic()
        try:
            window.send_event(message, event_mask=0)
            disp.flush()
        except (error.XError, error.ConnectionClosedError):
            break
        answered = False
        gone = False
        while not answered and not gone:
            event = disp.next_event()
            if event.type == X.ClientMessage and event.window == root:
                fmt, data = event.data
                answered = data[0] == ping_atom and data[1] == stamp
            elif event.type in (X.DestroyNotify, X.UnmapNotify) and event.window == window:
                gone = True
        if gone:
            break
        round_trips.append((time.monotonic() - sent) * 1000)
        time.sleep(period_s)
    if not round_trips:
        sys.exit("the window answered no ping")
    ordered = sorted(round_trips)
    over = sum(1 for ms in round_trips if ms > budget_ms)
    print(f"{len(round_trips)} pings: median {ordered[len(ordered) // 2]:.1f} ms, "
          f"p99 {ordered[int(len(ordered) * 0.99)]:.1f} ms, longest {ordered[-1]:.1f} ms, "
          f"{over} over {budget_ms:.0f} ms")


if __name__ == "__main__":
    if sys.argv[1] == "startup":
        process = startup(sys.argv[2], sys.argv[3:])
        if os.environ.get("KEEP_RUNNING") != "1":
            process.terminate()
            process.wait()
    elif sys.argv[1] == "idle":
        idle(int(sys.argv[2]), float(sys.argv[3]))
    elif sys.argv[1] == "ping":
        ping(sys.argv[2])

"""Asking top-level windows to close as a window manager would (WM_DELETE_WINDOW)."""
import time

from Xlib import X, display, protocol

from harness import scaled, wait_until


def mapped_windows(name):
    d = display.Display()
    try:
        out = []
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable and w.get_wm_name() == name:
                    out.append(w.id)
            except Exception:
                pass
        return out
    finally:
        d.close()


def request_close(window_id):
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        # A round trip, not a flush: closing the connection straight after a
        # flush lets a loaded X server drop the still unread request, and the
        # window never hears of it.
        d.sync()
    finally:
        d.close()


def wait_mapped(name, count=1, timeout=15):
    """The mapped windows named `name` once there are `count` of them, or those
    there are when the scaled deadline passes."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        found = mapped_windows(name)
        if len(found) >= count:
            return found
        time.sleep(0.1)
    return mapped_windows(name)


def close_window(window_id, name, timeout=10):
    """Asks the window to close and waits until no window named `name` with
    this id is mapped; asks again each second meanwhile, as a request that
    reaches the toolkit while it is still mapping the window may go unseen.
    False if it is still mapped at the scaled deadline."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        request_close(window_id)
        if wait_until(lambda: window_id not in mapped_windows(name), 1):
            return True
        if time.monotonic() > deadline:
            return False

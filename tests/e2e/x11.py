"""Asking top-level windows to close as a window manager would (WM_DELETE_WINDOW)."""
import time

from Xlib import X, display, protocol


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
        d.flush()
    finally:
        d.close()


def wait_mapped(name, count=1, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = mapped_windows(name)
        if len(found) >= count:
            return found
        time.sleep(0.1)
    return mapped_windows(name)

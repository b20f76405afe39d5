"""Top-level windows on the test session's X server, which has no window
manager: finding them, asking them to close as a window manager would
(WM_DELETE_WINDOW), and following every place and size they take."""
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


def unpainted_samples(name, timeout=20):
    """Watches for the first window named `name` to be mapped, then reads the
    pixel at its centre as fast as it can until that is not black (what a
    bare X server shows in a window that has no background and is not painted
    yet). Returns (black readings, the first other colour as bytes), or None
    when no such window was mapped within the scaled deadline."""
    d = display.Display()
    try:
        root = d.screen().root
        deadline = time.monotonic() + scaled(timeout)
        window = None
        while window is None and time.monotonic() < deadline:
            for w in root.query_tree().children:
                try:
                    if w.get_attributes().map_state == X.IsViewable and w.get_wm_name() == name:
                        window = w
                        break
                except Exception:  # gone meanwhile
                    pass
        if window is None:
            return None
        black = 0
        while time.monotonic() < deadline:
            g = window.get_geometry()
            pixel = root.get_image(g.x + g.width // 2, g.y + g.height // 2, 1, 1, X.ZPixmap, 0xffffffff).data[:3]
            if pixel != b"\0\0\0":
                return black, pixel
            black += 1
        return black, None
    finally:
        d.close()


def pixels_from_map(window_id, x, y, until, timeout=20):
    """Waits for the window to be mapped, then reads the pixel at (x, y) in it
    as fast as it can until `until((r, g, b))` holds. Returns the colours read,
    each once, in order (the last one those read when the scaled deadline
    passed, if `until` never held)."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        root = d.screen().root
        deadline = time.monotonic() + scaled(timeout)
        seen = []
        while time.monotonic() < deadline:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                at = root.translate_coords(window, x, y)
                b, g, r = root.get_image(at.x, at.y, 1, 1, X.ZPixmap, 0xffffffff).data[:3]
            except Exception:  # unmapped meanwhile
                continue
            if not seen or seen[-1] != (r, g, b):
                seen.append((r, g, b))
            if until((r, g, b)):
                break
        return seen
    finally:
        d.close()


class Geometries:
    """Every place and size the X server gives the top-level windows from the
    watch's start on, read from the root's structure events: a geometry a
    window held for a moment only is seen as well as one it keeps. Closed at
    the end of a `with` block, or by close()."""

    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.screen = (self.d.screen().width_in_pixels, self.d.screen().height_in_pixels)
        self.now = {}  # window id: (x, y, width, height)
        self.mapped = set()
        self.shown = {}  # window id: the geometries it had while mapped, in order, from its first map
        self.maps = {}  # window id: for each of its maps, the geometries it had while mapped then
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.d.close()

    def _read(self):
        self.d.sync()  # every event the server sent before its reply is then queued here
        while self.d.pending_events():
            e = self.d.next_event()
            wid = getattr(e, "window", None)
            wid = wid.id if wid is not None else None
            if e.type in (X.CreateNotify, X.ConfigureNotify):
                self.now[wid] = (e.x, e.y, e.width, e.height)
            elif e.type == X.MapNotify:
                self.mapped.add(wid)
                self.maps.setdefault(wid, []).append([])
                if wid not in self.now:  # made before the watch began
                    try:
                        g = e.window.get_geometry()
                        self.now[wid] = (g.x, g.y, g.width, g.height)
                    except Exception:
                        continue
            elif e.type in (X.UnmapNotify, X.DestroyNotify):
                self.mapped.discard(wid)
                continue
            else:
                continue
            if wid in self.mapped and wid in self.now:
                seen = self.shown.setdefault(wid, [])
                if not seen or seen[-1] != self.now[wid]:
                    seen.append(self.now[wid])
                this_map = self.maps[wid][-1]
                if not this_map or this_map[-1] != self.now[wid]:
                    this_map.append(self.now[wid])

    def see_through(self, by_map=False):
        """The windows shown since the start that have an alpha channel (a depth of 32 bits: the
        subtitles strip, the one transparent window), each with the geometries it had while
        mapped, in order; with `by_map`, a list of them for each of its maps."""
        self._read()
        out = {}
        for wid, seen in (self.maps if by_map else self.shown).items():
            try:
                depth = self.d.create_resource_object("window", wid).get_geometry().depth
            except Exception:  # gone meanwhile
                continue
            if depth == 32:
                out[wid] = [list(m) for m in seen] if by_map else list(seen)
        return out

    def strip_shown(self):
        """(centre offset, bottom gap, height) of each place and size the
        subtitles strip, the one see-through window, has had from its first
        map on."""
        width, height = self.screen
        return [(x * 2 + w - width, height - (y + h), h)
                for shown in self.see_through().values() for x, y, w, h in shown]

    def maps_of(self, window_id):
        """For each time the window was mapped, the (x, y, width, height) it
        had until it was unmapped; under a window manager, those of the frame
        it was put in."""
        self._read()
        top = window_id
        try:
            while True:
                parent = self.d.create_resource_object("window", top).query_tree().parent
                if parent.id == self.root.id:
                    break
                top = parent.id
        except Exception:  # gone meanwhile
            pass
        return [list(m) for m in self.maps.get(top, [])]

    def strip_maps(self):
        """For each time the strip was mapped, (centre offset, bottom gap,
        height) of each place and size it had until it was unmapped."""
        width, height = self.screen
        return [[(x * 2 + w - width, height - (y + h), h) for x, y, w, h in shown]
                for maps in self.see_through(by_map=True).values() for shown in maps]

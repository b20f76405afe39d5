// The page of the popup window: turns each "popup:open" into a request for
// the popup component, hides the window when it loses focus, retries a
// capture that needed focus, and passes copy, paste, fit, politeness, target
// and geometry on to the native side.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentWindow, invoke, listen, type ResizeDirection, type UnlistenFn } from "../bridge/bridge";
import { isPlainObject } from "../util/values";
import { Popup, type PopupProps } from "./Popup";
import { FOCUS_LOSS_MS, GRACE_MS, toPopupRequest, type PopupRequest } from "./window";

const call = (cmd: string, args?: Record<string, unknown>) => {
  invoke(cmd, args).catch(() => {});
};

export default function PopupWindow() {
  const [request, setRequest] = useState<PopupRequest | null>(null);
  const [canPaste, setCanPaste] = useState(true);
  const [customized, setCustomized] = useState(false);
  const [listening, setListening] = useState(false);
  const pinned = useRef(false);
  const grace = useRef(0);
  // Counts the popups opened, so that a late focus-loss check knows its own.
  const opens = useRef(0);
  const current = useRef<PopupRequest | null>(null);
  current.current = request;

  const refreshCustomized = useCallback(() => {
    invoke<unknown>("popup_geometry").then(
      (g) => {
        if (isPlainObject(g) && typeof g.customized === "boolean") setCustomized(g.customized);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    let live = true;
    const unlisteners: UnlistenFn[] = [];
    const keep = (p: Promise<UnlistenFn>) =>
      p.then(
        (un) => (live ? unlisteners.push(un) : un()),
        () => {},
      );

    const opened = listen<unknown>("popup:open", (e) => {
      const read = toPopupRequest(e.payload);
      if (!read) {
        console.warn("popup: payload ignored", e.payload);
        return;
      }
      pinned.current = false;
      opens.current += 1;
      refreshCustomized();
      setCanPaste(read.canPaste);
      setRequest(read.request);
    });
    keep(opened);
    opened.then(
      () => live && setListening(true),
      () => {},
    );
    keep(listen("popup:reading", () => setRequest(null)));
    keep(
      currentWindow.onFocusChanged((focused) => {
        if (focused) {
          if (current.current?.window.error === "focus") call("popup_retry");
          return;
        }
        if (pinned.current) return;
        // A focus loss hides the popup it happened to: one opened meanwhile
        // (a hotkey right after a close) may not have its focus yet.
        const open = opens.current;
        const same = () => opens.current === open;
        setTimeout(() => {
          if (!same() || pinned.current || Date.now() < grace.current) return;
          currentWindow.isFocused().then(
            (again) => {
              if (same() && !again && !pinned.current && Date.now() >= grace.current) call("popup_hide");
            },
            () => {
              if (same()) call("popup_hide");
            },
          );
        }, FOCUS_LOSS_MS);
      }),
    );
    const userMoved = () => {
      if (Date.now() < grace.current) grace.current = Date.now() + GRACE_MS;
      refreshCustomized();
    };
    keep(currentWindow.onMoved(userMoved));
    keep(currentWindow.onResized(userMoved));
    return () => {
      live = false;
      for (const un of unlisteners) un();
    };
  }, [refreshCustomized]);

  const windowed = useMemo<PopupProps["windowed"]>(
    () => ({
      customized,
      onReset: () => {
        invoke("popup_reset_geometry").then(refreshCustomized, () => {});
      },
      onCopy: (text: string) => call("popup_copy", { text }),
      onFit: (height: number) => call("popup_fit", { height }),
      startDrag: () => {
        grace.current = Date.now() + GRACE_MS;
        invoke("popup_user_change").then(
          () => currentWindow.startDragging().catch(() => {}),
          () => {},
        );
      },
      startResize: (direction: ResizeDirection) => {
        grace.current = Date.now() + GRACE_MS;
        invoke("popup_user_change").then(
          () => currentWindow.startResizeDragging(direction).catch(() => {}),
          () => {},
        );
      },
    }),
    [customized, refreshCustomized],
  );

  const conversationId = request?.window.conversationId ?? null;
  const onApply = useCallback((text: string, options?: { keep?: boolean }) => call("popup_apply", { text, keep: options?.keep ?? false }), []);
  const onClose = useCallback(() => call("popup_hide"), []);
  const onPinnedChange = useCallback((p: boolean) => {
    pinned.current = p;
  }, []);
  const onKeigo = useCallback(
    (keigo: string) => {
      if (conversationId !== null) call("conversation_keigo_set", { conversationId, keigo });
    },
    [conversationId],
  );
  const onTarget = useCallback(
    (source: string, target: string) => {
      if (conversationId !== null) call("conversation_target_set", { conversationId, source, target });
    },
    [conversationId],
  );

  // The native side shows the window only once the page tells, through these
  // two marks, that it takes "popup:open" and that the request with a given
  // id is in the document: a hidden page lays out but does not draw, so the
  // window must not come up over the previous request's pixels.
  return (
    <div data-page="PopupWindow" data-listening={listening || undefined} data-shown={request?.id} className="h-full">
      {request && (
        <Popup
          key={request.id}
          request={request}
          windowed={windowed}
          onClose={onClose}
          onApply={canPaste ? onApply : undefined}
          onPinnedChange={onPinnedChange}
          onKeigo={onKeigo}
          onTarget={onTarget}
        />
      )}
    </div>
  );
}

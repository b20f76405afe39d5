// A plain popup: the captured text with Copy, Apply, Retry and Hide. The
// translating popup takes its place.
import { useEffect, useRef, useState } from "react";
import { currentWindow, invoke, listen } from "../bridge/bridge";

interface OpenPayload {
  id: number;
  direction: string;
  text: string;
  error: string | null;
  app: string;
  conversation: string;
  canPaste: boolean;
}

export default function PopupWindow() {
  const [payload, setPayload] = useState<OpenPayload | null>(null);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const offs = [
      listen<OpenPayload>("popup:open", (e) => setPayload(e.payload)),
      listen("popup:reading", () => setPayload(null)),
      currentWindow.onFocusChanged((focused) => {
        if (!focused) void invoke("popup_hide").catch(() => {});
      }),
    ];
    return () => offs.forEach((p) => void p.then((off) => off()).catch(() => {}));
  }, []);

  useEffect(() => {
    if (payload && body.current) void invoke("popup_fit", { height: body.current.scrollHeight }).catch(() => {});
  }, [payload]);

  const text = payload?.text ?? "";
  return (
    <div ref={body} data-page="PopupWindow" className="p-4 text-sm text-ink">
      {payload && (
        <>
          <p data-popup="meta" className="text-ink-2">
            {payload.direction} · {payload.app} {payload.conversation}
          </p>
          {payload.error ? <p data-popup="error">{payload.error}</p> : <p data-popup="text" className="whitespace-pre-wrap">{text}</p>}
          <div className="mt-3 flex gap-2">
            <button type="button" onClick={() => void invoke("popup_copy", { text })}>Copy</button>
            {payload.canPaste && <button type="button" onClick={() => void invoke("popup_apply", { text })}>Apply</button>}
            <button type="button" onClick={() => void invoke("popup_retry")}>Retry</button>
            <button type="button" onClick={() => void invoke("popup_hide")}>Hide</button>
          </div>
        </>
      )}
    </div>
  );
}

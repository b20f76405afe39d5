// The page of the quick bar window: the toolbar for the latest selection the
// native side offered it for, sized to fit, turning clicks into commands.

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { invoke, listen, type UnlistenFn } from "../bridge/bridge";
import { useDrawMark } from "../bridge/drawn";
import { hideQuickBarIn, type AppRef } from "../state/quickActions";
import { useStore } from "../state/store";
import { QuickActionBar } from "./QuickActionBar";

interface Shown {
  count: number;
  app: AppRef | null;
  japanese: boolean | null;
}

/** The payload of "quickbar:shown", with missing or mistyped fields made safe. */
export function readShown(payload: unknown): { app: AppRef | null; japanese: boolean | null } {
  const p = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const exe = typeof p.exe === "string" ? p.exe : "";
  const name = typeof p.name === "string" && p.name !== "" ? p.name : exe;
  return {
    app: exe === "" && name === "" ? null : { exe, name },
    japanese: typeof p.japanese === "boolean" ? p.japanese : null,
  };
}

const quiet = (p: Promise<unknown>) => void p.catch(() => {});

export default function QuickbarWindow() {
  const { settings, updateSettings } = useStore();
  const [shown, setShown] = useState<Shown>({ count: 0, app: null, japanese: null });
  const wrap = useRef<HTMLDivElement>(null);
  const record = settings.quickActions;
  // The bar comes up for an offer once this page has drawn it and its window
  // has taken the size it needs.
  const mark = useDrawMark();

  useEffect(() => {
    let live = true;
    let unlisten: UnlistenFn | null = null;
    listen<unknown>("quickbar:shown", (e) => {
      mark.told();
      const { app, japanese } = readShown(e.payload);
      setShown((s) => ({ count: s.count + 1, app, japanese }));
    }).then(
      (un) => (live ? (unlisten = un) : un()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [mark]);

  // The native side sizes the window from the toolbar's box: reported now and
  // on every change of its size, anew whenever what it shows changes.
  useLayoutEffect(() => {
    const bar = wrap.current?.firstElementChild;
    if (!bar) return;
    const report = () => {
      const box = bar.getBoundingClientRect();
      mark.awaits(invoke("quickbar_fit", { width: Math.ceil(box.width), height: Math.ceil(box.height) }).catch(() => {}));
    };
    report();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(report);
    observer.observe(bar);
    return () => observer.disconnect();
  }, [record.items, record.display, settings.language, shown.count, mark]);

  const app = shown.app;
  return (
    <div ref={wrap} data-page="QuickbarWindow" className="w-fit">
      <QuickActionBar
        key={shown.count}
        bare
        items={record.items}
        display={record.display}
        japanese={shown.japanese}
        onAction={(id) => quiet(invoke("quickbar_action", { action: id }))}
        onDismiss={() => quiet(invoke("quickbar_hide"))}
        hideIn={
          app
            ? {
                name: app.name,
                onHide: () => {
                  quiet(updateSettings({ quickActions: hideQuickBarIn(settings.quickActions, app) }));
                  quiet(invoke("quickbar_hide"));
                },
              }
            : undefined
        }
      />
    </div>
  );
}

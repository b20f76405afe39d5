// The live list of quick AI choices of one page element: the native list,
// asked again whenever the settings or the stored keys change, and the list
// built from the settings until the first answer arrives.

import { useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen, type UnlistenFn } from "../bridge/bridge";
import { localChoices, readChoices, type AiChoice } from "../state/providers";

export function useAiChoices(settings: Record<string, unknown>): AiChoice[] {
  const [held, setHeld] = useState<AiChoice[] | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    let live = true;
    const ask = () => {
      invoke<unknown>("ai_choices").then(
        (answer) => {
          // Answers to a request of an earlier settings object are dropped.
          if (!live || generation.current !== mine) return;
          const list = readChoices(answer);
          if (list) setHeld(list);
        },
        () => {},
      );
    };
    ask();
    const unlisteners: UnlistenFn[] = [];
    for (const event of ["settings:changed", "ai:keys-changed"]) {
      listen(event, ask).then(
        (un) => (live ? unlisteners.push(un) : un()),
        () => {},
      );
    }
    return () => {
      live = false;
      for (const un of unlisteners) un();
    };
  }, [settings]);

  const local = useMemo(() => localChoices(settings), [settings]);
  return held ?? local;
}

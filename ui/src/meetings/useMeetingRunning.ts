// Whether a meeting is being recorded now (started and not yet stopped),
// followed from the meeting's state events.

import { useEffect, useState } from "react";
import { meetingState, onMeeting } from "./meeting";

export function useMeetingRunning(): boolean {
  const [running, setRunning] = useState(false);
  useEffect(() => {
    let live = true;
    // A state event is newer than the answer of a read asked before it.
    let heard = false;
    const stop = onMeeting((e) => {
      if (e.type !== "state") return;
      heard = true;
      setRunning(e.state.running);
    });
    meetingState().then(
      (s) => live && !heard && setRunning(s.running),
      () => {},
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return running;
}

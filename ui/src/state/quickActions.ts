// The settings record of the quick bar: its defaults and the rule that keeps
// its list of action buttons valid.

export type QuickActionId = "translate" | "review" | "reading";

export interface AppRef {
  exe: string;
  name: string;
}

export interface QuickItem {
  id: QuickActionId;
  enabled: boolean;
}

export interface QuickActions {
  enabled: boolean;
  appScope: "all" | "selected";
  apps: AppRef[];
  hiddenApps: AppRef[];
  display: "iconText" | "iconOnly";
  items: QuickItem[];
}

export const quickActionIds: readonly QuickActionId[] = ["translate", "review", "reading"];

export const defaultQuickApps: readonly AppRef[] = [
  { exe: "teams-for-linux", name: "Teams for Linux" },
  { exe: "slack", name: "Slack" },
];

export const defaultQuickItems: readonly QuickItem[] = quickActionIds.map((id) => ({ id, enabled: true }));

export function defaultQuickActions(): QuickActions {
  return {
    enabled: true,
    appScope: "all",
    apps: defaultQuickApps.map((a) => ({ ...a })),
    hiddenApps: [],
    display: "iconText",
    items: defaultQuickItems.map((i) => ({ ...i })),
  };
}

/**
 * Keeps the first entry of each known action in stored order, drops the rest,
 * and appends the missing actions enabled, in default order.
 */
export function normalizeQuickItems(stored: unknown): QuickItem[] {
  const out: QuickItem[] = [];
  const seen = new Set<string>();
  if (Array.isArray(stored)) {
    for (const entry of stored) {
      if (!entry || typeof entry !== "object") continue;
      const id = (entry as { id?: unknown }).id;
      if (typeof id !== "string" || !(quickActionIds as readonly string[]).includes(id) || seen.has(id)) continue;
      seen.add(id);
      const enabled = (entry as { enabled?: unknown }).enabled;
      out.push({ id: id as QuickActionId, enabled: typeof enabled === "boolean" ? enabled : true });
    }
  }
  for (const id of quickActionIds) if (!seen.has(id)) out.push({ id, enabled: true });
  return out;
}

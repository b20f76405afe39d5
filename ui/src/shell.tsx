// The page shell: every window loads this same script, reads its own label
// and shows its page, loaded on demand. It also applies the colour theme to
// the document and gives each window the document styling its page needs.

import { Component, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { currentWindow, stoppable, type ViewRect } from "./bridge/bridge";
import { classNames } from "./util/classNames";
import { normalizeSettings, type Theme } from "./state/settings";
import { pickText } from "./util/text";
import type { MainPageProps } from "./state/pages";
import { readSettingsEarly, StoreProvider, useStore } from "./state/store";

type PageComponent = ComponentType<MainPageProps>;

/** A page's module, loaded once, when first asked for. */
interface PageModule {
  loaded?: PageComponent;
  failed?: unknown;
  load(): Promise<void>;
}

function pageModule(importer: () => Promise<{ default: PageComponent }>): PageModule {
  let loading: Promise<void> | undefined;
  const module: PageModule = {
    load: () =>
      (loading ??= importer().then(
        (m) => void (module.loaded = m.default),
        (e: unknown) => void (module.failed = e),
      )),
  };
  return module;
}

// A page is drawn once its module is in, never suspended on it: React holds
// content that replaces a Suspense fallback back until 300 ms after the
// fallback appeared, and a window's first content would wait that long.
const MainWindow = pageModule(() => import("./main/MainWindow"));
const Onboarding = pageModule(() => import("./onboarding/Onboarding"));
const PopupWindow = pageModule(() => import("./popup/PopupWindow"));
const QuickbarWindow = pageModule(() => import("./quickbar/QuickbarWindow"));
const SubtitlesWindow = pageModule(() => import("./subtitles/SubtitlesWindow"));

/**
 * The page to show for `wanted`: once its module is in (or failed); until
 * then the page shown before, or nothing.
 */
function useLoadedPage(wanted: PageModule): PageModule | null {
  const [shown, setShown] = useState<PageModule | null>(() => (wanted.loaded ? wanted : null));
  useEffect(() => {
    let live = true;
    void wanted.load().then(() => live && setShown(wanted));
    return () => {
      live = false;
    };
  }, [wanted]);
  return shown;
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

/** "light" or "dark": the desktop's preference for "system", else the theme itself. */
export function useResolvedTheme(theme: Theme | string): string {
  const [dark, setDark] = useState(() => darkQuery()?.matches ?? false);
  useEffect(() => {
    const query = darkQuery();
    if (!query) return;
    const onChange = () => setDark(query.matches);
    onChange();
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  if (theme === "system") return dark ? "dark" : "light";
  return theme;
}

/** Keeps `data-theme` of the document element on the resolved theme. */
function useThemeAttribute(): void {
  const { settings } = useStore();
  const resolved = useResolvedTheme(settings.theme);
  useLayoutEffect(() => {
    document.documentElement.dataset.theme = resolved;
  }, [resolved]);
}

type Styles = Partial<Record<"overflow" | "background" | "height", string>>;

/** Applies document styling once, when the window's root is created. */
function useDocumentStyling(html: Styles, body: Styles, root: Styles = {}): void {
  useLayoutEffect(() => {
    Object.assign(document.documentElement.style, html);
    Object.assign(document.body.style, body);
    const mount = document.getElementById("root");
    if (mount) Object.assign(mount.style, root);
    // Once per window: the styling lasts as long as the document.
  }, []);
}

interface BoundaryState {
  failed: boolean;
}

/** Shows a short notice in place of a page that could not be loaded or drawn. */
interface BoundaryProps {
  children: ReactNode;
  language: string;
  page: unknown; // a different page clears a failure of the one before
}

class PageBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  componentDidUpdate(previous: BoundaryProps): void {
    if (previous.page !== this.props.page && this.state.failed) this.setState({ failed: false });
  }

  componentDidCatch(error: unknown): void {
    console.warn("page failed:", error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const t = (vi: string, ja: string) => pickText(this.props.language, vi, ja);
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center text-ink">
        <p className="text-[14px]">{t("Không tải được trang này.", "このページを読み込めませんでした。")}</p>
        <button
          type="button"
          onClick={() => window.location.reload()}
          className="h-8 rounded-md border border-line bg-surface px-3 text-[13px] font-medium text-ink hover:bg-hover"
        >
          {t("Tải lại", "再読み込み")}
        </button>
      </div>
    );
  }
}

function PageContent({ page, props }: { page: PageModule; props?: MainPageProps }) {
  if (page.failed !== undefined) throw page.failed;
  const P = page.loaded!;
  return <P {...props} />;
}

function Page({ page: wanted, props }: { page: PageModule; props?: MainPageProps }) {
  const { settings } = useStore();
  const page = useLoadedPage(wanted);
  if (!page) return null;
  return (
    <PageBoundary language={settings.language} page={page}>
      <PageContent page={page} props={props} />
    </PageBoundary>
  );
}

function PopupRoot() {
  useThemeAttribute();
  useDocumentStyling({ overflow: "hidden" }, { overflow: "hidden" });
  return <Page page={PopupWindow} />;
}

function QuickbarRoot() {
  useThemeAttribute();
  useDocumentStyling({ overflow: "hidden" }, { overflow: "hidden", background: "var(--bg-window)" });
  return <Page page={QuickbarWindow} />;
}

function SubtitlesRoot() {
  useDocumentStyling(
    { overflow: "hidden", background: "transparent", height: "100%" },
    { overflow: "hidden", background: "transparent", height: "100%" },
    { height: "100%" },
  );
  return <Page page={SubtitlesWindow} />;
}

const TOAST_BOTTOM = 20; // its usual place: this far above the window's bottom edge
const TOAST_GAP = 12; // from the covered part, when it moves out of its way
const TOAST_EDGE = 8; // the least room kept to the window's edges and the covered part

interface Size {
  width: number;
  height: number;
}

/**
 * The top edge of the toast, in the page's pixels, when its usual place (20 px
 * above the bottom edge, centred) is covered by another window of the program
 * (the subtitles strip); null while that place is clear. It goes just above
 * the covered part, else just below it; when neither fits in the window it
 * stays in its usual place.
 */
export function toastTop(view: Size, toast: Size, cover: ViewRect | null): number | null {
  if (!cover) return null;
  const left = (view.width - toast.width) / 2;
  const meets = (top: number) =>
    left < cover.x + cover.width &&
    left + toast.width > cover.x &&
    top < cover.y + cover.height + TOAST_EDGE &&
    top + toast.height > cover.y - TOAST_EDGE;
  if (!meets(view.height - TOAST_BOTTOM - toast.height)) return null;
  const places = [cover.y - TOAST_GAP - toast.height, cover.y + cover.height + TOAST_GAP];
  const clear = places.find((top) => top >= TOAST_EDGE && top + toast.height <= view.height - TOAST_EDGE && !meets(top));
  return clear ?? null;
}

/** The part of this window that another window of the program's own covers. */
function useCoveredPart(): ViewRect | null {
  const [part, setPart] = useState<ViewRect | null>(null);
  useEffect(() => stoppable(currentWindow.onCovered(setPart)), []);
  return part;
}

function ToastView() {
  const { toast } = useStore();
  const cover = useCoveredPart();
  const ref = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => {
      const view = el.offsetParent ?? document.documentElement;
      setTop(toastTop({ width: view.clientWidth, height: view.clientHeight }, { width: el.offsetWidth, height: el.offsetHeight }, cover));
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [toast, cover]);
  if (!toast) return null;
  return (
    <div
      key={toast.id}
      ref={ref}
      role="status"
      className={classNames(
        "absolute left-1/2 z-50 -translate-x-1/2 rounded-full px-4 py-2 text-[13px]",
        top === null && "bottom-5",
        "bg-[#1b1d22] text-white dark:bg-[#eceef2] dark:text-[#1b1d22] shadow-popup anim-popup",
      )}
      style={top === null ? undefined : { top }}
    >
      {toast.text}
    </div>
  );
}

function MainContent() {
  const { settings } = useStore();
  // While the other page's module loads, the page on show stays (no blank
  // frame between the guide and the main page).
  return <Page page={settings.onboarded === true ? MainWindow : Onboarding} props={{ chromeless: true }} />;
}

/** The main window's root element: its page, with the toast over it. */
export function MainLayout({ children }: { children?: ReactNode }) {
  return (
    <div className="relative h-full bg-window">
      {children}
      <ToastView />
    </div>
  );
}

function MainRoot() {
  useThemeAttribute();
  const { settingsReady } = useStore();
  return <MainLayout>{settingsReady && <MainContent />}</MainLayout>;
}

/**
 * Starts what the window's first content needs before the page's first
 * render: its page module and, in the main window, the settings read that
 * chooses between the guide and the main page. Resolves once the page's
 * module is in (or failed), so that the first render draws the page itself.
 */
export function preparePage(label: string): Promise<void> {
  const page = { popup: PopupWindow, quickbar: QuickbarWindow, subtitles: SubtitlesWindow }[label];
  if (page) return page.load();
  return readSettingsEarly().then(
    (answer) => (normalizeSettings(answer)?.onboarded === true ? MainWindow : Onboarding).load(),
    () => {},
  );
}

function WindowRoot({ label }: { label: string }) {
  switch (label) {
    case "popup":
      return <PopupRoot />;
    case "quickbar":
      return <QuickbarRoot />;
    case "subtitles":
      return <SubtitlesRoot />;
    default:
      return <MainRoot />;
  }
}

/** The root of every window's page. */
export function AppRoot() {
  const [label] = useState(() => currentWindow.label);
  return (
    <StoreProvider initialTab="glossary">
      <WindowRoot label={label} />
    </StoreProvider>
  );
}

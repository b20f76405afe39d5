import type { MainPageProps } from "../state/pages";

export default function MainWindow({ chromeless }: MainPageProps) {
  return (
    <div data-page="MainWindow" data-chromeless={chromeless ? "" : undefined} className="p-4 text-sm text-ink">
      MainWindow
    </div>
  );
}

import type { MainPageProps } from "../state/pages";

export default function Onboarding({ chromeless }: MainPageProps) {
  return (
    <div data-page="Onboarding" data-chromeless={chromeless ? "" : undefined} className="p-4 text-sm text-ink">
      Onboarding
    </div>
  );
}

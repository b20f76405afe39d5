export default function QuickbarWindow() {
  return <div data-page="QuickbarWindow" className="p-4 text-sm text-ink">QuickbarWindow</div>;
}

export default function PopupWindow() {
  return <div data-page="PopupWindow" className="p-4 text-sm text-ink">PopupWindow</div>;
}

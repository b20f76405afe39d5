export default function PopupWindow() {
  return <div data-page="PopupWindow" className="p-4 text-sm">PopupWindow</div>;
}

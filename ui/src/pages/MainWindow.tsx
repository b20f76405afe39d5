export default function MainWindow() {
  return <div data-page="MainWindow" className="p-4 text-sm">MainWindow</div>;
}

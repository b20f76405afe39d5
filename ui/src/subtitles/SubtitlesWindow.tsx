export default function SubtitlesWindow() {
  return <div data-page="SubtitlesWindow" className="p-4 text-sm">SubtitlesWindow</div>;
}

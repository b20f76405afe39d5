import { defineConfig } from "vitest/config";
import { createServer, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build is compressed into the executable and served from the app's own
// scheme, so every asset path is absolute from the bundle root.
//
// Layout of the bundle: the entry script (page shell, store), one shared
// module that the entry and every page module import (the component library
// with its renderer, the controls of kit/ with what they use, the command
// bridge and the pure page helpers), the one style sheet, and one module per
// page, loaded when first shown. The renderer sits in the shared module so
// that the entry document references exactly one preloaded module beside the
// entry script; the controls sit there because the shell itself uses none of
// them, and on their own they would be one more module each page waits for.
// Beside them, frames/: the main window's frames (src/frames.tsx), which the
// native side puts into the main window's document.
const sharedModules =
  /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]|[\\/]src[\\/](bridge[\\/]bridge|state[\\/]translate|kit[\\/](?:diff|kit)|state[\\/]lang)\.tsx?$/;

// Draws the main window's frames (src/frames.tsx) with the page's own
// components, run in this process, into frames/ of the bundle.
function pageFrames(): Plugin {
  return {
    name: "sorvane-page-frames",
    apply: "build",
    // The style sheet is asked for first: the frame is drawn once it is in,
    // while the scripts still arrive and compile.
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const sheet = /\n?[ \t]*<link rel="stylesheet"[^>]*>/.exec(html);
        const script = /<script type="module"/.exec(html);
        if (!sheet || !script || sheet.index < script.index) return html;
        const without = html.slice(0, sheet.index) + html.slice(sheet.index + sheet[0].length);
        const at = without.indexOf(script[0]);
        return `${without.slice(0, at)}${sheet[0].trim()}\n    ${without.slice(at)}`;
      },
    },
    async generateBundle() {
      const server = await createServer({
        configFile: false,
        root: import.meta.dirname,
        logLevel: "error",
        appType: "custom",
        plugins: [react()],
        server: { middlewareMode: true, hmr: false, ws: false },
        optimizeDeps: { noDiscovery: true, include: [] },
      });
      try {
        const { renderFrames } = (await server.ssrLoadModule("/src/frames.tsx")) as {
          renderFrames: () => Record<string, string>;
        };
        for (const [name, markup] of Object.entries(renderFrames())) {
          this.emitFile({ type: "asset", fileName: `frames/${name}`, source: markup });
        }
      } finally {
        await server.close();
      }
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), pageFrames()],
  // The scripts find the modules they load later beside themselves: each
  // window's document addresses its scripts under a path of its own.
  experimental: {
    renderBuiltUrl: (_file, { hostType }) => (hostType === "js" ? { relative: true } : undefined),
  },
  build: {
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [{ name: "shared", test: sharedModules }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
  },
});

import { defineConfig } from "vitest/config";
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
const sharedModules =
  /[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]|[\\/]src[\\/](bridge[\\/]bridge|state[\\/]translate|kit[\\/](?:diff|kit)|state[\\/]lang)\.tsx?$/;

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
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

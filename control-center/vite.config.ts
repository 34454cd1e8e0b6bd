import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The page is served from the root of the shell's private URI scheme, so every asset URL
// is absolute ("/assets/...") and carries a content hash.
export default defineConfig({
  base: "/",
  plugins: [react()],
  resolve: {
    alias: {
      // The geist package only exports its Next.js entry points; its font files are reached by path.
      "@geist-sans": fileURLToPath(new URL("./node_modules/geist/dist/fonts/geist-sans", import.meta.url)),
    },
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // One script module and one stylesheet: no preload helper for split chunks is needed.
    modulePreload: false,
    cssCodeSplit: false,
  },
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.{ts,tsx}"],
    setupFiles: ["test/setup.ts"],
    reporters: ["default", "./test/summary-reporter.ts"],
    css: false,
    restoreMocks: true,
  },
});

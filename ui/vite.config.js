import { defineConfig } from 'vite';

// The program embeds the output, so the build writes it where CMake asks (--outDir).
export default defineConfig({
  oxc: { jsx: { runtime: 'automatic' } },
  build: { assetsInlineLimit: 4096, emptyOutDir: true },
});

import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';
import { versionDefine } from './build/version.ts';

export default defineConfig({
  plugins: [preact()],
  define: versionDefine(),
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
});

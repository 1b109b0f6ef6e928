import { describe, expect, it } from 'vitest';
import { appVersionText } from '../build/version.ts';

describe('the version the page build reads from CMakeLists.txt', () => {
  it.each([
    ['project(sonavel_survane VERSION 35.10.27 LANGUAGES C CXX)', '35.1027'],
    ['cmake_minimum_required(VERSION 3.25)\nproject(x VERSION 36.1.2)', '36.0102'],
    ['  project( x  VERSION 7.0.0\n LANGUAGES CXX)', '7.0000'],
  ])('%j gives %s', (text, want) => {
    expect(appVersionText(text)).toBe(want);
  });

  it.each([
    ['cmake_minimum_required(VERSION 3.25)\nproject(x LANGUAGES CXX)'],
    ['project(x VERSION 35.10)'],
    ['project(x VERSION 35.100.1)'],
  ])('%j is refused', (text) => {
    expect(() => appVersionText(text)).toThrow();
  });

  // CTest hands over what CMake made of the project version.
  it.runIf(process.env.SURVANE_APP_VERSION_TEXT)('agrees with CMake', () => {
    expect(appVersionText()).toBe(process.env.SURVANE_APP_VERSION_TEXT);
  });

  it('is what the stand-in core answers', () => {
    expect(__SURVANE_VERSION__).toBe(appVersionText());
  });
});

// Model output, notes and imported words reach the page from outside: they
// are always rendered as text. No screen may hand a string to the HTML parser.
import { describe, expect, it } from 'vitest';

const files = import.meta.glob(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

describe('text, never HTML', () => {
  it('no source sets HTML from a string', () => {
    expect(Object.keys(files).length).toBeGreaterThan(20);
    const offenders = Object.entries(files)
      .filter(([, text]) => /dangerouslySetInnerHTML|\.innerHTML\s*=|\.outerHTML\s*=|insertAdjacentHTML|document\.write\(/.test(text))
      .map(([name]) => name);
    expect(offenders).toEqual([]);
  });
});

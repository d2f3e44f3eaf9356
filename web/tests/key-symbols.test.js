// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

// A Mac key symbol in the page sources may stand only where it goes through the desktop key
// names: in a text handed to the mapping, or in the two key rule modules that feed it. A new
// text written with "⌘" straight into a table fails here before anyone sees it.
const SRC = fileURLToPath(new URL('../src', import.meta.url));
const MAC = /[⌘⌃⌥⇧↩]/u;
const RULES = new Set(['rules/keyNames.js', 'rules/hotkey.js']);
const MAPPED = /\b(windowKeys|windowKeyCaps|hotkeyKeys)\(/;

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(js|jsx|css|html)$/.test(entry.name) ? [path] : [];
  });
}

describe('Mac key symbols in the page sources', () => {
  it('stand only in texts drawn through the desktop key names', () => {
    const stray = [];
    for (const file of sources(SRC)) {
      const name = relative(SRC, file);
      if (RULES.has(name)) continue;
      readFileSync(file, 'utf8')
        .split('\n')
        .forEach((line, i) => {
          const code = line.trim();
          if (!MAC.test(code) || code.startsWith('//') || code.startsWith('*') || code.startsWith('/*')) return;
          if (!MAPPED.test(code)) stray.push(`${name}:${i + 1}: ${code}`);
        });
    }
    expect(stray).toEqual([]);
  });
});

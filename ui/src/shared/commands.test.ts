// @vitest-environment node
/// <reference types="node" />
// The page's command map against the core's own registry: the binary prints
// the names the page may call, and every name the page types must be one of
// them (a command renamed or made local-only in the core fails here).
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { commandNames } from './commands';

const bin = process.env.QN_BIN ?? join(__dirname, '..', '..', '..', 'build', 'quillnest');

describe('command map', () => {
  it('names only commands the core offers to the page', () => {
    expect(existsSync(bin), `${bin} is missing: build the core first (scripts/build.sh)`).toBe(true);
    const core = new Set<string>(JSON.parse(execFileSync(bin, ['call', 'list_commands'], { encoding: 'utf8' })));
    expect(core.size).toBeGreaterThan(50);
    expect(commandNames.filter((n) => !core.has(n))).toEqual([]);
  });
});

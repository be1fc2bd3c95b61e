// @vitest-environment node
/// <reference types="node" />
// The page's command map against the core's own registry. The binary prints
// the names the page may call and each one's declared arguments (the list
// its dispatcher checks calls against); the map's argument types are read
// from commands.ts with the TypeScript checker. A command renamed or made
// local-only in the core, a key renamed, a key the core requires that the
// page may leave out, or a key of another type fails here.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { commandNames } from './commands';

const bin = process.env.QN_BIN ?? join(__dirname, '..', '..', '..', 'build', 'quillnest');

type CoreType = 'string' | 'integer' | 'number' | 'boolean' | 'object' | 'array' | 'any';
interface CoreArg {
  key: string;
  type: CoreType;
  optional: boolean;
}
interface PageArg {
  key: string;
  /** The JSON kinds the page's type allows, null left out ('any' for unknown). */
  kinds: Set<string>;
  /** Left out or null allowed. */
  optional: boolean;
}

function core<T>(command: string): T {
  expect(existsSync(bin), `${bin} is missing: build the core first (scripts/build.sh)`).toBe(true);
  return JSON.parse(execFileSync(bin, ['call', command], { encoding: 'utf8' })) as T;
}

/** The JSON kinds a TypeScript type allows; null and undefined go to `nullable`. */
function kindsOf(checker: ts.TypeChecker, t: ts.Type, out: Set<string>, nullable: { v: boolean }): void {
  if (t.isUnion()) {
    for (const u of t.types) kindsOf(checker, u, out, nullable);
    return;
  }
  const f = t.flags;
  if (f & (ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void)) nullable.v = true;
  else if (f & (ts.TypeFlags.Any | ts.TypeFlags.Unknown)) out.add('any');
  else if (f & ts.TypeFlags.StringLike) out.add('string');
  else if (f & ts.TypeFlags.NumberLike) out.add('number');
  else if (f & ts.TypeFlags.BooleanLike) out.add('boolean');
  else if (checker.isArrayType(t) || checker.isTupleType(t)) out.add('array');
  else if (f & (ts.TypeFlags.Object | ts.TypeFlags.NonPrimitive) || t.isIntersection()) out.add('object');
  else out.add(checker.typeToString(t));
}

/** Each command's argument keys as commands.ts declares them. */
function pageArgs(): Map<string, PageArg[]> {
  const file = join(__dirname, 'commands.ts');
  const program = ts.createProgram([file], { strict: true, skipLibCheck: true, noEmit: true, jsx: ts.JsxEmit.ReactJSX });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(file)!;
  const map = source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands')!;
  const commands = checker.getTypeAtLocation(map);
  const out = new Map<string, PageArg[]>();
  for (const cmd of commands.getProperties()) {
    const cmdType = checker.getTypeOfSymbolAtLocation(cmd, map);
    const argsType = checker.getTypeOfSymbolAtLocation(cmdType.getProperty('args')!, map);
    out.set(
      cmd.name,
      argsType.getProperties().map((p) => {
        const kinds = new Set<string>();
        const nullable = { v: (p.flags & ts.SymbolFlags.Optional) !== 0 };
        kindsOf(checker, checker.getTypeOfSymbolAtLocation(p, map), kinds, nullable);
        return { key: p.name, kinds, optional: nullable.v };
      }),
    );
  }
  return out;
}

/** Whether every value the page's type allows passes the core's check. */
function fits(page: Set<string>, core: CoreType): boolean {
  if (core === 'any') return true;
  const allowed = core === 'integer' ? 'number' : core;
  return [...page].every((k) => k === allowed);
}

/** What differs between one command's arguments on the two sides. */
export function argProblems(name: string, coreArgs: CoreArg[], page: PageArg[]): string[] {
  const problems: string[] = [];
  const byKey = new Map(coreArgs.map((a) => [a.key, a]));
  for (const p of page) {
    const c = byKey.get(p.key);
    if (!c) problems.push(`${name}.${p.key}: the core declares no such argument`);
    else {
      if (!fits(p.kinds, c.type)) problems.push(`${name}.${p.key}: the page sends ${[...p.kinds].join(' | ')}, the core takes ${c.type}`);
      if (p.optional && !c.optional) problems.push(`${name}.${p.key}: the page may leave out what the core requires`);
    }
  }
  const sent = new Set(page.map((p) => p.key));
  for (const c of coreArgs) if (!c.optional && !sent.has(c.key)) problems.push(`${name}.${c.key}: required by the core, not in the page's map`);
  return problems;
}

describe('command map', () => {
  it('names only commands the core offers to the page', () => {
    const names = new Set<string>(core<string[]>('list_commands'));
    expect(names.size).toBeGreaterThan(50);
    expect(commandNames.filter((n) => !names.has(n))).toEqual([]);
  });

  it('sends each command the argument names and types the core declares', () => {
    const coreArgs = core<Record<string, CoreArg[]>>('list_command_args');
    const page = pageArgs();
    expect(page.size).toBe(commandNames.length);
    const problems = [...page].flatMap(([name, args]) => argProblems(name, coreArgs[name] ?? [], args));
    expect(problems).toEqual([]);
    // The type checker reads the map's whole import graph: seconds on a busy machine.
  }, 120_000);

  it('finds a renamed key, a wrong type and a required key left optional', () => {
    const coreArgs: CoreArg[] = [
      { key: 'projectId', type: 'string', optional: false },
      { key: 'seqNo', type: 'integer', optional: false },
      { key: 'outline', type: 'string', optional: true },
    ];
    const page = (key: string, kinds: string[], optional = false): PageArg => ({ key, kinds: new Set(kinds), optional });
    expect(argProblems('c', coreArgs, [page('projectId', ['string']), page('seqNo', ['number']), page('outline', ['string'], true)])).toEqual([]);
    expect(argProblems('c', coreArgs, [page('projectID', ['string']), page('seqNo', ['string']), page('outline', ['any'])])).toEqual([
      'c.projectID: the core declares no such argument',
      'c.seqNo: the page sends string, the core takes integer',
      'c.outline: the page sends any, the core takes string',
      'c.projectId: required by the core, not in the page\'s map',
    ]);
    expect(argProblems('c', coreArgs, [page('projectId', ['string'], true), page('seqNo', ['number'])])).toEqual([
      'c.projectId: the page may leave out what the core requires',
    ]);
  });
});

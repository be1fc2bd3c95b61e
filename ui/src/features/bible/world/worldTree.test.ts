import { describe, expect, it } from 'vitest';
import { buildTree, parentOptions, type TreeNode } from './worldTree';

const e = (id: string, parent: string | null, category = '势力') => ({ id, parent_id: parent, category, title: id });
const shape = (ns: TreeNode[]): unknown => ns.map((n) => [n.entry.id, shape(n.children)]);

describe('world tree', () => {
  it('nests children under parents and keeps orphans as roots', () => {
    expect(shape(buildTree([e('a', null), e('b', 'a'), e('c', 'b'), e('d', 'gone')]))).toEqual([
      ['a', [['b', [['c', []]]]]],
      ['d', []],
    ]);
  });

  it('shows every entry of a stored cycle once, without endless recursion', () => {
    const tree = buildTree([e('a', 'b'), e('b', 'a'), e('s', 's'), e('x', null)]);
    const seen: string[] = [];
    const walk = (ns: TreeNode[]) => ns.forEach((n) => (seen.push(String(n.entry.id)), walk(n.children)));
    walk(tree);
    expect(seen.sort()).toEqual(['a', 'b', 's', 'x']);
  });

  it('leaves the entry, its descendants and other categories out of the parent list', () => {
    const all = [e('a', null), e('b', 'a'), e('c', 'b'), e('d', null), e('g', null, '地理')];
    expect(parentOptions(all, all[1]).map((x) => x.id)).toEqual(['a', 'd']);
    expect(parentOptions(all, all[0]).map((x) => x.id)).toEqual(['d']);
    expect(parentOptions(all, { category: '势力' }).map((x) => x.id)).toEqual(['a', 'b', 'c', 'd']);
  });
});

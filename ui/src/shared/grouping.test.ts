import { describe, expect, it } from 'vitest';
import { groupChapters, planDrop, rowTarget, type ListChapter } from './grouping';

const ch = (id: string, seq_no: number, volume_id: string | null = null): ListChapter => ({ id, seq_no, volume_id, title: id });
const vols = [
  { id: 'v2', title: '第二卷', seq_no: 2 },
  { id: 'v1', title: '第一卷', seq_no: 1 },
];

describe('groupChapters', () => {
  it('makes one headerless group for a book without volumes, even when empty', () => {
    expect(groupChapters([ch('b', 2), ch('a', 1)], [])).toEqual([{ volumeId: null, title: null, chapters: [ch('a', 1), ch('b', 2)] }]);
    expect(groupChapters([], [])).toHaveLength(1);
  });

  it('orders volumes by seq_no and adds 未分卷 only when it has chapters', () => {
    const g = groupChapters([ch('c', 3), ch('a', 1, 'v2'), ch('b', 2, 'v1'), ch('d', 4, 'gone')], vols);
    expect(g.map((x) => [x.title, x.chapters.map((c) => c.id)])).toEqual([
      ['第一卷', ['b']],
      ['第二卷', ['a']],
      ['未分卷', ['c', 'd']],
    ]);
    expect(groupChapters([ch('a', 1, 'v1')], vols).map((x) => x.title)).toEqual(['第一卷', '第二卷']);
  });

  it('keeps front matter first: unassigned chapters numbered before every volume chapter', () => {
    const g = groupChapters([ch('preface', 1), ch('wedge', 2, 'gone'), ch('a', 3, 'v1'), ch('b', 4, 'v2'), ch('late', 5)], vols);
    expect(g.map((x) => [x.title, x.chapters.map((c) => c.id), x.lead ?? false])).toEqual([
      [null, ['preface', 'wedge'], true],
      ['第一卷', ['a'], false],
      ['第二卷', ['b'], false],
      ['未分卷', ['late'], false],
    ]);
    // A drop at the front matter's end lands before the first volume chapter.
    expect(g[0].endBeforeId).toBe('a');
    expect(planDrop([ch('preface', 1), ch('x', 2), ch('a', 3, 'v1')], vols, 'preface', { volumeId: null, beforeId: 'a' })).toEqual([
      { id: 'x', seq_no: 1, volume_id: null },
      { id: 'preface', seq_no: 2, volume_id: null },
    ]);
    // With no chapter in any volume there is no front matter, only 未分卷.
    expect(groupChapters([ch('p', 1)], vols).map((x) => x.title)).toEqual(['第一卷', '第二卷', '未分卷']);
  });
});

describe('planDrop', () => {
  const book = [ch('a', 1, 'v1'), ch('b', 2, 'v1'), ch('c', 3, 'v1'), ch('d', 4, 'v2'), ch('e', 5), ch('f', 6), ch('g', 7)];

  it('moves into another volume keeping the number, writing one chapter', () => {
    expect(planDrop(book, vols, 'g', { volumeId: 'v1', beforeId: 'a' })).toEqual([{ id: 'g', seq_no: 7, volume_id: 'v1' }]);
    expect(planDrop(book, vols, 'a', { volumeId: null, beforeId: null })).toEqual([{ id: 'a', seq_no: 1, volume_id: null }]);
  });

  it('reorders inside a group and renumbers only what changed', () => {
    expect(planDrop(book, vols, 'c', { volumeId: 'v1', beforeId: 'a' })).toEqual([
      { id: 'c', seq_no: 1, volume_id: 'v1' },
      { id: 'a', seq_no: 2, volume_id: 'v1' },
      { id: 'b', seq_no: 3, volume_id: 'v1' },
    ]);
    // To the end of its group: after the group's last other chapter.
    expect(planDrop(book, vols, 'a', { volumeId: 'v1', beforeId: null })).toEqual([
      { id: 'b', seq_no: 1, volume_id: 'v1' },
      { id: 'c', seq_no: 2, volume_id: 'v1' },
      { id: 'a', seq_no: 3, volume_id: 'v1' },
    ]);
    expect(planDrop(book, vols, 'e', { volumeId: null, beforeId: null })).toEqual([
      { id: 'f', seq_no: 5, volume_id: null },
      { id: 'g', seq_no: 6, volume_id: null },
      { id: 'e', seq_no: 7, volume_id: null },
    ]);
    expect(planDrop(book, vols, 'b', { volumeId: 'v1', beforeId: 'c' })).toEqual([]);
  });

  it('closes gaps in numbering when the group is alone', () => {
    const gappy = [ch('x', 3, 'v2'), ch('y', 9)];
    // x alone in v2, dropped at its group's end: it goes before the later groups.
    expect(planDrop(gappy, vols, 'x', { volumeId: 'v2', beforeId: null })).toEqual([
      { id: 'x', seq_no: 1, volume_id: 'v2' },
      { id: 'y', seq_no: 2, volume_id: null },
    ]);
  });

  it('targets a row by its half', () => {
    expect(rowTarget('v1', 'b', 'c', true)).toEqual({ volumeId: 'v1', beforeId: 'b' });
    expect(rowTarget('v1', 'b', 'c', false)).toEqual({ volumeId: 'v1', beforeId: 'c' });
    expect(rowTarget('v1', 'c', null, false)).toEqual({ volumeId: 'v1', beforeId: null });
  });
});

import { describe, expect, it } from 'vitest';
import { groupHits, type BookHit } from './api';

const hit = (chapterId: string, seqNo: number, position: number): BookHit => ({
  chapterId,
  seqNo,
  title: `章${seqNo}`,
  volumeId: null,
  volumeTitle: null,
  field: 'content',
  position,
  length: 2,
  before: '',
  match: '风起',
  after: '',
});

describe('groupHits', () => {
  it('keeps the order of the hits and puts each chapter in one group', () => {
    const groups = groupHits([hit('a', 1, 0), hit('a', 1, 9), hit('b', 2, 3), hit('c', 7, 1)]);
    expect(groups.map((g) => [g.seqNo, g.hits.map((h) => h.position)])).toEqual([
      [1, [0, 9]],
      [2, [3]],
      [7, [1]],
    ]);
  });
});

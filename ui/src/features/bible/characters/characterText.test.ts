import { describe, expect, it } from 'vitest';
import { splitList } from '../../../shared/fields';
import { parseStateText, stateToText } from './characterText';

describe('character editor texts', () => {
  it('parses state lines: first "=", trimmed, a leading "=" ignored, later keys win', () => {
    expect(parseStateText('伤势=左臂骨折\n=无键\n 修为 = 筑基三层 \n伤势=痊愈\n无等号')).toEqual({
      伤势: '痊愈',
      修为: '筑基三层',
    });
    expect(parseStateText('公式=a=b')).toEqual({ 公式: 'a=b' });
  });

  it('round-trips a state object through its text', () => {
    const s = { 位置: '青石镇', 任务: '追查魔修线索' };
    expect(parseStateText(stateToText(s))).toEqual(s);
  });

  it('splits aliases at commas (both widths) and white space', () => {
    expect(splitList('林师弟， 小晚,阿晚  ')).toEqual(['林师弟', '小晚', '阿晚']);
    expect(splitList('  ')).toEqual([]);
  });
});

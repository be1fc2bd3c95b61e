import { describe, expect, it } from 'vitest';
import { elapsedNote, label, SEVERITY_LABELS } from './labels';

describe('panel labels', () => {
  it('names the characters received only while generating', () => {
    expect(elapsedNote(1000, 13_999, 'generating', 42)).toBe('（已进行 12 秒，已输出 42 字）');
    expect(elapsedNote(1000, 13_999, 'checking', 42)).toBe('（已进行 12 秒）');
  });
  it('shows an unknown severity as stored', () => {
    expect(label(SEVERITY_LABELS, 'high')).toBe('高');
    expect(label(SEVERITY_LABELS, 'severe')).toBe('severe');
  });
});

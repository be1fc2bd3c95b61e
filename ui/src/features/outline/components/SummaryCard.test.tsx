// The memory card keeps what the author typed: a background refresh does
// not overwrite a field with pending text, and a save that matched no
// summary is reported with the text left in the field.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../../../test/fakeCore';
import { SummaryCard } from './MemoryCards';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const card = (id: string, content: string) => <SummaryCard s={{ id, project_id: 'p1', level: 'book', content, updated_at: 1 }} label="全书摘要" hint="提示" />;

describe('summary card', () => {
  it('keeps pending text over a refresh, then takes stored text once saved', async () => {
    vi.useFakeTimers();
    const core = fakeCore({ update_summary: () => null });
    const { rerender } = render(card('s1', '旧摘要'));
    const box = screen.getByLabelText('全书摘要') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: '作者的修改' } });
    rerender(card('s1', '后台刷新的内容'));
    expect(box.value).toBe('作者的修改');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(700);
    });
    expect(core.calls.find((c) => c.command === 'update_summary')?.args).toEqual({ id: 's1', content: '作者的修改' });
    rerender(card('s1', '再次刷新'));
    expect(box.value).toBe('再次刷新');
  });

  it('reports a save that matched no summary and keeps the text', async () => {
    vi.useFakeTimers();
    fakeCore({
      update_summary: ({ id }) => {
        throw `摘要不存在: ${id}`;
      },
    });
    const { rerender } = render(card('gone', '旧摘要'));
    const box = screen.getByLabelText('全书摘要') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: '不能丢的字' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(700);
    });
    expect(screen.getByText(/保存失败：摘要不存在: gone/)).toBeTruthy();
    rerender(card('gone', '别的内容'));
    expect(box.value).toBe('不能丢的字');
  });
});

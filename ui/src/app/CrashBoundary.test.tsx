import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CrashBoundary } from './CrashBoundary';

let broken = true;
function Screen() {
  if (broken) throw new Error('章节列表渲染失败');
  return <div>工作台</div>;
}

afterEach(cleanup);

describe('crash screen', () => {
  it('shows the failure and renders the screens again on "尝试恢复"', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <CrashBoundary>
        <Screen />
      </CrashBoundary>,
    );
    expect(screen.getByText('页面渲染出错')).toBeTruthy();
    expect(screen.getByText('章节列表渲染失败')).toBeTruthy();
    expect(screen.getByRole('button', { name: '重新加载' })).toBeTruthy();
    broken = false;
    fireEvent.click(screen.getByRole('button', { name: '尝试恢复' }));
    expect(screen.getByText('工作台')).toBeTruthy();
    vi.restoreAllMocks();
  });
});

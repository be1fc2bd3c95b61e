import { cleanup, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it } from 'vitest';
import { applyTask, useTasks } from '../shared/tasks';
import { Sidebar } from './Sidebar';
import { resetBookStore, useBook } from '../shared/book';

afterEach(() => {
  cleanup();
  resetBookStore();
  useTasks.setState({ byKind: {} });
});

describe('sidebar', () => {
  it('names the book a background generation runs for on 写作工作台', () => {
    useBook.setState({
      projects: [
        { id: 'p1', title: '长夜行', created_at: 0, updated_at: 0 },
        { id: 'p2', title: '别的书', created_at: 0, updated_at: 0 },
      ],
      currentProjectId: 'p2',
    });
    // A job as the core's task event carries it: a project id, no title.
    applyTask({
      id: 't1', kind: 'generation', projectId: 'p1', status: 'running', progress: null,
      text: '', result: null, error: null, startedAt: 1, endedAt: null,
    });
    render(
      <MemoryRouter>
        <Sidebar />
      </MemoryRouter>,
    );
    expect(screen.getByText('写作工作台').closest('a')?.getAttribute('title')).toBe('正在后台生成《长夜行》');
  });

  it('leads back to the bookshelf from any page, with no book open', () => {
    render(
      <MemoryRouter initialEntries={['/settings']}>
        <Sidebar />
      </MemoryRouter>,
    );
    const home = screen.getByText('书架').closest('a');
    expect(home?.getAttribute('href')).toBe('/');
    expect(home?.className).not.toContain('qn-nav-active');
    expect(screen.getByText('设置').closest('a')?.className).toContain('qn-nav-active');
  });
});

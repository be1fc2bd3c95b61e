// Project actions of the home page: create, delete, import the sample. Each
// refreshes the project list and keeps the open book consistent.
import { invoke } from '../../../shared/bridge';
import { refreshProjects, setCurrentProject, useBook } from '../../../shared/book';
import type { Project } from '../../../shared/records';

/** Creates a book from a name; a blank name does nothing (null). */
export async function createProject(name: string): Promise<Project | null> {
  const title = name.trim();
  if (!title) return null;
  const p = await invoke('create_project', { title }, { failure: '创建项目失败' });
  await refreshProjects();
  await setCurrentProject(p.id);
  return p;
}

/** Deletes a book; the open one is closed first. */
export async function deleteProject(id: string): Promise<void> {
  await invoke('delete_project', { id }, { failure: '删除项目失败' });
  if (useBook.getState().currentProjectId === id) await setCurrentProject(null);
  await refreshProjects();
}

/** Creates the sample book in the core and opens it; failures go to the caller. */
export async function importSampleProject(): Promise<string> {
  const ans = await invoke('create_sample_project', {}, { quiet: true });
  const id = typeof ans === 'string' ? ans : String(ans?.id ?? '');
  await refreshProjects();
  if (id) await setCurrentProject(id);
  return id;
}

// The sidebar: mark, name and tagline; the project selector; the navigation
// groups "项目" (dimmed without an open book) and "通用" (书架 first); the footer with
// "新建项目", the update button and the version reported by the core.
import { NavLink, useNavigate } from 'react-router';
import { useAppInfo } from '../shared/appInfo';
import { useTasks } from '../shared/tasks';
import { UpdateButton } from '../features/update/components/UpdateButton';
import { GENERAL_NAV, PROJECT_NAV, type NavEntry } from './routes';
import { openProject, useBook } from '../shared/book';
import { Mark } from './TitleBar';

export function ProjectSelector() {
  const projects = useBook((s) => s.projects);
  const current = useBook((s) => s.currentProjectId);
  const navigate = useNavigate();
  return (
    <select
      className="qn-select qn-project-select"
      aria-label="选择项目"
      value={current ?? ''}
      onChange={(e) => {
        const id = e.target.value || null;
        openProject(id);
        navigate(id ? '/workspace' : '/');
      }}
    >
      <option value="">— 选择项目 —</option>
      {projects.map((p) => (
        <option key={p.id} value={p.id}>
          {p.title}
        </option>
      ))}
    </select>
  );
}

/**
 * The tooltip of "写作工作台" while a generation runs: the title of the book
 * the job was started in (a job carries its project id, not a title).
 */
export function generationTooltip(task: { projectId?: unknown } | undefined, projects: { id: string; title: string }[]): string {
  const book = projects.find((p) => p.id === task?.projectId)?.title ?? '';
  return `正在后台生成《${book}》`;
}

function NavItem({ entry, disabled }: { entry: NavEntry; disabled: boolean }) {
  // Only whether a generation runs, and for which book: streamed text never re-renders the menu.
  const genProject = useTasks((s) => (s.byKind.generation?.status === 'running' ? (s.byKind.generation.projectId ?? '') : null));
  const projects = useBook((s) => s.projects);
  const busy = entry.path === '/workspace' && genProject !== null;
  const gen = { projectId: genProject };
  if (disabled) {
    return (
      <span className="qn-nav-item qn-nav-disabled" title="请先在上方选择项目" aria-disabled="true">
        {entry.label}
      </span>
    );
  }
  return (
    <NavLink
      to={entry.path}
      end={entry.path === '/'}
      className={({ isActive }) => `qn-nav-item${isActive ? ' qn-nav-active' : ''}`}
      title={busy ? generationTooltip(gen, projects) : undefined}
    >
      {entry.label}
      {busy ? <span className="qn-pulse" aria-hidden="true" /> : null}
    </NavLink>
  );
}

export function Sidebar() {
  const hasProject = useBook((s) => s.currentProjectId !== null);
  const version = useAppInfo((s) => s.version);
  const navigate = useNavigate();
  return (
    <aside className="qn-sidebar">
      <div className="qn-sidebar-head">
        <div className="qn-brand">
          <Mark size={30} />
          <div>
            <div className="qn-brand-name">灯芯文坊</div>
            <div className="qn-brand-tag">AI 协作创作工作台</div>
          </div>
        </div>
        <ProjectSelector />
      </div>
      <nav className="qn-nav">
        <div className="qn-nav-group">项目</div>
        {PROJECT_NAV.map((e) => (
          <NavItem key={e.path} entry={e} disabled={!hasProject} />
        ))}
        <div className="qn-nav-group">通用</div>
        {GENERAL_NAV.map((e) => (
          <NavItem key={e.path} entry={e} disabled={false} />
        ))}
      </nav>
      <div className="qn-sidebar-foot">
        {!hasProject ? (
          <button type="button" className="qn-btn qn-btn-block" onClick={() => navigate('/')}>
            新建项目
          </button>
        ) : null}
        <UpdateButton />
        <div className="qn-version">{version ? `v${version}` : ''}</div>
      </div>
    </aside>
  );
}
